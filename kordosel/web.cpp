#include "kordosel/web.h"

#include <filesystem>
#include <mutex>

#include <spdlog/spdlog.h>

#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "korlib/error.h"
#include "korlib/utils/json_text.h"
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

[[noreturn]] void refuse(const std::string& k, const std::string& why) {
  throw Error(ErrorKind::kInvalidArgument,
              "refused to save the placement of " + k + ": " + why);
}

bool is_text_or_null(const Record& v) { return v.is_null() || v.is_string(); }

Response fill_data_response() {
  const auto text = get_fill_data_json();
  Response r{korlib::status_text(200),
             {{"Content-Type", "application/json"},
              {"Content-Length", std::to_string(text->size())}},
             {},
             nullptr};
  r.chunks.push_back(*text);
  return r;
}

Response save(Request& request) {
  const std::string& k = request.param("k");
  const Record placement = placement_from_request(k, request.json());
  spdlog::debug("will save {}", korlib::to_json_text(placement));
  save_new_placement(k, placement, placement_ini_fn, placement_history_fn, silo_to_bin);
  return fill_data_response();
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

  const korlib::SiloBin* silo = nullptr;
  for (const auto& e : silo_to_bin.entries()) {
    if (e.type + "Silo" + std::to_string(e.silo) == k) silo = &e;
  }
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
