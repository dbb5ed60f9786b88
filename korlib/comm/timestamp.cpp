#include "korlib/comm/timestamp.h"

#include <date/tz.h>

#include <cctype>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/platform/zone_data.h"

namespace korlib::comm {
namespace {

const date::time_zone& plant_zone() {
  // Looked up once; a missing zone is retried on the next call.
  static const date::time_zone* zone = [] {
    try {
      use_zone_data();
      return date::locate_zone("Europe/Prague");
    } catch (const std::exception& e) {
      throw Error(ErrorKind::kNotFound,
                  std::string("the time zone Europe/Prague is not in the system's "
                              "time-zone data: ") +
                      e.what());
    }
  }();
  return *zone;
}

// Reads exactly `count` ASCII digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The zone's rule for the years after its last listed transition, from the
// POSIX TZ string in the footer of the system's zone file
// ("CET-1CEST,M3.5.0,M10.5.0/3"). The zone data lists transitions only up
// to 2037 and the date library does not read the footer, so without it
// every later summer would be read in winter time.
class FooterRule {
 public:
  // Parses the footer of the zone file `path`; throws Error naming it.
  explicit FooterRule(const std::string& path) : path_(path) {
    const std::string data = read_whole_file(path);
    const std::size_t end = data.size() > 0 && data.back() == '\n' ? data.size() - 1 : 0;
    const std::size_t start = end > 0 ? data.rfind('\n', end - 1) : std::string::npos;
    if (data.compare(0, 4, "TZif") != 0 || data.size() < 5 || data[4] < '2' ||
        start == std::string::npos) {
      fail("the zone file has no rule for later years");
    }
    text_ = data.substr(start + 1, end - start - 1);
    parse();
  }

  // Seconds since the epoch of the wall-clock time `local` under the rule:
  // a time that the change to summer time skips is read in standard time,
  // a time that the change back repeats is its first pass (summer time).
  std::chrono::seconds to_utc(date::local_seconds local) const {
    const auto t_std = local.time_since_epoch() - std_offset_;
    if (!has_dst_) return t_std;
    const auto t_dst = local.time_since_epoch() - dst_offset_;
    const date::year y = date::year_month_day(date::floor<date::days>(local)).year();
    const auto begin = change(y, start_) - std_offset_;  // UTC of the change to summer
    const auto finish = change(y, end_) - dst_offset_;   // UTC of the change back
    const auto in_dst = [&](std::chrono::seconds t) {
      return begin < finish ? (t >= begin && t < finish) : !(t >= finish && t < begin);
    };
    if (in_dst(t_dst)) return t_dst;  // summer time, or the first pass of the repeat
    return t_std;                     // winter time, or the skipped hour
  }

 private:
  struct Change {
    unsigned month = 0, week = 0, weekday = 0;
    std::chrono::seconds time{2 * 3600};
  };

  [[noreturn]] void fail(const std::string& why) const {
    throw Error(ErrorKind::kParse,
                path_ + ": " + why + (text_.empty() ? "" : " (" + text_ + ")"));
  }

  // The wall-clock seconds of the change in year `y`: day `weekday` of week
  // `week` (5 is the last) of `month`, at `time`.
  static std::chrono::seconds change(date::year y, const Change& c) {
    const date::weekday wd{c.weekday};
    const date::month m{c.month};
    const date::sys_days day =
        c.week == 5 ? date::sys_days(y / m / date::weekday_last{wd})
                    : date::sys_days(y / m / date::weekday_indexed{wd, c.week});
    return day.time_since_epoch() + c.time;
  }

