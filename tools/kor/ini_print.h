// How `kor ini` prints an INI file (cp1250) of the plant's dialect: as one
// JSON object of sections of their values, or in the layout the library
// writes (cp1250). Two ways that give the same bytes: as the file is read,
// for every file that reads without error and has no DEFAULT section, and
// through the whole document, for the others. Main thread only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kor {

enum class IniForm {
  kJson,     // {"section": {"key": "value", ...}, ...} and a line end
  kRewrite,  // KorConfigParser's written layout, in cp1250
};

// Prints the document of the cp1250 file bytes `bytes` to `out` while it
// reads them, and returns true; memory beyond the bytes grows with the
// number of sections only. Returns false, having printed nothing, when the
// bytes would not read as a document without error or hold a DEFAULT
// section (korlib/ini_stream.h). Throws Error (kIo) when `out` cannot take
// the text.
bool print_ini_streaming(std::string_view bytes, IniForm form, std::FILE* out);

// Reads the bytes of the file `name` into a whole document and prints it.
// Throws the document's read errors (naming `name`) before anything is
// printed, and Error (kIo) as above.
void print_ini_document(std::string_view bytes, const std::string& name, IniForm form,
                        std::FILE* out);

}  // namespace kor
