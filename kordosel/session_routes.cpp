/*
 * Turns requests on /session into calls on the shared sign_in object, and its results into JSON,
 * status codes and a cookie. The browser holds no more than the session identifier; the operator's
 * name and idle time stay in SignIn, so GET and DELETE find the session again through the
 * request's cookie. operator_for_save gives a save the same lookup but counts it as activity.
 * sign_in is read here without a lock, so it must not be replaced while requests run.
 */
#include "kordosel/session_routes.h"

#include <spdlog/spdlog.h>

#include "korlib/record.h"

namespace kordosel::web {

using korlib::Record;
using korlib::Request;
using korlib::Response;

std::shared_ptr<SignIn> sign_in;

namespace {

// Treats a null sign_in and a disabled one alike. Handlers call it before they use sign_in, and
// session_minutes relies on that, as it dereferences the pointer untested.
bool signing_in() { return sign_in && sign_in->enabled(); }

// True when the request is to be refused, which is then already logged, so callers just return the
// 403. The Origin header is text the client chose, hence the escaping.
bool foreign(const Request& request) {
  if (!korlib::from_foreign_origin(request.environ)) return false;
  spdlog::error("refused {} /session from {}: not this server's own page",
                request.environ.method,
                korlib::escape_controls(request.environ.header("Origin").value_or("")));
  return true;
}

constexpr const char* kForeign = "the request comes from another site's page";

// Keeps fractions: a session_idle of 90 s gives 1.5.
double session_minutes() {
  return std::chrono::duration<double, std::ratio<60>>(sign_in->settings().session_idle)
      .count();
}

// Sets no headers of its own, so a caller that needs Retry-After adds it to the returned response.
Response refusal(int code, const std::string& error, const char* reason) {
  Record body = Record::object();
  body["error"] = error;
  body["reason"] = reason;
  return korlib::json_response(body, code);
}

// The session cookie: sent back only to this server, never to a script of
// the page, and never along with a request another site starts.
std::string session_cookie(const std::string& id) {
  // There is no Max-Age or Expires, so the cookie carries no idle limit; SignIn alone decides when
  // the session has ended.
  return std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
}

// A missing cookie becomes the empty string. That matches no session, as identifiers are 64
// characters long, so callers need no case for it.
std::string current_session(const korlib::RequestEnviron& environ) {
  return cookie_value(environ, kSessionCookie).value_or("");
}

// Looks the session up without activity, so a page asking again and again does not keep an idle
// session alive. With sign-in off the first three fields are still there, but session_minutes is
// not.
Response get_session(Request& request) {
  Record body = Record::object();
  body["enabled"] = signing_in();
  body["operator"] = nullptr;
  body["operators"] = Record::array();
  if (signing_in()) {
    if (auto name = sign_in->operator_of(current_session(request.environ), false)) {
      body["operator"] = *name;
    }
    for (auto& n : sign_in->operator_names()) body["operators"].push_back(std::move(n));
    body["session_minutes"] = session_minutes();
  }
  return korlib::json_response(body);
}

// The tests of origin, sign-in state and body come before sign_in, because that call can block the
// connection thread for a PIN check.
Response post_session(Request& request) {
  if (foreign(request)) return refusal(403, kForeign, "foreign_origin");
  if (!signing_in()) {
    return refusal(404, "this plant has no operators file: saving needs no sign-in",
                   "sign_in_off");
  }
  Record body;
  try {
    body = request.json();
  } catch (const korlib::HttpError&) {
    throw;  // too large, or not read whole: the router and server answer it
  } catch (const korlib::Error& e) {
    return refusal(400, std::string("sign-in refused: ") + e.what(), "invalid_value");
  }
  // The types are tested before the get calls below, so a PIN sent as the number 1234 instead of
  // "1234" is answered with 400 rather than an exception.
  if (!body.is_object() || !body.contains("operator") || !body["operator"].is_string() ||
      !body.contains("pin") || !body["pin"].is_string()) {
    return refusal(
        400, "sign-in refused: the body must be {\"operator\": NAME, \"pin\": DIGITS}",
        "invalid_value");
  }
  const std::string name = body["operator"].get<std::string>();
  const std::string pin = body["pin"].get<std::string>();
  // Used for log records only: wrong PINs are counted by operator name, whichever client sends
  // them.
  const std::string client = client_address(request.environ);
  const SignIn::Result r = sign_in->sign_in(name, pin, client);
  switch (r.outcome) {
    case SignIn::Result::kSignedIn: {
      Record answer = Record::object();
      answer["operator"] = name;
      answer["session_minutes"] = session_minutes();
      Response response = korlib::json_response(answer);
      response.headers.emplace_back("Set-Cookie", session_cookie(r.session));
      return response;
    }
    // An unknown name, a malformed PIN and a wrong PIN all arrive here, and the answer does not
    // say which it was.
    case SignIn::Result::kWrongPin:
      return refusal(401, "wrong operator or PIN", "wrong_pin");
    case SignIn::Result::kLocked: {
      // "seconds": how long the lock lasts, for the page to show.
      Record answer = Record::object();
      answer["error"] = "the operator is locked after too many wrong PINs";
      answer["reason"] = "locked";
      answer["seconds"] = r.retry_after.count();
      Response response = korlib::json_response(answer, 429);
      response.headers.emplace_back("Retry-After", std::to_string(r.retry_after.count()));
      return response;
    }
    case SignIn::Result::kBusy: {
      Response response =
          refusal(503, "too many sign-ins at once, try again in a moment", "busy");
      // SignIn leaves retry_after at 0 for this outcome, so a fixed second is sent.
      response.headers.emplace_back("Retry-After", "1");
      return response;
    }
    case SignIn::Result::kNoOperators:
      break;
  }
  return refusal(503, "the operators file cannot be read", "no_operators");
}

// Signing out without a live session gets the same answer as with one: the result of sign_out is
// ignored and the cookie is cleared either way. Unlike POST, it does not refuse when sign-in is
// off.
Response delete_session(Request& request) {
  if (foreign(request)) return refusal(403, kForeign, "foreign_origin");
  if (signing_in()) sign_in->sign_out(current_session(request.environ));
  Record answer = Record::object();
  answer["operator"] = nullptr;
  Response response = korlib::json_response(answer);
  // A browser replaces a cookie only under the same name and path, so both must match
  // session_cookie.
  response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) +
                                                  "=; Path=/; HttpOnly; SameSite=Strict; "
                                                  "Max-Age=0");
  return response;
}

}  // namespace

