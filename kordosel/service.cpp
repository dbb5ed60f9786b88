#include "kordosel/service.h"

#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <spdlog/spdlog.h>

#include "korlib/utils/log_file.h"
#include "korlib/utils/logging.h"

namespace kordosel {

namespace {

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool under_service_manager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket && *socket;
}

void notify_service_manager(const std::string& state) {
  if (!under_service_manager()) return;
  const int r = sd_notify(0, state.c_str());
  if (r < 0) {
    spdlog::warn("cannot tell the service manager \"{}\": {}", state, std::strerror(-r));
  }
}

SignalWatcher::SignalWatcher(std::function<void()> on_stop)
    : on_stop_(std::move(on_stop)) {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = korlib::start_thread("signals", [this] { watch(); });
  spdlog::debug("SIGTERM stops dosel, SIGHUP reopens its log file");
}

SignalWatcher::~SignalWatcher() {
  run_ = false;
  thread_.join();
}

void SignalWatcher::watch() {
  const sigset_t set = watched_signals();
  const timespec step{0, 250'000'000};
  while (run_) {
    const int sig = ::sigtimedwait(&set, nullptr, &step);
    if (sig == SIGTERM) {
      spdlog::info("SIGTERM received, stopping");
      on_stop_();
    } else if (sig == SIGHUP) {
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
