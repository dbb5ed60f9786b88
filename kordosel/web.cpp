#include "kordosel/web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "kordosel/history.h"
#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/logging.h"
#include "korlib/web/static_files.h"

namespace kordosel::web {

using korlib::Error;
using korlib::ErrorKind;
using korlib::Record;
using korlib::Request;
using korlib::Response;

namespace fs = std::filesystem;

Record captions = Record::object();
std::string placement_ini_fn;
std::string placement_history_fn;
korlib::SiloToBin silo_to_bin;
std::string page_dir;

namespace {

// Guards the server object and a stop asked for before it exists.
std::mutex srv_mutex;
std::shared_ptr<korlib::KorWSGIServer> running;
bool stop_pending = false;

std::string folder(const char* name) {
  fs::path dir = page_dir;
  if (dir.empty()) {
    std::error_code ec;
    dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) dir = fs::current_path();
  }
  return (dir / name).string();
}

const korlib::SiloBin* find_silo(const std::string& k) {
  for (const auto& e : silo_to_bin.entries()) {
    if (e.type + "Silo" + std::to_string(e.silo) == k) return &e;
  }
  return nullptr;
}

bool silo_to_bin_has(const std::string& k) { return find_silo(k) != nullptr; }

[[noreturn]] void refuse(const std::string& k, const std::string& why) {
  throw Error(ErrorKind::kInvalidArgument,
              "refused to save the placement of " + k + ": " + why);
}

bool is_text_or_null(const Record& v) { return v.is_null() || v.is_string(); }

// The whole file, or nothing when it cannot be opened or is a directory (the
// INI reader's reading of a missing file). Throws korlib::Error (kIo) for a
// read error after opening.
std::optional<std::string> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 4096,
                   '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      korlib::throw_errno(path + ": cannot read");
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(size);
  return data;
}

korlib::KorConfigParser parse_ini(const std::optional<std::string>& bytes,
                                  const std::string& fn) {
  return bytes ? korlib::KorConfigParser::from_bytes(*bytes, fn)
               : korlib::KorConfigParser();
}

// The last fill data answer and everything it was worked out from. The page
// asks every few seconds and the files rarely change, so an answer whose
// inputs are byte for byte the same is not worked out again. Guarded by the
// placement lock.
struct FillDataMemo {
  std::string material_ini_fn, placement_ini_fn;
  std::optional<std::string> materials, placements;  // the files' bytes
  Record table;                                      // glo.placements
  korlib::SiloToBin silo_to_bin;
  std::string text;
  bool valid = false;
};
FillDataMemo memo;

// The fill data as JSON text, from the catalogue and the placement file as
// they are now (both are read for every call) and the state's table.
std::string fill_data_text() {
  std::lock_guard lock(placement_lock);
  if (glo.placement_ini_fn.empty() || glo.material_ini_fn.empty()) {
    throw Error(
        ErrorKind::kInvalidArgument,
        "fill data asked for before start-up set the placement and catalogue files");
  }
  auto materials = read_file_bytes(glo.material_ini_fn);
  auto placements = read_file_bytes(glo.placement_ini_fn);
  if (memo.valid && memo.materials == materials && memo.placements == placements &&
      memo.material_ini_fn == glo.material_ini_fn &&
      memo.placement_ini_fn == glo.placement_ini_fn && memo.table == glo.placements &&
      memo.silo_to_bin == glo.silo_to_bin) {
    return memo.text;
  }
  memo.valid = false;
  const Record fill = fill_data_of(
      materials_from_ini(parse_ini(materials, glo.material_ini_fn), glo.material_ini_fn),
      korlib::placements_from_ini(parse_ini(placements, glo.placement_ini_fn),
                                  glo.placement_ini_fn, nullptr));
  memo = {glo.material_ini_fn,
          glo.placement_ini_fn,
          std::move(materials),
          std::move(placements),
          glo.placements,
          glo.silo_to_bin,
          korlib::to_json_text(fill),
          true};
  return memo.text;
}

