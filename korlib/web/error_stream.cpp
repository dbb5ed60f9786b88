/*
 * Implements the two error streams and the choice between them; both report the full length of the
 * text, even when the log drops some or all of it.
 */
#include "korlib/web/error_stream.h"

#include <spdlog/spdlog.h>

#include "korlib/platform/console.h"

namespace korlib {

LoggingErrorStream _error_stream;

std::size_t LoggingErrorStream::write(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() &&
         (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\n' ||
          trimmed.back() == '\r' || trimmed.back() == '\f' || trimmed.back() == '\v')) {
    trimmed.remove_suffix(1);
  }
  if (trimmed.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) {
    spdlog::error("wsgi: {}", trimmed);
  }
  return text.size();
}

std::size_t StderrStream::write(std::string_view text) {
  write_stderr(text);
  return text.size();
}

ErrorStream& process_error_stream() {
  // Built once on the first call, even when several threads make it together.
  static StderrStream stderr_stream;
  if (stderr_is_open()) return stderr_stream;
  return _error_stream;
}

}  // namespace korlib
