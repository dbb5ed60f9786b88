// The one exception family of korlib and the tools built on it. Every failure
// a caller may want to tell apart carries a kind; the message says what a
// plant engineer needs to act on (file, section or key, line).
#pragma once

#include <stdexcept>
#include <string>

namespace korlib {

enum class ErrorKind {
  kNotFound,         // a section, key, file or record that must exist is missing
  kParse,            // a file or text is malformed (names file and line)
  kIo,               // the operating system refused a read, write or rename
  kInvalidArgument,  // a caller handed a value the operation cannot take
  kEncoding,         // a byte or character the file's encoding cannot carry
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, int system_error = 0)
      : std::runtime_error(message), kind_(kind), system_error_(system_error) {}
  ErrorKind kind() const { return kind_; }
  // The system's error number (errno) of a failure the operating system
  // reported, set by posix_error(); 0 for every other failure.
  int system_error() const { return system_error_; }

 private:
  ErrorKind kind_;
  int system_error_;
};

// The one mapping of the system's error numbers: "<what>: <strerror(err)>",
// of kind kNotFound for ENOENT and kIo for every other number, carrying
// `err` as its system_error().
Error posix_error(const std::string& what, int err);
// Throws posix_error(what, errno).
[[noreturn]] void throw_errno(const std::string& what);

}  // namespace korlib
