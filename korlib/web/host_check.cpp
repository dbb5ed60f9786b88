#include "korlib/web/host_check.h"

#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include "korlib/platform/interfaces.h"
#include "korlib/web/gateway.h"

namespace korlib {

namespace {

using Clock = std::chrono::steady_clock;

// How often a Host that names no known address may make the interface list
// be read again: often enough to follow a new DHCP lease at once, rarely
// enough that a flood of foreign names costs nothing.
constexpr std::chrono::seconds kRereadInterval{5};

// Names remembered as already logged when refused.
constexpr std::size_t kRefusalsLogged = 256;

// `name` lower-cased without one trailing dot, and an address in its
// canonical text (an IPv4 address mapped into IPv6 as IPv4, an IPv6 zone
// cut off); empty for an empty name.
std::string normalize(std::string_view name, bool bracketed) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (!bracketed && !out.empty() && out.back() == '.') out.pop_back();
  if (bracketed || out.find(':') != std::string::npos) {
    const std::string bare = out.substr(0, out.find('%'));
    boost::system::error_code ec;
    const auto v6 = boost::asio::ip::make_address_v6(bare, ec);
    if (ec) return {};
    if (v6.is_v4_mapped())
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    return v6.to_string();
  }
  boost::system::error_code ec;
  const auto v4 = boost::asio::ip::make_address_v4(out, ec);
  return ec ? out : v4.to_string();
}

bool is_loopback(const std::string& host) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

HostCheck::HostCheck(std::vector<std::string> allowed_hosts, std::uint16_t port)
    : port_(port), allowed_([&] {
        std::vector<std::string> out;
        for (const auto& name : allowed_hosts) {
          const std::string_view n = trim_blanks(name);
          const bool bracketed = n.size() > 2 && n.front() == '[' && n.back() == ']';
          std::string h = normalize(bracketed ? n.substr(1, n.size() - 2) : n, bracketed);
          if (!h.empty()) out.push_back(std::move(h));
        }
        return out;
      }()) {
  std::lock_guard lock(mutex_);
  read_machine_names();
}

void HostCheck::read_machine_names() {
  machine_.clear();
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) {
    const std::string h = normalize(name, false);
    if (!h.empty()) machine_.insert(h);
  }
  for (const auto& a : interface_addresses()) {
    const std::string h = normalize(a.address, a.ipv6);
    if (!h.empty()) machine_.insert(h);
  }
  read_at_ = Clock::now();
}

std::string HostCheck::host_part(std::string_view authority, bool port_required) const {
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  const bool bracketed = !authority.empty() && authority.front() == '[';
  if (bracketed) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {};
      port = rest.substr(1);
      has_port = true;
    }
  } else if (const std::size_t colon = authority.rfind(':');
             colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
    // An IPv6 address must be in brackets.
    if (host.find(':') != std::string_view::npos) return {};
  }
  if (has_port) {
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) != port_) {
      return {};
    }
  } else if (port_required && port_ != 80) {
    return {};
  }
  if (host.empty()) return {};
  for (const char c : host) {
    // Only what a host name or an address may hold: no blanks, no
    // user part, no path.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                    (bracketed && (c == ':' || c == '%'));
    if (!ok) return {};
  }
  return normalize(host, bracketed);
}

bool HostCheck::known(const std::string& host) {
  if (host.empty()) return false;
  if (host == "localhost" || is_loopback(host)) return true;
  for (const auto& a : allowed_) {
    if (a == host) return true;
  }
  std::lock_guard lock(mutex_);
  if (machine_.count(host)) return true;
  if (Clock::now() - read_at_ < kRereadInterval) return false;
  read_machine_names();
  return machine_.count(host) > 0;
}

bool HostCheck::allows_host(std::string_view host) {
  return known(host_part(trim_blanks(host), false));
}

bool HostCheck::allows_origin(std::string_view origin) {
  origin = trim_blanks(origin);
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() ||
      !iequals(origin.substr(0, kScheme.size()), kScheme))
    return false;
  return known(host_part(origin.substr(kScheme.size()), true));
}

bool HostCheck::first_refusal(std::string_view host) {
  std::lock_guard lock(mutex_);
  if (refused_.size() >= kRefusalsLogged) return false;
  return refused_.insert(std::string(host)).second;
}

}  // namespace korlib
