// The open connections of one server and the threads serving them: caps
// their number, closes the longest-idle one to make room, and ends them all
// when the server goes away (a connection thread that still ran while the
// program exits would log through a logger already destroyed). Safe from
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

namespace korlib {

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t max_connections = 256)
      : max_connections_(max_connections) {}

  enum class Admission { kAdmitted, kFull, kClosing };
  // Counts a connection thread about to start with its socket `fd`. At the
  // cap, the connection idle longest is shut down to make room for it; when
  // none is idle the answer is kFull, and kClosing once close_all() has
  // begun: the connection is then not served.
  Admission add(int fd);
  // Whether the connection `fd` waits for a request with nothing of it
  // read yet; only such connections are closed to make room. Unknown
  // sockets are ignored.
  void set_idle(int fd, bool idle);
  // The socket is about to be closed: the registry must no longer touch
  // `fd`, which the system may hand to another file.
  void forget_socket(int fd);
  // The last step of a connection thread.
  void thread_done();
  // Shuts every open socket down in both directions, which ends its waits,
  // and waits up to `wait` for the threads to end. Returns how many still
  // run.
  std::size_t close_all(std::chrono::milliseconds wait);
  // Connection threads that run now.
  std::size_t threads() const;
  // Connections closed to make room since the last call.
  std::size_t take_closed_for_room();

 private:
  struct Entry {
    bool idle = false;
    bool closed = false;  // shut down to make room; no longer counted
    std::chrono::steady_clock::time_point idle_since;
  };

  const std::size_t max_connections_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::map<int, Entry> sockets_;
  std::size_t counted_ = 0;  // entries not closed to make room
  std::size_t threads_ = 0;
  std::size_t closed_for_room_ = 0;
  bool closing_ = false;
};

}  // namespace korlib
