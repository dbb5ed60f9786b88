#include "tools/kor/ini_print.h"

#include <array>
#include <string>

#include "korlib/cp1250.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/ini_stream.h"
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
// library's own codec and writer so that both ways print the same bytes.
struct JsonEscapes {
  std::array<std::string, 256> text;
  std::array<bool, 256> plain{};  // the byte stands for itself
  JsonEscapes() {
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
      text[b] = quoted.substr(1, quoted.size() - 2);
      plain[b] = text[b].size() == 1 && text[b][0] == byte;
    }
  }
};

// Prints the stream as the document's JSON object.
class JsonPrinter final : public korlib::IniStreamHandler {
 public:
  explicit JsonPrinter(std::FILE* file) : file_(file) {}

  void section(std::string_view name) override {
    out_ += open_ ? "}, " : first_section_ ? "{" : ", ";
    first_section_ = false;
    put_string(name);
    out_ += ": {";
    first_entry_ = true;
    open_ = true;
  }
  void entry(std::string_view key, std::string_view first_line) override {
    if (!first_entry_) out_ += ", ";
    first_entry_ = false;
    put_string(key);
    out_ += ": \"";
    put_chars(first_line);
  }
  void value_line(std::size_t empty_lines, std::string_view line) override {
    for (std::size_t i = 0; i <= empty_lines; ++i) out_ += "\\n";
    put_chars(line);
  }
  void entry_end() override {
    out_ += '"';
    if (out_.size() >= kFlushAt) write_out(out_, file_);
  }
  void finish() override {
    out_ += open_ ? "}}\n" : "{}\n";
    write_out(out_, file_);
  }

 private:
  void put_string(std::string_view text) {
    out_ += '"';
    put_chars(text);
    out_ += '"';
  }
  void put_chars(std::string_view text) {
    static const JsonEscapes escapes;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
      const auto* run = p;
      while (run < end && escapes.plain[*run]) ++run;
      out_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
      if (run == end) break;
      out_ += escapes.text[*run];
      p = run + 1;
    }
  }

  std::FILE* file_;
  std::string out_;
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
    text = ini.to_bytes("cp1250", "standard output");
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
