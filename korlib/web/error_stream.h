// The error streams of the HTTP layer: the process's standard error, and the
// stream that turns every write into one ERROR record of the log for a
// process without standard error. Both are safe to write from several
// connection threads at once.
#pragma once

#include <string_view>

#include "korlib/web/gateway.h"

namespace korlib {

// Logs each write at ERROR as "wsgi: " and the text without its trailing
// whitespace, one record per write; a write of whitespace only is dropped.
// Reports the whole length as written.
class LoggingErrorStream : public ErrorStream {
 public:
  std::size_t write(std::string_view text) override;
};

// Writes straight to the process's standard error (descriptor 2).
class StderrStream : public ErrorStream {
 public:
  std::size_t write(std::string_view text) override;
};

// The one logging error stream of the process.
extern LoggingErrorStream _error_stream;

// The process's standard error stream when the process has one, else
// _error_stream.
ErrorStream& process_error_stream();

}  // namespace korlib
