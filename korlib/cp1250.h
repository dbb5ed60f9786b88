// The text codecs of the plant's INI files: cp1250 (Windows Central European)
// to and from the UTF-8 that korlib uses inside, and a UTF-8 check for files
// that are read as UTF-8. Table-driven, no allocation beyond the output.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace korlib {

// Appends the UTF-8 form of the cp1250 `bytes` to `out`. Every byte but the
// five unassigned ones (0x81, 0x83, 0x88, 0x90, 0x98) has a character; at the
// first unassigned byte Error(kEncoding) is thrown, e.g.
//   "material.ini: line 3, column 7: byte 0x81 has no character in cp1250"
// (the file part left out when `source_name` is empty; positions as
// utils/text_position.h writes them, each cp1250 byte one character).
// `out` is left unchanged then.
void cp1250_to_utf8(std::string_view bytes, std::string& out,
                    std::string_view source_name = {});
std::string cp1250_to_utf8(std::string_view bytes, std::string_view source_name = {});

// Appends the cp1250 form of the UTF-8 `text` to `out`. Throws Error
// (kEncoding) at the first character cp1250 cannot carry or at invalid UTF-8
// (overlong forms, surrogates, cut sequences), naming the target, the line and
// the column (in characters, from 1) of `text`, e.g.
//   "placemnt.ini: line 4, column 6: character U+0444 'ф' cannot be written in cp1250"
//   "placemnt.ini: line 4, column 6: text is not valid UTF-8"
// `out` is left unchanged then, so nothing of a refused text is ever written.
void utf8_to_cp1250(std::string_view text, std::string& out,
                    std::string_view target_name = {});
std::string utf8_to_cp1250(std::string_view text, std::string_view target_name = {});

// Whether the code point has a cp1250 form.
bool cp1250_can_encode(char32_t c);

// Throws invalid_utf8_error (utils/text_position.h) when `text` is not valid
// UTF-8, naming the source, the line and the column of the first fault.
void check_utf8(std::string_view text, std::string_view source_name = {});

}  // namespace korlib
