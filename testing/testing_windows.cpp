// The Windows half of the test helpers (testing_posix.cpp is the Linux one):
// scratch folders under the user's temporary folder, child processes by
// CreateProcessW with their output read through pipes, the read-only
// attribute where Linux sets the immutable one, and Windows sockets. Windows
// has no tmpfs: a SmallDisk is never ok() there and the tests that need one
// skip.
#include <io.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "korlib/platform/win32_support.h"
#include "testing/testing.h"
#include "testing/windows_quoting.h"

namespace korlib::testing {

namespace {

// A new folder `prefix` and six random letters under the temporary folder.
fs::path make_temp_dir(const std::string& prefix) {
  // One generator serves the whole process, and mt19937 must not be used by two threads at once,
  // hence the lock.
  static std::mt19937 rng{std::random_device{}()};
  static std::mutex m;
  std::lock_guard lock(m);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += static_cast<char>('a' + rng() % 26);
    const fs::path p = fs::temp_directory_path() / name;
    std::error_code ec;
    // create_directory gives false both for a name already in use and for an error. Either way
    // another name is tried, so the folder returned is one that this call made.
    if (fs::create_directory(p, ec)) return p;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::string system_message(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

// Winsock refuses socket calls until WSAStartup has run in the process. There is no matching
// cleanup, so it stays ready until the process ends.
struct WinsockStartup {
  WinsockStartup() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

// The static local runs the startup once, even if several threads come here together; later calls
// cost next to nothing.
void need_winsock() { static WinsockStartup once; }

}  // namespace

ScratchDir::ScratchDir() : path_(make_temp_dir("korlib-test-")) {}

// ---- What the system offers ----

std::string no_fifos() { return "Windows has no FIFOs in the file system"; }

// Finds out by trying: it makes a junction in a scratch folder and looks through it. The static
// keeps the answer, so the probe runs once per process.
std::string no_folder_links() {
  static const std::string why = [] {
    ScratchDir dir;
    fs::create_directory(dir.path() / "target");
    try {
      make_folder_link((dir.path() / "target").string(), (dir.path() / "link").string());
    } catch (const std::exception& e) {
      return std::string("the system makes no junctions here: ") + e.what();
    }
    std::error_code ec;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is looked up through the link.
    std::ofstream(dir.path() / "target" / "file") << "x";
    if (!fs::exists(dir.path() / "link" / "file", ec)) {
      return std::string("the system makes junctions here that lead nowhere");
    }
    return std::string();
  }();
  return why;
}

std::string no_python_zoneinfo() {
  // Wine's command line reports success for a program it cannot find when
  // the output is redirected: the answer itself is what counts.
  static const std::string why = [] {
    std::string answer;
    if (FILE* p =
            ::_popen("python3 -c \"import zoneinfo; zoneinfo.ZoneInfo('Europe/Prague'); "
                     "print('zoneinfo')\" 2>NUL",
                     "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, p)) answer += buf;
      ::_pclose(p);
    }
    // Only the start is compared, as the printed line ends in a newline. A missing Python, a
    // missing module or an unknown zone prints nothing to the pipe and so ends in the reason
    // below.
    if (answer.rfind("zoneinfo", 0) == 0) return std::string();
    return std::string(
        "no Python 3 with zoneinfo and the Prague zone as python3 here (Wine runs no "
        "Linux "
        "program); the Linux build compares the Prague time with zoneinfo");
  }();
  return why;
}

std::string no_moving_open_files() {
  return "Windows moves no file that a program holds open for writing without delete "
         "sharing, as the log is; logrotate's move and reopen is a Linux way";
}

// Does the real thing once: it renames one file over another that is open for reading, and keeps
// the outcome for later calls.
std::string no_replacing_open_files() {
  static const std::string why = [] {
    ScratchDir dir;
    const fs::path old_file = dir.path() / "old", new_file = dir.path() / "new";
    std::ofstream(old_file) << "old";
    std::ofstream(new_file) << "new";
    // The probe's handles share everything, so a refusal comes from the way the system renames and
    // not from a share mode set here.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE reader = CreateFileW(old_file.wstring().c_str(), GENERIC_READ, share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A rename through a handle needs DELETE access on the file that moves; GENERIC_READ would not
    // do.
    HANDLE renamed = CreateFileW(new_file.wstring().c_str(), DELETE, share, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string why;
    if (reader == INVALID_HANDLE_VALUE || renamed == INVALID_HANDLE_VALUE) {
      why = "cannot open the probe files: " + system_message(GetLastError());
    } else {
      const DWORD code =
          korlib::win32::rename_replacing_posix(renamed, old_file.wstring());
      if (code != 0) {
        why = "the system does not replace a file that another program reads: " +
              system_message(code);
      }
    }
    // The reader has to stay open until the rename has been tried, or the probe would prove
    // nothing. Raw handles have no owner, so each one that was opened is closed here on both
    // paths.
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    if (renamed != INVALID_HANDLE_VALUE) CloseHandle(renamed);
    return why;
  }();
  return why;
}

std::string no_permission_bits() {
  return "Windows keeps access lists, not permission bits, and a folder's read-only "
         "attribute refuses no new file";
}

std::string no_file_size_limit() {
  return "Windows has no cap on the size of a process's files";
}

void make_fifo(const std::string& path) {
  throw std::runtime_error("cannot make the FIFO " + path + ": " + no_fifos());
}

int open_fifo_reader(const std::string& path) {
  throw std::runtime_error("cannot open the FIFO " + path + ": " + no_fifos());
}

void close_descriptor(int fd) { ::_close(fd); }

bool holds_open(const std::string& path) {
  // Every file korlib opens lets others read, write and delete it: an open
  // that shares nothing fails while any handle to it is open.
  HANDLE h = CreateFileW(fs::u8path(path).wstring().c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  // Only a sharing violation means that somebody holds the file; a missing file or a denied access
  // gives false. Handles of other processes count too, unlike in the Linux half.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

void make_folder_link(const std::string& target, const std::string& link) {
  // A junction: the link's folder with a reparse point naming the target's
  // full path ("\??\C:\..." and, for display, "C:\...").
  const std::wstring to = fs::absolute(fs::u8path(target)).make_preferred().wstring();
  const std::wstring substitute = L"\\??\\" + to;
  const fs::path at = fs::u8path(link);
  fs::create_directory(at);
  // Eight bytes of header (tag, data length, reserved), eight for the four 16-bit offsets and
  // lengths, then both strings with their closing nulls. For the target C:\t, to has 4 characters
  // and substitute 8, so the buffer takes 16 + 14 * 2 = 44 bytes.
  std::vector<char> buffer(8 + 8 + (substitute.size() + to.size() + 2) * sizeof(wchar_t));
  // Writes one 16-bit field by memcpy, which needs no aligned address. The reserved field at
  // offset 6 is never written and stays zero from the vector.
  auto put16 = [&](std::size_t offset, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(buffer.data() + offset, &v, sizeof v);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  // Offsets and lengths are in bytes, and the lengths leave out the closing null. For C:\t the
  // data length is 36, the substitute name has 16 bytes at 0 and the print name 8 bytes at 18.
  put16(4, buffer.size() - 8);                           // data length
  put16(8, 0);                                           // substitute offset
  put16(10, substitute.size() * sizeof(wchar_t));        // its length
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // print offset
  put16(14, to.size() * sizeof(wchar_t));                // its length
  std::memcpy(buffer.data() + 16, substitute.c_str(),
              (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), to.c_str(),
              (to.size() + 1) * sizeof(wchar_t));
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; the other flag opens the
  // folder itself and not the place a reparse point leads to.
  HANDLE h =
      CreateFileW(at.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The code is taken before the removal, which may set another one. Removing the folder keeps a
    // failed call from leaving an empty folder where a link was wanted.
    const DWORD code = GetLastError();
    fs::remove(at);
    throw std::runtime_error("cannot open " + link + ": " + system_message(code));
  }
  DWORD returned = 0;
  const BOOL set =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  // Read before CloseHandle can replace it; it has a meaning only if the control call failed.
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!set) {
    fs::remove(at);
    throw std::runtime_error("cannot make " + link +
                             " a junction: " + system_message(code));
  }
}

// The read-only attribute is all there is to go by, so the answer is one of two modes: 0444 with
// it and 0666 without.
unsigned file_mode(const std::string& path) {
  const DWORD a = GetFileAttributesW(fs::u8path(path).wstring().c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error(path +
                             ": cannot be read: " + system_message(GetLastError()));
  }
  return a & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
}

// Tells what file_mode will report after set_file_mode: one write bit for anybody is enough for
// 0666. So 0644 becomes 0666, while 0555 becomes 0444.
unsigned mode_as_kept(unsigned mode) { return mode & 0222 ? 0666 : 0444; }

void set_file_mode(const std::string& path, unsigned mode) {
  const std::wstring p = fs::u8path(path).wstring();
  // If this fails, wanted is computed from the error value, but the || below stops before it could
  // be written to the file.
  const DWORD a = GetFileAttributesW(p.c_str());
  const DWORD wanted = mode & 0222 ? a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                   : a | FILE_ATTRIBUTE_READONLY;
  if (a == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(p.c_str(), wanted)) {
    throw std::runtime_error(
        path + ": cannot change its mode: " + system_message(GetLastError()));
  }
}

FileSizeLimit::FileSizeLimit(std::uint64_t) : why_(no_file_size_limit()) {}

FileSizeLimit::~FileSizeLimit() = default;

// Opens the file without FILE_SHARE_DELETE, so that while handle_ is held the system refuses to
// delete the file or to rename another one over it.
HeldOpen::HeldOpen(const std::string& path) {
  const std::wstring p = fs::u8path(path).wstring();
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why_ = "cannot open " + path + ": " + system_message(GetLastError());
    return;
  }
  // Whether the system keeps to the share mode: an open for deletion must
  // now be refused.
  HANDLE probe = CreateFileW(p.c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The probe got in, so holding the file would hinder nobody. Both handles are closed and why_ is
  // set instead of handle_.
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    CloseHandle(h);
    why_ = "the system does not keep to a reader's share mode here";
    return;
  }
  handle_ = h;
}

// May be called more than once: the handle is forgotten after it is closed.
void HeldOpen::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

// ended is atomic because the test polls it while the thread runs. status is a plain int: the
// thread writes it, and the other side reads it only after the join.
struct Beside::State {
  std::thread thread;
  std::atomic<bool> ended{false};
  int status = -1;
};

Beside::Beside(std::function<int()> work) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  // The work runs in this same process and shares its memory with the test, unlike the forked
  // child on Linux. The thread keeps a bare pointer to the State, which stays valid because the
  // destructor joins before state_ is freed.
  state->thread = std::thread([state, work = std::move(work)] {
    try {
      state->status = work();
    } catch (...) {
      // An exception that left the thread's function would end the whole process, so it becomes
      // status -1.
      state->status = -1;
    }
    // Set last, so that done() turns true only when the result is in place.
    state->ended = true;
  });
}

// The join must come before the State goes: destroying a std::thread that is still joinable ends
// the program.
Beside::~Beside() { status(); }

bool Beside::done() { return state_->ended; }

// Waits for the work on the first call. After that the thread is no longer joinable and the stored
// result is returned at once.
int Beside::status() {
  if (state_->thread.joinable()) state_->thread.join();
  return state_->status;
}

std::string read_file(const std::string& fn) {
  std::error_code ec;
  if (fs::is_directory(fs::u8path(fn), ec))
    throw std::runtime_error(fn + ": cannot be read: it is a folder");
  // Binary mode keeps the bytes as they are; text mode would turn each CR LF into a single LF.
  std::ifstream in(fs::u8path(fn), std::ios::binary);
  if (!in) throw std::runtime_error(fn + ": cannot be read");
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(fn + ": cannot be read");
  return out;
}

PlantTree::PlantTree() : root_(make_temp_dir("dosel-plant-")) {
  for (const char* d : {"set", "comm", "dosel"}) fs::create_directories(root_ / d);
}

// Two threads empty the pipes while this one waits for the process, as a blocking ReadFile on such
// a pipe cannot be given a time limit. A program that does not start is an exception here, not
// status 127.
RunResult PlantTree::run(
    const std::string& exe, const std::vector<std::string>& args,
    std::chrono::milliseconds timeout,
    const std::function<void(const std::string&)>& while_running) const {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  // Both ends were made inheritable by the attributes above. The read ends belong to this process
  // alone, so they are taken out again before the child starts.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  // A relative exe is resolved from the caller's folder, while the program itself starts in
  // workdir().
  const std::wstring program = fs::absolute(fs::u8path(exe)).wstring();
  // Windows hands a program one command line and not a list, so each argument is quoted by itself.
  // The string is not const because CreateProcessW may write into the buffer.
  std::wstring command = quote_argument(program);
  for (const auto& a : args) command += L" " + quote_argument(fs::u8path(a).wstring());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = workdir().wstring();
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, dir.c_str(), &si, &pi);
  // Saved at once, since the CloseHandle calls that follow may change the last error.
  const DWORD start_error = GetLastError();
  // The child has its own copies by now. If these stayed open, the readers would never see the end
  // of the pipes and the joins below would hang.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("cannot start " + exe + ": " + system_message(start_error));
  }
  running_pid_ = static_cast<pid_t>(pi.dwProcessId);

  RunResult r;
  // Guards r.out and r.err, which the reader threads extend while the loop below looks at the
  // error output.
  std::mutex m;
  auto reader = [&m](HANDLE h, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    // ReadFile fails once the last write end is closed, which ends the thread. The lock covers
    // only the append, so a reader that waits for data does not hold up the loop.
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(m);
      into.append(buf, n);
    }
  };
  // std::thread copies its arguments; std::ref makes the reader fill the result's own strings.
  std::thread out_thread(reader, out_read, std::ref(r.out));
  std::thread err_thread(reader, err_read, std::ref(r.err));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  // The 50 ms wait is also the beat for the callback and the deadline; the loop ends as soon as
  // the process does.
  while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
    if (while_running) {
      std::string err;
      {
        // The callback gets a copy and runs without the lock, so a slow one does not stop the
        // reader from emptying the pipe.
        std::lock_guard lock(m);
        err = r.err;
      }
      while_running(err);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Termination is not immediate, so its end is waited for; the loop's own wait then finds the
      // process ended and leaves.
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      killed = true;
    }
  }
  // Only after the joins is the last output in r, and only then may r be used without the lock.
  out_thread.join();
  err_thread.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  running_pid_ = -1;
  // A killed program gets -1, as on Linux, and not the 1 passed to TerminateProcess. A crash code
  // above the range of int turns negative: 0xC0000005 becomes -1073741819.
  r.status = killed ? -1 : static_cast<int>(code);
  return r;
}

// ---- Faults of the disk ----

// The read-only attribute refuses writes, renames over the file and its
// deletion to every program, administrators' included: what the immutable
// attribute does on Linux.
bool ImmutableFile::set(bool on) {
  const std::wstring p = fs::u8path(path_).wstring();
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail("read the attributes of");
  // Only the read-only bit changes; hidden, archive and the other attributes go back as they were
  // read.
  const DWORD wanted = on ? attributes | FILE_ATTRIBUTE_READONLY
                          : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(p.c_str(), wanted))
    return fail("set the read-only attribute of");
  if (!on) return true;
  // Wine keeps the attribute as the file's permission bits, which do not
  // stop a test run as root: a file that still opens for appending is not
  // locked, and the tests that need it skip.
  const HANDLE h = CreateFileW(p.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Being refused is the result wanted here: the attribute does its work.
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  // Puts back the attributes found at the start, so a false answer leaves the file as it was.
  SetFileAttributesW(p.c_str(), attributes);
  why_ = path_ +
         " still opens for appending with the read-only attribute set (Wine lets a "
         "test run as root write it)";
  return false;
}

// Always returns false, so that set() can report and leave in one statement. It must be called
// before anything else changes the last error.
bool ImmutableFile::fail(const char* what) {
  why_ =
      std::string("cannot ") + what + " " + path_ + ": " + system_message(GetLastError());
  return false;
}

SmallDisk::SmallDisk(std::size_t) {
  why_ = "Windows has no tmpfs: a small disk would need a virtual disk driver";
}

SmallDisk::~SmallDisk() = default;

void SmallDisk::fill() {}

void SmallDisk::free() {}

void SmallDisk::make_read_only() {}

// ---- HTTP ----

TestClient::TestClient(const std::string& address, std::uint16_t port) {
  // getaddrinfo is a Winsock call too, so the startup has to come before it.
  need_winsock();
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) {
    throw std::runtime_error("bad test address " + address);
  }
  const SOCKET s = ::socket(res->ai_family, SOCK_STREAM, 0);
  // A SOCKET is unsigned and has its own value for failure; it is turned into -1, which close()
  // tests for. The connect below is then skipped and both failures take the same way out.
  fd_ = s == INVALID_SOCKET ? -1 : static_cast<int>(s);
  const int rc =
      fd_ < 0 ? -1 : ::connect(s, res->ai_addr, static_cast<int>(res->ai_addrlen));
  freeaddrinfo(res);
  if (rc != 0) {
    close();
    throw std::runtime_error("cannot connect to " + address);
  }
  // Windows takes this timeout as a DWORD of milliseconds and not as a timeval: 5000 is the same
  // five seconds as on Linux.
  const DWORD limit_ms = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
             sizeof limit_ms);
}