void add_session_routes(korlib::Router& router) {
  router.route("GET", "/session", get_session);
  // Signing in and out changes who may change the plant: the page's own
  // origin only. The body is a name and a PIN.
  const korlib::RouteOptions own_page{.same_origin_only = true, .max_body_size = 4096};
  router.route("POST", "/session", post_session, own_page);
  router.route("DELETE", "/session", delete_session, own_page);
}

// The first match over all Cookie headers wins. Each pair is split at its first '=', so "a=1;
// dosel_session=x=y" gives "x=y". Cookie names are compared with case, header names without.
std::optional<std::string> cookie_value(const korlib::RequestEnviron& environ,
                                        std::string_view name) {
  for (const auto& [header, value] : environ.headers) {
    if (!korlib::iequals(header, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view pair = korlib::trim_blanks(rest.substr(0, semi));
      // Moves on before the pair is looked at; otherwise the continue below would meet the same
      // piece without '=' forever.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (korlib::trim_blanks(pair.substr(0, eq)) == name) {
        return std::string(korlib::trim_blanks(pair.substr(eq + 1)));
      }
    }
  }
  return std::nullopt;
}

std::string client_address(const korlib::RequestEnviron& environ) {
  constexpr std::string_view kMapped = "::ffff:";
  const std::string& a = environ.remote_addr;
  if (a.size() > kMapped.size() && a.compare(0, kMapped.size(), kMapped) == 0 &&
      a.find('.') != std::string::npos) {
    return a.substr(kMapped.size());
  }
  return a;
}

std::optional<std::string> operator_for_save(const korlib::RequestEnviron& environ) {
  if (!signing_in()) return std::nullopt;
  // With activity set, the operators file is read again too, so a save by an operator removed from
  // it ends in SignedOut.
  auto name = sign_in->operator_of(current_session(environ), true);
  if (!name) throw SignedOut();
  return name;
}

}  // namespace kordosel::web
