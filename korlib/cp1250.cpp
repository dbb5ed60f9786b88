/*
 * Converts text between cp1250 and UTF-8 through two tables that are computed at compile time from
 * one list of code points, so the two directions cannot disagree. Each conversion alternates
 * between copying a run of ASCII bytes unchanged and handling the high bytes one character at a
 * time. Decoding measures and validates its whole input before it touches the output; encoding
 * writes as it goes and cuts the output back to its old size before it throws. A caller who
 * appends to a filled buffer therefore keeps its content after a refusal.
 */
#include "korlib/cp1250.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "korlib/error.h"
#include "korlib/utils/text_position.h"
#include "korlib/utils/utf8.h"

namespace korlib {
namespace {

// The code point of each byte 0x80..0xFF; 0 marks the five unassigned bytes.
constexpr std::array<std::uint16_t, 128> kHighHalf = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 0x88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 0x98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // 0xA8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // 0xB8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // 0xC8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // 0xD8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // 0xE8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // 0xF8
};

// The UTF-8 bytes of each high byte (2 or 3 of them; length 0 if unassigned).
struct Utf8Form {
  std::uint8_t size;
  char bytes[3];
};

// Two bytes suffice below U+0800 and three for the rest; the 16-bit entries of kHighHalf never
// need four.
constexpr std::array<Utf8Form, 128> make_utf8_forms() {
  std::array<Utf8Form, 128> forms{};
  for (std::size_t i = 0; i < 128; ++i) {
    const unsigned cp = kHighHalf[i];
    if (cp == 0) {
      forms[i] = {0, {0, 0, 0}};
    } else if (cp < 0x800) {
      // For example 0x0159 gives 0xC0 | 5 = 0xC5 and 0x80 | 0x19 = 0x99.
      forms[i] = {2,
                  {static_cast<char>(0xC0 | (cp >> 6)),
                   static_cast<char>(0x80 | (cp & 0x3F)), 0}};
    } else {
      // For example 0x20AC gives 0xE2, 0x82 and 0xAC, six bits in each of the last two.
      forms[i] = {3,
                  {static_cast<char>(0xE0 | (cp >> 12)),
                   static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (cp & 0x3F))}};
    }
  }
  return forms;
}
constexpr std::array<Utf8Form, 128> kUtf8Forms = make_utf8_forms();

// Byte of each code point below kReverseLimit that cp1250 carries above
// ASCII; 0 where it has none. The highest such code point is U+2122.
constexpr std::size_t kReverseLimit = 0x2200;
// Inverts kHighHalf: the code point is the index and the byte is the value. 0 can stand for "none"
// because every stored byte is 0x80 or more. An entry of kHighHalf at or above kReverseLimit would
// index past the array and so fail to compile.
constexpr std::array<std::uint8_t, kReverseLimit> make_reverse() {
  std::array<std::uint8_t, kReverseLimit> rev{};
  for (std::size_t i = 0; i < 128; ++i) {
    // Without the test the five unassigned bytes would all be stored at index 0.
    if (kHighHalf[i] != 0) rev[kHighHalf[i]] = static_cast<std::uint8_t>(0x80 + i);
  }
  return rev;
}
constexpr std::array<std::uint8_t, kReverseLimit> kReverse = make_reverse();

// The top bit of each of eight bytes. A word that has none of them set is eight ASCII bytes,
// whatever the byte order of the machine.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the run of ASCII bytes at the start of [p, end).
std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 8) {
    std::uint64_t w;
    // memcpy, since p may have any alignment and a cast to a 64-bit pointer would not be allowed
    // here.
    std::memcpy(&w, q, 8);
    // One of these eight bytes is not ASCII; the byte loop below finds which one.
    if (w & kHighBits) break;
    q += 8;
  }
  while (q < end && *q < 0x80) ++q;
  return static_cast<std::size_t>(q - p);
}

// Exactly `digits` upper-case digits, padded with zeros on the left; higher digits of a larger
// value are dropped. 0x444 with 4 digits gives 0444.
std::string hex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) s[i] = kDigits[value & 0xF];
  return s;
}

// Decodes one UTF-8 sequence at p (p < end, *p >= 0x80). Returns its length
// and sets cp, or returns 0 for an invalid or cut sequence.
std::size_t decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char b0 = p[0];
  std::size_t len;
  char32_t min;
  // 0xC0 and 0xC1 could only begin overlong forms and 0x80 to 0xBF are continuation bytes, so none
  // of them is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past `end` in a sequence cut short.
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not exclude these: E0 80 80 decodes to 0, below its minimum of 0x800,
  // ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// `bytes` must not point into `out`, because the resize between the two passes may move the
