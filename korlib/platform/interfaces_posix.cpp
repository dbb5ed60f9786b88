/*
 * Walks the linked list of getifaddrs once and turns its IPv4 and IPv6 entries into numeric text,
 * in the system's order.
 */
#include "korlib/platform/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace korlib {

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has an entry too, with a null ifa_addr, so this test must
    // precede the read of the family.
    if (!a->ifa_addr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char host[INET6_ADDRSTRLEN] = "";
    InterfaceAddress entry;
    entry.interface = a->ifa_name ? a->ifa_name : "";
    if (family == AF_INET) {
      const auto* a4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (!::inet_ntop(family, &a4->sin_addr, host, sizeof host)) continue;
    } else {
      const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (!::inet_ntop(family, &a6->sin6_addr, host, sizeof host)) continue;
      entry.ipv6 = true;
      entry.link_local = IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr);
    }
    entry.address = host;
    out.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace korlib
