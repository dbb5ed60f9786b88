/*
 * Has GetAdaptersAddresses fill one buffer, then walks two nested linked lists in it, the adapters
 * and the unicast addresses of each, adding one entry per IPv4 or IPv6 address. The pointers of
 * both lists lead into that buffer, so it must stay unchanged until the walk ends.
 */
#include "korlib/platform/interfaces.h"

#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "korlib/platform/win32_support.h"

// The COM headers make `interface` a macro; here it is the field's name.
#undef interface

namespace korlib {

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  // Starts as an overflow so that the loop makes its first call.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls: a few tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    // On overflow the call stores the needed size in `size`: if 20000 bytes are needed, the first
    // try with 16384 fails and the second has room.
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                                &size);
  }
  // Reached with an error also when the fourth try still overflows; the caller then gets an empty
  // list.
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a;
       a = a->Next) {
    const std::string name = a->FriendlyName ? win32::from_wide(a->FriendlyName) : "";
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      char host[INET6_ADDRSTRLEN] = "";
      InterfaceAddress entry;
      entry.interface = name;
      if (sa->sa_family == AF_INET) {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(sa);
        if (!::inet_ntop(AF_INET, &a4->sin_addr, host, sizeof host)) continue;
      } else {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (!::inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host)) continue;
        entry.ipv6 = true;
        entry.link_local = IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr);
      }
      entry.address = host;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace korlib
