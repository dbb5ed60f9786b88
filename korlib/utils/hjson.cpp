#include "korlib/utils/hjson.h"
#include "korlib/utils/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/utils/helpers.h"
#include "korlib/utils/text_position.h"

namespace korlib {
namespace {

// A syntax error at a byte offset; turned into Error with line and column at
// the top, where the text and its name are known.
struct Failure {
  std::size_t offset;
  std::string message;
  // A refusal of text that other Hjson readers accept (see parse_hjson):
  // it stands even where the document could be read as one quoteless line.
  bool deliberate = false;
};

bool is_blank(unsigned char c) { return c <= ' '; }

bool is_punctuator(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

// The byte length of the white space character that ends `s`, or 0: the
// characters that JavaScript's trim() removes (tab, line feed, vertical
// tab, form feed, carriage return, space, no-break space, the Unicode space
// separators, the line and paragraph separators and the byte-order mark),
// which the format's reference reader trims off quoteless values.
std::size_t space_at_end(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  std::size_t len = 1;
  while (len < s.size() && len < 4 &&
         (static_cast<unsigned char>(s[s.size() - len]) & 0xC0) == 0x80) {
    ++len;
  }
  std::uint32_t cp;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + s.size() - len);
  if (len == 2 && p[0] >= 0xC0 && p[0] < 0xE0) {
    cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  } else if (len == 3 && p[0] >= 0xE0 && p[0] < 0xF0) {
    cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  } else {
    return 0;
  }
  const bool space = cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                     cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                     cp == 0x3000 || cp == 0xFEFF;
  return space ? len : 0;
}

// The same white space, its byte length where it begins `s`, or 0.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (len > s.size()) return 0;
  return space_at_end(s.substr(0, len)) == len ? len : 0;
}

std::string_view trim_spaces(std::string_view s) {
  while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
  while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
  return s;
}

std::string describe_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "end of input";
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c == '\n' || c == '\r') return "end of line";
  if (c < ' ') return "control character";
  if (c < 0x80) return std::string("'") + text[pos] + "'";
  return "a non-ASCII character";
}

