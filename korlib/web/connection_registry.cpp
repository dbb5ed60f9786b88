#include "korlib/web/connection_registry.h"

#include <utility>

#include "korlib/platform/socket_wait.h"

namespace korlib {

using Clock = std::chrono::steady_clock;

ConnectionRegistry::Admission ConnectionRegistry::add(int fd) {
  std::lock_guard lock(mutex_);
  if (closing_) return Admission::kClosing;
  if (counted_ >= max_connections_) {
    auto oldest = sockets_.end();
    for (auto it = sockets_.begin(); it != sockets_.end(); ++it) {
      const Entry& e = it->second;
      if (e.idle && !e.closed &&
          (oldest == sockets_.end() || e.idle_since < oldest->second.idle_since)) {
        oldest = it;
      }
    }
    if (oldest == sockets_.end()) return Admission::kFull;
    // Its thread sees the end of the connection and closes it.
    oldest->second.closed = true;
    oldest->second.idle = false;
    --counted_;
    ++closed_for_room_;
    shutdown_socket(oldest->first);
  }
  sockets_[fd] = Entry{};
  ++counted_;
  ++threads_;
  return Admission::kAdmitted;
}

void ConnectionRegistry::set_idle(int fd, bool idle) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end() || it->second.closed) return;
  it->second.idle = idle;
  if (idle) it->second.idle_since = Clock::now();
}

void ConnectionRegistry::forget_socket(int fd) {
  std::lock_guard lock(mutex_);
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  if (!it->second.closed) --counted_;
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
