#pragma once
// The system's service manager and what passes between it and a running
// tool: the notices the tool sends (ready, stopping) and the requests it
// receives (stop; reopen the log file after log rotation moved it). On
// Windows the tool runs in a console or as a scheduled task: it has no
// manager to tell, and stopping comes as Ctrl+C (console.h), so that half
// sends nothing and waits for nothing. Safe from any thread.

#include <chrono>
#include <string>

namespace korlib {

// Whether a service manager waits for the tool's notices.
bool under_service_manager();

// Sends `state` ("READY=1", "STOPPING=1"...) to the service manager. Returns
// an empty text when it was sent (or there is nobody to send it to), else
// why it could not be sent.
std::string send_service_notice(const std::string& state);

enum class ServiceRequest { kNone, kStop, kReopenLog };

// Holds the requests for wait_service_request in the calling thread and
// every thread it starts afterwards, so that none ends the process with
// the system's default action.
void hold_service_requests();

// The next request, waiting at most `step`; kNone when none came.
ServiceRequest wait_service_request(std::chrono::milliseconds step);

}  // namespace korlib