Response fill_data_response() {
  std::string text = fill_data_text();
  Response r{korlib::status_text(200),
             {{"Content-Type", "application/json"},
              {"Content-Length", std::to_string(text.size())}},
             {},
             nullptr};
  r.chunks.push_back(std::move(text));
  return r;
}

// The tag of an If-Match header ("TAG", W/"TAG" or TAG); none without the
// header or for "*", which asks for no check.
std::optional<std::string> if_match_tag(const Request& request) {
  auto value = request.environ.header("If-Match");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v == "*") return std::nullopt;
  if (v.substr(0, 2) == "W/") v.remove_prefix(2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The answer to a save that failed: 409 when the silo changed meanwhile,
// 500 otherwise, with {"error", "reason", "placement_changed"}.
// placement_changed tells whether the placement file already holds the new
// record (the failure came after it was replaced).
Response failed_save(const Request& request, const std::string& k,
                     const std::optional<Record>& placement, const Record& before,
                     std::exception_ptr e) {
  const std::string reason = save_failure_reason(e);
  std::string error;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    error = ex.what();
  } catch (...) {
    error = "unknown failure";
  }
  if (reason == "conflict") {
    spdlog::warn("{}", error);
  } else {
    spdlog::error("request {} {} failed{}", request.environ.method, request.environ.path,
                  korlib::exception_details(e));
  }
  // The table takes the new record only once the placement file holds it.
  bool changed = false;
  if (placement && reason != "conflict") {
    std::lock_guard lock(placement_lock);
    const auto it = glo.placements.find(k);
    changed = it != glo.placements.end() && *it == *placement && before != *placement;
  }
  Record body = Record::object();
  body["error"] = error;
  body["reason"] = reason;
  body["placement_changed"] = changed;
  return korlib::json_response(body, reason == "conflict" ? 409 : 500);
}

Response save(Request& request) {
  const std::string& k = request.param("k");
  std::optional<Record> placement;
  Record before;
  try {
    placement = placement_from_request(k, request.json());
    spdlog::debug("will save {}", korlib::to_json_text(*placement));
    {
      std::lock_guard lock(placement_lock);
      const auto it = glo.placements.find(k);
      if (it != glo.placements.end()) before = *it;
    }
    save_new_placement(k, *placement, placement_ini_fn, placement_history_fn, silo_to_bin,
                       if_match_tag(request));
  } catch (const korlib::ClientDisconnected&) {
    throw;
  } catch (...) {
    return failed_save(request, k, placement, before, std::current_exception());
  }
  return fill_data_response();
}

// GET /history?silo=K&limit=N: the latest changes, newest first (history.h);
// without silo those of the whole plant. limit is 1 to 500, 20 when absent.
Response history(Request& request) {
  std::string silo;
  std::size_t limit = 20;
  std::string_view q = request.environ.query_string;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string name = korlib::percent_decode(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? "" : korlib::percent_decode(pair.substr(eq + 1));
    if (name == "silo") {
      silo = value;
    } else if (name == "limit") {
      const auto n = korlib::parse_decimal(value);
      if (!n || *n < 1 || *n > 500) {
        throw korlib::HttpError(400, "limit must be a number from 1 to 500");
      }
      limit = static_cast<std::size_t>(*n);
    }
  }
  if (!silo.empty() && !silo_to_bin_has(silo)) {
    throw korlib::HttpError(404, "the plant has no silo " + silo);
  }
  return korlib::json_response(latest_changes(placement_history_fn, silo, limit));
}

// Logs at info the address of the page for every address of the machine:
// the server listens on all of them, and the operator needs one to open.
void log_page_addresses(std::uint16_t port) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    spdlog::info("operator page at http://localhost:{}/", port);
    return;
  }
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char host[INET6_ADDRSTRLEN] = "";
    const void* addr =
        family == AF_INET
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    if (!::inet_ntop(family, addr, host, sizeof host)) continue;
    if (family == AF_INET6) {
      const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      // A link-local address needs its interface in the browser's address.
      if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr)) continue;
      spdlog::info("operator page at http://[{}]:{}/ ({})", host, port, a->ifa_name);
    } else {
      spdlog::info("operator page at http://{}:{}/ ({})", host, port, a->ifa_name);
    }
  }
  ::freeifaddrs(list);
}

