#include "kordosel/web.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "kordosel/history.h"
#include "kordosel/outside_change.h"
#include "kordosel/page_dir.h"
#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "kordosel/session_routes.h"
#include "kordosel/state.h"
#include "korlib/error.h"
#include "korlib/plant_names.h"
#include "korlib/platform/interfaces.h"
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

PageState page;

namespace {

// Guards the server object and a stop asked for before it exists.
std::mutex srv_mutex;
std::shared_ptr<korlib::KorWSGIServer> running;
bool stop_pending = false;

std::string folder(const char* name) {
  const fs::path dir =
      page.page_dir.empty() ? fs::path(page_dir_default()) : fs::path(page.page_dir);
  return (dir / name).string();
}

const korlib::SiloBin* find_silo(const std::string& k) {
  for (const auto& e : glo.silo_to_bin.entries()) {
    if (korlib::silo_key(e.type, e.silo) == k) return &e;
  }
  return nullptr;
}

bool silo_to_bin_has(const std::string& k) { return find_silo(k) != nullptr; }

constexpr std::uint64_t kMaxSaveBody = 64 * 1024;

// The operator page's own origin only; no inline script or style.
constexpr char kPagePolicy[] =
    "default-src 'self'; base-uri 'self'; form-action 'self'; object-src 'none'; "
    "frame-ancestors 'none'";

[[noreturn]] void refuse(const std::string& k, const std::string& why,
                         const char* reason = "invalid_value") {
  throw SaveRefused(reason, "refused to save the placement of " +
                                korlib::escape_controls(k) + ": " + why);
}

// A value as a refusal shows it: its JSON text, cut to a few hundred
// characters so that a huge value cannot flood the log.
std::string shown(const Record& v) {
  constexpr std::size_t kShown = 200;
  std::string text = korlib::to_json_text(v);
  if (text.size() <= kShown) return text;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::size_t total = text.size();
  text.resize(cut);
  return text + "... (" + std::to_string(total) + " characters)";
}

// Why `text` cannot go into the plant file, or empty: a control character
// would break the INI line it is written on (a line break starts a forged
// section), a long one bloats every later history record.
std::string text_fault(const std::string& text) {
  std::size_t characters = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "holds a control character";
    if ((c & 0xC0) != 0x80) ++characters;
  }
  if (characters > kMaxTextLength) {
    return "is longer than " + std::to_string(kMaxTextLength) + " characters";
  }
  return {};
}

// The catalogue a save is checked against: the file as it is now, the way
// the fill data reads it (start-up's copy when no file was set).
Record catalogue_for_checks() {
  if (glo.material_ini_fn.empty()) return glo.materials;
  return load_materials(glo.material_ini_fn);
}

bool is_text_or_null(const Record& v) { return v.is_null() || v.is_string(); }

Response fill_data_response() {
  {
    // The tags the page gets describe what the placement file holds now.
    std::lock_guard lock(placement_lock);
    follow_placement_file(page.placement_history_fn);
  }
  const auto text = get_fill_data_json();
  Response r{korlib::status_text(200),
             {{"Content-Type", "application/json"},
              {"Content-Length", std::to_string(text->size())}},
             {},
             nullptr};
  r.chunks.push_back(*text);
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

// The answer to a failed save: `code`, and a JSON object with the error as
// it was logged, the reason code the page chooses its words by, and whether
// the placement file was already replaced (the plant then doses from the
// new placement even though the save failed). "file" names the plant file
// the failure concerns when the error begins with the placement or history
// file's name (or that of a temporary file beside it), for the page to name
// in the operator's language; "error" is the log's English text.
Response save_failure(int code, const std::string& error, const std::string& reason,
                      bool placement_changed) {
  Record body = Record::object();
  body["error"] = error;
  body["reason"] = reason;
  body["placement_changed"] = placement_changed;
  for (const std::string* file : {&page.placement_history_fn, &glo.placement_ini_fn}) {
    const std::size_t n = file->size();
    if (n > 0 && error.size() > n && error.compare(0, n, *file) == 0 &&
        (error[n] == ':' || error[n] == '_')) {
      body["file"] = *file;
    }
  }
  return korlib::json_response(body, code);
}

// The reason code of a save that failed with `e`: a refused value names its
// own, everything else is told apart as the desktop window tells it.
std::string failure_reason(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const SaveRefused& r) {
    return r.reason();
  } catch (...) {
  }
  return save_failure_reason(e);
}

Response save(Request& request) {
  const std::string& k = request.param("k");
  const std::string shown_k = korlib::escape_controls(k);
  if (korlib::from_foreign_origin(request.environ)) {
    const std::string error =
        "refused to save the placement of " + shown_k + ": the request comes from " +
        korlib::escape_controls(request.environ.header("Origin").value_or("")) +
        ", not from this server's own page";
    spdlog::error("{}", error);
    return save_failure(403, error, "foreign_origin", false);
  }
  // Where the plant lists its operators, only a signed-in one saves; the
  // page keeps the operator's choice and asks for the sign-in.
  ChangeAuthor by{"", client_address(request.environ)};
  try {
    by.operator_name = operator_for_save(request.environ).value_or("");
  } catch (const SignedOut&) {
    const std::string error =
        "refused to save the placement of " + shown_k + ": no operator is signed in";
    spdlog::warn("{} (from {})", error, korlib::escape_controls(by.client));
    return save_failure(401, error, "signed_out", false);
  }
  // The body is read first: a body too large, or one whose read failed, is
  // the router's and the server's to answer.
  request.body();
  bool replaced = false;
  try {
    const Record placement =
        placement_from_request(k, request.json(), catalogue_for_checks());
    spdlog::debug("will save {}", korlib::to_json_text(placement));
    save_new_placement(k, placement, glo.placement_ini_fn, page.placement_history_fn,
                       glo.silo_to_bin, &replaced, if_match_tag(request), by);
    return fill_data_response();
  } catch (const std::exception& e) {
    const std::string reason = failure_reason(std::current_exception());
    if (reason == "conflict") {
      // Another operator or program changed the silo: the page shows the
      // new state and lets the operator decide again.
      spdlog::warn("{}", korlib::escape_controls(e.what()));
      return save_failure(409, e.what(), reason, false);
    }
    spdlog::error("request POST /save_new_placement/{} failed{}", shown_k,
                  korlib::exception_details(std::current_exception()));
    return save_failure(500, e.what(), reason, replaced);
  }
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
  return korlib::text_response(
      200, latest_changes_json(page.placement_history_fn, silo, limit),
      "application/json");
}