// A number with blanks (bytes up to the space) after it, or nothing: JSON's
// form, but a point may end the digits ("1." and "1.e5" are numbers, as to
// the format's reference reader). Integers that fit in 64 bits stay
// integers; others become doubles; a value beyond the double range is no
// number at all (the text then stays a quoteless string).
std::optional<Record> parse_number(std::string_view v) {
  std::size_t i = 0;
  const auto digit = [&](std::size_t k) {
    return k < v.size() && v[k] >= '0' && v[k] <= '9';
  };
  if (i < v.size() && v[i] == '-') ++i;
  const std::size_t int_start = i;
  while (digit(i)) ++i;
  const std::size_t int_len = i - int_start;
  if (int_len == 0 || (int_len > 1 && v[int_start] == '0')) return std::nullopt;
  bool integral = true;
  if (i < v.size() && v[i] == '.') {
    integral = false;
    ++i;
    while (digit(i)) ++i;
  }
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    integral = false;
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    if (!digit(i)) return std::nullopt;
    while (digit(i)) ++i;
  }
  const std::string_view core = v.substr(0, i);
  for (; i < v.size(); ++i) {
    if (!is_blank(static_cast<unsigned char>(v[i]))) return std::nullopt;
  }
  if (integral) {
    std::int64_t n = 0;
    const auto res = std::from_chars(core.data(), core.data() + core.size(), n);
    if (res.ec == std::errc() && res.ptr == core.data() + core.size()) return Record(n);
  }
  const std::optional<double> d = text_to_double(core);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return Record(*d);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Record parse_root() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_white();
    if (is('{')) return finish(read_object(false));
    if (is('[')) return finish(read_array());
    // Without a brace the text is either an object without braces (the
    // usual form of the structure file) or a single value such as a string
    // or a number. Try the object first; when both fail, report the error
    // that got further, which is the one that points at the real fault.
    const std::size_t start = pos_;
    try {
      return finish(read_object(true));
    } catch (const Failure& as_object) {
      if (as_object.deliberate) throw;
      pos_ = start;
      depth_ = 0;
      try {
        return finish(read_value());
      } catch (const Failure& as_value) {
        if (as_value.offset > as_object.offset) throw;
        throw as_object;
      }
    }
  }

 private:
  class DepthGuard {
   public:
    DepthGuard(Parser& p, std::size_t open) : p_(p) {
      if (++p_.depth_ > kHjsonMaxDepth) {
        p_.refuse(open, "objects and arrays nested deeper than " +
                            std::to_string(kHjsonMaxDepth) + " levels");
      }
    }
    ~DepthGuard() { --p_.depth_; }

   private:
    Parser& p_;
  };

  [[noreturn]] void fail(std::size_t offset, std::string message) const {
    throw Failure{offset, std::move(message)};
  }
  // A refusal where the reference reader accepts: the document is refused
  // as a whole, never read as one quoteless line instead.
  [[noreturn]] void refuse(std::size_t offset, std::string message) const {
    throw Failure{offset, std::move(message), true};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  bool is(char c, std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() && text_[pos_ + ahead] == c;
  }

  Record finish(Record value) {
    skip_white();
    if (!at_end()) {
      fail(pos_,
           "unexpected " + describe_char(text_, pos_) + " after the end of the document");
    }
    return value;
  }

  // Skips blanks and comments. A # or // comment runs to the end of the line.
  void skip_white() {
    for (;;) {
      while (!at_end() && is_blank(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      if (is('#') || (is('/') && is('/', 1))) {
        while (!at_end() && text_[pos_] != '\n') ++pos_;
      } else if (is('/') && is('*', 1)) {
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) refuse(pos_, "comment '/*' is never closed");
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  Record read_value() {
    skip_white();
    if (at_end()) refuse(pos_, "end of input where a value was expected");
    switch (text_[pos_]) {
      case '{':
        return read_object(false);
      case '[':
        return read_array();
      case '"':
        return read_quoted();
      case '\'':
        if (is('\'', 1) && is('\'', 2)) return read_multiline();
        return read_quoted();
      default:
        return read_quoteless();
    }
  }

  Record read_object(bool braceless) {
    const std::size_t open = pos_;
    DepthGuard guard(*this, open);
    Record obj = Record::object();
    auto& members = obj.get_ref<Record::object_t&>();
    if (!braceless) {
      ++pos_;
      skip_white();
      if (is('}')) {
        ++pos_;
        return obj;
      }
    }
    while (!at_end()) {
      std::string key = read_key();
      skip_white();
      if (!is(':')) {
        fail(pos_, "expected ':' after the key \"" + key + "\", found " +
                       describe_char(text_, pos_));
      }
      ++pos_;
      Record value = read_value();
      // The last of duplicate keys wins, at the place of the first.
      members.insert_or_assign(std::move(key), std::move(value));
      skip_white();
      if (is(',')) {
        ++pos_;
        skip_white();
      }
      if (!braceless && is('}')) {
        ++pos_;
        return obj;
      }
    }
    if (!braceless) {
      fail(pos_, "end of input: the '{' at " + text_position("", text_, open) +
                     " is never closed");
    }
    return obj;
  }

  Record read_array() {
    const std::size_t open = pos_;
    DepthGuard guard(*this, open);
    Record arr = Record::array();
    ++pos_;
    skip_white();
    if (is(']')) {
      ++pos_;
      return arr;
    }
    while (!at_end()) {
      arr.push_back(read_value());
      skip_white();
      if (is(',')) {
        ++pos_;
        skip_white();
      }
      if (is(']')) {
        ++pos_;
        return arr;
      }
    }
    fail(pos_, "end of input: the '[' at " + text_position("", text_, open) +
                   " is never closed");
  }

  // A quoted key, or the characters up to ':' with blanks allowed only after
  // the name.
  std::string read_key() {
    if (is('"') || is('\'')) return read_quoted();
    std::string name;
    std::size_t blank_at = std::string_view::npos;  // first blank after the name
    for (;; ++pos_) {
      if (at_end()) fail(pos_, "end of input where a key was expected");
      const char c = text_[pos_];
      if (c == ':') {
        if (name.empty())
          fail(pos_, "missing key before ':' (write an empty key as \"\")");
        return name;
      }
      if (is_blank(static_cast<unsigned char>(c))) {
        if (blank_at == std::string_view::npos) blank_at = pos_;
      } else if (is_punctuator(c)) {
        fail(pos_, "'" + std::string(1, c) +
                       "' where a key was expected (quote keys that contain {}[],: "
                       "or blanks)");
      } else {
        if (blank_at != std::string_view::npos) {
          fail(blank_at, "blank inside a key (quote keys with blanks)");
        }
        name += c;
      }
    }
  }

  // A string in double or single quotes with JSON escapes (\' included).
  std::string read_quoted() {
    const std::size_t open = pos_;
    const char quote = text_[pos_++];
    std::string out;
    for (;;) {
      const std::size_t run = pos_;
      while (!at_end() && text_[pos_] != quote && text_[pos_] != '\\' &&
             text_[pos_] != '\n' && text_[pos_] != '\r') {
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (at_end()) fail(open, "string is never closed");
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c != '\\') {
        fail(pos_, "line break inside a quoted string (write \\n or use ''')");
      }
      ++pos_;
      if (at_end()) fail(open, "string is never closed");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\'':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          append_utf8(out, read_unicode_escape(pos_ - 2));
          break;
        default:
          fail(pos_ - 2, "invalid escape \\" + describe_escape(e));
      }
    }
  }

  std::string describe_escape(char e) const {
    if (static_cast<unsigned char>(e) <= ' ') return " followed by a blank or line end";
    return std::string(1, e);
  }

  std::uint32_t read_hex4(std::size_t escape_at) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) fail(escape_at, "\\u must be followed by four hex digits");
      const char c = text_[pos_];
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        fail(escape_at, "\\u must be followed by four hex digits");
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // The code point of \uXXXX (pos_ after the 'u'); a surrogate pair written
  // as two escapes gives one character. Half a pair names no character.
  std::uint32_t read_unicode_escape(std::size_t escape_at) {
    const std::uint32_t first = read_hex4(escape_at);
    if (first >= 0xDC00 && first <= 0xDFFF) {
      refuse(escape_at,
             "\\u escape is the second half of a surrogate pair without the first");
    }
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (!(is('\\') && is('u', 1))) {
      refuse(escape_at,
             "\\u escape is the first half of a surrogate pair without the second");
    }
    pos_ += 2;
    const std::uint32_t second = read_hex4(pos_ - 2);
    if (second < 0xDC00 || second > 0xDFFF) {
      refuse(escape_at,
             "\\u escape is the first half of a surrogate pair without the second");
    }
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // A ''' string: the indentation of the opening ''' is removed from every
  // line, the line break right after the opening ''' and the one right
  // before the closing ''' are not part of the text, CRs are dropped and
  // backslashes are plain characters.
  std::string read_multiline() {
    const std::size_t open = pos_;
    const std::size_t indent = column_of(pos_);
    pos_ += 3;
    while (!at_end() && is_blank(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '\n') {
      ++pos_;
    }
    if (is('\n')) {
      ++pos_;
      skip_indent(indent);
    }
    std::string out;
    int quotes = 0;
    for (;;) {
      if (at_end()) fail(open, "''' string is never closed");
      const char c = text_[pos_];
      if (c == '\'') {
        ++pos_;
        if (++quotes == 3) {
          if (!out.empty() && out.back() == '\n') out.pop_back();
          return out;
        }
        continue;
      }
      out.append(static_cast<std::size_t>(quotes), '\'');
      quotes = 0;
      ++pos_;
      if (c == '\n') {
        out += '\n';
        skip_indent(indent);
      } else if (c != '\r') {
        out += c;
      }
    }
  }

  // Characters between the start of the line and `pos`, counted as the
  // format's reference reader counts them (in UTF-16 units: a character
  // beyond U+FFFF counts two). Counting resumes where the previous call
  // stopped, so many multi-line strings on one long line cost one pass.
  std::size_t column_of(std::size_t pos) {
    if (column_pos_ > pos) column_pos_ = column_count_ = 0;  // text read again
    for (; column_pos_ < pos; ++column_pos_) {
      const auto c = static_cast<unsigned char>(text_[column_pos_]);
      if (c == '\n') {
        column_count_ = 0;
      } else if ((c & 0xC0) != 0x80) {
        column_count_ += c >= 0xF0 ? 2 : 1;
      }
    }
    return column_count_;
  }

  void skip_indent(std::size_t indent) {
    for (; indent > 0 && !at_end() && is_blank(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '\n';
         --indent) {
      ++pos_;
    }
  }

  // A value without quotes runs to the end of the line. It is true, false,
  // null or a number when the text before a ',', '}', ']' or comment (or the
  // line end) is exactly that (white space after it allowed); otherwise the
  // whole line, comments and commas included, is a string with the white
  // space around it trimmed (space_at_end).
  Record read_quoteless() {
    const std::size_t start = pos_;
    if (is_punctuator(text_[pos_])) {
      fail(pos_, "'" + std::string(1, text_[pos_]) +
                     "' cannot begin a value without quotes (quote the value)");
    }
    // Once a check fails, the ',', '}', ']' or comment that ended it is part
    // of any longer text, which therefore cannot be a literal either; checking
    // only once keeps long lines linear to read.
    bool may_be_literal = true;
    for (++pos_;; ++pos_) {
      const bool eol = at_end() || text_[pos_] == '\n' || text_[pos_] == '\r';
      if (!eol && !may_be_literal) continue;
      if (!(eol || is(',') || is('}') || is(']') || is('#') ||
            (is('/') && (is('/', 1) || is('*', 1))))) {
        continue;
      }
      const std::string_view v = text_.substr(start, pos_ - start);
      const std::string_view trimmed = trim_spaces(v);
      if (may_be_literal) {
        if (trimmed == "true" && v[0] == 't') return true;
        if (trimmed == "false" && v[0] == 'f') return false;
        if (trimmed == "null" && v[0] == 'n') return nullptr;
        if (v[0] == '-' || (v[0] >= '0' && v[0] <= '9')) {
          if (std::optional<Record> n = parse_number(v)) return std::move(*n);
        }
        may_be_literal = false;
      }
      if (eol) return std::string(trimmed);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t column_pos_ = 0;    // column_of has counted up to here
  std::size_t column_count_ = 0;  // characters on the line before column_pos_
};

}  // namespace

Record parse_hjson(std::string_view text, const std::string& source_name) {
  const char* const end = text.data() + text.size();
  if (const char* invalid = find_invalid_utf8(text.data(), end); invalid != end) {
    throw invalid_utf8_error(text_position(
        source_name, text, static_cast<std::size_t>(invalid - text.data())));
  }
  try {
    return Parser(text).parse_root();
  } catch (const Failure& f) {
    throw Error(ErrorKind::kParse,
                text_position(source_name, text, f.offset) + ": " + f.message);
  }
}

Record read_hjson_file(const std::string& path) {
  return parse_hjson(read_whole_file(path), path);
}

}  // namespace korlib
