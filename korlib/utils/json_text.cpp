#include "korlib/utils/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "korlib/error.h"
#include "korlib/utils/text_form.h"

namespace korlib {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes a JSON string holds as they are: printable ASCII other than the
// quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

void put_u16(unsigned cp, std::string& out) {
  const char esc[6] = {'\\',
                       'u',
                       kHex[(cp >> 12) & 0xF],
                       kHex[(cp >> 8) & 0xF],
                       kHex[(cp >> 4) & 0xF],
                       kHex[cp & 0xF]};
  out.append(esc, sizeof esc);
}

// The end of the run of plain bytes (kPlain) that begins at p, looked at
// eight bytes at a time: keys and texts of records are mostly plain.
const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t special =
        (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) |
        has_zero(w ^ (kOnes * '\\')) | has_zero(w ^ (kOnes * 0x7F));
    if (special != 0) break;
    p += 8;
  }
  while (p < end && kPlain[*p]) ++p;
  return p;
}

[[noreturn]] void bad_utf8() {
  throw Error(ErrorKind::kEncoding, "text is not valid UTF-8");
}

template <typename Integer>
void append_integer(Integer n, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

void write_json_string(const std::string& s, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // A short plain text, as most keys of a record are, goes out with its
  // quotes in one piece.
  constexpr std::size_t kShort = 62;
  if (s.size() <= kShort && plain_run_end(p, end) == end) {
    char quoted[kShort + 2];
    quoted[0] = '"';
    std::memcpy(quoted + 1, s.data(), s.size());
    quoted[s.size() + 1] = '"';
    out.append(quoted, s.size() + 2);
    return;
  }
  out += '"';
  while (p < end) {
    // Runs of printable ASCII other than '"' and '\\' go out in one piece.
    const auto* run = plain_run_end(p, end);
    if (run != p) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
      p = run;
      continue;
    }
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            put_u16(c, out);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    int len;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      bad_utf8();
    }
    if (end - p < len) bad_utf8();
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) bad_utf8();
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad_utf8();
    }
    p += len;
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      put_u16(0xD800 + (cp >> 10), out);
      put_u16(0xDC00 + (cp & 0x3FF), out);
    } else {
      put_u16(cp, out);
    }
  }
  out += '"';
}

void write_json_text(const Record& v, std::string& out) {
  using T = Record::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      break;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      append_integer(v.get<std::int64_t>(), out);
      break;
    case T::number_unsigned:
      append_integer(v.get<std::uint64_t>(), out);
      break;
    case T::number_float: {
      const double d = v.get<double>();
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
      } else {
        append_double_text(d, out);
      }
      break;
    }
    case T::string:
      write_json_string(v.get_ref<const std::string&>(), out);
      break;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_ref<const Record::array_t&>()) {
        if (!first) out += ", ";
        first = false;
        write_json_text(e, out);
      }
      out += ']';
      break;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Record::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        write_json_string(k, out);
        out += ": ";
        write_json_text(e, out);
      }
      out += '}';
      break;
    }
    case T::binary:
      throw Error(ErrorKind::kInvalidArgument, "a byte string has no JSON text form");
  }
}

std::string to_json_text(const Record& v) {
  std::string out;
  write_json_text(v, out);
  return out;
}

}  // namespace korlib
