/*
 * Keeps one entry per open socket, all under one mutex, and picks which connection is shut down
 * when a cap is reached. add() counts a connection together with its thread; set_phase() and
 * received() supply the start time and byte count that evictable() judges and make_room() ranks. A
 * connection thread has to call forget_socket() before its socket is closed and thread_done()
 * last, since close_all() waits for the thread count to reach zero.
 */
#include "korlib/web/connection_registry.h"

#include <utility>

#include "korlib/platform/socket_wait.h"

namespace korlib {

using Clock = std::chrono::steady_clock;

bool ConnectionRegistry::evictable(const Entry& e, Clock::time_point now,
                                   Clock::time_point& since) const {
  if (e.closed) return false;
  if (e.phase == Phase::kIdle) {
    since = e.since;
    return true;
  }
  if (e.phase != Phase::kReceiving) return false;
  // Slow: fewer bytes than the rate asks for the time past the grace.
  const auto late = now - e.since - rules_.min_rate_grace;
  if (late <= Clock::duration::zero()) return false;
  const auto late_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
  // With 500 bytes a second, a grace of 1000 ms and 200 bytes received, the bytes cover 400 ms
  // past the grace. At 1300 ms 200000 >= 150000 keeps the connection; at 1500 ms 200000 < 250000
  // makes it slow, ranked from 1400 ms. A min_rate of 0 makes no connection slow.
  if (e.bytes * 1000 >= rules_.min_rate * static_cast<std::uint64_t>(late_ms))
    return false;
  // It fell behind when its bytes were due: rank it from then.
  since =
      e.since + rules_.min_rate_grace +
      std::chrono::milliseconds(rules_.min_rate ? e.bytes * 1000 / rules_.min_rate : 0);
  return true;
}

// The caller must already hold mutex_, which is not recursive.
bool ConnectionRegistry::make_room(const std::string* address) {
  const auto now = Clock::now();
  auto oldest = sockets_.end();
  Clock::time_point oldest_since;
  for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
    Clock::time_point since;
    if (address && it->second.address != *address) continue;
    if (!evictable(it->second, now, since)) continue;
    if (oldest == sockets_.end() || since < oldest_since) {
      oldest = it;
      oldest_since = since;
    }
  }
  if (oldest == sockets_.end()) return false;
  // Its thread sees the end of the connection and closes it.
  Entry& e = oldest->second;
  // The entry stays in the map until forget_socket(), but leaves the counts now; the flag keeps it
  // from being picked or subtracted a second time.
  e.closed = true;
  --counted_;
  if (--per_address_[e.address] == 0) per_address_.erase(e.address);
  ++closed_for_room_;
  // forget_socket() needs the mutex held here, so the descriptor cannot have been given up yet.
  shutdown_socket(oldest->first);
  return true;
}

ConnectionRegistry::Admission ConnectionRegistry::add(NativeSocket fd,
                                                      const std::string& address) {
  std::lock_guard lock(mutex_);
  if (closing_) return Admission::kClosing;
  const auto mine = per_address_.find(address);
  if (mine != per_address_.end() && mine->second >= rules_.max_per_address &&
      !make_room(&address)) {
    return Admission::kFull;
  }
  if (counted_ >= rules_.max_connections && !make_room(nullptr)) return Admission::kFull;
  Entry& e = sockets_[fd];
  // A new entry is kBusy, so it cannot be evicted until a phase is set.
  e = Entry{};
  e.address = address;
  e.since = Clock::now();
  ++per_address_[address];
  ++counted_;
  ++threads_;
  return Admission::kAdmitted;
}

void ConnectionRegistry::set_phase(NativeSocket fd, Phase phase) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end() || it->second.closed) return;
  it->second.phase = phase;
  // Each phase gets its own grace and byte count, so a body is not judged by its head.
  it->second.since = Clock::now();
  it->second.bytes = 0;
}

void ConnectionRegistry::received(NativeSocket fd, std::size_t n) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it != sockets_.end()) it->second.bytes += n;
}

void ConnectionRegistry::forget_socket(NativeSocket fd) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  if (!it->second.closed) {
    --counted_;
    if (--per_address_[it->second.address] == 0) per_address_.erase(it->second.address);
  }
  sockets_.erase(it);
}

void ConnectionRegistry::thread_done() {
  std::lock_guard lock(mutex_);
  --threads_;
  done_.notify_all();
}

std::size_t ConnectionRegistry::close_all(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  closing_ = true;
  // closing_ was set under this same lock, so add() cannot slip a socket in after the sweep. The
  // wait below releases the lock, which lets the threads reach forget_socket() and thread_done().
  for (const auto& [fd, entry] : sockets_) shutdown_socket(fd);
  done_.wait_for(lock, wait, [this] { return threads_ == 0; });
  return threads_;
}

std::size_t ConnectionRegistry::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t ConnectionRegistry::take_closed_for_room() {
  std::lock_guard lock(mutex_);
  return std::exchange(closed_for_room_, 0);
}

}  // namespace korlib
