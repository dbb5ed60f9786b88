// The log's file sink, which can let go of its file and open the same path
// anew: log rotation moves dosel.log aside and then asks the program
// (SIGHUP) to go on in a new file, so no record is lost and none lands in
// the moved file after the reopen. Thread-safe: a reopen and the records of
// other threads take the sink's one lock in turn.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

namespace korlib {

class LogFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `fn` for appending (never truncates; creates missing folders).
  // Throws spdlog::spdlog_ex when it cannot.
  explicit LogFileSink(const std::string& fn);

  const std::string& filename() const { return fn_; }

  // Closes the file and opens `fn` anew for appending: after the log file
  // was moved away, the next records go to a new file of the old name.
  // Throws Error (kIo) naming the file when it cannot be opened; the sink
  // then drops records until a reopen succeeds.
  void reopen();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::string fn_;
  spdlog::details::file_helper file_;
  bool open_ = false;
};

// Reopens the file of every LogFileSink of the process's log (see
// logging_setup). Returns the files reopened; throws Error (kIo) for one
// that cannot be opened. Any thread.
std::vector<std::string> reopen_log_files();

}  // namespace korlib