void TestClient::send(std::string_view data) {
  // One call may take only a part: if 4 of 10 bytes go out, the next round sends the other 6.
  while (!data.empty()) {
    const int k =
        ::send(static_cast<SOCKET>(fd_), data.data(), static_cast<int>(data.size()), 0);
    if (k <= 0) throw std::runtime_error("send failed");
    data.remove_prefix(static_cast<std::size_t>(k));
  }
}

bool TestClient::server_closed() {
  if (!buf_.empty()) return false;
  char c;
  const int k = ::recv(static_cast<SOCKET>(fd_), &c, 1, 0);
  // Winsock reports through WSAGetLastError and not errno. A timeout is a different code, so a
  // server that merely stays silent counts as not closed.
  return k == 0 || (k < 0 && WSAGetLastError() == WSAECONNRESET);
}

void TestClient::set_receive_buffer(int bytes) {
  ::setsockopt(static_cast<SOCKET>(fd_), SOL_SOCKET, SO_RCVBUF,
               reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void TestClient::close() {
  // A socket is no descriptor of the C runtime, so closesocket must end it. The -1 afterwards
  // makes a second close() harmless.
  if (fd_ >= 0) ::closesocket(static_cast<SOCKET>(fd_));
  fd_ = -1;
}

// Adds one received block to buf_. False means that the server ended the stream; an error or the
// five second timeout throws.
bool TestClient::fill() {
  char block[65536];
  const int k = ::recv(static_cast<SOCKET>(fd_), block, sizeof block, 0);
  if (k < 0) throw std::runtime_error("receive failed or timed out");
  buf_.append(block, static_cast<std::size_t>(k));
  return k > 0;
}

int hold_port(int port) {
  need_winsock();
  const SOCKET s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  // Windows makes IPv6 sockets IPv6 only unless told otherwise, and the port would stay free for
  // IPv4. SO_REUSEADDR is not set: here it could let the bind succeed on a port in use, and -1
  // would no longer show that.
  DWORD zero = 0;
  ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero),
               sizeof zero);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<int>(s);
}

}  // namespace korlib::testing
