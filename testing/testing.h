// What the tests of korlib, dosel and kor share: scratch folders and plant
// trees, whole-file reads and writes, xz recordings, a small legacy plant,
// files made immutable and small disks that fill up, the log captured, and
// an HTTP client and server on plain sockets. Test code only; the bodies are
// in testing.cpp, built once into the kor_testing library.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "korlib/error.h"
#include "korlib/web/gateway.h"
#include "korlib/web/settings.h"

namespace korlib {
class KorWSGIServer;
}

namespace korlib::testing {

namespace fs = std::filesystem;

// ---- Errors and files ----

// The error that `f` throws; a test failure when it throws none.
template <class F>
Error error_of(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return Error(ErrorKind::kIo, "");
}

// A new folder under the system's temporary folder, removed with all it
// holds when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Throws std::runtime_error when the file cannot be written.
void write_file(const std::string& fn, const std::string& bytes);
// The file's bytes. Throws std::runtime_error naming the file when it cannot
// be read (missing, a directory, no permission), so that a file a test
// expects unchanged cannot vanish unnoticed.
std::string read_file(const std::string& fn);

// The two containers of the plant's xz recordings.
enum class XzContainer { kXz, kLzmaAlone };
std::string xz_compress(const std::string& data,
                        XzContainer container = XzContainer::kXz);

// ---- What the system offers ----

// Some tests drive what Linux has and Windows lacks or Wine does not make.
// Each check gives the reason a test cannot run on the system it runs on,
// for GTEST_SKIP() << ...; empty where the test can run.

// Named pipes in the file system (mkfifo).
std::string no_fifos();
// Symbolic links (made once in a scratch folder to find out: Wine makes
// none).
std::string no_symbolic_links();
// Links to folders: symbolic links on Linux, junctions on Windows.
std::string no_folder_links();
// Permission bits that refuse this process: root passes them on Linux;
// Windows keeps access lists instead and only a read-only attribute.
std::string no_permission_bits();
// A file replaced by a rename while another program reads it with full
// sharing: Linux always; Windows by handle with POSIX semantics (Windows 10
// 1709 and later, on NTFS), which Wine lacks.
std::string no_replacing_open_files();
// A file moved aside while this process holds it open for writing, as
// logrotate moves a log: Linux always; Windows refuses it for a file opened
// without delete sharing, as the log file is.
std::string no_moving_open_files();
// Python 3 with zoneinfo as `python3` on the search path, which some tests
// compare with: the Linux machines have it; Wine runs no Linux program and
// a Windows PC may have none.
std::string no_python_zoneinfo();
// A cap on the size of the files a process writes (RLIMIT_FSIZE), which
// makes a write fail part-way as a full disk does.
std::string no_file_size_limit();

// Makes a FIFO named `path`; throws std::runtime_error where the system has
// none (no_fifos()).
void make_fifo(const std::string& path);
// Opens the FIFO `path` for reading without waiting for a writer, as a
// program that takes what is written to it; the descriptor, closed by
// close_descriptor(). Throws std::runtime_error where it cannot.
int open_fifo_reader(const std::string& path);
void close_descriptor(int fd);
// Whether this process holds `path` open.
bool holds_open(const std::string& path);
// Makes `link` a link to the folder `target` (a symbolic link or a
// junction); throws std::runtime_error where that cannot be done
// (no_folder_links()).
void make_folder_link(const std::string& target, const std::string& link);

// The permission bits of `path` (07777), as the system reports them.
unsigned file_mode(const std::string& path);
// The bits the system keeps when a file is given `mode`: all of them on
// Linux; on Windows 0444 for a mode without a write bit, else 0666.
unsigned mode_as_kept(unsigned mode);
// Gives `path` the permission bits `mode`, as the system keeps them.
void set_file_mode(const std::string& path, unsigned mode);

// Lowers the size a file of this process may reach to `bytes` while it
// lives, so that a write beyond it fails as on a full disk (root too).
// ok() is false (and why() says why) where the system has no such cap.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool ok_ = false;
  std::string why_;
  std::uint64_t old_[2] = {0, 0};
  void* old_handler_ = nullptr;
};

// Holds `path` open for reading without delete sharing while it lives, as
// a Windows program that reads a plant file may: no rename over the file
// succeeds meanwhile. ok() is false (and why() says why) where the system
// lets a rename replace an open file (Linux) or the file cannot be opened.
// release() lets go of it early.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path);
  ~HeldOpen() { release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return handle_ != nullptr; }
  const std::string& why() const { return why_; }
  void release();

 private:
  void* handle_ = nullptr;
  std::string why_;
};

