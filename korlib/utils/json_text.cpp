#include "korlib/utils/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The text being written, gathered in a buffer on the stack and handed to
// the caller's string a block at a time: a record's dozens of small pieces
// (keys, separators, numbers) are laid down with plain stores instead of
// one string append each.
class TextBuffer {
 public:
  static constexpr std::size_t kRoom = 4096;

  explicit TextBuffer(std::string& out) : out_(out) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // A place with room for `n` bytes (at most kRoom); the writer moves on
  // with advance_to() once it has written there.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) flush();
    return p_;
  }
  void advance_to(char* to) { p_ = to; }

  void put(char c) {
    *room(1) = c;
    ++p_;
  }
  void put(const char* s, std::size_t n) {
    if (n > kRoom / 4) {  // a long text goes straight on
      flush();
      out_.append(s, n);
      return;
    }
    std::memcpy(room(n), s, n);
    p_ += n;
  }
  template <std::size_t N>
  void put_literal(const char (&s)[N]) {
    put(s, N - 1);
  }

  // Hands what the buffer holds to the caller's string.
  void flush() {
    out_.append(buf_, p_);
    p_ = buf_;
  }

 private:
  std::string& out_;
  char buf_[kRoom];
  char* p_ = buf_;
  char* const end_ = buf_ + kRoom;
};

void put_u16(unsigned cp, TextBuffer& out) {
  char* t = out.room(6);
  t[0] = '\\';
  t[1] = 'u';
  t[2] = kHex[(cp >> 12) & 0xF];
  t[3] = kHex[(cp >> 8) & 0xF];
  t[4] = kHex[(cp >> 4) & 0xF];
  t[5] = kHex[cp & 0xF];
  out.advance_to(t + 6);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Whether any of the eight bytes of `w` is not plain (kPlain).
[[gnu::always_inline]] inline bool has_special(std::uint64_t w) {
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return ((w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\')) | has_zero(w ^ (kOnes * 0x7F))) != 0;
}

// The end of the run of plain bytes (kPlain) that begins at p, looked at
// eight bytes at a time: keys and texts of records are mostly plain.
const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (has_special(w)) break;
    p += 8;
  }
  while (p < end && kPlain[*p]) ++p;
  return p;
}

#if defined(__SSE2__)
// Whether all sixteen bytes of `v` are plain: a signed compare flags the
// bytes below 0x20 and those from 0x80 on at once.
[[gnu::always_inline]] inline bool all_plain16(__m128i v) {
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
  return _mm_movemask_epi8(special) == 0;
}
#endif

// Whether all `n` bytes at `p` are plain: looked at in blocks, the last
// block overlapping the one before, so that a key of a dozen or two letters
// takes one or two tests.
bool all_plain(const unsigned char* p, std::size_t n) {
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!kPlain[p[i]]) return false;
    }
    return true;
  }
#if defined(__SSE2__)
  const auto* at = reinterpret_cast<const __m128i*>(p);
  if (n < 16) {
    const auto* last = reinterpret_cast<const __m128i*>(p + n - 8);
    return all_plain16(_mm_unpacklo_epi64(_mm_loadl_epi64(at), _mm_loadl_epi64(last)));
  }
  for (std::size_t i = 0; i + 16 < n; i += 16) {
    if (!all_plain16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) {
      return false;
    }
  }
  return all_plain16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
#else
  std::uint64_t w;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (has_special(w)) return false;
  }
  std::memcpy(&w, p + n - 8, 8);
  return !has_special(w);
#endif
}

[[noreturn]] void bad_utf8() {
  throw Error(ErrorKind::kEncoding, "text is not valid UTF-8");
}

template <typename Integer>
void put_integer(Integer n, TextBuffer& out) {
  char* t = out.room(24);
  out.advance_to(std::to_chars(t, t + 24, n).ptr);
}

void put_string(const std::string& s, TextBuffer& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // A short plain text, as most keys of a record are, goes out with its
  // quotes in one piece.
  constexpr std::size_t kShort = 254;
  if (s.size() <= kShort && all_plain(p, s.size())) {
    char* t = out.room(s.size() + 2);
    t[0] = '"';
    std::memcpy(t + 1, s.data(), s.size());
    t[s.size() + 1] = '"';
    out.advance_to(t + s.size() + 2);
    return;
  }
  out.put('"');
  while (p < end) {
    // Runs of printable ASCII other than '"' and '\\' go out in one piece.
    const auto* run = plain_run_end(p, end);
    if (run != p) {
      out.put(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
      p = run;
      continue;
    }
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      switch (c) {
        case '"':
          out.put_literal("\\\"");
          break;
        case '\\':
          out.put_literal("\\\\");
          break;
        case '\n':
          out.put_literal("\\n");
          break;
        case '\r':
          out.put_literal("\\r");
          break;
        case '\t':
          out.put_literal("\\t");
          break;
        case '\b':
          out.put_literal("\\b");
          break;
        case '\f':
          out.put_literal("\\f");
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            put_u16(c, out);
          } else {
            out.put(static_cast<char>(c));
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
  out.put('"');
}

void put_value(const Record& v, TextBuffer& out) {
  using T = Record::value_t;
  // The switch has told the kind, so each value is read through its pointer.
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out.put_literal("null");
      break;
    case T::boolean:
      if (*v.get_ptr<const bool*>()) {
        out.put_literal("true");
      } else {
        out.put_literal("false");
      }
      break;
    case T::number_integer:
      put_integer(*v.get_ptr<const std::int64_t*>(), out);
      break;
    case T::number_unsigned:
      put_integer(*v.get_ptr<const std::uint64_t*>(), out);
      break;
    case T::number_float: {
      const double d = *v.get_ptr<const double*>();
      if (std::isnan(d)) {
        out.put_literal("NaN");
      } else if (std::isinf(d)) {
        if (d > 0) {
          out.put_literal("Infinity");
        } else {
          out.put_literal("-Infinity");
        }
      } else {
        char* t = out.room(kDoubleTextMax);
        out.advance_to(put_double_text(d, t));
      }
      break;
    }
    case T::string:
      put_string(*v.get_ptr<const std::string*>(), out);
      break;
    case T::array: {
      out.put('[');
      bool first = true;
      for (const auto& e : *v.get_ptr<const Record::array_t*>()) {
        if (!first) out.put_literal(", ");
        first = false;
        put_value(e, out);
      }
      out.put(']');
      break;
    }
    case T::object: {
      out.put('{');
      bool first = true;
      for (const auto& [k, e] : *v.get_ptr<const Record::object_t*>()) {
        if (!first) out.put_literal(", ");
        first = false;
        put_string(k, out);
        out.put_literal(": ");
        put_value(e, out);
      }
      out.put('}');
      break;
    }
    case T::binary:
      throw Error(ErrorKind::kInvalidArgument, "a byte string has no JSON text form");
  }
}

}  // namespace

void write_json_string(const std::string& s, std::string& out) {
  TextBuffer buf(out);
  put_string(s, buf);
  buf.flush();
}

void write_json_text(const Record& v, std::string& out) {
  TextBuffer buf(out);
  put_value(v, buf);
  buf.flush();
}

std::string to_json_text(const Record& v) {
  std::string out;
  write_json_text(v, out);
  return out;
}

}  // namespace korlib
