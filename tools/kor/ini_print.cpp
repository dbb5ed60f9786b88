#include "tools/kor/ini_print.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "korlib/cp1250.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/ini_stream.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/json_text.h"

namespace kor {
namespace {

constexpr std::size_t kFlushAt = 1 << 16;

void write_out(std::string& text, std::FILE* out) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    korlib::throw_errno("standard output");
  }
  text.clear();
}

// The JSON string form (json_text.h) of each cp1250 byte, taken from the
// library's own codec and writer so that both ways print the same bytes:
// at most six characters ("\u00e1"), kept in eight so that one store
// writes any of them.
struct JsonEscape {
  char text[8];
  std::uint8_t size;
};

std::array<JsonEscape, 256> make_json_escapes() {
  std::array<JsonEscape, 256> escapes{};
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    std::string utf8;
    try {
      utf8 = korlib::cp1250_to_utf8(std::string_view(&byte, 1));
    } catch (const korlib::Error&) {
      continue;  // unassigned: never streamed
    }
    std::string quoted;
    korlib::write_json_string(utf8, quoted);
    const std::string text = quoted.substr(1, quoted.size() - 2);
    std::memcpy(escapes[b].text, text.data(), text.size());
    escapes[b].size = static_cast<std::uint8_t>(text.size());
  }
  return escapes;
}

// A buffer of output that goes to the file in large writes.
class OutBuffer {
 public:
  explicit OutBuffer(std::FILE* file) : file_(file), buf_(kFlushAt) {}

  // Room for `n` more bytes, written from the pointer returned and then
  // taken in by commit().
  char* room(std::size_t n) {
    if (size_ + n > buf_.size()) {
      flush();
      if (n > buf_.size()) buf_.resize(n);
    }
    return buf_.data() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - buf_.data()); }
  void append(std::string_view text) {
    char* at = room(text.size());
    std::memcpy(at, text.data(), text.size());
    commit(at + text.size());
  }
  void flush() {
    if (std::fwrite(buf_.data(), 1, size_, file_) != size_) {
      korlib::throw_errno("standard output");
    }
    size_ = 0;
  }

 private:
  std::FILE* file_;
  std::vector<char> buf_;
  std::size_t size_ = 0;
};

// Prints the stream as the document's JSON object.
class JsonPrinter final : public korlib::IniStreamHandler {
 public:
  explicit JsonPrinter(std::FILE* file) : out_(file) {}

  void section(std::string_view name) override {
    out_.append(open_ ? "}, " : first_section_ ? "{" : ", ");
    first_section_ = false;
    put_string(name);
    out_.append(": {");
    first_entry_ = true;
    open_ = true;
  }
  void entry(std::string_view key, std::string_view first_line) override {
    if (!first_entry_) out_.append(", ");
    first_entry_ = false;
    put_string(key);
    out_.append(": \"");
    put_chars(first_line);
  }
  void value_line(std::size_t empty_lines, std::string_view line) override {
    for (std::size_t i = 0; i <= empty_lines; ++i) out_.append("\\n");
    put_chars(line);
  }
  void entry_end() override { out_.append("\""); }
  void finish() override {
    out_.append(open_ ? "}}\n" : "{}\n");
    out_.flush();
  }

 private:
  void put_string(std::string_view text) {
    out_.append("\"");
    put_chars(text);
    out_.append("\"");
  }
  void put_chars(std::string_view text) {
    static const std::array<JsonEscape, 256> escapes = make_json_escapes();
    constexpr std::size_t kSlice = 4096;
    while (!text.empty()) {
      const std::string_view slice = text.substr(0, kSlice);
      text.remove_prefix(slice.size());
      char* o = out_.room(slice.size() * 8);
      for (const char c : slice) {
        const JsonEscape& e = escapes[static_cast<unsigned char>(c)];
        std::memcpy(o, e.text, 8);
        o += e.size;
      }
      out_.commit(o);
    }
  }

  OutBuffer out_;
  bool first_section_ = true;
  bool first_entry_ = true;
  bool open_ = false;
};

// Prints the stream in the layout KorConfigParser writes, in cp1250 as read.
class IniPrinter final : public korlib::IniStreamHandler {
 public:
  explicit IniPrinter(std::FILE* file) : file_(file) {}

  void section(std::string_view name) override {
    if (open_) out_ += '\n';
    open_ = true;
    out_ += '[';
    out_ += name;
    out_ += "]\n";
  }
  void entry(std::string_view key, std::string_view first_line) override {
    out_ += key;
    out_ += '=';
    out_ += first_line;
  }
  void value_line(std::size_t empty_lines, std::string_view line) override {
    for (std::size_t i = 0; i <= empty_lines; ++i) out_ += "\n\t";
    out_ += line;
  }
  void entry_end() override {
    out_ += '\n';
    if (out_.size() >= kFlushAt) write_out(out_, file_);
  }
  void finish() override {
    if (open_) out_ += '\n';
    write_out(out_, file_);
  }

 private:
  std::FILE* file_;
  std::string out_;
  bool open_ = false;
};

}  // namespace

bool print_ini_streaming(std::string_view bytes, IniForm form, std::FILE* out) {
  JsonPrinter json(out);
  IniPrinter ini(out);
  korlib::IniStreamHandler& printer =
      form == IniForm::kJson ? static_cast<korlib::IniStreamHandler&>(json) : ini;
  if (!korlib::stream_ini_cp1250(bytes, printer)) return false;
  if (std::fflush(out) != 0) korlib::throw_errno("standard output");
  return true;
}

void print_ini_document(std::string_view bytes, const std::string& name, IniForm form,
                        std::FILE* out) {
  const korlib::KorConfigParser ini = korlib::KorConfigParser::from_bytes(bytes, name);
  std::string text;
  if (form == IniForm::kRewrite) {
    // The library ends the lines as the plant's files do; standard output
    // ends them as the system's console programs do, as the streaming way
    // prints them.
    text = korlib::with_lf_line_ends(ini.to_bytes("cp1250", "standard output"));
  } else {
    text = "{";
    bool first_section = true;
    for (const std::string& section : ini.sections()) {
      if (!first_section) text += ", ";
      first_section = false;
      korlib::write_json_string(section, text);
      text += ": {";
      bool first_entry = true;
      for (const auto& [key, value] : ini[section].items()) {
        if (!first_entry) text += ", ";
        first_entry = false;
        korlib::write_json_string(key, text);
        text += ": ";
        korlib::write_json_string(value, text);
      }
      text += '}';
      if (text.size() >= kFlushAt) write_out(text, out);
    }
    text += "}\n";
  }
  write_out(text, out);
  if (std::fflush(out) != 0) korlib::throw_errno("standard output");
}

}  // namespace kor
