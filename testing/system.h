// What the tests do to programs and files in the way each system has (or
// does not have) it: signals to a running program, FIFOs and symbolic links
// in a file's place, a folder made read only, a service manager listening
// for notices. Each helper says, where the system cannot do it, why not, so
// a test skips with that reason instead of testing nothing. Test code only;
// the halves are system_posix.cpp and system_windows.cpp.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korlib::testing {

// ---- Running programs ----

enum class Signal {
  kInterrupt,  // Ctrl+C at the console (SIGINT)
  kTerminate,  // a service manager's stop (SIGTERM)
  kHangUp,     // logrotate's "reopen your log" (SIGHUP)
  kKill,       // a power cut, as near as a test gets: no chance to react
};

// Sends `signal` to the program `pid`; false, with `why` set, where the
// system has no such signal for a program started without a console.
bool send_signal(pid_t pid, Signal signal, std::string& why);
// Whether the program `pid` still runs.
bool program_running(pid_t pid);
// Whether `status`, as PlantTree::run reports it, is that of a program that
// send_signal(kKill) ended: -1 for a program a signal ended; on Windows the
// exit code the kill gives it, which no program of ours ends with itself.
bool killed_status(int status);

// Closes a listener that hold_port() made.
void close_port(int fd);

// ---- Files ----

// A FIFO named `path` while it lives, with a reader holding it open when
// `with_reader`. ok() is false (and why() says why) where the system has no
// FIFOs in its file system.
class Fifo {
 public:
  explicit Fifo(std::string path, bool with_reader = false);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // Opens and closes a writer, so that a reader that waits for one ends.
  void release_reader() const;

 private:
  std::string path_;
  std::string why_;
  int reader_ = -1;
  bool ok_ = false;
};

// Makes `link` a symbolic link to `target`; false, with `why` set, where
// the system or the user may make none.
bool make_symlink(const std::string& target, const std::string& link, std::string& why);

// The folder `path` read only while the object lives: to root too (whom no
// permission stops) where the system can, else by its permissions. ok() is
// false (and why() says why) where it cannot be done.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
  bool ok_ = false;
  bool mounted_ = false;
};

// The error number of a user's exhausted disk quota, where the system has
// one apart from a full disk's.
std::optional<int> quota_error_number();

// ---- The service manager ----

// A service manager's notification socket, as systemd gives it in
// NOTIFY_SOCKET, for the programs started while it lives. ok() is false
// (and why() says why) where there is no such service manager.
class FakeServiceManager {
 public:
  FakeServiceManager();
  ~FakeServiceManager();
  FakeServiceManager(const FakeServiceManager&) = delete;
  FakeServiceManager& operator=(const FakeServiceManager&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The notices that came since the last call, each as sent.
  std::vector<std::string> notices();

 private:
  std::string dir_;
  std::string why_;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace korlib::testing
