#include "kordosel/web.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/file.h"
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

constexpr std::uint64_t kMaxSaveBody = 64 * 1024;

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
  auto materials = korlib::read_file_if_exists(glo.material_ini_fn);
  auto placements = korlib::read_file_if_exists(glo.placement_ini_fn);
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

// The answer to a failed save: `code`, and a JSON object with the error as
// it was logged, the reason code the page chooses its words by, and whether
// the placement file was already replaced (the plant then doses from the
// new placement even though the save failed).
Response save_failure(int code, const std::string& error, const char* reason,
                      bool placement_changed) {
  Record body = Record::object();
  body["error"] = error;
  body["reason"] = reason;
  body["placement_changed"] = placement_changed;
  return korlib::json_response(body, code);
}

// Whether the text of a system error ends with the system's words for one
// of `codes`: the file layer reports errno only in its message.
bool ends_with_errno_text(const std::string& message, std::initializer_list<int> codes) {
  for (const int code : codes) {
    const std::string text = std::strerror(code);
    if (message.size() >= text.size() &&
        message.compare(message.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

// The reason code of a save that failed with `e`.
const char* failure_reason(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const SaveRefused& r) {
    return r.reason();
  } catch (const Error& err) {
    if (err.kind() == ErrorKind::kIo) {
      if (ends_with_errno_text(err.what(), {ENOSPC, EDQUOT})) return "disk_full";
      if (ends_with_errno_text(err.what(), {EACCES, EPERM, EROFS, ETXTBSY}))
        return "locked";
      return "internal";
    }
    // Not JSON, malformed JSON, a value the plant file's encoding cannot
    // carry: the request's values are at fault.
    if (err.kind() == ErrorKind::kParse || err.kind() == ErrorKind::kInvalidArgument ||
        err.kind() == ErrorKind::kEncoding) {
      return "invalid_value";
    }
    return "internal";
  } catch (...) {
    return "internal";
  }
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
  bool replaced = false;
  try {
    const Record placement =
        placement_from_request(k, request.json(), catalogue_for_checks());
    spdlog::debug("will save {}", korlib::to_json_text(placement));
    save_new_placement(k, placement, placement_ini_fn, placement_history_fn, silo_to_bin,
                       &replaced);
    return fill_data_response();
  } catch (const korlib::ClientDisconnected&) {
    throw;
  } catch (const korlib::RequestBodyError&) {
    throw;
  } catch (const korlib::HttpError&) {
    throw;
  } catch (const std::exception& e) {
    spdlog::error("request POST /save_new_placement/{} failed{}", shown_k,
                  korlib::exception_details(std::current_exception()));
    return save_failure(500, e.what(), failure_reason(std::current_exception()),
                        replaced);
  }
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
  // A change of the plant comes only from the page's own origin or from a
  // tool that sends no Origin; its body is six short values.
  r.route("POST", "/save_new_placement/<k>", save,
          korlib::RouteOptions{.same_origin_only = true, .max_body_size = kMaxSaveBody});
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

  const korlib::SiloBin* silo = nullptr;
  for (const auto& e : silo_to_bin.entries()) {
    if (e.type + "Silo" + std::to_string(e.silo) == k) silo = &e;
  }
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
      for (const auto& e : silo_to_bin.entries()) {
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
  auto server = std::make_shared<korlib::KorWSGIServer>(
      "::", port, [](korlib::RequestEnviron& env) { return app(env); });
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
