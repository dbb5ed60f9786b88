/*
 * Copies the argc arguments byte for byte, without checking their encoding.
 */
#include "korlib/platform/arguments.h"

namespace korlib {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace korlib
