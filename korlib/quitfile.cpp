#include "korlib/quitfile.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "korlib/error.h"
#include "korlib/utils/logging.h"

namespace korlib {

QuitFile::QuitFile(std::string fn) : fn_(std::move(fn)) {}

QuitFile::~QuitFile() {
  if (_thread.joinable()) stop_checking();
}

bool QuitFile::check_and_delete() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(fn_, ec))) return false;  // follows links
  // remove() deletes the name itself (a link, not its target) and reports
  // false when someone else deleted the file first. A file that its writer
  // still holds open cannot be deleted on Windows ("busy"): it is taken at
  // a later poll, once the writer has closed it, instead of ending the
  // watcher for good.
  if (fs::remove(fn_, ec)) return true;
  if (!ec || ec == std::errc::device_or_resource_busy) return false;
  throw fs::filesystem_error("cannot remove the quit file", fs::path(fn_), ec);
}

void QuitFile::start_checking(std::function<void()> callback, double interval) {
  if (_thread.joinable()) {
    throw Error(ErrorKind::kInvalidArgument, "quit file checking thread already running");
  }
  if (!(interval >= 0)) {
    throw Error(ErrorKind::kInvalidArgument,
                "quit file checking interval must be 0 or more");
  }
  _callback = std::move(callback);
  _interval = interval;
  _run = true;
  _thread = start_thread("quitfile", [this] { poll_loop(); });
}

void QuitFile::stop_checking() {
  if (!_thread.joinable()) {
    throw Error(ErrorKind::kInvalidArgument, "no quit file checking thread running");
  }
  {
    // Under the lock so that the thread cannot miss the wake-up between its
    // test of the flag and its wait.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    _run = false;
  }
  wake_.notify_all();
  _thread.join();
  _thread = std::thread();
  _callback = nullptr;
  _interval = 1.0;
}

void QuitFile::poll_loop() {
  const auto pause = std::chrono::duration<double>(_interval);
  while (_run) {
    if (check_and_delete() && _callback) _callback();
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_for(lock, pause, [this] { return !_run; });
  }
}

}  // namespace korlib