korlib::Router make_app() {
  korlib::Router r;
  r.route("GET", "/", [](Request&) {
    return korlib::render_template(folder("templates"), "index.html");
  });
  r.route("GET", "/favicon.ico", [](Request&) {
    return korlib::text_response(200, "", "image/vnd.microsoft.icon");
  });
  r.route("GET", "/captions", [](Request&) { return korlib::json_response(captions); });
  r.route("GET", "/get_fill_data", [](Request&) { return fill_data_response(); });
  r.route("POST", "/save_new_placement/<k>", save);
  r.route("GET", "/history", history);
  r.route("GET", "/static/<path:filename>", [](Request& request) {
    return korlib::send_from_directory(folder("static"), request.param("filename"));
  });
  return r;
}

}  // namespace

korlib::Router app = make_app();

Record placement_from_request(const std::string& k, const Record& body) {
  if (!body.is_object()) refuse(k, "the request body is no JSON object");
  static const char* const kFields[] = {"type", "silo_minor", "substitution",
                                        "name", "name_long",  "subtype"};
  for (const char* f : kFields) {
    if (!body.contains(f))
      refuse(k, std::string("the request body has no \"") + f + "\"");
  }

  const korlib::SiloBin* silo = find_silo(k);
  if (!silo) refuse(k, "the plant has no such silo");
  const Record& type = body["type"];
  if (!type.is_string() || type.get_ref<const std::string&>() != silo->type) {
    refuse(k, "\"type\" is " + korlib::to_json_text(type) + ", the silo holds " +
                  silo->type);
  }

  for (const char* f : {"name", "name_long", "subtype"}) {
    if (!is_text_or_null(body[f])) {
      refuse(k, std::string("\"") + f + "\" must be a text or null, not " +
                    korlib::to_json_text(body[f]));
    }
  }
  const Record& minor = body["silo_minor"];
  if (!minor.is_null() && !minor.is_number_integer()) {
    refuse(k, "\"silo_minor\" must be a silo number or null, not " +
                  korlib::to_json_text(minor));
  }
  Record substitution = body["substitution"];
  if (substitution.is_boolean()) substitution = substitution.get<bool>() ? 1 : 0;
  if (!substitution.is_null() && !substitution.is_number_integer()) {
    refuse(k, "\"substitution\" must be 0, 1 or null, not " +
                  korlib::to_json_text(substitution));
  }

  Record placement = Record::object();
  placement["type"] = type;
  placement["silo_minor"] = minor;
  placement["substitution"] = std::move(substitution);
  placement["name"] = body["name"];
  placement["name_long"] = body["name_long"];
  placement["subtype"] = body["subtype"];
  return placement;
}

std::shared_ptr<korlib::KorWSGIServer> srv() {
  std::lock_guard lock(srv_mutex);
  return running;
}

void start(std::uint16_t port) {
  spdlog::debug("will listen on port {}", port);
  auto server = std::make_shared<korlib::KorWSGIServer>(
      "::", port, [](korlib::RequestEnviron& env) { return app(env); });
  log_page_addresses(server->port());
  {
    std::lock_guard lock(srv_mutex);
    running = server;
    if (stop_pending) server->stop();
    stop_pending = false;
  }
  try {
    server->serve_forever();
  } catch (...) {
    std::lock_guard lock(srv_mutex);
    running.reset();
    throw;
  }
  std::lock_guard lock(srv_mutex);
  running.reset();
}

void stop() {
  std::lock_guard lock(srv_mutex);
  if (running) {
    running->stop();
  } else {
    stop_pending = true;
  }
}

}  // namespace kordosel::web
