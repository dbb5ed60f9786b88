#include "korlib/platform/service_manager.h"

#include <thread>

namespace korlib {

bool under_service_manager() { return false; }

std::string send_service_notice(const std::string&) { return ""; }

void hold_service_requests() {}

ServiceRequest wait_service_request(std::chrono::milliseconds step) {
  // Nothing asks: Ctrl+C stops the tool through the console, and the log
  // file is never moved away under it.
  std::this_thread::sleep_for(step);
  return ServiceRequest::kNone;
}

}  // namespace korlib
