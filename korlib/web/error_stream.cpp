#include "korlib/web/error_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <spdlog/spdlog.h>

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
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t k = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;  // nowhere left to report to
    done += static_cast<std::size_t>(k);
  }
  return text.size();
}

ErrorStream& process_error_stream() {
  static StderrStream stderr_stream;
  if (::fcntl(STDERR_FILENO, F_GETFD) != -1) return stderr_stream;
  return _error_stream;
}

}  // namespace korlib
