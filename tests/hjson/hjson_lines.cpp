// Reads Hjson documents from standard input, separated by NUL bytes, and
// writes one JSON line per document: {"value": V} with the document's value
// or {"error": "message"} with the reader's error. The differential test of
// this folder compares these lines with the format's reference reader.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "korlib/error.h"
#include "korlib/record.h"
#include "korlib/utils/hjson.h"
#include "korlib/utils/json_text.h"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  std::string out;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const std::string_view doc(input.data() + start, end - start);
    try {
      const korlib::Record value = korlib::parse_hjson(doc);
      out += "{\"value\": ";
      korlib::write_json_text(value, out);
      out += "}\n";
    } catch (const korlib::Error& e) {
      out += "{\"error\": ";
      korlib::write_json_string(e.what(), out);
      out += "}\n";
    }
    start = end + 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
