/*
 * Implements the shared operations on records, numbers, texts and files. The walks over nested
 * records keep an explicit stack of iterators, while the merge recurses and builds new sub-maps
 * aside before inserting them. The number conversions check the complete text before they parse it
 * and report failure as an empty optional, which the overloads with a fallback turn into a
 * default. The file operations rely on the platform and file helpers for descriptors, directory
 * listing and replacement of the target.
 */
#include "korlib/utils/helpers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/platform/directory.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/text_form.h"

namespace korlib {
namespace {

void require_map(const Record& value, const char* what) {
  if (!value.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string(what) + ": expected a map, got " + value.type_name());
  }
}

void require_list(const Record& value, const char* what) {
  if (!value.is_array()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string(what) + ": expected a list, got " + value.type_name());
  }
}

std::string path_text(const KeyPath& path) {
  std::string out;
  for (const auto& k : path) {
    if (!out.empty()) out += '/';
    out += k;
  }
  return out;
}

// Any value that is not a map counts as a leaf, null and empty lists included; maps that hold
// nothing but empty maps have none.
bool has_leaf(const Record& map) {
  for (const auto& v : map) {
    if (!v.is_object() || has_leaf(v)) return true;
  }
  return false;
}

// Merges `src` into `dst` key by key; `path` serves the error text and is back to its entry state
// on normal return. With {"a": 5} in `dst`, {"a": {"b": 1}} throws, because a leaf would have to
// go below 5, while {"a": {}} brings no leaf and leaves the 5 alone. In the other direction a leaf
// simply replaces a whole sub-map.
void merge_map(Record& dst, const Record& src, KeyPath& path) {
  for (auto it = src.begin(); it != src.end(); ++it) {
    const Record& v = it.value();
    if (!v.is_object()) {
      dst[it.key()] = v;
      continue;
    }
    path.push_back(it.key());
    auto found = dst.find(it.key());
    if (found == dst.end()) {
      // A new key enters only when the sub-map brings at least one leaf.
      Record sub = Record::object();
      // Building aside prunes empty maps at every depth: {"b": {}, "c": 1} arrives as {"c": 1},
      // and {"b": {}} leaves `sub` empty, so its key is not created.
      merge_map(sub, v, path);
      if (!sub.empty()) dst[it.key()] = std::move(sub);
    } else if (found->is_object()) {
      merge_map(*found, v, path);
    } else if (has_leaf(v)) {
      throw Error(ErrorKind::kInvalidArgument,
                  "merge_deep: cannot merge a map into the value at " + path_text(path) +
                      ", which is not a map");
    }
    path.pop_back();
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Only `a` is lowered, so `b` must be given in lower case. The ASCII arithmetic keeps the result
// independent of the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> text_to_int(std::string_view text) {
  std::string_view s = trim_blanks(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (res.ec != std::errc()) return std::nullopt;
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive: "-9223372036854775808" has the
    // magnitude kMax + 1. It is returned as a constant, since its positive counterpart does not
    // fit the signed type and could not be negated.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Depth-first walk in which `path` holds the caller's prefix plus one key for each open nested
// map. For {"a": {"b": 1}, "c": 2} it visits a/b, removes b after the leaf and a when the inner
// map ends, then visits c. The outermost map was entered under no key, so nothing is removed for
// it.
void expand_dict(const Record& map, const LeafVisitor& visit, KeyPath path) {
  require_map(map, "expand_dict");
  struct Frame {
    Record::const_iterator it, end;
  };
  std::vector<Frame> stack{{map.cbegin(), map.cend()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.it == top.end) {
      stack.pop_back();
      if (!stack.empty()) path.pop_back();  // leave the map entered under this key
      continue;
    }
    // The iterator is copied and advanced before the push below, which may reallocate the stack
    // and leave `top` dangling.
    const auto it = top.it++;
    path.push_back(it.key());
    if (it->is_object()) {
      stack.push_back({it->cbegin(), it->cend()});
    } else {
      visit(path, *it);
      path.pop_back();
    }
  }
}

void merge_deep_into(Record& result, const Record& map) {
  require_map(result, "merge_deep");
  require_map(map, "merge_deep");
  KeyPath path;
  merge_map(result, map, path);
}

void flatten(const Record& seq, const std::function<void(const Record&)>& visit) {
  require_list(seq, "flatten");
  struct Frame {
    Record::const_iterator it, end;
  };
  std::vector<Frame> stack{{seq.cbegin(), seq.cend()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.it == top.end) {
      stack.pop_back();
      continue;
    }
    // `v` refers to an element of `seq`, not to the stack, so it survives the push that may
    // invalidate `top`.
    const Record& v = *top.it++;
    if (v.is_array()) {
      stack.push_back({v.cbegin(), v.cend()});
    } else {
      visit(v);
    }
  }
}

const Record* find_by(const Record& seq, std::string_view key, const Record& value) {
  require_list(seq, "find_by");
  // Counted for the error texts only. Elements after the match are not checked.
  std::size_t index = 0;
  for (const auto& element : seq) {
    if (!element.is_object()) {
      throw Error(ErrorKind::kInvalidArgument,
                  "find_by: element " + std::to_string(index) + " is not a map but " +
                      element.type_name());
    }
    const auto found = element.find(key);
    if (found == element.end()) {
      throw Error(ErrorKind::kNotFound, "find_by: element " + std::to_string(index) +
                                            " has no key \"" + std::string(key) + "\"");
    }
    if (*found == value) return &element;
    ++index;
  }
  return nullptr;
}

Record map_dict_values(const std::function<Record(const Record&)>& fn,
                       const Record& map) {
  require_map(map, "map_dict_values");
  Record out = Record::object();
  for (auto it = map.begin(); it != map.end(); ++it) out[it.key()] = fn(it.value());
  return out;
}

std::optional<double> text_to_double(std::string_view text) {
  std::string_view s = trim_blanks(text);
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off here and applied to the result,
  // which also keeps the sign of "-0". A second sign, as in "+-5", fails the digit check below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  // Check the whole form first: from_chars would stop early on "1.5x".
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "3." and ".5" pass, "." and "e5" do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_digits_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_digits_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  double v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec == std::errc()) return sign * v;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: tell overflow from underflow by the decimal magnitude of
  // the first significant digit.
  long long magnitude = 0;
  std::size_t k = 0;
  while (k < mantissa_end && (s[k] == '0' || s[k] == '.')) ++k;
  // A mantissa of zeros alone is zero whatever its exponent.
  if (k == mantissa_end) return sign * 0.0;
  const std::size_t point = int_digits;  // index of '.' or the mantissa end
  // Gives the power of ten of the first significant digit: "123" has k = 0 and point = 3, hence 2;
  // "0.001" has k = 4 and point = 1, hence -3. The written exponent is added below, so
  // "0.001e-400" ends at -403.
  magnitude = k < point ? static_cast<long long>(point - k) - 1
                        : -static_cast<long long>(k - point);
  if (mantissa_end < s.size()) {
    std::string_view exp = s.substr(mantissa_end + 1);
    bool exp_negative = false;
    if (exp[0] == '+' || exp[0] == '-') {
      exp_negative = exp[0] == '-';
      exp.remove_prefix(1);
    }
    long long e = 0;
    // The cap keeps e * 10 within long long however many digits the exponent has. The form check
    // above guarantees at least one digit and nothing but digits here.
    for (char c : exp) e = std::min(e * 10 + (c - '0'), 1000000000LL);
    magnitude += exp_negative ? -e : e;
  }
  // The value is already known to be out of range, so the sign of the magnitude decides: "1e400"
  // gives 400 and becomes infinity, "1e-400" gives -400 and becomes zero.
  return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

std::optional<double> try_float(const Record& value) {
  switch (value.type()) {
    case Record::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Record::value_t::number_integer:
    case Record::value_t::number_unsigned:
    case Record::value_t::number_float:
      // Integers too large for a double's 53-bit precision are rounded here, not refused.
      return value.get<double>();
    case Record::value_t::string:
      return text_to_double(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

double try_float(const Record& value, double fallback) {
  return try_float(value).value_or(fallback);
}

std::optional<std::int64_t> try_int(const Record& value) {
  switch (value.type()) {
    case Record::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Record::value_t::number_integer:
      return value.get<std::int64_t>();
    case Record::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(u);
    }
    case Record::value_t::number_float: {
      // Cuts toward zero before the range test, because converting a double that does not fit to
      // an integer is undefined. The test is written as a negation so that NaN, which fails both
      // comparisons, is refused too.
      const double d = std::trunc(value.get<double>());
      // -2^63 is exact in a double; 2^63 is the first value that does not fit.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Record::value_t::string:
      return text_to_int(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::int64_t try_int(const Record& value, std::int64_t fallback) {
  return try_int(value).value_or(fallback);
}

std::string str2(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null:
      return "";
    case Record::value_t::string:
      return value.get<std::string>();
    case Record::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Record::value_t::number_integer:
      return int_to_text(value.get<std::int64_t>());
    case Record::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Record::value_t::number_float:
      return double_to_text(value.get<double>());
    default:
      return to_json_text(value);
  }
}

std::string removeprefix(std::string_view text, std::string_view prefix) {
  // Removes one occurrence at most: "aab" without "a" is "ab".
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

std::string removesuffix(std::string_view text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text);
}

std::string humanize_dt(double seconds) {
  if (!std::isfinite(seconds)) {
    throw Error(ErrorKind::kInvalidArgument,
                "humanize_dt: not a finite number of seconds");
  }
  if (seconds < 0) return "-" + humanize_dt(-seconds);
  // Hours stay a double, as a large duration can exceed any integer type; the buffer has room for
  // the roughly 305 digits of the largest one. For 3725.25 the parts are 1 hour, 125.25 / 60 cut
  // to 2 minutes, 5 seconds and 250 milliseconds.
  const double hours = std::floor(seconds / 3600);
  const int minutes = static_cast<int>(std::fmod(seconds, 3600) / 60);
  const int secs = static_cast<int>(std::fmod(seconds, 60));
  // For huge durations the product overflows to infinity and fmod gives NaN; casting that to int
  // would be undefined, so the output below uses 0.
  const double ms = std::fmod(seconds * 1000, 1000);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f:%02d:%02d.%03d", hours, minutes, secs,
                std::isfinite(ms) ? static_cast<int>(ms) : 0);
  return buf;
}

void copy_safe(const std::string& src, const std::string& dst) {
  if (dst.empty())
    throw Error(ErrorKind::kInvalidArgument, "copy_safe: empty target path");
  // The source is opened before the replacement is set up, so a missing source fails first.
  // Permissions come from the same descriptor as the content and therefore belong to the same
  // file.
  const UniqueFd in = open_for_reading(src);
  const mode_t mode = permissions_of(in.get(), src);
  FileReplacement out(dst);
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  // A count of zero ends the loop, so an empty source still reaches the commit and gives an empty
  // target.
  while (const std::size_t n = read_some(in.get(), buf.get(), 1 << 16, src)) {
    out.append(std::string_view(buf.get(), n));
  }
  // Must come after the last append: until the commit the old target stays in place, and an
  // exception from reading or appending skips it.
  out.commit(mode);
}

Record find_files_with_age(const std::string& dir, double t, const Record& known) {
  if (!known.is_null() && !known.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string("find_files_with_age: the known files must be a map, got ") +
                    known.type_name());
  }
  // An index into `known` that copies neither names nor times; it relies on `known` staying
  // unchanged during the call.
  std::unordered_map<std::string_view, const Record*> known_times;
  if (known.is_object()) {
    for (auto it = known.begin(); it != known.end(); ++it) {
      known_times.emplace(it.key(), &it.value());
    }
  }
  Record out = Record::object();
  // Only names found in the directory are walked, which is how vanished files drop out. With
  // `known` {"a": 10, "gone": 5}, t = 20 and the files a and b, the result is {"a": 10, "b": 20},
  // in listing order.
  for (const std::string& name : folder_names(dir)) {
    if (path_kind(dir + "/" + name) != PathKind::kFile) continue;
    const auto found = known_times.find(name);
    out[name] = found != known_times.end() ? *found->second : Record(t);
  }
  return out;
}

}  // namespace korlib
