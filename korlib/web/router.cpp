/*
 * Chooses the handler for a request by path and method and turns the outcome into a Response: the
 * handler's own answer, a plain error, or a reply to OPTIONS. route() parses each pattern once
 * into segments; for a request, dispatch() tries match() on the routes in the order they were
 * added and calls the chosen handler with a Request, which reads the body on demand. dispatch()
 * also hands the chosen route back, from which operator() decides on the CORS header. Add routes
 * before serving: dispatch() walks the list without a lock and keeps pointers into it.
 */
#include "korlib/web/router.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/logging.h"
#include "korlib/web/host_check.h"

namespace korlib {
namespace {

// The parts are views into `path`, which must outlive them. There is at least one part, and empty
// ones are kept: "/a/b" gives "a" and "b", "/a/" gives "a" and "", and "/" gives a single "".
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// Changes ASCII letters alone, whatever the locale; other bytes pass through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void add_cors(Response& response) {
  // A value the handler set itself stays, and the header is not sent twice.
  if (!has_header(response.headers, "Access-Control-Allow-Origin")) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  }
}

}  // namespace

// The reference points into this Request and is good as long as it lives. A name that the pattern
// does not have is reported by an exception, not by an empty text.
const std::string& Request::param(const std::string& name) const {
  const auto it = params_.find(name);
  if (it == params_.end()) {
    throw Error(ErrorKind::kNotFound, "the route has no path parameter " + name);
  }
  return it->second;
}

// The input can be read just once, so the first complete read is kept and later calls return it.
// json() relies on this when a handler has already asked for the body.
std::string Request::body() {
  if (body_) return *body_;
  // A declared length over the limit is refused before a byte is read. The length may be absent,
  // which is why the loop below counts as well.
  if (environ.content_length && *environ.content_length > max_body_size_) {
    throw HttpError(413, "the request body of " +
                             std::to_string(*environ.content_length) +
                             " bytes is larger than " + std::to_string(max_body_size_));
  }
  std::string out;
  if (!environ.input) return out;
  char block[16384];
  while (const std::size_t k = environ.input->read(block, sizeof block)) {
    // Checked before appending, so `out` does not grow past the limit. With a limit of 20000,
    // blocks of 16384 and 3616 bytes are accepted and one byte more is refused.
    if (out.size() + k > max_body_size_) {
      throw HttpError(413, "the request body is larger than " +
                               std::to_string(max_body_size_) + " bytes");
    }
    out.append(block, k);
  }
  // Set after the last block, so a read that throws leaves no partial body behind.
  body_ = out;
  return out;
}

Record Request::json() {
  const std::string type = environ.content_type.substr(0, environ.content_type.find(';'));
  std::string mime = lower(type);
  // For a text of blanks alone the search finds nothing and the whole string is erased; the next
  // line then has nothing to remove.
  mime.erase(0, mime.find_first_not_of(" \t"));
  mime.erase(mime.find_last_not_of(" \t") + 1);
  // 17 is the length of "application/" plus "+json", so something must stand between them:
  // "application/problem+json" passes, "application/+json" does not.
  const bool is_json = mime == "application/json" ||
                       (mime.rfind("application/", 0) == 0 && mime.size() > 17 &&
                        mime.compare(mime.size() - 5, 5, "+json") == 0);
  if (!is_json) {
    throw Error(ErrorKind::kInvalidArgument,
                "the request body is not declared as JSON (Content-Type \"" +
                    environ.content_type + "\")");
  }
  // Outside the try block, so the 413 of an oversized body leaves here unchanged.
  const std::string text = body();
  try {
    return parse_json(text, max_json_depth_);
  } catch (const JsonSyntaxError& e) {
    throw Error(ErrorKind::kParse, std::string("the request body is no valid JSON: ") +
                                       e.what() + " at byte " +
                                       std::to_string(e.offset()));
  }
}

bool from_foreign_origin(const RequestEnviron& environ) {
  const auto origin = environ.header("Origin");
  // A request without an Origin header counts as not foreign.
  if (!origin) return false;
  // The Host is the client's to choose, so the origin is checked against
  // this machine's own names and the server's port, never against it.
  if (environ.host_check) return !environ.host_check->allows_origin(*origin);
  // Without a HostCheck in the request, one is built for this call from the server's port.
  HostCheck check({}, environ.server_port);
  return !check.allows_origin(*origin);
}

