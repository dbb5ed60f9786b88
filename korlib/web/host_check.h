// Whether a request was meant for this machine: its Host must name the
// machine (localhost, a loopback or interface address, the host name, or a
// name the plant's engineer allows), and a page's Origin must be that of
// this server. A page on another domain whose name was pointed at the
// plant PC (DNS rebinding) sends its own name in both, so it is refused.
// Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korlib {

class HostCheck {
 public:
  // `allowed_hosts`: further names (or addresses) that reach this machine,
  // such as a DNS name of the control PC; `port` is the server's port. The
  // interface addresses and the host name are read here.
  HostCheck(std::vector<std::string> allowed_hosts, std::uint16_t port);

  // Whether the value of a Host header names this machine: a name or
  // address as above, with this server's port or none. Names compare
  // without regard to case and to one trailing dot; IPv6 addresses come in
  // brackets. An address not known yet makes the interface list be read
  // again (at most every few seconds): a DHCP lease may have changed it.
  bool allows_host(std::string_view host);

  // Whether an Origin header is this server's: "http://", an allowed host
  // and this server's port (none only on port 80). "null" and other
  // schemes are not.
  bool allows_origin(std::string_view origin);

  // True the first time a refused `host` is told about; a few hundred
  // names are remembered, so that a flood of names cannot grow memory or
  // the log.
  bool first_refusal(std::string_view host);

  std::uint16_t port() const { return port_; }

 private:
  // The name or address part of `authority` ("name", "name:port", "[v6]"
  // or "[v6]:port") normalized for comparison, or empty when it is
  // malformed or names another port. `port_required` refuses an authority
  // without a port unless the server's port is 80.
  std::string host_part(std::string_view authority, bool port_required) const;
  bool known(const std::string& host);
  void read_machine_names();

  const std::uint16_t port_;
  const std::vector<std::string> allowed_;  // normalized
  std::mutex mutex_;
  std::set<std::string> machine_;  // host name and interface addresses
  std::chrono::steady_clock::time_point read_at_;
  std::set<std::string> refused_;
};

}  // namespace korlib
