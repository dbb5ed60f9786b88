/*
 * Splits a command line in one pass over its characters, with one flag for being inside quotes and
 * one for having begun an argument.
 */
#include "testing/process.h"

#include <stdexcept>
#include <utility>

namespace korlib::testing {

std::vector<std::string> split_arguments(const std::string& line) {
  std::vector<std::string> out;
  std::string arg;
  bool in_arg = false;
  bool quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        arg += c;
      }
    } else if (c == '\'') {
      // An opening quote alone begins an argument, so '' yields an empty one and a'b c'd yields
      // "ab cd".
      quoted = in_arg = true;
    } else if (c == ' ') {
      if (in_arg) out.push_back(std::exchange(arg, {}));
      in_arg = false;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (quoted) throw std::runtime_error("unclosed quote in: " + line);
  if (in_arg) out.push_back(arg);
  return out;
}

}  // namespace korlib::testing
