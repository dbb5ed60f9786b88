/*
 * Holds the small tools of the gateway layer: header lookup and change, bodies read piece by
 * piece, and the parsing, decoding and escaping of request text. Header names go through iequals()
 * throughout, so their case does not matter. The text functions keep no state, while a body
 * remembers how far it has been read, so each read() continues where the last one stopped.
 */
#include "korlib/web/gateway.h"

#include <algorithm>
#include <cstring>

#include "korlib/utils/utf8.h"

namespace korlib {
namespace {

// Changes ASCII letters only, whatever the locale, and leaves bytes beyond ASCII alone.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  // Comparing the sizes first keeps std::equal from running past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

// Strips blanks and tabs but not line ends. The result points into the caller's text and must not
// outlive it.
std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first match wins; RequestEnviron::header() joins repeated headers instead.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

void set_header(Headers& headers, std::string_view name, std::string value) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return iequals(h.first, name); });
  if (it == headers.end()) {
    headers.emplace_back(std::string(name), std::move(value));
    return;
  }
  // The first match keeps its place and its spelling, and later duplicates go: setting A to 9 in
  // A:1, B:2, a:3 leaves A:9, B:2.
  it->second = std::move(value);
  headers.erase(std::remove_if(std::next(it), headers.end(),
                               [&](const auto& h) { return iequals(h.first, name); }),
                headers.end());
}

std::size_t StringBody::read(char* dst, std::size_t n) {
  // pos_ never passes the size, so the subtraction cannot wrap; at the end k is 0, which tells the
  // caller that the body is finished.
  const std::size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(dst, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

// Repeated headers are joined in order with a bare comma, so values "a" and "b" give "a,b". A
// header present but empty gives an empty string, not nullopt.
std::optional<std::string> RequestEnviron::header(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [k, v] : headers) {
    if (!iequals(k, name)) continue;
    if (out) {
      *out += ",";
      *out += v;
    } else {
      out = v;
    }
  }
  return out;
}

FileBody::FileBody(const std::string& path) : path_(path), fd_(open_for_reading(path)) {
  // The size is fixed at opening; read() goes by the descriptor and does not consult it.
  size_ = stamp_of(fd_.get(), path).size;
}

std::size_t FileBody::read(char* dst, std::size_t n) {
  return read_some(fd_.get(), dst, n, path_);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // Nineteen digits give at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop needs no overflow check. Longer text is refused even if it
  // only has leading zeros.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut short or not hex is copied as it stands, as in "%4" or "%zz". Decoding
    // happens once: "%2541" becomes "%41", not "A". A plus sign is not turned into a blank.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex_digits = [](std::string& out, unsigned c) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  };
  std::string out;
  out.reserve(text.size());
  // Read as unsigned bytes, since a plain char may be negative from 0x80 on and would break the
  // comparisons and the digit lookup.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    if (c >= 0x80) {
      // A character beyond ASCII stays as it is, unless it is a C1 control
      // (U+0080-U+009F: a terminal may take U+009B for the start of an
      // escape sequence) or a line or paragraph separator; a byte that
      // starts no UTF-8 character is written as \xHH.
      const std::size_t len = utf8_sequence_length(p, end);
      if (len == 0) {
        out += "\\x";
        hex_digits(out, c);
        ++p;
      } else if (len == 2 && c == 0xC2 && p[1] < 0xA0) {
        out += "\\u00";
        hex_digits(out, p[1]);
        p += 2;
      } else if (len == 3 && c == 0xE2 && p[1] == 0x80 &&
                 (p[2] == 0xA8 || p[2] == 0xA9)) {
        out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
        p += 3;
      } else {
        out.append(reinterpret_cast<const char*>(p), len);
        p += len;
      }
      continue;
    }
    // Stepping on here serves every ASCII branch below; those beyond ASCII advance by their own
    // length.
    ++p;
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      hex_digits(out, c);
    }
  }
  return out;
}

}  // namespace korlib
