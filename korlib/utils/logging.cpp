/*
 * Sets up spdlog's default logger, named "kor", and turns exceptions that nothing caught into
 * CRITICAL records. logging_setup gives the logger a console sink and, when a file name is passed,
 * a file sink; the sinks filter by level while the logger itself lets everything through. The
 * functions that report exceptions write through that same default logger, so their records go to
 * whatever sinks it holds at that moment. An exception leaving a function run by start_thread is
 * caught inside the thread, while one that reaches std::terminate is logged by on_terminate just
 * before the process ends.
 */
#include "korlib/utils/logging.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "korlib/error.h"
#include "korlib/platform/console.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/log_file.h"

namespace korlib {
namespace {

// Each thread has its own copy, so a name set in start_thread leaves other threads alone, and a
// thread begun in another way reads this initial value.
thread_local std::string t_thread_name = "MainThread";

// The plant's level names, upper case, as the other plant tools write them.
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const char* name = "DEBUG";
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "NOTSET";
        break;
    }
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

// The message, its further lines (an error's details) ended as the record's
// last line is: with the system's line end, so that a log file read on the
// control PC has one kind of line end throughout.
class MessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    std::size_t from = 0;
    // For "a\nb" the loop finds the break at 1, writes "a" and a line end, and goes on from 2. The
    // tail "b" gets no line end here because the formatter adds the record's own.
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string_view::npos;
         from = nl + 1) {
      dest.append(text.data() + from, text.data() + nl);
      dest.append(kLineEnd.data(), kLineEnd.data() + kLineEnd.size());
    }
    dest.append(text.data() + from, text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<MessageFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                       std::string(kLineEnd));
  // Both flags must be registered before set_pattern, which compiles the pattern with the handlers
  // known at that time.
  f->add_flag<LevelNameFlag>('*');
  f->add_flag<MessageFlag>('&');
  f->set_pattern("%Y-%m-%d %H:%M:%S.%f: %*: %&");
  return f;
}

spdlog::level::level_enum parse_level(const std::string& level) {
  const struct {
    const char* name;
    int number;
    spdlog::level::level_enum lvl;
  } levels[] = {{"DEBUG", 10, spdlog::level::debug},
                {"INFO", 20, spdlog::level::info},
                {"WARNING", 30, spdlog::level::warn},
                {"ERROR", 40, spdlog::level::err},
                {"CRITICAL", 50, spdlog::level::critical}};
  for (const auto& l : levels) {
    // The match is exact, on the name or on the digits: "WARNING" and "30" both give warn, while
    // "warning" and "35" match nothing and end in the throw.
    if (level == l.name || level == std::to_string(l.number)) return l.lvl;
  }
  throw Error(ErrorKind::kInvalidArgument, "unknown log level: " + level);
}

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> d(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// Rethrows `e`, which must not be null, to reach its type and text, then calls itself for the
// nested exception until there is none. Two levels give "\nOUTER: text\nraised while
// handling:\nINNER: text". An exception not derived from std::exception ends the chain, as nothing
// can be read from it.
void append_details(std::exception_ptr e, std::string& out, int depth) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    if (depth > 0) out += "\nraised while handling:";
    out += "\n" + demangle(typeid(ex).name()) + ": " + ex.what();
    try {
      std::rethrow_if_nested(ex);
    } catch (...) {
      append_details(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    out += "\nunknown exception";
  }
}

[[noreturn]] void on_terminate() {
  if (auto e = std::current_exception()) {
    log_unhandled_exception(e);
  } else {
    spdlog::critical("unhandled exception\nterminate called without an exception");
  }
  // _Exit runs no destructors or exit handlers, so the sinks have to be flushed and released
  // before it.
  spdlog::shutdown();
  std::_Exit(1);
}

bool have_stderr() { return stderr_is_open(); }

}  // namespace

void logging_setup(const std::string& level, const std::optional<std::string>& fn,
                   bool print_) {
  std::set_terminate(on_terminate);
  // Parsed before the logger is touched, so an unknown level throws with the sinks as they were.
  const auto threshold = parse_level(level);

  auto logger = spdlog::default_logger();
  if (!logger || logger->name() != "kor") {
    logger = std::make_shared<spdlog::logger>("kor");
    spdlog::set_default_logger(logger);
  }
  // The logger passes every level so that the sinks' thresholds alone decide, and it flushes after
  // each record so that the last ones survive a sudden end of the process.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);

  spdlog::sink_ptr console;
  if (print_ && have_stderr()) {
    console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(threshold);
  } else {
    console = std::make_shared<spdlog::sinks::null_sink_mt>();
  }
  console->set_formatter(make_formatter());
  logger->sinks().push_back(console);

  if (fn && !fn->empty()) {
    const std::filesystem::path path(*fn);
    // A bare name such as "tool.log" has no parent, so there is no directory to create.
    if (path.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) {
        throw Error(ErrorKind::kIo, "cannot create log directory " +
                                        path.parent_path().string() + ": " +
                                        ec.message());
      }
    }
    std::shared_ptr<LogFileSink> file;
    try {
      file = std::make_shared<LogFileSink>(*fn);
    } catch (const spdlog::spdlog_ex& ex) {
      throw Error(ErrorKind::kIo, "cannot open log file " + *fn + ": " + ex.what());
    }
    file->set_level(threshold);
    file->set_formatter(make_formatter());
    logger->sinks().push_back(file);
  }
}

// The result starts with a line break, so callers put it straight after their message without a
// separator.
std::string exception_details(std::exception_ptr e) {
  std::string out;
  append_details(e, out, 0);
  return out;
}

void log_unhandled_exception(std::exception_ptr e) {
  // The details are passed as an argument, not as part of the format string, so braces in an
  // exception's text are not parsed.
  spdlog::critical("unhandled exception{}", exception_details(e));
}

void log_unhandled_exception_in_thread(const std::string& name, std::exception_ptr e) {
  spdlog::critical("unhandled exception in thread {}{}", name, exception_details(e));
}

std::thread start_thread(const std::string& name, std::function<void()> fn) {
  return std::thread([name, fn = std::move(fn)] {
    t_thread_name = name;
    // Linux refuses a thread name of more than 15 bytes plus the terminator; t_thread_name keeps
    // the full name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      fn();
    } catch (...) {
      log_unhandled_exception_in_thread(name, std::current_exception());
    }
  });
}

const std::string& current_thread_name() { return t_thread_name; }

}  // namespace korlib
