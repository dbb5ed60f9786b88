// The INI dialect read from cp1250 bytes, as every exchange and setting file
// of the plant is read. A document that reads must write back to bytes that
// read as the same document: dosel rewrites files the plant control reads.
// The same bytes read as a stream (what kor prints while it reads) must give
// that document, or be refused: always where the document's read fails.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "korlib/ini.h"
#include "korlib/ini_stream.h"

namespace {

// The stream written back in the document's layout, in cp1250 as read.
class Rewriter final : public korlib::IniStreamHandler {
 public:
  std::string out;
  void section(std::string_view name) override {
    if (open_) out += '\n';
    open_ = true;
    out += '[';
    out += name;
    out += "]\n";
  }
  void entry(std::string_view key, std::string_view first_line) override {
    out += key;
    out += '=';
    out += first_line;
  }
  void value_line(std::size_t empty_lines, std::string_view line) override {
    for (std::size_t i = 0; i <= empty_lines; ++i) out += "\n\t";
    out += line;
  }
  void entry_end() override { out += '\n'; }
  void finish() override {
    if (open_) out += '\n';
  }

 private:
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = korfuzz::as_text(data, size);
  Rewriter stream;
  const bool streamed = korlib::stream_ini_cp1250(text, stream);
  const auto ini = korfuzz::read_ini(data, size, "fuzz.ini");
  if (!ini) {
    if (streamed) std::abort();
    return 0;
  }
  const std::string bytes = ini->to_bytes();
  if (streamed ? stream.out != bytes : text.find("[DEFAULT]") == std::string_view::npos) {
    std::abort();
  }
  const auto again = korlib::KorConfigParser::from_bytes(bytes, "rewritten.ini");
  if (again.to_bytes() != bytes) std::abort();
  return 0;
}
