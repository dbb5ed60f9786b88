// The process-wide log of a plant program: one line layout
// ("2026-03-04 07:08:09.000042: INFO: message"), a standard-error sink and a
// file sink that each filter by their own threshold, and the handlers that
// turn errors nothing caught into CRITICAL records. Logging is thread-safe:
// each sink writes one whole record at a time.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

namespace korlib {

// Sets up the log once at the start of a program. `level` is a level name
// (DEBUG, INFO, WARNING, ERROR, CRITICAL) or its number (10..50); it is the
// threshold of both sinks. `fn` is the log file (appended to, never
// truncated; its directory is created); none means no file. Without
// `print_`, or without a standard error stream, a null sink takes the place
// of the standard-error sink. Installs the handler that logs an exception
// escaping the main thread as "unhandled exception" and ends the process with
// status 1. Throws Error (kIo) when the directory or file cannot be made;
// kInvalidArgument for an unknown level.
void logging_setup(const std::string& level = "DEBUG",
                   const std::optional<std::string>& fn = std::nullopt,
                   bool print_ = true);

// The details of an exception as written after the message: its type and
// text, then the exceptions it was raised from, one per line.
std::string exception_details(std::exception_ptr e);

// Logs at CRITICAL "unhandled exception" with the details of `e`.
void log_unhandled_exception(std::exception_ptr e);

// Logs at CRITICAL "unhandled exception in thread NAME" with the details.
void log_unhandled_exception_in_thread(const std::string& name, std::exception_ptr e);

// Starts a thread named `name` (also the system's thread name, cut to 15
// characters) running `fn`. An exception escaping `fn` is logged by
// log_unhandled_exception_in_thread; the thread ends, the process goes on.
// The caller joins or detaches the returned thread.
std::thread start_thread(const std::string& name, std::function<void()> fn);

// The name given to the calling thread by start_thread, "MainThread" for
// every other thread.
const std::string& current_thread_name();

}  // namespace korlib