// Runs `work` beside the test, in a child process where the system forks
// (Linux), else on a thread of its own, so that two writers race as two
// programs of a plant PC would. `work` returns the exit status.
class Beside {
 public:
  explicit Beside(std::function<int()> work);
  ~Beside();
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  // Whether `work` has ended, without waiting.
  bool done();
  // Waits for the end; the status `work` returned, -1 when it ended
  // otherwise.
  int status();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- A plant installation ----

struct RunResult {
  int status = -1;  // the exit status; -1 when killed or ended by a signal
  std::string out;
  std::string err;
};

// A throw-away installation tree (set/, comm/, dosel/) under /tmp, and
// running a program (dosel, kor) inside it.
class PlantTree {
 public:
  PlantTree();
  ~PlantTree();
  PlantTree(const PlantTree&) = delete;
  PlantTree& operator=(const PlantTree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path path(const std::string& rel) const { return root_ / rel; }
  // The working directory dosel runs in, directly under the installation root.
  fs::path workdir() const { return root_ / "dosel"; }

  void write(const std::string& rel, const std::string& bytes) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const { return fs::exists(path(rel)); }
  // Temporary files a rewrite of `rel` left beside it (its name and "_"...).
  std::vector<std::string> temporary_files(const std::string& rel) const;

  // A small legacy plant: aggregate silos 1 and 2 into bin 1, cement silo 1
  // into bin 2; a catalogue with one material of each type; one placement.
  void make_legacy_plant() const;

  // Runs the program with `args` in the working directory; gives up after
  // `timeout` (the child is killed and the status is -1). `while_running` is
  // called every 50 ms with the standard error so far; running_pid() names
  // the child meanwhile.
  RunResult run(const std::string& exe, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                const std::function<void(const std::string&)>& while_running = {}) const;
  // Runs the program and keeps a quit file in its working directory from its
  // first log line on, until it ends: the way an operator's script stops it.
  RunResult run_until_quit(
      const std::string& exe, const std::vector<std::string>& args,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  pid_t running_pid() const { return running_pid_; }

 private:
  fs::path root_;
  mutable pid_t running_pid_ = -1;
};

// A small legacy plant for the structure tests: a mixer with a lift and a
// conveyer, a weighing conveyer, admixture bins with targets, a water bin
// without discharge output, a chute, additional water with a meter, and
// moisture probes under the old key names. Tests change it line by line
// (with_line) to make the variants they need.
extern const char* const kTestBaseIni;
extern const char* const kTestSettingsIni;
extern const char* const kTestParametersIni;

// `text` with the line `line` replaced by `replacement` (an empty
// replacement removes the line). Throws when `text` lacks the line, so a
// test never changes nothing without noticing.
std::string with_line(const std::string& text, const std::string& line,
                      const std::string& replacement);

// The three files of a legacy plant in a scratch directory.
struct LegacyPlantFiles {
  std::string base = kTestBaseIni;
  std::string settings = kTestSettingsIni;
  std::string parameters = kTestParametersIni;

  ScratchDir dir;
  std::string base_fn() const { return dir / "base.ini"; }
  std::string settings_fn() const { return dir / "settings.ini"; }
  std::string parameters_fn() const { return dir / "parameters.ini"; }

  // Writes the three texts to their files.
  void write() const;
};

// ---- Faults of the disk ----

// Sets the immutable attribute of `path` while it lives: no write, rename
// over it or delete succeeds, for root too. ok() is false (and why() says
// why) where the file system or the privileges do not allow it.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool set(bool on);
  bool fail(const char* what);

  std::string path_;
  std::string why_;
  bool ok_ = false;
};

// A tmpfs of `bytes` mounted on a new folder under /tmp while it lives
// (needs root, as the test run has). fill() takes all the space that is
// left, free() gives it back.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void fill();
  void free();
  // Remounts the disk read only: no new file can be made on it, by root
  // either. Throws std::runtime_error when the system refuses.
  void make_read_only();

 private:
  std::string root_;
  std::string why_;
  bool mounted_ = false;
};

// ---- The log ----

// Every log record of the test binary, as "LEVEL message": the one capture,
// installed as the only sink of the default logger on first use (before
// any server thread may log). For tests whose threads log.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static LogCapture& get();

  void clear();
  std::vector<std::string> records();
  // Whether a record containing `text` arrives within `wait`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  bool contains(const std::string& text) {
    return wait_for(text, std::chrono::milliseconds(0));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<std::string> records_;
};

// Routes the process log to a string while it lives, at debug level, each
// record as "LEVEL: message" on its own line. For a test that reads what
// one call logged.
class ScopedLogText {
 public:
  ScopedLogText();
  ~ScopedLogText();
  ScopedLogText(const ScopedLogText&) = delete;
  ScopedLogText& operator=(const ScopedLogText&) = delete;
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// ---- HTTP ----

struct RawResponse {
  std::string status_line;  // "HTTP/1.1 200 OK"
  int code = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// Another program holding `port` on every address, as dosel would listen:
// the listening socket's descriptor, or -1 when the port is taken already.
// Connections of earlier runs may linger on the port; a listener still keeps
// every other program off it. The caller closes it.
int hold_port(int port);

// A client on a plain socket with a 5 s receive limit, so that a fault
// fails the test instead of hanging it. Shows the server's bytes as they are.
class TestClient {
 public:
  TestClient(const std::string& address, std::uint16_t port);
  ~TestClient() { close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void send(std::string_view data);
  // Reads one response (skipping 100 Continue); the body by Content-Length,
  // else up to the end of the connection. `head`: a response to HEAD.
  // Throws std::runtime_error when the connection ends before the response
  // is whole (a server that was killed).
  RawResponse read_response(bool head = false);
  // Whether the server closed the connection (end of stream within 5 s
  // with no further bytes).
  bool server_closed();
  // Shrinks the socket's receive buffer to `bytes`, so that a server
  // writing a large response is held up by a slow reader.
  void set_receive_buffer(int bytes);
  void close();
  int fd() const { return fd_; }

 private:
  // Reads more bytes; false at the end of the connection.
  bool fill();
  void fill_or_throw();

  int fd_ = -1;
  std::string buf_;
};

// Settings whose serving loop checks its stop flag every 50 ms, so tests
// do not wait a second for each server to end.
ServerSettings quick_settings();

// A server on "::" and a free port, serving on its own thread until the
// object ends.
class RunningServer {
 public:
  explicit RunningServer(Application app, ServerSettings settings = quick_settings());
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  std::uint16_t port() const;
  KorWSGIServer& server() { return *server_; }

 private:
  std::unique_ptr<KorWSGIServer> server_;
  std::thread thread_;
};

std::string get_request(const std::string& path, const std::string& extra = "");

}  // namespace korlib::testing
