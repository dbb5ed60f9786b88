// The web interface of dosel (--kor400): the operator page, its static
// files, the captions, the fill data and the save of one silo's placement,
// served on the plant's HTTP server. The module state is set by start-up
// before start() and only read afterwards; the routes run concurrently on
// the server's connection threads. start() and stop() may be called from
// different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korlib/error.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"
#include "korlib/web/router.h"
#include "korlib/web/server.h"

namespace kordosel::web {

// What the page serves besides the application state: the placement file,
// the catalogue and the silo-to-bin mapping are glo's (state.h).
struct PageState {
  // The captions file's content, served as it is; an empty object when the
  // installation has none.
  korlib::Record captions = korlib::Record::object();
  std::string placement_history_fn;
  // The folder that holds `templates` (the page "index.html") and `static`;
  // empty means page_dir_default() (page_dir.h).
  std::string page_dir;
  // Names besides the machine's own (localhost, its addresses, its host
  // name) that requests may be sent to (--allowed-host); every other Host
  // is answered 421.
  std::vector<std::string> allowed_hosts;
};
extern PageState page;

// The application with every route of the page; usable as the server's
// Application and callable without sockets.
extern korlib::Router app;

// The running server, or null before start() has made it and after it has
// ended.
std::shared_ptr<korlib::KorWSGIServer> srv();

// Logs "will listen on port <port>" at debug, makes the server on "::" and
// `port` (0: a free one) with `app`, and serves in the calling thread until
// stop(). A stop() that came before the server was made ends the serving at
// once (and is used up by it). Throws korlib::Error (kIo) when the port
// cannot be bound, for example when another program holds it.
void start(std::uint16_t port);

// Asks the serving loop to end (within about one second); before start()
// has made its server, the next start() ends at once. Any thread.
void stop();

// Longest name, long name or subtype a save takes, in characters.
inline constexpr std::size_t kMaxTextLength = 200;

// A save request refused for its values; reason() is the code the page
// reads: "invalid_value" or "not_in_catalogue".
class SaveRefused : public korlib::Error {
 public:
  SaveRefused(const char* reason, const std::string& message)
      : Error(korlib::ErrorKind::kInvalidArgument, message), reason_(reason) {}
  const char* reason() const { return reason_; }

 private:
  const char* reason_;
};

// The checked placement record of a save request: `body` must be an object
// with "type", "silo_minor", "substitution", "name", "name_long" and
// "subtype", `k` the silo key of one of glo.silo_to_bin's silos and "type" that
// silo's material type. Texts must be text or null, without control
// characters and at most kMaxTextLength characters long; a non-empty "name"
// must be a material of the silo's type in `materials` (the catalogue).
// "silo_minor" must be null or the number of another silo of the same type
// in glo.silo_to_bin, "substitution" 0, 1, true/false (taken as 1/0) or null.
// Returns the record with the six fields in that order; throws SaveRefused
// naming what is wrong, the value shown cut to a few hundred characters.
korlib::Record placement_from_request(const std::string& k, const korlib::Record& body,
                                      const korlib::Record& materials);

}  // namespace kordosel::web