// Logs at info the address of the page for every address of the machine:
// the server listens on all of them, and the operator needs one to open.
void log_page_addresses(std::uint16_t port) {
  const auto addresses = korlib::interface_addresses();
  if (addresses.empty()) {
    spdlog::info("operator page at http://localhost:{}/", port);
    return;
  }
  for (const auto& a : addresses) {
    // A link-local address needs its interface in the browser's address.
    if (a.link_local) continue;
    if (a.ipv6) {
      spdlog::info("operator page at http://[{}]:{}/ ({})", a.address, port, a.interface);
    } else {
      spdlog::info("operator page at http://{}:{}/ ({})", a.address, port, a.interface);
    }
  }
}

korlib::Router make_app() {
  korlib::Router r;
  r.route("GET", "/", [](Request&) {
    Response page = korlib::render_template(folder("templates"), "index.html");
    // The page loads its scripts, styles and data from this server only,
    // and no other site may frame it to lure the operator into a tap.
    page.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    page.headers.emplace_back("X-Frame-Options", "DENY");
    return page;
  });
  r.route("GET", "/favicon.ico", [](Request&) {
    return korlib::text_response(200, "", "image/vnd.microsoft.icon");
  });
  r.route("GET", "/captions",
          [](Request&) { return korlib::json_response(page.captions); });
  r.route("GET", "/get_fill_data", [](Request&) { return fill_data_response(); });
  // A change of the plant comes only from the page's own origin or from a
  // tool that sends no Origin; its body is six short values.
  r.route("POST", "/save_new_placement/<k>", save,
          korlib::RouteOptions{.same_origin_only = true, .max_body_size = kMaxSaveBody});
  r.route("GET", "/history", history);
  add_session_routes(r);
  r.route("GET", "/static/<path:filename>", [](Request& request) {
    return korlib::send_from_directory(folder("static"), request.param("filename"));
  });
  return r;
}

}  // namespace

korlib::Router app = make_app();

Record placement_from_request(const std::string& k, const Record& body,
                              const Record& materials) {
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
    refuse(k, "\"type\" is " + shown(type) + ", the silo holds " + silo->type);
  }

  for (const char* f : {"name", "name_long", "subtype"}) {
    const Record& v = body[f];
    if (!is_text_or_null(v)) {
      refuse(k, std::string("\"") + f + "\" must be a text or null, not " + shown(v));
    }
    if (v.is_null()) continue;
    if (const std::string fault = text_fault(v.get_ref<const std::string&>());
        !fault.empty()) {
      refuse(k, std::string("\"") + f + "\" " + fault + ": " + shown(v));
    }
  }

  // The minor silo backs this one: another silo of the same material type.
  const Record& minor = body["silo_minor"];
  if (!minor.is_null()) {
    bool known = false;
    if (minor.is_number_integer() &&
        !(minor.is_number_unsigned() && minor.get<std::uint64_t>() > INT64_MAX)) {
      const std::int64_t n = minor.get<std::int64_t>();
      for (const auto& e : glo.silo_to_bin.entries()) {
        known |= e.type == silo->type && e.silo == n && n != silo->silo;
      }
    }
    if (!known) {
      refuse(k, "\"silo_minor\" must be null or the number of another " + silo->type +
                    " silo of the plant, not " + shown(minor));
    }
  }
  Record substitution = body["substitution"];
  if (substitution.is_boolean()) substitution = substitution.get<bool>() ? 1 : 0;
  if (!substitution.is_null() &&
      !(substitution.is_number_integer() &&
        (substitution == Record(0) || substitution == Record(1)))) {
    refuse(k, "\"substitution\" must be 0, 1 or null, not " + shown(substitution));
  }

  // A name the catalogue does not hold for the silo's type would be dropped
  // at the next start, and the next save would lose the silo's sections.
  const Record& name = body["name"];
  if (name.is_string() && !name.get_ref<const std::string&>().empty()) {
    bool listed = false;
    for (const auto& m : get_possible_materials(materials, silo->type)) {
      listed |= m.contains("name") && m["name"] == name;
    }
    if (!listed) {
      refuse(k, "the catalogue holds no " + silo->type + " material named " + shown(name),
             "not_in_catalogue");
    }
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
  korlib::ServerSettings settings;
  settings.allowed_hosts = page.allowed_hosts;
  auto server = std::make_shared<korlib::KorWSGIServer>(
      "::", port, [](korlib::RequestEnviron& env) { return app(env); }, settings);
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