void Router::route(const std::string& method, const std::string& pattern, Handler handler,
                   RouteOptions options) {
  if (pattern.empty() || pattern.front() != '/') {
    throw Error(ErrorKind::kInvalidArgument,
                "a route pattern must begin with /: " + pattern);
  }
  // The route joins the list at the very end, so a pattern refused on the way leaves the router
  // unchanged.
  Route r{method, {}, std::move(handler), options};
  const auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    Segment s;
    // "<>" passes this test and is refused below for its empty name; a lone "<" is an ordinary
    // literal.
    if (part.size() >= 2 && part.front() == '<' && part.back() == '>') {
      std::string_view name = part.substr(1, part.size() - 2);
      s.kind = Segment::kParam;
      if (name.rfind("path:", 0) == 0) {
        name.remove_prefix(5);
        s.kind = Segment::kRest;
        // Such a parameter takes the rest of the path, slashes included, so a segment after it
        // could not be reached.
        if (i + 1 != parts.size()) {
          throw Error(ErrorKind::kInvalidArgument,
                      "a <path:...> parameter must end the route pattern: " + pattern);
        }
      }
      if (name.empty()) {
        throw Error(ErrorKind::kInvalidArgument,
                    "a route parameter has no name: " + pattern);
      }
      s.text = std::string(name);
    } else {
      s.text = std::string(part);
    }
    r.segments.push_back(std::move(s));
  }
  // Order counts: of two routes with the same method that match a path, the one added first
  // answers.
  routes_.push_back(std::move(r));
}

// Compares segment by segment and fills `params` on the way. After a false return `params` may
// hold leftovers, so use it only after true.
bool Router::match(const Route& route, std::string_view path,
                   std::map<std::string, std::string>& params) {
  params.clear();
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const Segment& s = route.segments[i];
    if (s.kind == Segment::kRest) {
      // The rest must not be empty: "/files/<path:p>" takes "/files/a/b" with p = "a/b", but not
      // "/files/".
      if (path.empty()) return false;
      params[s.text] = std::string(path);
      return true;
    }
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    const bool last = i + 1 == route.segments.size();
    // The path must run out exactly at the last segment. For "/silo/<id>", "/silo/3/x" still has a
    // slash at <id>, and "/silo" has none at the first segment; both fail.
    if (last != (slash == std::string_view::npos)) return false;
    if (s.kind == Segment::kLiteral) {
      if (part != s.text) return false;
    } else {
      if (part.empty()) return false;
      params[s.text] = std::string(part);
    }
    if (!last) path.remove_prefix(slash + 1);
  }
  return true;
}

Response Router::operator()(RequestEnviron& environ) const {
  const Route* route = nullptr;
  Response response = dispatch(environ, route);
  // `route` is still null after a 404 or 405, so those answers get the header too; a same-origin
  // route must not be opened to other pages by "*".
  if (!route || !route->options.same_origin_only) add_cors(response);
  return response;
}

