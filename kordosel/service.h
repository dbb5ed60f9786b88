// dosel under a service manager (systemd) and log rotation: the notices
// sent to NOTIFY_SOCKET (ready once the page listens, stopping), SIGTERM as
// a request to stop as the quit file asks, and SIGHUP as the request to
// reopen the log file after logrotate moved it. notify_service_manager() is
// safe from any thread; a SignalWatcher belongs to the thread that made it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kordosel {

// Whether a service manager waits for dosel's notices: NOTIFY_SOCKET is set.
bool under_service_manager();

// Sends `state` ("READY=1", "STOPPING=1", "STATUS=...", several joined by
// line breaks) to the service manager; does nothing outside one. A notice
// that cannot be sent is logged at warning and never thrown: the plant's
// tool keeps running.
void notify_service_manager(const std::string& state);

// Watches for SIGTERM and SIGHUP on a thread of its own ("signals"):
// SIGTERM logs "SIGTERM received, stopping" and calls `on_stop` (which
// only clears a run flag, as the quit file's callbacks do); SIGHUP reopens
// the log file and logs "log file reopened after SIGHUP: " and its path.
// Once made it logs at debug what the two signals do. Both signals are
// blocked in the thread that makes the watcher and in every thread it
// starts afterwards, so make it before any other thread exists: a thread
// started earlier could still take a signal with its default action.
class SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void()> on_stop);
  // Ends the watching thread (within about a quarter of a second). The
  // signals stay blocked: one that comes later stays pending and no longer
  // ends the process while it finishes its stop.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch();

  std::function<void()> on_stop_;
  std::atomic<bool> run_{true};
  std::thread thread_;
};

}  // namespace kordosel
