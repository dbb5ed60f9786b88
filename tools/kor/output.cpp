/*
 * Turns Records into JSON text and carries text over the standard streams, raising a stream's
 * failure as an error. The print functions all end in print_text, the one place that writes and
 * flushes. json_text_indented only builds its text, through the recursive write_indented, and
 * leaves the printing to its caller.
 */
#include "tools/kor/output.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "korlib/error.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"

namespace kor {

namespace {

// Whether `value` is an object or list with something in it.
bool opens_block(const korlib::Record& value) {
  return (value.is_object() || value.is_array()) && !value.empty();
}

void write_indented(const korlib::Record& value, int indent, int depth,
                    std::string& out) {
  bool expand = value.is_object() && !value.empty();
  if (value.is_array()) {
    // One non-empty object or list among the items opens the whole list: [1, 2] and [[], {}] stay
    // on one line, [1, [2]] does not.
    for (const auto& item : value) expand = expand || opens_block(item);
  }
  if (!expand) {
    korlib::write_json_text(value, out);
    return;
  }
  // With an indent of 2 at depth 1, members stand after 4 blanks and the closing bracket after 2.
  const std::string inner(static_cast<std::size_t>((depth + 1) * indent), ' ');
  out += value.is_object() ? "{\n" : "[\n";
  bool first = true;
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      // The comma goes before each later member, so none is left after the last, which JSON
      // forbids.
      out += first ? "" : ",\n";
      first = false;
      out += inner;
      korlib::write_json_string(key, out);
      out += ": ";
      write_indented(child, indent, depth + 1, out);
    }
  } else {
    for (const auto& child : value) {
      out += first ? "" : ",\n";
      first = false;
      out += inner;
      write_indented(child, indent, depth + 1, out);
    }
  }
  out += '\n';
  out.append(static_cast<std::size_t>(depth * indent), ' ');
  out += value.is_object() ? '}' : ']';
}

}  // namespace

void print_text(const std::string& text) {
  // Flushed on each call, because a buffered write can seem to succeed and fail only later.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    korlib::throw_errno("standard output");
  }
}

void print_json(const korlib::Record& value) {
  print_text(korlib::to_json_text(value) + "\n");
}

std::string json_text_indented(const korlib::Record& value, int indent) {
  if (indent <= 0) return korlib::to_json_text(value);
  std::string out;
  write_indented(value, indent, 0, out);
  return out;
}

korlib::Record read_json_stdin() {
  const std::string text{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
  if (std::cin.bad()) korlib::throw_errno("standard input");
  try {
    return korlib::parse_json(text);
  } catch (const korlib::JsonSyntaxError& e) {
    // The offset counts from 0, so an error at offset 0 is reported as byte 1.
    throw korlib::Error(
        korlib::ErrorKind::kParse,
        "standard input, byte " + std::to_string(e.offset() + 1) + ": " + e.what());
  }
}

void print_written(const std::string& path, const korlib::Record& more) {
  korlib::Record answer{{"written", path}};
  if (more.is_object()) {
    // A member of `more` named "written" would replace the path.
    for (const auto& [key, value] : more.items()) answer[key] = value;
  }
  print_json(answer);
}

}  // namespace kor
