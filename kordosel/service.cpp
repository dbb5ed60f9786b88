/*
 * Passes state notices to the service manager, and turns stop and log requests into a callback and
 * a log reopening, polled on one thread that lives as long as its watcher.
 */
#include "kordosel/service.h"

#include <spdlog/spdlog.h>

#include "korlib/platform/service_manager.h"
#include "korlib/utils/log_file.h"
#include "korlib/utils/logging.h"

namespace kordosel {

bool under_service_manager() { return korlib::under_service_manager(); }

void notify_service_manager(const std::string& state) {
  const std::string error = korlib::send_service_notice(state);
  if (!error.empty()) {
    spdlog::warn("cannot tell the service manager \"{}\": {}", state, error);
  }
}

SignalWatcher::SignalWatcher(std::function<void()> on_stop)
    : on_stop_(std::move(on_stop)) {
  // Comes before the thread starts, so that watch() runs with both signals already held.
  korlib::hold_service_requests();
  thread_ = korlib::start_thread("signals", [this] { watch(); });
  spdlog::debug("SIGTERM stops dosel, SIGHUP reopens its log file");
}

SignalWatcher::~SignalWatcher() {
  // Cleared before the join, which would otherwise wait forever on the loop in watch().
  run_ = false;
  thread_.join();
}

void SignalWatcher::watch() {
  while (run_) {
    // The timeout brings the loop back to run_ when no signal comes.
    const korlib::ServiceRequest request =
        korlib::wait_service_request(std::chrono::milliseconds(250));
    if (request == korlib::ServiceRequest::kStop) {
      spdlog::info("SIGTERM received, stopping");
      // Runs on the watching thread; the loop goes on, so another SIGTERM calls it again.
      on_stop_();
    } else if (request == korlib::ServiceRequest::kReopenLog) {
      try {
        for (const auto& fn : korlib::reopen_log_files()) {
          spdlog::info("log file reopened after SIGHUP: {}", fn);
        }
      } catch (const std::exception& e) {
        // The records still reach standard error, and the journal with it.
        spdlog::error("{}", e.what());
      }
    }
  }
}

}  // namespace kordosel
