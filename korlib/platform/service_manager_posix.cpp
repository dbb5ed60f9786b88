/*
 * Sends notices through sd_notify and takes requests as blocked signals. hold_service_requests
 * must run before wait_service_request, and before other threads start, since a thread inherits
 * the mask of its creator.
 */
#include "korlib/platform/service_manager.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace korlib {

namespace {

// SIGTERM asks to stop; SIGHUP to reopen the log file.
sigset_t request_signals() {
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

std::string send_service_notice(const std::string& state) {
  if (!under_service_manager()) return "";
  const int r = sd_notify(0, state.c_str());
  return r < 0 ? std::strerror(-r) : "";
}

void hold_service_requests() {
  const sigset_t set = request_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServiceRequest wait_service_request(std::chrono::milliseconds step) {
  const sigset_t set = request_signals();
  // Splits the milliseconds: 1500 becomes 1 s and 500'000'000 ns.
  const timespec wait{static_cast<std::time_t>(step.count() / 1000),
                      static_cast<long>(step.count() % 1000) * 1'000'000};
  // A blocked signal stays pending until taken here, so one sent between two waits is not lost. A
  // timeout or an interruption gives -1, hence kNone.
  const int sig = ::sigtimedwait(&set, nullptr, &wait);
  if (sig == SIGTERM) return ServiceRequest::kStop;
  if (sig == SIGHUP) return ServiceRequest::kReopenLog;
  return ServiceRequest::kNone;
}

}  // namespace korlib
