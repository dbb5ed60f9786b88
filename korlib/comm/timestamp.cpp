#include "korlib/comm/timestamp.h"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "korlib/error.h"

namespace korlib::comm {
namespace {

const date::time_zone& plant_zone() {
  // Looked up once; a missing zone is retried on the next call.
  static const date::time_zone* zone = [] {
    try {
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
