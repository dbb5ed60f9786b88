// The small web framework of the plant tools: routes with path parameters,
// 404 and 405, HEAD for every GET route, cross-origin permission for any
// origin with pre-flight requests answered, a limit on request bodies and
// JSON answers. A Router is filled once before serving and then only read,
// so connection threads may call it at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korlib/error.h"
#include "korlib/record.h"
#include "korlib/web/gateway.h"

namespace korlib {

struct RouterSettings {
  // Largest request body a route accepts (bytes); a larger declared body is
  // answered 413 without being read. The placement tool takes 1 MiB.
  std::uint64_t max_body_size = 1024 * 1024;
  // Deepest nesting of arrays and objects in a JSON request body; a deeper
  // body is refused before its value is built.
  int max_json_depth = 64;
};

// What one route allows beyond the router's defaults.
struct RouteOptions {
  // A route that changes the plant: its answers carry no cross-origin
  // permission and its pre-flight requests are answered for the server's
  // own origin only (403 for any other). The route itself refuses a request
  // from_foreign_origin(), in its own answer form, before it reads the body;
  // requests without Origin (the plant's own tools) are served.
  bool same_origin_only = false;
  // The route's own body limit (bytes); 0 takes the router's.
  std::uint64_t max_body_size = 0;
};

// One request as a route sees it: the environment and the path parameters.
class Request {
 public:
  Request(RequestEnviron& environ, std::map<std::string, std::string> params,
          std::uint64_t max_body_size, int max_json_depth = 64)
      : environ(environ),
        params_(std::move(params)),
        max_body_size_(max_body_size),
        max_json_depth_(max_json_depth) {}

  // The path parameter `name`; throws Error (kNotFound) for a name the
  // route's pattern does not have.
  const std::string& param(const std::string& name) const;

  // The whole request body, read on the first call and kept for later ones
  // (json() among them). Throws HttpError (413) when it is longer than the
  // router's limit, RequestBodyError when it cannot be read.
  std::string body();

  // The body parsed as JSON. Throws Error (kInvalidArgument) when the body
  // is not declared as JSON (application/json or application/...+json) and
  // (kParse) when it is empty, no valid JSON or nested deeper than the
  // router's limit.
  Record json();

  RequestEnviron& environ;

 private:
  std::map<std::string, std::string> params_;
  std::optional<std::string> body_;  // once read
  std::uint64_t max_body_size_;
  int max_json_depth_;
};

// Whether the request's Origin header names another origin than this
// server's: "http://", a name or address of this machine (HostCheck, the
// server's own when it has one) and the server's port. A request without
// Origin is not foreign; "null" (a sandboxed or local page) is.
bool from_foreign_origin(const RequestEnviron& environ);

using Handler = std::function<Response(Request&)>;

class Router {
 public:
  explicit Router(RouterSettings settings = {}) : settings_(settings) {}

  // Adds a route. `pattern` is a path whose segments are literal, "<name>"
  // (one non-empty segment) or, as the last one, "<path:name>" (the rest of
  // the path, slashes included). Throws Error (kInvalidArgument) for a
  // malformed pattern.
  void route(const std::string& method, const std::string& pattern, Handler handler,
             RouteOptions options = {});

  // Answers one request; usable as the server's Application. A route that
  // throws HttpError gets that status (a RequestBodyError among them, whose
  // answer the server replaces with its own); any other failure is logged
  // at ERROR with its cause and answered 500.
  Response operator()(RequestEnviron& environ) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the parameter's name
    enum Kind { kLiteral, kParam, kRest } kind = kLiteral;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    Handler handler;
    RouteOptions options;
  };

  static bool match(const Route& route, std::string_view path,
                    std::map<std::string, std::string>& params);
  // Answers the request; `chosen` is the route that served it, if any.
  Response dispatch(RequestEnviron& environ, const Route*& chosen) const;

  RouterSettings settings_;
  std::vector<Route> routes_;
};

// "200 OK", "404 Not Found", ...: the status text of `code`.
std::string status_text(int code);

// A JSON answer (application/json) in the plant's JSON text form.
Response json_response(const Record& value, int code = 200);

// A plain-text answer.
Response text_response(int code, std::string text,
                       std::string content_type = "text/plain; charset=utf-8");

}  // namespace korlib
