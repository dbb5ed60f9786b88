// The open connections of one server and the threads serving them: caps
// their number, in all and per client address, closes the longest-idle or
// a slow one to make room, and ends them all
// when the server goes away (a connection thread that still ran while the
// program exits would log through a logger already destroyed). Safe from
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "korlib/platform/socket_wait.h"

namespace korlib {

// How a connection of the registry may be closed to make room: the cap on
// all connections, the cap per client address, and the rate below which a
// head or body that has begun counts as slow.
struct RoomRules {
  std::size_t max_connections = 256;
  std::size_t max_per_address = 32;
  std::uint64_t min_rate = 500;  // bytes a second
  std::chrono::milliseconds min_rate_grace{1000};
};

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(RoomRules rules = {}) : rules_(rules) {}

  enum class Admission { kAdmitted, kFull, kClosing };
  // Counts a connection thread about to start with its socket `fd` from the
  // client `address`. At the cap of the address, or of all connections, the
  // connection of that address (or of any) that is idle or slow and has
  // waited longest is shut down to make room for it; when none is, the
  // answer is kFull, and kClosing once close_all() has begun: the connection
  // is then not served.
  Admission add(NativeSocket fd, const std::string& address);

  // What a connection is doing, for the choice of one to close.
  enum class Phase {
    kIdle,       // waits for a request with nothing of it read yet
    kReceiving,  // a head or a body is coming: slow when behind the rate
    kBusy,       // the application or the response runs
  };
  // Unknown sockets are ignored by both.
  void set_phase(NativeSocket fd, Phase phase);
  // `n` more bytes of the head or body being received came.
  void received(NativeSocket fd, std::size_t n);
  // The socket is about to be closed: the registry must no longer touch
  // `fd`, which the system may hand to another file.
  void forget_socket(NativeSocket fd);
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
    std::string address;
    Phase phase = Phase::kBusy;
    bool closed = false;  // shut down to make room; no longer counted
    std::chrono::steady_clock::time_point since;  // of the phase
    std::uint64_t bytes = 0;                      // received in the phase
  };

  // Whether `e` may be closed to make room, and since when it might.
  bool evictable(const Entry& e, std::chrono::steady_clock::time_point now,
                 std::chrono::steady_clock::time_point& since) const;
  // Shuts down the evictable connection that has waited longest, among
  // those of `address` or of all when it is null; false when none is.
  bool make_room(const std::string* address);

  const RoomRules rules_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::map<NativeSocket, Entry> sockets_;
  std::map<std::string, std::size_t> per_address_;  // counted entries
  std::size_t counted_ = 0;                         // entries not closed to make room
  std::size_t threads_ = 0;
  std::size_t closed_for_room_ = 0;
  bool closing_ = false;
};

}  // namespace korlib
