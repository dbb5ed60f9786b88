/*
 * Writes log records to a file that can be closed and opened again under the same path while the
 * program runs. Records and flushes arrive through the spdlog base class, which holds the same
 * mutex that reopen takes.
 */
#include "korlib/utils/log_file.h"

#include <spdlog/spdlog.h>

#include "korlib/error.h"

namespace korlib {

LogFileSink::LogFileSink(const std::string& fn) : fn_(fn) {
  file_.open(fn_, false);
  open_ = true;
}

void LogFileSink::reopen() {
  std::lock_guard lock(mutex_);
  file_.close();
  // Cleared before the attempt, so that if open throws, later records and flushes skip the closed
  // file.
  open_ = false;
  try {
    file_.open(fn_, false);
  } catch (const spdlog::spdlog_ex& e) {
    throw Error(ErrorKind::kIo, "cannot reopen log file " + fn_ + ": " + e.what());
  }
  open_ = true;
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!open_) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  file_.write(formatted);
}

void LogFileSink::flush_() {
  if (open_) file_.flush();
}

std::vector<std::string> reopen_log_files() {
  std::vector<std::string> reopened;
  auto logger = spdlog::default_logger();
  if (!logger) return reopened;
  for (const auto& sink : logger->sinks()) {
    if (auto file = std::dynamic_pointer_cast<LogFileSink>(sink)) {
      file->reopen();
      reopened.push_back(file->filename());
    }
  }
  return reopened;
}

}  // namespace korlib
