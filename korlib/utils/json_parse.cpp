#include "korlib/utils/json_parse.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "korlib/utils/members_in_place.h"
#include "korlib/utils/utf8.h"

namespace korlib {
namespace {

class Parser {
 public:
  Parser(std::string_view text, int max_depth)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_depth_(max_depth) {}

  void parse_document(Record& into) {
    skip_ws();
    parse_value(into, 0);
    skip_ws();
    if (p_ != end_) fail("unexpected text after the value");
  }

 private:
  [[noreturn]] void fail(const std::string& message) { fail_at(p_, message); }
  [[noreturn]] void fail_at(const char* at, const std::string& message) {
    throw JsonSyntaxError(static_cast<std::size_t>(at - begin_), message);
  }

  void skip_ws() {
    // Most calls meet a value or a delimiter at once: one comparison says so.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }

  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // What `v` holds when it is exactly of kind T, else null. get_ptr alone
  // will not do: it also answers for a number of another integer kind (its
  // signed pointer points into an unsigned number), and a value written
  // through it keeps the old kind (-1 would read back as 2^64 - 1).
  template <class T>
  static T* held_as(Record& v) {
    constexpr Record::value_t kind =
        std::is_same_v<T, std::string>     ? Record::value_t::string
        : std::is_same_v<T, double>        ? Record::value_t::number_float
        : std::is_same_v<T, std::uint64_t> ? Record::value_t::number_unsigned
                                           : Record::value_t::number_integer;
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>);
    return v.type() == kind ? v.get_ptr<T*>() : nullptr;
  }

  // Scalars are stored into `v` in place when it already holds one of the
  // same kind, so that a reused record keeps its strings' room.
  template <class Number>
  static void set_number(Record& v, Number n) {
    if (auto* held = held_as<Number>(v)) {
      *held = n;
    } else {
      v = n;
    }
  }

  // Parses the value at p_ into `v`, reusing what `v` holds where the value
  // has the same shape (see parse_json_into).
  void parse_value(Record& v, int depth) {
    if (p_ == end_) fail("expected a value, found the end of the text");
    switch (*p_) {
      case '{':
        return parse_object(v, depth + 1);
      case '[':
        return parse_array(v, depth + 1);
      case '"':
        if (auto* held = held_as<std::string>(v)) {
          held->clear();
          parse_string(*held);
        } else {
          std::string s;
          parse_string(s);
          v = std::move(s);
        }
        return;
      case 't':
        if (take_word("true")) return void(v = true);
        break;
      case 'f':
        if (take_word("false")) return void(v = false);
        break;
      case 'n':
        if (take_word("null")) return void(v = nullptr);
        break;
      case 'N':
        if (take_word("NaN")) {
          return set_number(v, std::numeric_limits<double>::quiet_NaN());
        }
        break;
      case 'I':
        if (take_word("Infinity")) {
          return set_number(v, std::numeric_limits<double>::infinity());
        }
        break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(v);
    }
    fail("expected a value");
  }

  // The key at p_ when it is plain ASCII without escapes, as a view of the
  // text; nothing (p_ unmoved) otherwise.
  std::optional<std::string_view> plain_key() {
    const char* start = p_ + 1;
    const char* saved = p_;
    p_ = start;
    skip_plain_text();
    if (p_ < end_ && *p_ == '"') {
      std::string_view key(start, p_ - start);
      ++p_;
      return key;
    }
    p_ = saved;
    return std::nullopt;
  }

  // Whether the key at p_ is `held`; moves past the key only when it is.
  bool take_key(const std::string& held) {
    const char* at = p_;
    if (const auto plain = plain_key()) {
      if (*plain == held) return true;
    } else {
      key_.clear();
      parse_string(key_);
      if (key_ == held) return true;
    }
    p_ = at;
    return false;
  }

  // An object whose keys come in the order of the members `v` already holds
  // (the records of one recording) is filled in place (MembersInPlace).
  void parse_object(Record& v, int depth) {
    if (depth > max_depth_) too_deep();
    ++p_;  // '{'
    if (!v.is_object()) {
      v = Record(Record::value_t::object);
      // A recording's record holds a dozen or so signals: room for them at
      // once spares the list its step-wise growth.
      if (depth == 1) v.get_ref<Record::object_t&>().reserve(16);
    }
    auto& members = v.get_ref<Record::object_t&>();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      members.clear();
      return;
    }
    MembersInPlace filler(members);
    const auto take_key = [this](const std::string& held) {
      return this->take_key(held);
    };
    const auto read_key = [this] {
      key_.clear();
      parse_string(key_);
      return std::string(key_);
    };
    for (;;) {
      if (p_ == end_ || *p_ != '"') fail("expected a key in double quotes");
      Record& value = filler.next(take_key, read_key);
      skip_ws();
      if (p_ == end_ || *p_ != ':') fail("expected ':' after the key");
      ++p_;
      skip_ws();
      parse_value(value, depth);
      skip_ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        filler.finish();
        return;
      }
      fail("expected ',' or '}' in an object");
    }
  }

