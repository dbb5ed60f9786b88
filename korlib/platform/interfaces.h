#pragma once
// The machine's network interface addresses, as the operating system lists
// them. The server listens on all of them; the operator needs one to open
// the page, and a request's Host must name one of them.

#include <string>
#include <vector>

namespace korlib {

struct InterfaceAddress {
  std::string interface;  // the system's name of the interface, e.g. "eth0"
  std::string address;    // numeric, without brackets: "192.168.1.5", "fe80::1"
  bool ipv6 = false;
  bool link_local = false;  // IPv6 fe80::/10: needs the interface in a URL
};

// Every IPv4 and IPv6 address of every interface that is up or down alike,
// loopback included. An empty list when the system cannot tell.
std::vector<InterfaceAddress> interface_addresses();

}  // namespace korlib