// Sets `chosen` for the caller besides returning the answer.
Response Router::dispatch(RequestEnviron& environ, const Route*& chosen) const {
  std::map<std::string, std::string> params;
  // A set, so that methods of several matching routes appear once and in a fixed order in the
  // Allow header.
  std::set<std::string> allowed;
  const Route* preflighted = nullptr;  // the route a pre-flight asks about
  std::map<std::string, std::string> chosen_params;
  const auto requested = environ.header("Access-Control-Request-Method");
  const std::string& method = environ.method;
  // Goes on after a hit, because Allow needs the methods of each route that matches the path.
  for (const Route& r : routes_) {
    if (!match(r, environ.path, params)) continue;
    allowed.insert(r.method);
    if (r.method == "GET") allowed.insert("HEAD");
    if (requested &&
        (r.method == *requested || (*requested == "HEAD" && r.method == "GET")))
      preflighted = &r;
    const bool takes = r.method == method || (method == "HEAD" && r.method == "GET");
    // An explicit HEAD route wins over the GET route that also answers HEAD.
    if (takes && (!chosen ||
                  (method == "HEAD" && r.method == "HEAD" && chosen->method != "HEAD"))) {
      // The parameters are copied because the next match() clears `params`.
      chosen = &r;
      chosen_params = params;
    }
  }
  // No method collected means that no pattern fits the path. OPTIONS must be added after this
  // test, or the set could not be empty.
  if (allowed.empty()) return text_response(404, "Not Found\n");
  allowed.insert("OPTIONS");
  std::string allow;
  for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;

  // A registered OPTIONS route takes precedence over this built-in answer.
  if (method == "OPTIONS" && !chosen) {
    // A pre-flight request of a page from another origin, or a plain
    // question for the methods of the path.
    Response r{
        status_text(200), {{"Allow", allow}, {"Content-Length", "0"}}, {}, nullptr};
    // `chosen` is set here without calling the handler: it tells operator() to leave out "*", for
    // the 403 as well as for the granted answer.
    if (requested && preflighted && preflighted->options.same_origin_only) {
      // A route that changes the plant is offered to the page's own origin
      // only, with the one header its page sends.
      chosen = preflighted;
      if (from_foreign_origin(environ)) {
        // Path and origin are the client's text, so control characters are escaped before they
        // reach the log.
        spdlog::warn("pre-flight for {} {} refused: origin {} is not this server's",
                     *requested, escape_controls(environ.path),
                     escape_controls(environ.header("Origin").value_or("")));
        return text_response(403, "Forbidden: another origin\n");
      }
      r.headers.emplace_back("Access-Control-Allow-Origin",
                             environ.header("Origin").value_or(""));
      r.headers.emplace_back("Access-Control-Allow-Methods", *requested);
      r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
      // The answer differs by origin, so a cache must not reuse it for another one.
      r.headers.emplace_back("Vary", "Origin");
      return r;
    }
    if (requested) {
      r.headers.emplace_back("Access-Control-Allow-Methods", allow);
      if (const auto h = environ.header("Access-Control-Request-Headers")) {
        r.headers.emplace_back("Access-Control-Allow-Headers", *h);
      }
      // In seconds: a browser may reuse the answer for up to ten minutes.
      r.headers.emplace_back("Access-Control-Max-Age", "600");
    }
    return r;
  }
  if (!chosen) {
    Response r = text_response(405, "Method Not Allowed\n");
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  // A route limit of 0 stands for the router's own setting.
  const std::uint64_t max_body = chosen->options.max_body_size
                                     ? chosen->options.max_body_size
                                     : settings_.max_body_size;
  // Answers before the handler runs. A body without a declared length gets past this and is
  // counted in Request::body().
  if (environ.content_length && *environ.content_length > max_body) {
    return text_response(413, "The request body of " +
                                  std::to_string(*environ.content_length) +
                                  " bytes is larger than the " +
                                  std::to_string(max_body) + " bytes accepted.\n");
  }

  Request request(environ, std::move(chosen_params), max_body, settings_.max_json_depth);
  Response response;
  try {
    response = chosen->handler(request);
  } catch (const HttpError& e) {
    // An HttpError carries a code and text meant for the client; for other exceptions the details
    // go to the log and the client gets a fixed text.
    return text_response(e.code(), std::string(e.what()) + "\n");
  } catch (...) {
    spdlog::error("request {} {} failed{}", method, escape_controls(environ.path),
                  exception_details(std::current_exception()));
    return text_response(500, "Internal Server Error\n");
  }
  if (method == "HEAD") {
    // The answer of GET without its body, but with its length.
    if (!has_header(response.headers, "Content-Length")) {
      // A GET handler has run in full for this HEAD request, so the length can be taken from its
      // body: the file if there is one, otherwise the sum of the chunks.
      std::uint64_t length = 0;
      if (response.file) {
        length = response.file->size();
      } else {
        for (const auto& c : response.chunks) length += c.size();
      }
      response.headers.emplace_back("Content-Length", std::to_string(length));
    }
    response.chunks.clear();
    response.file.reset();
  }
  return response;
}

std::string status_text(int code) {
  static const std::map<int, const char*> reasons = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {421, "Misdirected Request"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
  };
  // A code outside the table still gives a valid line: 418 becomes "418 Unknown".
  const auto it = reasons.find(code);
  return std::to_string(code) + " " + (it == reasons.end() ? "Unknown" : it->second);
}

Response json_response(const Record& value, int code) {
  std::string text = to_json_text(value);
  Response r{status_text(code),
             {{"Content-Type", "application/json"},
              {"Content-Length", std::to_string(text.size())}},
             {},
             nullptr};
  // Moved in after the headers are built, since Content-Length needs the size of the text while it
  // is still here.
  r.chunks.push_back(std::move(text));
  return r;
}

Response text_response(int code, std::string text, std::string content_type) {
  Response r{status_text(code),
             {{"Content-Type", std::move(content_type)},
              {"Content-Length", std::to_string(text.size())}},
             {},
             nullptr};
  r.chunks.push_back(std::move(text));
  return r;
}

}  // namespace korlib