  // A list is filled element by element into the elements `v` holds.
  void parse_array(Record& v, int depth) {
    if (depth > max_depth_) too_deep();
    ++p_;  // '['
    if (!v.is_array()) v = Record(Record::value_t::array);
    auto& elems = v.get_ref<Record::array_t&>();
    std::size_t n = 0;
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      elems.clear();
      return;
    }
    for (;;) {
      if (n == elems.size()) elems.emplace_back();
      parse_value(elems[n], depth);
      ++n;
      skip_ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        skip_ws();
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        elems.erase(elems.begin() + static_cast<std::ptrdiff_t>(n), elems.end());
        return;
      }
      fail("expected ',' or ']' in a list");
    }
  }

  unsigned hex4() {
    if (end_ - p_ < 4) fail("\\u needs four hexadecimal digits");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p_[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        fail("\\u needs four hexadecimal digits");
      }
    }
    p_ += 4;
    return v;
  }

  void parse_escape(std::string& out) {
    const char* at = p_;
    ++p_;  // '\'
    if (p_ == end_) fail("unterminated string");
    const char c = *p_++;
    switch (c) {
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u': {
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(at, "lone low surrogate in string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Text keeps only whole characters: a high surrogate must be
          // followed by its low half.
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            fail_at(at, "lone high surrogate in string");
          }
          p_ += 2;
          const std::uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail_at(at, "lone high surrogate in string");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        return;
      }
      default:
        fail_at(at, "invalid escape in string");
    }
  }

  void parse_string(std::string& out) {
    ++p_;  // opening quote
    for (;;) {
      const char* run = p_;
      skip_plain_text();
      out.append(run, p_);
      if (p_ == end_) fail("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c == '\\') {
        parse_escape(out);
      } else if (c < 0x20) {
        fail("control character in string");
      } else {
        const std::size_t len =
            utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                 reinterpret_cast<const unsigned char*>(end_));
        if (len == 0) fail("invalid UTF-8 in string");
        out.append(p_, len);
        p_ += len;
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Advances over bytes that stand for themselves in a string (printable
  // ASCII other than '"' and '\\'), eight at a time where it can.
  void skip_plain_text() {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      // A byte is flagged when it is 0 after the xor (quote, backslash),
      // below 0x20 (control), or has its high bit set (non-ASCII).
      // The lowest flagged byte is exact (a borrow only runs upwards from
      // a byte that is flagged itself), so it is where the run ends.
      const std::uint64_t flagged =
          (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20) |
           w) &
          kHighs;
      if (flagged) {
        p_ += std::countr_zero(flagged) / 8;
        return;
      }
      p_ += 8;
    }
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
  }

  // Reads the digits among the eight bytes at `at` up to the first byte
  // that is not one, all at once: appends them to `mantissa` (which wraps
  // past 19 digits) and returns how many there were.
  static int leading_digits_value(const char* at, std::uint64_t& mantissa) {
    static constexpr std::uint64_t kPow10Int[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    // A byte is a digit when its high half is 3 both as it is and with 6
    // added (0x30-0x39). A carry of the addition only runs upwards from a
    // byte that is no digit itself, so the lowest such byte is exact.
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
    constexpr std::uint64_t kThrees = 0x3030303030303030ULL;
    const std::uint64_t not_digit =
        ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ULL) & kHigh) ^ kThrees);
    const int n = not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
    if (n == 0) return 0;
    // The n digits move to the top bytes (the first in the text becomes the
    // most significant), zero bytes fill in as leading zeros, and three
    // multiplications join pairs, fours and eights.
    std::uint64_t d = (w << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0FULL;
    d = (d * 2561) >> 8;
    d = ((d & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    d = ((d & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
    mantissa = mantissa * kPow10Int[n] + d;
    return n;
  }

  void parse_number(Record& v) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (take_word("Infinity")) {
        return set_number(v, -std::numeric_limits<double>::infinity());
      }
    }
    const char* int_begin = p_;
    // The digits are gathered as they are checked, for the fast paths
    // below. Up to 19 of them fit the 64-bit mantissa; with more it has
    // wrapped and is not used.
    std::uint64_t mantissa = 0;
    const auto gather_digits = [&] {
      while (end_ - p_ >= 8) {
        const int n = leading_digits_value(p_, mantissa);
        p_ += n;
        if (n < 8) return;
      }
      while (p_ < end_ && is_digit(*p_)) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p_ - '0');
        ++p_;
      }
    };
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      gather_digits();
    } else {
      fail("expected a digit");
    }
    const char* int_end = p_;
    std::ptrdiff_t digits = int_end - int_begin;
    bool integral = true;
    int exp10 = 0;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail("expected a digit after '.'");
      const char* frac_begin = p_;
      gather_digits();
      digits += p_ - frac_begin;
      // A fraction longer than any exact path only goes to the full
      // conversion; the bound keeps the exponent from overflowing.
      exp10 = p_ - frac_begin > 1000 ? -1000 : -static_cast<int>(p_ - frac_begin);
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool exp_negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
      if (p_ == end_ || !is_digit(*p_)) fail("expected a digit in the exponent");
      int e = 0;
      while (p_ < end_ && is_digit(*p_)) {
        if (e < 100000) e = e * 10 + (*p_ - '0');
        ++p_;
      }
      exp10 += exp_negative ? -e : e;
      integral = false;
    }
    if (integral) {
      // Up to 18 digits cannot leave the 64-bit range.
      if (digits <= 18) {
        const auto magnitude = static_cast<std::int64_t>(mantissa);
        return set_number(v, negative ? -magnitude : magnitude);
      }
      return make_integer(v, start, negative, int_begin, int_end);
    }
    // Exact fast path: a mantissa below 2^53 and a power of ten up to 1e22
    // are both exact doubles, so one multiplication or division rounds
    // correctly, as the full conversion would.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && exp10 >= -22 &&
        exp10 <= 22) {
      double d = static_cast<double>(mantissa);
      d = exp10 < 0 ? d / kPow10[-exp10] : d * kPow10[exp10];
      return set_number(v, negative ? -d : d);
    }
    double d;
    const auto res = std::from_chars(start, p_, d);
    if (res.ec == std::errc::result_out_of_range) {
      d = beyond_double(start, p_, negative);
    } else if (res.ec != std::errc() || res.ptr != p_) {
      fail_at(start, "invalid number");
    }
    set_number(v, d);
  }

  void make_integer(Record& v, const char* start, bool negative, const char* b,
                    const char* e) {
    std::uint64_t mag = 0;
    for (const char* q = b; q < e; ++q) {
      const unsigned digit = static_cast<unsigned>(*q - '0');
      if (mag > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fail_at(start, "integer out of the 64-bit range");
      }
      mag = mag * 10 + digit;
    }
    if (negative) {
      if (mag >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        fail_at(start, "integer out of the 64-bit range");
      }
      return set_number(v, static_cast<std::int64_t>(0 - mag));
    }
    if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return set_number(v, static_cast<std::int64_t>(mag));
    }
    set_number(v, mag);
  }

  // A decimal that lies beyond the doubles becomes an infinity when it is
  // huge and zero when it is tiny, as every JSON reader of the plant does.
  static double beyond_double(const char* b, const char* e, bool negative) {
    const char* q = negative ? b + 1 : b;
    long long magnitude = 0;  // decimal exponent of the first non-zero digit
    bool seen_digit = false;
    long long int_digits = 0;
    long long leading_frac_zeros = 0;
    while (q < e && is_digit(*q)) {
      if (*q != '0' || seen_digit) {
        seen_digit = true;
        ++int_digits;
      }
      ++q;
    }
    if (q < e && *q == '.') {
      ++q;
      while (q < e && is_digit(*q)) {
        if (!seen_digit) {
          if (*q == '0') {
            ++leading_frac_zeros;
          } else {
            seen_digit = true;
          }
        }
        ++q;
      }
    }
    long long exp = 0;
    if (q < e && (*q == 'e' || *q == 'E')) {
      ++q;
      bool exp_negative = false;
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      while (q < e) {
        if (exp < 1000000000) exp = exp * 10 + (*q - '0');
        ++q;
      }
      if (exp_negative) exp = -exp;
    }
    magnitude = exp + (int_digits > 0 ? int_digits - 1 : -(leading_frac_zeros + 1));
    const double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -v : v;
  }

  [[noreturn]] void too_deep() {
    fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  std::string key_;  // the key being read, when it cannot be a view of the text
};

}  // namespace

Record parse_json(std::string_view text, int max_depth) {
  Record v;
  Parser(text, max_depth).parse_document(v);
  return v;
}

void parse_json_into(std::string_view text, Record& into, int max_depth) {
  Parser(text, max_depth).parse_document(into);
}

}  // namespace korlib
