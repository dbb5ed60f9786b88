// Helpers of the HTTP tests: a plain socket client that shows the server's
// bytes as they are, a server running on its own thread, and a capture of
// the log. Test code only.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "korlib/web/gateway.h"
#include "korlib/web/server.h"

namespace korlib::testing {

// Every log record of the test binary, as "LEVEL message".
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The one capture, installed as the only sink of the default logger on
  // first use (before any server thread may log).
  static LogCapture& get() {
    static std::shared_ptr<LogCapture> capture = [] {
      auto c = std::make_shared<LogCapture>();
      auto logger = std::make_shared<spdlog::logger>("kor", c);
      logger->set_level(spdlog::level::trace);
      spdlog::set_default_logger(logger);
      return c;
    }();
    return *capture;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }
  std::vector<std::string> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Whether a record containing `text` arrives within `wait`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      for (const auto& r : records()) {
        if (r.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  bool contains(const std::string& text) {
    return wait_for(text, std::chrono::milliseconds(0));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    static const char* names[] = {"DEBUG", "DEBUG",    "INFO", "WARNING",
                                  "ERROR", "CRITICAL", "OFF"};
    records_.push_back(std::string(names[msg.level]) + " " +
                       std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> records_;
};

struct RawResponse {
  std::string status_line;  // "HTTP/1.1 200 OK"
  int code = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// A client on a plain socket with a 5 s receive limit, so that a fault
// fails the test instead of hanging it.
class TestClient {
 public:
  TestClient(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) {
      throw std::runtime_error("bad test address " + address);
    }
    fd_ = ::socket(res->ai_family, SOCK_STREAM, 0);
    const int rc = ::connect(fd_, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0) throw std::runtime_error("cannot connect to " + address);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TestClient() { close(); }

  void send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t k = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (k <= 0) throw std::runtime_error("send failed");
      data.remove_prefix(static_cast<std::size_t>(k));
    }
  }

  // Reads one response (skipping 100 Continue); the body by Content-Length,
  // else up to the end of the connection. `head`: a response to HEAD.
  // Throws std::runtime_error when the connection ends before the response
  // is whole (a server that was killed).
  RawResponse read_response(bool head = false) {
    for (;;) {
      std::size_t end;
      while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill_or_throw();
      RawResponse r;
      const std::string head_text = buf_.substr(0, end);
      buf_.erase(0, end + 4);
      std::size_t pos = head_text.find("\r\n");
      r.status_line = head_text.substr(0, pos);
      r.code = std::stoi(r.status_line.substr(9, 3));
      while (pos != std::string::npos) {
        const std::size_t next = head_text.find("\r\n", pos + 2);
        const std::string line = head_text.substr(pos + 2, next - pos - 2);
        const std::size_t colon = line.find(':');
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        pos = next;
      }
      if (r.code == 100) continue;
      if (head) return r;
      if (const auto cl = r.header("Content-Length")) {
        const std::size_t n = std::stoul(*cl);
        while (buf_.size() < n) fill_or_throw();
        r.body = buf_.substr(0, n);
        buf_.erase(0, n);
      } else {
        while (fill()) {
        }
        r.body = std::move(buf_);
        buf_.clear();
      }
      return r;
    }
  }

  // Whether the server closed the connection (end of stream within 5 s
  // with no further bytes).
  bool server_closed() {
    if (!buf_.empty()) return false;
    char c;
    const ssize_t k = ::recv(fd_, &c, 1, 0);
    return k == 0 || (k < 0 && errno == ECONNRESET);
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  // Reads more bytes; false at the end of the connection.
  bool fill() {
    char block[65536];
    const ssize_t k = ::recv(fd_, block, sizeof block, 0);
    if (k < 0) throw std::runtime_error("receive failed or timed out");
    buf_.append(block, static_cast<std::size_t>(k));
    return k > 0;
  }

  void fill_or_throw() {
    if (!fill()) throw std::runtime_error("the connection ended inside a response");
  }

  int fd_ = -1;
  std::string buf_;
};

// Settings whose serving loop checks its stop flag every 50 ms, so tests
// do not wait a second for each server to end.
inline ServerSettings quick_settings() {
  ServerSettings s;
  s.timeout = std::chrono::milliseconds(50);
  return s;
}

// A server on "::" and a free port, serving on its own thread until the
// object ends.
class RunningServer {
 public:
  explicit RunningServer(Application app, ServerSettings settings = quick_settings())
      : server_("::", 0, std::move(app), std::move(settings)),
        thread_([this] { server_.serve_forever(); }) {}
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_.port(); }
  KorWSGIServer& server() { return server_; }

 private:
  KorWSGIServer server_;
  std::thread thread_;
};

inline std::string get_request(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

}  // namespace korlib::testing