// buffer.
void cp1250_to_utf8(std::string_view bytes, std::string& out,
                    std::string_view source_name) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();

  // First pass: the exact output size, and refusal before anything is written.
  std::size_t extra = 0;
  for (const unsigned char* p = begin; p < end;) {
    p += ascii_run(p, end);
    for (; p < end && *p >= 0x80; ++p) {
      const Utf8Form& form = kUtf8Forms[*p - 0x80];
      if (form.size == 0) {
        // Each cp1250 byte is one character: its column is its byte's.
        const std::size_t offset = static_cast<std::size_t>(p - begin);
        // In "[A]\nName=x" followed by 0x83 the bad byte has offset 10 and its line begins at 4,
        // which gives column 10 - 4 + 1 = 7.
        const LineStart at = line_start(bytes, offset);
        throw Error(ErrorKind::kEncoding,
                    text_position(source_name, at.line, offset - at.begin + 1) +
                        ": byte 0x" + hex(*p, 2) + " has no character in cp1250");
      }
      // bytes.size() already counts one output byte for each input byte, so only the surplus is
      // added.
      extra += form.size - 1;
    }
  }

  const std::size_t old_size = out.size();
  out.resize(old_size + bytes.size() + extra);
  char* dst = out.data() + old_size;
  for (const unsigned char* p = begin; p < end;) {
    const std::size_t run = ascii_run(p, end);
    std::memcpy(dst, p, run);
    dst += run;
    p += run;
    for (; p < end && *p >= 0x80; ++p) {
      // The size is not 0 here, since the first pass has refused every unassigned byte.
      const Utf8Form& form = kUtf8Forms[*p - 0x80];
      dst[0] = form.bytes[0];
      dst[1] = form.bytes[1];
      // The output has been sized exactly, so a two-byte form at its very end has no room for a
      // third byte.
      if (form.size == 3) dst[2] = form.bytes[2];
      dst += form.size;
    }
  }
}

std::string cp1250_to_utf8(std::string_view bytes, std::string_view source_name) {
  std::string out;
  cp1250_to_utf8(bytes, out, source_name);
  return out;
}

// The limit is tested before the table is indexed, so any value, even one beyond U+10FFFF, may be
// asked about.
bool cp1250_can_encode(char32_t c) {
  return c < 0x80 || (c < kReverseLimit && kReverse[c] != 0);
}

void utf8_to_cp1250(std::string_view text, std::string& out,
                    std::string_view target_name) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const std::size_t old_size = out.size();
  out.resize(old_size + text.size());  // cp1250 is never longer than UTF-8
  char* dst = out.data() + old_size;
  for (const unsigned char* p = begin; p < end;) {
    const std::size_t run = ascii_run(p, end);
    std::memcpy(dst, p, run);
    dst += run;
    p += run;
    while (p < end && *p >= 0x80) {
      char32_t cp;
      const std::size_t len = decode_utf8(p, end, cp);
      const std::size_t offset = static_cast<std::size_t>(p - begin);
      if (len == 0) {
        // Takes back both the enlargement and what has been converted so far.
        out.resize(old_size);
        throw invalid_utf8_error(text_position(target_name, text, offset));
      }
      if (!cp1250_can_encode(cp)) {
        out.resize(old_size);
        std::string shown;
        // Code points from U+0080 to U+009F are control characters that would not show in a
        // message, so they appear by number only.
        if (cp >= 0xA0) shown = " '" + std::string(text.substr(offset, len)) + "'";
        throw Error(ErrorKind::kEncoding,
                    text_position(target_name, text, offset) + ": character U+" +
                        hex(static_cast<unsigned>(cp), cp > 0xFFFF ? 6 : 4) + shown +
                        " cannot be written in cp1250");
      }
      *dst++ = static_cast<char>(kReverse[cp]);
      p += len;
    }
  }
  // Every character above ASCII shrank from two or more bytes to one, so the unused tail is cut
  // off.
  out.resize(static_cast<std::size_t>(dst - out.data()));
}

std::string utf8_to_cp1250(std::string_view text, std::string_view target_name) {
  std::string out;
  utf8_to_cp1250(text, out, target_name);
  return out;
}

// find_invalid_utf8 answers with `end` when it finds no fault; any other pointer marks the fault
// whose position is reported.
void check_utf8(std::string_view text, std::string_view source_name) {
  const char* const end = text.data() + text.size();
  const char* const bad = find_invalid_utf8(text.data(), end);
  if (bad != end) {
    throw invalid_utf8_error(
        text_position(source_name, text, static_cast<std::size_t>(bad - text.data())));
  }
}

}  // namespace korlib
