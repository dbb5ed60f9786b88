// The operator page's sign-in over HTTP: GET, POST and DELETE /session, the
// session cookie, and who a request comes from (the signed-in operator, the
// client's address) for the save and its history line. The routes run on
// the connection threads; `sign_in` is set by start-up before serving.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kordosel/sign_in.h"
#include "korlib/web/router.h"

namespace kordosel::web {

// The sign-in of the running page; null (or one that is not enabled) lets
// every client save, as plants without an operators file always did.
extern std::shared_ptr<SignIn> sign_in;

// The name of the session cookie.
inline constexpr const char* kSessionCookie = "dosel_session";

// Adds GET, POST and DELETE /session to `router`:
//  GET    {"enabled": bool, "operator": name or null, "operators": [names],
//          "session_minutes": minutes}
//  POST   {"operator": NAME, "pin": DIGITS} signs in: 200 {"operator": NAME}
//         with the session cookie (HttpOnly, SameSite=Strict); refusals
//         answer {"error": text, "reason": code}: 401 "wrong_pin", 429
//         "locked" (with "seconds" and Retry-After), 503 "busy" (Retry-After),
//         400 "invalid_value", 404 "sign_in_off", 503 "no_operators".
//  DELETE signs out: 200 {"operator": null}, the cookie cleared.
void add_session_routes(korlib::Router& router);

// The value of the cookie `name` in the request's Cookie headers, or none.
std::optional<std::string> cookie_value(const korlib::RequestEnviron& environ,
                                        std::string_view name);

// The client's address as a history line names it: an IPv4 client as
// a.b.c.d (not in its IPv6-mapped form).
std::string client_address(const korlib::RequestEnviron& environ);

// The operator a save is made by, counting it as the session's activity;
// none when no sign-in is enabled. Throws SignedOut when sign-in is enabled
// and the request carries no live session.
std::optional<std::string> operator_for_save(const korlib::RequestEnviron& environ);

class SignedOut : public std::runtime_error {
 public:
  SignedOut() : std::runtime_error("no operator is signed in") {}
};

}  // namespace kordosel::web