  void parse() {
    pos_ = 0;
    name();
    std_offset_ = -offset();  // POSIX counts west of Greenwich as positive
    if (pos_ == text_.size()) return;
    has_dst_ = true;
    name();
    dst_offset_ = std_offset_ + std::chrono::hours(1);
    if (pos_ < text_.size() && text_[pos_] != ',') dst_offset_ = -offset();
    if (!literal(',')) fail("the zone's rule has no dates of change");
    start_ = change_rule();
    if (!literal(',')) fail("the zone's rule has no date of the change back");
    end_ = change_rule();
    if (pos_ != text_.size()) fail("the zone's rule does not read");
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  unsigned number(unsigned max) {
    const std::size_t from = pos_;
    unsigned n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && n <= max) {
      n = n * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    if (pos_ == from || n > max) fail("the zone's rule does not read");
    return n;
  }

  void name() {
    const std::size_t from = pos_;
    if (literal('<')) {
      while (pos_ < text_.size() && text_[pos_] != '>') ++pos_;
      if (!literal('>')) fail("the zone's rule does not read");
    } else {
      while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
    }
    if (pos_ - from < 3) fail("the zone's rule does not read");
  }

  // [+-]hh[:mm[:ss]], hours up to 167 as the zone files allow.
  std::chrono::seconds offset() {
    const bool negative = literal('-');
    if (!negative) literal('+');
    long long s = number(167) * 3600LL;
    if (literal(':')) s += number(59) * 60LL;
    if (literal(':')) s += number(59);
    return std::chrono::seconds(negative ? -s : s);
  }

  Change change_rule() {
    if (!literal('M')) fail("only month-week-day dates of change are understood");
    Change c;
    c.month = number(12);
    if (!literal('.')) fail("the zone's rule does not read");
    c.week = number(5);
    if (!literal('.')) fail("the zone's rule does not read");
    c.weekday = number(6);
    if (c.month < 1 || c.week < 1) fail("the zone's rule does not read");
    if (literal('/')) c.time = offset();
    return c;
  }

  std::string path_;
  std::string text_;
  std::size_t pos_ = 0;
  std::chrono::seconds std_offset_{0}, dst_offset_{0};
  bool has_dst_ = false;
  Change start_, end_;
};

const FooterRule& plant_zone_rule() {
  static const FooterRule rule(zone_file("Europe/Prague"));
  return rule;
}

}  // namespace

double date_time_to_t(std::string_view date_text, std::string_view time_text) {
  const bool with_seconds = characters(time_text) != 4 && characters(time_text) != 5;
  const std::string text = std::string(date_text) + " " + std::string(time_text);
  const char* pattern = with_seconds ? "DD.MM.YYYY H:mm:ss" : "DD.MM.YYYY H:mm";
  std::size_t pos = 0;
  std::optional<int> day, month, year, hour, minute, second = 0;
  bool matches = (day = digits(text, pos, 2)) && literal(text, pos, '.') &&
                 (month = digits(text, pos, 2)) && literal(text, pos, '.') &&
                 (year = digits(text, pos, 4)) && literal(text, pos, ' ');
  if (matches) {
    // H is one or two digits: take the second when it is a digit.
    const std::size_t hour_start = pos;
    std::size_t two = pos;
    hour = digits(text, two, 2);
    if (hour) {
      pos = two;
    } else {
      hour = digits(text, pos, 1);
    }
    matches = hour && pos > hour_start && literal(text, pos, ':') &&
              (minute = digits(text, pos, 2));
    if (matches && with_seconds) {
      matches = literal(text, pos, ':') && (second = digits(text, pos, 2));
    }
    matches = matches && pos == text.size();
  }
  if (!matches) {
    throw Error(ErrorKind::kParse,
                "\"" + text + "\" is not a date and time of the form " + pattern);
  }
  const date::year_month_day ymd{date::year{*year}, date::month(*month), date::day(*day)};
  const bool end_of_day = *hour == 24 && *minute == 0 && *second == 0;
  if (!ymd.ok() || *year < 1 || (*hour > 23 && !end_of_day) || *minute > 59 ||
      *second > 59) {
    throw Error(ErrorKind::kParse, "\"" + text + "\" names no real date and time");
  }
  const date::local_seconds local = date::local_days(ymd) + std::chrono::hours(*hour) +
                                    std::chrono::minutes(*minute) +
                                    std::chrono::seconds(*second);
  // For a skipped time `first` is the period before the change (winter
  // time); for a repeated time it is the earlier pass (summer time).
  const date::local_info info = plant_zone().get_info(local);
  // Past the last listed transition the period runs on for ever; the
  // zone's rule decides there.
  if (info.result == date::local_info::unique &&
      info.first.end > date::sys_days(date::year{2200} / 1 / 1)) {
    return static_cast<double>(plant_zone_rule().to_utc(local).count());
  }
  const auto utc = local.time_since_epoch() - info.first.offset;
  return static_cast<double>(utc.count());
}

void add_timestamp_in_place(Record& d) {
  if (!d.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string("add_timestamp_if_not_present: expected a map, got ") +
                    d.type_name());
  }
  if (d.contains("t")) return;
  const auto date = d.find("Date");
  const auto time = d.find("Time");
  if (date == d.end() || time == d.end() || date->is_null() || time->is_null()) {
    d["t"] = nullptr;
    return;
  }
  if (!date->is_string() || !time->is_string()) {
    throw Error(ErrorKind::kParse, "keys Date and Time: expected texts, got " +
                                       date->dump() + " and " + time->dump());
  }
  double t = 0;
  try {
    t = date_time_to_t(date->get_ref<const std::string&>(),
                       time->get_ref<const std::string&>());
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::kParse) throw;
    throw Error(ErrorKind::kParse, std::string("keys Date and Time: ") + e.what());
  }
  d["t"] = t;
}

Record add_timestamp_if_not_present(const Record& d) {
  Record result = d;
  add_timestamp_in_place(result);
  return result;
}

}  // namespace korlib::comm
