/*
 * Exercises the operator page's routes against a temporary plant folder and checks what a request
 * answers, stores and logs. The base fixture fills the global application state and the page
 * settings as start-up would; its call() hands a request straight to the router, so most tests
 * need no socket. Refusal tests take a snapshot of placement file, history and table before a
 * request and compare it afterwards, because a refused save has to leave all three as they were.
 * The derived fixture runs start() in a second thread and talks to it through a client, for what
 * depends on connections, ports and concurrent savers. There the page settings have to be set
 * before the server starts, and the thread has to be stopped and joined before the test object
 * goes away.
 */
#include "kordosel/web.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kordosel/history.h"
#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "kordosel/session_routes.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/operators.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/json_text.h"
#include "korlib/web/host_check.h"
#include "testing/system.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

// Writes a history whose last disk page keeps 10 bytes free, fewer than a
// history line needs: with the disk filled afterwards, the next append fails
// after the placement file was already replaced.
void leave_no_room_for_a_history_line(const std::string& history_fn) {
  // A valid history record, so that only the lack of room can make a later append fail and not the
  // content already there.
  const std::string line = R"({"t": 1.5, "placements": {}})"
                           "\n";
  // With the 29 characters of the line, 4096 - 10 - 29 = 4057 spaces go in front, which JSON reads
  // as blank space before the record. The unnamed stream is closed at the end of the statement, so
  // the bytes are written out before the caller fills the disk.
  std::ofstream(history_fn) << std::string(4096 - 10 - line.size(), ' ') << line;
}

using korlib::Record;
using korlib::Response;
using korlib::SiloToBin;
using korlib::testing::LogCapture;
using korlib::testing::PlantTree;
using korlib::testing::TestClient;
using ::testing::HasSubstr;

// Joins the in-memory chunks first and then the file part, the two places where an answer may keep
// its body. Reading moves the file on until read() gives 0, so a file answer can be collected
// once, while an answer made of chunks may be collected again, as failure_of() does.
std::string body_of(const Response& r) {
  std::string out;
  for (const auto& c : r.chunks) out += c;
  if (r.file) {
    // A short read is normal at the end of the file, so exactly the k bytes read are appended, not
    // the whole block.
    char block[4096];
    while (const std::size_t k = r.file->read(block, sizeof block)) out.append(block, k);
  }
  return out;
}

// The status text starts with its three digits: "404 Not Found" gives 404. A status that starts
// otherwise makes stoi throw, which fails the test.
int code_of(const Response& r) { return std::stoi(r.status.substr(0, 3)); }

// The reason and the placement_changed flag of a failed save's answer, which
// must also carry the error text.
Record failure_of(const Response& r) {
  // Works on answers with a JSON object as body; text that is no JSON throws here and fails the
  // calling test.
  const Record body = Record::parse(body_of(r));
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to give a
  // record. The type test comes first so that get<std::string>() is not tried on a missing or
  // non-text "error".
  EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty())
      << body_of(r);
  // Picks out just these two members, so that a comparison with failure() is not disturbed by the
  // error text or by extras such as "file".
  return Record::object(
      {{"reason", body["reason"]}, {"placement_changed", body["placement_changed"]}});
}

// The expected side of the comparison with failure_of(): the same two members, written by hand.
Record failure(const char* reason, bool placement_changed) {
  return Record::object({{"reason", reason}, {"placement_changed", placement_changed}});
}

// Splits at '\n' and parses each piece. The text has to end with a line end, since the next piece
// starts one past the '\n' found: for "{}\n{}\n" start goes 0, 3, 6 and stops at the size 6. With
// CR LF the '\r' stays at the end of the piece, where JSON takes it as blank space.
std::vector<Record> history_lines(const std::string& text) {
  std::vector<Record> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(Record::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// The members are put in the order in which the save stores them, with "type" first although it is
// the last parameter. Tests compare dump() texts, so another order here would fail them even with
// equal values.
Record save_body(Record minor, Record subst, Record name, Record name_long,
                 Record subtype, const char* type = "Aggregate") {
  return Record::object({{"type", type},
                         {"silo_minor", std::move(minor)},
                         {"substitution", std::move(subst)},
                         {"name", std::move(name)},
                         {"name_long", std::move(name_long)},
                         {"subtype", std::move(subtype)}});
}

// A plant with aggregate silos 1 and 2 over bin 1 and silo 3 over bin 2 and
// one cement silo; silo 1 holds 0/4. The application state and the web
// module are set as start-up sets them.
class WebTest : public ::testing::Test {
 protected:
  // Also called again from inside a test to start a case afresh, so it has to rebuild all state it
  // relies on and not assume a new object. The history is the exception: it is appended to, so a
  // second call adds a line instead of emptying it.
  void SetUp() override {
    LogCapture::get().clear();
    // The catalogue is written as the plant keeps it: cp1250 bytes (\xED is í, \xE1 is á, \xFD is
    // ý) and CR LF. It has to exist before load_materials() below reads it. It holds two
    // aggregates, one cement and one addition, numbers that later tests count on.
    tree_.write(
        "comm/material.ini",
        "[Aggregate1]\r\nName=0/4\r\nLongName=Pisek 0/4\r\n\r\n"
        "[Aggregate2]\r\nName=4/8\r\nLongName=Sterk 4/8\r\n\r\n"
        "[Cement1]\r\nName=CEM I\r\nLongName=CEM I 42,5 R\r\n\r\n"
        "[Addition1]\r\nName=Pop\xEDlek\r\nLongName=Elektr\xE1rensk\xFD pop\xEDlek\r\n");
    // A fresh state drops whatever an earlier test left in the globals, which outlive the fixture
    // object.
    glo = AppState{};
    // The order within an entry is type, silo, bin: {"Aggregate", 3, 2} is silo 3 over bin 2. The
    // keys of the requests, such as "AggregateSilo3", come from the first two.
    glo.silo_to_bin = SiloToBin{
        {"Aggregate", 1, 1}, {"Aggregate", 2, 1}, {"Aggregate", 3, 2}, {"Cement", 1, 1}};
    glo.placement_ini_fn = path("comm/placemnt.ini");
    glo.material_ini_fn = path("comm/material.ini");
    glo.materials = load_materials(glo.material_ini_fn);
    // Only this silo gets a record. The others have no entry in the table, which is how tests
    // reach the case of a silo saved for the first time.
    glo.placements["AggregateSilo1"] = Record::object({{"type", "Aggregate"},
                                                       {"subtype", "Aggregate"},
                                                       {"name", "0/4"},
                                                       {"name_long", "Pisek 0/4"},
                                                       {"silo_minor", nullptr},
                                                       {"substitution", 0}});
    // File and history are both written from the table just filled, so the three agree when a test
    // starts and any difference found later comes from the test's requests.
    korlib::placements_to_ini_f(glo.placements, glo.placement_ini_fn, glo.silo_to_bin);
    append_history_record(history(), glo.placements);

    // Positional, so the values have to follow the member order of PageState: captions, history,
    // page folder, allowed hosts. The folder is the one in the source tree, so the real template
    // and static files are served.
    web::page = {Record::object(),
                 history(),
                 std::string(KOR_SOURCE_DIR) + "/kordosel",
                 {"plant-pc"}};
  }

  std::string path(const std::string& rel) const { return tree_.path(rel).string(); }

  // Used by call() alone; the server in the socket tests is set up through web::page. The port has
  // to equal the server_port that call() sets and the one written into Host and Origin in the
  // preflight test, as an origin with another port counts as foreign.
  korlib::HostCheck host_check_{{"plant-pc"}, 7783};
  std::string history() const { return path("dosel/placement_history.jsons"); }

  // Builds the environment that the server would make from a request and runs the router in the
  // calling thread. The path goes in as given, without decoding or tidying, so a target such as
  // "/static/../web.cpp" reaches the route unchanged.
  Response call(const std::string& method, const std::string& target,
                korlib::Headers headers = {}, std::string body = "") {
    korlib::RequestEnviron env;
    env.method = method;
    // Split at the first '?': "/history?limit=5" gives the path "/history" and the query
    // "limit=5". Without a '?' find() gives npos, and substr(0, npos) is the whole target.
    const std::size_t query = target.find('?');
    env.path = target.substr(0, query);
    if (query != std::string::npos) env.query_string = target.substr(query + 1);
    env.headers = std::move(headers);
    // The content type has its own field beside the headers, so it is copied from them; without
    // the header it is empty, which a save must refuse.
    env.content_type = korlib::find_header(env.headers, "Content-Type").value_or("");
    // Has to come before the body is moved into the input below, as its size is not to be relied
    // on afterwards. An empty body leaves the length unset, like a request without Content-Length.
    if (!body.empty()) env.content_length = body.size();
    // The environment holds a plain pointer to this local object, so it has to live until the
    // router has returned.
    korlib::StringBody input(std::move(body));
    env.input = &input;
    env.server_port = 7783;
    env.host_check = &host_check_;
    // An IPv4 client as a socket bound to "::" sees it, in the mapped form. The history is
    // expected to name it as plain 192.0.2.7.
    env.remote_addr = "::ffff:192.0.2.7";
    return web::app(env);
  }

  // An empty `type` leaves the header out altogether, which is a different case from sending a
  // wrong one.
  Response post_json(const std::string& k, const std::string& body,
                     const std::string& type = "application/json") {
    korlib::Headers h;
    if (!type.empty()) h.emplace_back("Content-Type", type);
    return call("POST", "/save_new_placement/" + k, std::move(h), body);
  }

  // Everything a save may change.
  struct Stored {
    // Both files are kept as raw text, so even a rewrite that differs in a blank or a line end
    // makes two snapshots unequal.
    std::string ini, history;
    Record table;
    bool operator==(const Stored&) const = default;
  };
  // Holds the lock while copying, since in the socket tests the server's threads may work on the
  // table at the same time. The files are read under the same lock, so that the parts of a
  // snapshot belong together.
  Stored stored() const {
    std::lock_guard lock(placement_lock);
    return {tree_.read("comm/placemnt.ini"), tree_.read("dosel/placement_history.jsons"),
            glo.placements};
  }

  // Looks the silo up by its "k", as the fill data is a list and not keyed. Returns a copy, so it
  // can be given a temporary. A missing silo is reported as a failure and gives an empty record,
  // because ASSERT cannot be used in a function that returns a value.
  Record fill_record(const Record& fill, const std::string& k) {
    for (const auto& r : fill) {
      if (r["k"] == k) return r;
    }
    ADD_FAILURE() << "no fill record " << k;
    return {};
  }

  PlantTree tree_;
};

// A null content type means that the header is not checked, and an empty body part matches any
// body. The permission for other origins is expected on the 404 and 405 answers too, not just on
// the successful ones.
TEST_F(WebTest, RoutesAnswerWithCrossOriginPermission) {
  const struct {
    const char* method;
    const char* path;
    int code;
    const char* content_type;
    const char* body_part;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", "<title>Materiály v zásobnících"},
      {"GET", "/favicon.ico", 200, nullptr, ""},
      {"GET", "/captions", 200, "application/json", "{}"},
      {"GET", "/get_fill_data", 200, "application/json", "\"k\": \"AggregateSilo1\""},
      {"GET", "/static/app.js", 200, "text/javascript; charset=utf-8", "/get_fill_data"},
      {"GET", "/static/style.css", 200, "text/css; charset=utf-8", "button.silo"},
      {"GET", "/static/missing.js", 404, nullptr, ""},
      {"GET", "/static/../web.cpp", 404, nullptr, ""},
      {"GET", "/templates/index.html", 404, nullptr, ""},
      {"GET", "/nothing", 404, nullptr, ""},
      {"POST", "/get_fill_data", 405, nullptr, ""},
      {"GET", "/save_new_placement/AggregateSilo1", 405, nullptr, ""},
      {"DELETE", "/captions", 405, nullptr, ""},
  };
  for (const auto& c : cases) {
    const Response r = call(c.method, c.path);
    const std::string what = std::string(c.method) + " " + c.path;
    EXPECT_EQ(code_of(r), c.code) << what;
    EXPECT_EQ(korlib::find_header(r.headers, "Access-Control-Allow-Origin"), "*") << what;
    // Besides skipping the check, this keeps a null pointer from being compared as a text.
    if (c.content_type) {
      EXPECT_EQ(korlib::find_header(r.headers, "Content-Type"), c.content_type) << what;
    }
    EXPECT_THAT(body_of(r), HasSubstr(c.body_part)) << what;
  }
  // The empty text in the table matches every body, so that the icon's body is really empty needs
  // its own check.
  EXPECT_EQ(body_of(call("GET", "/favicon.ico")), "");
}

// HEAD has to announce the length that GET would send while sending nothing itself. The preflights
// then show the two policies side by side: reads for every origin, a save for the page's own.
TEST_F(WebTest, HeadAndPreflight) {
  const Response get = call("GET", "/get_fill_data");
  const Response head = call("HEAD", "/get_fill_data");
  EXPECT_EQ(code_of(head), 200);
  EXPECT_EQ(body_of(head), "");
  // Comparable because nothing changes the fill data between the two calls; the length is that of
  // the GET body, not of the empty HEAD body.
  EXPECT_EQ(korlib::find_header(head.headers, "Content-Length"),
            std::to_string(body_of(get).size()));

  // Reads stay open to pages of any origin.
  const Response read = call(
      "OPTIONS", "/get_fill_data",
      {{"Origin", "http://control-pc:8080"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(code_of(read), 200);
  EXPECT_EQ(korlib::find_header(read.headers, "Access-Control-Allow-Origin"), "*");

  // A save is offered to the page's own origin only, with the one header
  // the page sends; a page of another origin is refused.
  const korlib::Headers asked = {
      {"Host", "plant-pc:7783"},
      {"Access-Control-Request-Method", "POST"},
      {"Access-Control-Request-Headers", "content-type, x-evil"}};
  // Both requests are copies of the same headers and differ in Origin alone, so the different
  // answers can come from nothing else.
  korlib::Headers own = asked, foreign = asked;
  own.emplace_back("Origin", "http://plant-pc:7783");
  foreign.emplace_back("Origin", "http://control-pc:8080");
  const Response pre = call("OPTIONS", "/save_new_placement/AggregateSilo1", own);
  EXPECT_EQ(code_of(pre), 200);
  EXPECT_EQ(korlib::find_header(pre.headers, "Access-Control-Allow-Origin"),
            "http://plant-pc:7783");
  EXPECT_EQ(korlib::find_header(pre.headers, "Access-Control-Allow-Methods"), "POST");
  // The request asked for "content-type, x-evil"; the answer lists what the route takes and does
  // not echo what was asked.
  EXPECT_EQ(korlib::find_header(pre.headers, "Access-Control-Allow-Headers"),
            "Content-Type");
  const Response refused = call("OPTIONS", "/save_new_placement/AggregateSilo1", foreign);
  // A refusal has to carry neither of the permission headers, as a browser decides by them whether
  // to send the real request.
  EXPECT_EQ(code_of(refused), 403);
  EXPECT_EQ(korlib::find_header(refused.headers, "Access-Control-Allow-Origin"),
            std::nullopt);
  EXPECT_EQ(korlib::find_header(refused.headers, "Access-Control-Allow-Methods"),
            std::nullopt);
  // A page on a name pointed at this machine: its Host and Origin agree, and
  // neither names the machine.
  const Response rebound = call("OPTIONS", "/save_new_placement/AggregateSilo1",
                                {{"Host", "evil.example:7783"},
                                 {"Origin", "http://evil.example:7783"},
                                 {"Access-Control-Request-Method", "POST"}});
  // Equal Host and Origin are not enough; the name has to be one the host check knows. The router
  // alone answers 403 here, while over a socket a save with such a Host gets 421.
  EXPECT_EQ(code_of(rebound), 403);
}

TEST_F(WebTest, CaptionsAreServedUnchanged) {
  // Replaces the empty captions from SetUp. The route looks at web::page when the request comes,
  // so the change takes effect with the next call.
  web::page.captions =
      Record::parse(R"({"Aggregate": "Kamenivo", "Cement": "Cement a příměsi"})");
  const Response r = call("GET", "/captions");
  // Compares parsed records and not bytes, so it does not matter whether the answer writes the
  // accented letters as they are or escaped.
  EXPECT_EQ(Record::parse(body_of(r)), web::page.captions);
  EXPECT_EQ(Record::parse(body_of(r)).begin().key(), "Aggregate");
}

TEST_F(WebTest, MissingPageTemplateIs500) {
  // A folder without `templates`. The failure shows at the request, as an answer 500 and a log
  // line, and does not throw out of the router.
  web::page.page_dir = path("set");
  EXPECT_EQ(code_of(call("GET", "/")), 500);
  EXPECT_TRUE(LogCapture::get().contains("ERROR request GET / failed"));
}

// Each case saves silo 2, which has no record at first, and follows the value through everything
// that has to change with it: table, history, log, placement file and answer.
TEST_F(WebTest, SaveStoresTheRecordAndAnswersFreshFillData) {
  // `want` is what has to be stored, which is not what was sent: the member "extra" is dropped, a
  // different member order is put right, and true and false become 1 and 0.
  const struct {
    const char* name;
    std::string body;
    const char* content_type;
    Record want;  // the stored record
    const char* ini_substitution;
  } cases[] = {
      {"minor silo and substitution",
       R"({"type": "Aggregate", "silo_minor": 3, "substitution": 1, "name": "4/8",
           "name_long": "Sterk 4/8", "subtype": "Aggregate", "extra": [1]})",
       "application/json", save_body(3, 1, "4/8", "Sterk 4/8", "Aggregate"), "1"},
      {"true taken as 1, JSON+ type with charset",
       R"({"name": "4/8", "name_long": "Sterk 4/8", "subtype": "Aggregate",
           "type": "Aggregate", "silo_minor": null, "substitution": true})",
       "application/vnd.kor+json; charset=utf-8",
       save_body(nullptr, 1, "4/8", "Sterk 4/8", "Aggregate"), "1"},
      {"false taken as 0, material cleared",
       R"({"type": "Aggregate", "silo_minor": null, "substitution": false, "name": null,
           "name_long": null, "subtype": null})",
       "application/json", save_body(nullptr, 0, nullptr, nullptr, nullptr), "0"},
  };
  for (const auto& c : cases) {
    // Without a fresh start the record of the case before would still be in silo 2, and its log
    // lines would still be found.
    SetUp();
    // Measured and not assumed, since SetUp() adds a line to the same history for each case.
    const std::size_t lines_before =
        history_lines(tree_.read("dosel/placement_history.jsons")).size();
    const Response r = post_json("AggregateSilo2", c.body, c.content_type);
    ASSERT_EQ(code_of(r), 200) << c.name << "\n" << body_of(r);
    EXPECT_EQ(korlib::find_header(r.headers, "Content-Type"), "application/json")
        << c.name;

    // The record in the order the front ends save it, in memory and history.
    EXPECT_EQ(glo.placements["AggregateSilo2"].dump(), c.want.dump()) << c.name;
    const auto lines = history_lines(tree_.read("dosel/placement_history.jsons"));
    ASSERT_EQ(lines.size(), lines_before + 1) << c.name;
    // A history line holds the whole table after the save, not just the silo that was saved.
    EXPECT_EQ(lines.back()["placements"].dump(), glo.placements.dump()) << c.name;
    EXPECT_TRUE(
        LogCapture::get().contains("DEBUG will save " + korlib::to_json_text(c.want)))
        << c.name;

    // The placement file holds both sections of the silo.
    const std::string ini = tree_.read("comm/placemnt.ini");
    EXPECT_THAT(ini, HasSubstr("[Aggregate_Bin1_Silo2]")) << c.name;
    EXPECT_THAT(ini, HasSubstr("[AggregateSilo2]")) << c.name;
    EXPECT_THAT(ini, HasSubstr(std::string("Substitution=") + c.ini_substitution))
        << c.name;

    // The answer is the fill data as a following GET gives it.
    const Record answer = Record::parse(body_of(r));
    // The answer to the save stands in for a following GET, so the page can show the new state
    // without asking again.
    EXPECT_EQ(answer, Record::parse(body_of(call("GET", "/get_fill_data")))) << c.name;
    const Record silo2 = fill_record(answer, "AggregateSilo2");
    // The fill data carries the material under "_mat_name", while the stored record calls it
    // "name".
    EXPECT_EQ(silo2["_mat_name"], c.want["name"]) << c.name;
    EXPECT_EQ(silo2["silo_minor"], c.want["silo_minor"]) << c.name;
    EXPECT_EQ(silo2["substitution"], c.want["substitution"]) << c.name;
  }
}

// The plant control reads the placement file in cp1250 with the system's
// line ends (CR LF on the plant PCs); the history takes one pure ASCII line
// with the same line end.
TEST_F(WebTest, SaveWritesThePlantsEncodingAndLineEnds) {
  const std::size_t lines_before =
      history_lines(tree_.read("dosel/placement_history.jsons")).size();
  // The request is UTF-8 (\xC3\xAD is í) and the file has to hold the single cp1250 byte \xED, so
  // this goes through the conversion. The material is the catalogue's addition, which a cement
  // silo may hold.
  const Record body =
      save_body(nullptr, 0, "Pop\xC3\xADlek",
                "Elektr\xC3\xA1rensk\xC3\xBD pop\xC3\xADlek", "Addition", "Cement");
  const Response r = post_json("CementSilo1", body.dump());
  ASSERT_EQ(code_of(r), 200) << body_of(r);

  const std::string eol(korlib::kLineEnd);
  const std::string ini = tree_.read("comm/placemnt.ini");
  EXPECT_THAT(ini, HasSubstr("[CementSilo1]" + eol + "Name=Pop\xEDlek" + eol +
                             "LongName=Elektr\xE1rensk\xFD pop\xEDlek" + eol));
  const std::string history = tree_.read("dosel/placement_history.jsons");
  // Takes out all complete line ends and looks for what is left over. With CR LF as line end,
  // "a\r\nb\n" becomes "ab\n", and the lone '\n' is reported; with LF alone a '\r' would be.
  for (const std::string* text : {&ini, &history}) {
    std::string rest = *text;
    for (std::size_t at; (at = rest.find(eol)) != std::string::npos;)
      rest.erase(at, eol.size());
    EXPECT_EQ(rest.find_first_of("\r\n"), std::string::npos) << "a stray line end in\n"
                                                             << *text;
  }
  EXPECT_THAT(history, HasSubstr("\"name\": \"Pop\\u00edlek\""));
  EXPECT_THAT(history, ::testing::EndsWith("}" + eol));
  EXPECT_EQ(history_lines(history).size(), lines_before + 1);
}

// Silo 1 takes silo 2 as its minor silo, and the following fill data has to show the effect on all
// three aggregate silos.
TEST_F(WebTest, MinorSiloRulesFollowTheSave) {
  ASSERT_EQ(code_of(post_json("AggregateSilo1",
                              save_body(2, 0, "0/4", "Pisek 0/4", "Aggregate").dump())),
            200);
  const Record fill = Record::parse(body_of(call("GET", "/get_fill_data")));
  EXPECT_EQ(fill_record(fill, "AggregateSilo2")["_is_minor_silo"], true);
  // Silo 1 keeps its present choice, 2, among those offered; otherwise the page could not show
  // what is set.
  EXPECT_EQ(fill_record(fill, "AggregateSilo1")["_possible_minor_silos"],
            Record::array({2, 3}));
  // Silo 3 is offered neither silo 1, which now has a minor silo, nor silo 2, which now is one, so
  // its list is empty.
  EXPECT_EQ(fill_record(fill, "AggregateSilo3")["_possible_minor_silos"],
            Record::array());
  // Two of the four catalogue entries: a cement silo is offered the cement and the addition, but
  // not the aggregates.
  EXPECT_EQ(fill_record(fill, "CementSilo1")["_possible_materials"].size(), 2u);
}

// Each case departs from a valid save in one point, so the cause in its row is what has to be
// reported. The rows cover the content type, the JSON text, the silo key, the single values, the
// encoding and the catalogue.
TEST_F(WebTest, RefusedSaveStoresNothing) {
  const std::string ok = save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate").dump();
  // Replaces one member of a valid body and leaves the rest, so no other check can be the one that
  // refuses.
  const auto with = [](const char* field, Record value) {
    Record b = save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate");
    b[field] = std::move(value);
    return b.dump();
  };
  // A member left out is a different case from one that is null: "silo_minor" may be null but has
  // to be there.
  const auto without = [](const char* field) {
    Record b = save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate");
    b.erase(field);
    return b.dump();
  };
  // `cause` is looked for in the log and in the answer; `reason` is the code for the page and is
  // written out just where it is not "invalid_value". The text with a NUL is built with an
  // explicit length, as a plain literal would end at the NUL.
  const struct {
    const char* name;
    std::string k;
    std::string body;
    std::string content_type;
    const char* cause;  // in the error log
    const char* reason = "invalid_value";
  } cases[] = {
      {"text/plain body", "AggregateSilo2", ok, "text/plain", "not declared as JSON"},
      {"no content type", "AggregateSilo2", ok, "", "not declared as JSON"},
      {"form body", "AggregateSilo2", "type=Aggregate",
       "application/x-www-form-urlencoded", "not declared as JSON"},
      {"empty body", "AggregateSilo2", "", "application/json", "no valid JSON"},
      {"malformed JSON", "AggregateSilo2", "{\"type\": ", "application/json",
       "no valid JSON"},
      {"array body", "AggregateSilo2", "[" + ok + "]", "application/json",
       "no JSON object"},
      {"no subtype", "AggregateSilo2", without("subtype"), "application/json",
       "has no \"subtype\""},
      {"no silo_minor", "AggregateSilo2", without("silo_minor"), "application/json",
       "has no \"silo_minor\""},
      {"silo not in the mapping", "AggregateSilo99", ok, "application/json",
       "the plant has no such silo"},
      {"silo number with a leading zero", "AggregateSilo02", ok, "application/json",
       "the plant has no such silo"},
      {"no silo key", "Mixer1", ok, "application/json", "the plant has no such silo"},
      {"type of another silo", "AggregateSilo2", with("type", "Cement"),
       "application/json", "\"type\" is \"Cement\""},
      {"type null", "AggregateSilo2", with("type", nullptr), "application/json",
       "\"type\" is null"},
      {"silo_minor as text", "AggregateSilo2", with("silo_minor", "3"),
       "application/json", "\"silo_minor\" must be"},
      {"silo_minor fractional", "AggregateSilo2", with("silo_minor", 2.5),
       "application/json", "\"silo_minor\" must be"},
      {"name as number", "AggregateSilo2", with("name", 48), "application/json",
       "\"name\" must be a text or null"},
      {"name_long as object", "AggregateSilo2", with("name_long", Record::object()),
       "application/json", "\"name_long\" must be"},
      {"subtype as list", "AggregateSilo2", with("subtype", Record::array()),
       "application/json", "\"subtype\" must be"},
      {"substitution as text", "AggregateSilo2", with("substitution", "1"),
       "application/json", "\"substitution\" must be"},
      {"substitution as list", "AggregateSilo2", with("substitution", Record::array({1})),
       "application/json", "\"substitution\" must be"},
      // Passes the checks but cannot be written in cp1250.
      {"long name outside cp1250", "AggregateSilo2", with("name_long", "砂利"),
       "application/json", "cp1250"},
      // Control characters would break the INI lines or put a NUL into them.
      {"line breaks forging a section", "AggregateSilo2",
       with("name", "0/4\n[CementSilo1]\nName=EVIL"), "application/json",
       "\"name\" holds a control character"},
      {"NUL in the long name", "AggregateSilo2",
       with("name_long", std::string("Pisek\0 0/4", 11)), "application/json",
       "\"name_long\" holds a control character"},
      {"DEL in the subtype", "AggregateSilo2", with("subtype", "Aggre\x7fgate"),
       "application/json", "\"subtype\" holds a control character"},
      {"long name of 60,000 characters", "AggregateSilo2",
       with("name_long", std::string(60000, 'x')), "application/json",
       "\"name_long\" is longer than 200 characters"},
      {"silo_minor negative", "AggregateSilo2", with("silo_minor", -5),
       "application/json", "\"silo_minor\" must be null or the number of another"},
      {"silo_minor the silo itself", "AggregateSilo2", with("silo_minor", 2),
       "application/json", "\"silo_minor\" must be"},
      {"silo_minor 2^64-1", "AggregateSilo2",
       with("silo_minor", std::numeric_limits<std::uint64_t>::max()), "application/json",
       "\"silo_minor\" must be"},
      {"silo_minor not in the plant", "AggregateSilo2", with("silo_minor", 4),
       "application/json", "\"silo_minor\" must be"},
      {"substitution 7", "AggregateSilo2", with("substitution", 7), "application/json",
       "\"substitution\" must be 0, 1 or null, not 7"},
      {"value nested 30,000 deep", "AggregateSilo2",
       R"({"type": "Aggregate", "name": )" + std::string(30000, '[') +
           std::string(30000, ']') + "}",
       "application/json", "nesting deeper than 64 levels"},
      {"name not in the catalogue", "AggregateSilo2", with("name", "8/16"),
       "application/json", "the catalogue holds no Aggregate material named \"8/16\"",
       "not_in_catalogue"},
      {"name of a cement for an aggregate silo", "AggregateSilo2", with("name", "CEM I"),
       "application/json", "no Aggregate material named \"CEM I\"", "not_in_catalogue"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a record found below belongs to this request and not to an
    // earlier one.
    LogCapture::get().clear();
    // Taken anew for each case; since nothing is stored, no case needs a new SetUp().
    const Stored before = stored();
    const Response r = post_json(c.k, c.body, c.content_type);
    EXPECT_EQ(code_of(r), 500) << c.name;
    EXPECT_EQ(failure_of(r), failure(c.reason, false)) << c.name;
    EXPECT_TRUE(before == stored()) << c.name;
    // A save that gives up must also not leave a half-made copy beside the placement file.
    EXPECT_THAT(tree_.temporary_files("comm/placemnt.ini"), ::testing::IsEmpty())
        << c.name;
    const auto records = LogCapture::get().records();
    // rfind(text, 0) == 0 tests whether the record starts with the text. Both conditions are asked
    // of the same record, so a cause logged for something else does not count.
    const bool logged = std::any_of(records.begin(), records.end(), [&](const auto& rec) {
      return rec.rfind("ERROR request POST /save_new_placement/" + c.k + " failed", 0) ==
                 0 &&
             rec.find(c.cause) != std::string::npos;
    });
    EXPECT_TRUE(logged) << c.name << "\n" << ::testing::PrintToString(records);
    // A huge value is shown cut short.
    for (const auto& rec : records) EXPECT_LT(rec.size(), 2000u) << c.name;

    // The answer tells the page why, and that the plant file is unchanged.
    EXPECT_EQ(korlib::find_header(r.headers, "Content-Type"), "application/json")
        << c.name;
    const Record answer = Record::parse(body_of(r));
    EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(c.cause)) << c.name;
    EXPECT_EQ(answer["reason"], c.reason) << c.name;
    EXPECT_EQ(answer["placement_changed"], false) << c.name;
  }
}

// A placement file or history that nothing may write (immutable, which
// stops root too): the request fails with its error and nothing changes.
TEST_F(WebTest, LockedFilesFailTheSaveWithNothingStored) {
  const std::string body = save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate").dump();
  // The second round locks the history while the placement file could be written. The answer still
  // has to say that nothing changed, so a history that cannot be written has to be noticed before
  // the placement file is replaced.
  for (const std::string& locked : {glo.placement_ini_fn, history()}) {
    LogCapture::get().clear();
    const Stored before = stored();
    {
      // Lives until the end of the inner block, so the file is writable again before the snapshot
      // is compared and before the next round.
      korlib::testing::ImmutableFile lock(locked);
      // Not every system or account can make a file immutable; there the whole test is skipped,
      // not failed.
      if (!lock.ok()) GTEST_SKIP() << lock.why();
      const Response r = post_json("AggregateSilo2", body);
      EXPECT_EQ(code_of(r), 500) << locked;
      EXPECT_EQ(failure_of(r), failure("locked", false)) << locked;
      // The page names the file in Czech: the answer says which one.
      EXPECT_EQ(Record::parse(body_of(r))["file"], locked) << locked;
    }
    EXPECT_TRUE(before == stored()) << locked;
    EXPECT_TRUE(LogCapture::get().contains(locked + ": ")) << locked;
  }
  // The same request succeeds once the locks are gone, so it was the locks that refused it and
  // nothing of them stays behind.
  EXPECT_EQ(code_of(post_json("AggregateSilo2", body)), 200);
}

// Two pages showed silo 2 with the same tag; the second page's save must not
// overwrite what the first one stored.
TEST_F(WebTest, SaveWithAnOutdatedTagIsRefusedWith409) {
  // Fetches the tag the way the page does, from fresh fill data, and not from the table.
  const auto tag_of = [&](const std::string& k) {
    return fill_record(Record::parse(body_of(call("GET", "/get_fill_data"))), k)["_tag"]
        .get<std::string>();
  };
  // An empty `if_match` sends no header at all. The long name is chosen to suit the name, so the
  // body stays valid for either material.
  const auto save_with = [&](const std::string& if_match, const std::string& name) {
    korlib::Headers h{{"Content-Type", "application/json"}};
    if (!if_match.empty()) h.emplace_back("If-Match", if_match);
    const char* name_long = name == "4/8" ? "Sterk 4/8" : "Pisek 0/4";
    return call("POST", "/save_new_placement/AggregateSilo2", std::move(h),
                save_body(nullptr, 1, name, name_long, "Aggregate").dump());
  };
  const std::string shown = tag_of("AggregateSilo2");
  EXPECT_EQ(tag_of("AggregateSilo2"), shown);  // stable while nothing changes
  // Silo 1 holds 0/4 and silo 2 nothing, so tags that follow the content have to differ.
  EXPECT_NE(tag_of("AggregateSilo1"), shown);

  ASSERT_EQ(code_of(save_with("\"" + shown + "\"", "4/8")), 200);  // the first page
  const std::string now = tag_of("AggregateSilo2");
  EXPECT_NE(now, shown);
  const Stored before = stored();
  // The old tag quoted, marked as weak and bare: all three spellings have to be recognised as
  // outdated, not ignored as malformed.
  for (const std::string& stale : {"\"" + shown + "\"", "W/\"" + shown + "\"", shown}) {
    LogCapture::get().clear();
    // Sends 0/4 while the silo holds 4/8. With the value the silo already has, the save would be
    // taken despite the old tag.
    const Response r = save_with(stale, "0/4");
    EXPECT_EQ(code_of(r), 409) << stale;
    EXPECT_EQ(failure_of(r), failure("conflict", false)) << stale;
    EXPECT_TRUE(before == stored()) << stale;
    EXPECT_TRUE(LogCapture::get().contains("the silo changed meanwhile")) << stale;
  }
  // The present tag, "*" and no tag at all (scripts, the plant's own tools)
  // save as before.
  for (const std::string& tag : {"\"" + now + "\"", std::string("*"), std::string()}) {
    EXPECT_EQ(code_of(save_with(tag, "0/4")), 200) << tag;
  }
  EXPECT_EQ(glo.placements["AggregateSilo2"]["name"], "0/4");
}

// An engineer rewrites placemnt.ini by hand (cp1250, both sections of silo
// 1) while pages are open. A dialog opened before still holds the old tag
// and is refused as for another browser's change; a page that asks afresh
// gets the tag of what the file holds and saves. The history tells the
// change found in the file from the page's, with the time it was found.
TEST_F(WebTest, ChangeByAnotherProgramIsTakenAsTheFileHoldsIt) {
  glo.placement_file_seen = tree_.read("comm/placemnt.ini");  // as start-up read it
  const auto tag_of = [&](const std::string& k) {
    return fill_record(Record::parse(body_of(call("GET", "/get_fill_data"))), k)["_tag"]
        .get<std::string>();
  };
  const auto save_with = [&](const std::string& tag, const Record& body) {
    return call("POST", "/save_new_placement/AggregateSilo1",
                {{"Content-Type", "application/json"}, {"If-Match", "\"" + tag + "\""}},
                body.dump());
  };
  // Writes the whole file with the two sections of silo 1 and the same values in both, so the silo
  // reads the same whichever section is used. No other silo is left in it.
  const auto by_hand = [&](const char* name, const char* name_long, int substitution) {
    std::string section = std::string("Name=") + name + "\r\nLongName=" + name_long +
                          "\r\nType=Aggregate\r\nSilo_Minor=\r\nSubstitution=" +
                          std::to_string(substitution) + "\r\n";
    tree_.write("comm/placemnt.ini", "[Aggregate_Bin1_Silo1]\r\n" + section +
                                         "\r\n[AggregateSilo1]\r\n" + section);
  };
  const auto seconds_now = [] {
    return std::chrono::duration<double>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::string shown = tag_of("AggregateSilo1");
  const Record to_gravel = save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate");

  // Taken before the file is written, so the time in the history line can be compared with "at or
  // after".
  const double changed_at = seconds_now();
  // cp1250 bytes: \x8A is Š and \xEC is ě. A hex escape runs on as long as hex digits follow; here
  // 't' and 'r' end it.
  by_hand("4/8", "\x8At\xECrk 4/8", 1);  // Štěrk 4/8
  // The save is refused, but the change found in the file is taken over all the same: it is the
  // second history line checked below.
  const Response stale = save_with(shown, to_gravel);
  EXPECT_EQ(code_of(stale), 409) << body_of(stale);
  const std::string fresh = tag_of("AggregateSilo1");
  EXPECT_NE(fresh, shown);
  // Computes the tag straight from the file, so the page's tag is compared with what the file
  // holds and not with the table.
  EXPECT_EQ(fresh, placement_tag(korlib::placements_from_ini_f(
                       glo.placement_ini_fn, &glo.silo_to_bin)["AggregateSilo1"]));
  EXPECT_EQ(tag_of("AggregateSilo1"), fresh);  // and stays while the file does
  const Response saved = save_with(fresh, to_gravel);
  EXPECT_EQ(code_of(saved), 200) << body_of(saved);
  EXPECT_EQ(glo.placements["AggregateSilo1"]["substitution"], 0);

  // A change that only the page's polling finds is recorded all the same.
  by_hand("0/4", "Pisek 0/4", 1);
  const double polled_at = seconds_now();
  EXPECT_EQ(tag_of("AggregateSilo1"),
            placement_tag(korlib::placements_from_ini_f(
                glo.placement_ini_fn, &glo.silo_to_bin)["AggregateSilo1"]));

  const auto lines = history_lines(tree_.read("dosel/placement_history.jsons"));
  // The start-up line, the first change by hand, the page's save and the second change by hand, in
  // the order of time.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(lines[0].contains("source"));  // start-up
  EXPECT_EQ(lines[1]["source"], "file");
  EXPECT_EQ(lines[1]["placements"]["AggregateSilo1"]["name_long"], "\u0160t\u011brk 4/8");
  EXPECT_GE(lines[1]["t"].get<double>(), changed_at);
  EXPECT_FALSE(lines[2].contains("source"));  // the page's save
  EXPECT_EQ(lines[3]["source"], "file");
  EXPECT_GE(lines[3]["t"].get<double>(), polled_at);
  // Extra members such as "source" come after these two, so the line starts alike whoever made the
  // change.
  for (const auto& line : lines) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : line.items()) keys.push_back(key);
    EXPECT_EQ(keys[0], "t");
    EXPECT_EQ(keys[1], "placements");
  }

  const Record changes =
      Record::parse(body_of(call("GET", "/history?silo=AggregateSilo1")));
  // Three changes from four lines, as the first line has none before it to be compared with. The
  // newest comes first, so changes[0] belongs to lines[3].
  ASSERT_EQ(changes.size(), 3u) << changes.dump();
  EXPECT_EQ(changes[0]["source"], "file");
  // A change is the pair of old and new value: the save had left 4/8, and the file then held 0/4.
  EXPECT_EQ(changes[0]["changes"]["name"], Record::array({"4/8", "0/4"}));
  EXPECT_FALSE(changes[1].contains("source"));
  // The first change by hand had set 1, and the page's save set it back to 0.
  EXPECT_EQ(changes[1]["changes"]["substitution"], Record::array({1, 0}));
  EXPECT_EQ(changes[2]["source"], "file");
  EXPECT_EQ(changes[2]["t"], lines[1]["t"]);
}

// The page's save timed out, went through all the same, and the page sends
// it again with the tag of before: the silo holds what it sends, so it is
// saved, without a second history line. Another value is still refused.
TEST_F(WebTest, SaveOfWhatTheSiloAlreadyHoldsIsSaved) {
  const std::string shown =
      fill_record(Record::parse(body_of(call("GET", "/get_fill_data"))),
                  "AggregateSilo2")["_tag"]
          .get<std::string>();
  // Sends the same old tag whatever the silo holds by then, as a page does that got no answer to
  // its first try.
  const auto save_with_shown = [&](const Record& body) {
    return call("POST", "/save_new_placement/AggregateSilo2",
                {{"Content-Type", "application/json"}, {"If-Match", "\"" + shown + "\""}},
                body.dump());
  };
  const Record body = save_body(nullptr, 1, "4/8", "Sterk 4/8", "Aggregate");
  ASSERT_EQ(code_of(save_with_shown(body)), 200);
  const Stored after = stored();
  // The tag no longer fits, but the values do. Being equal to what is stored is enough for a 200,
  // and the snapshot shows that neither the files nor the table were touched.
  const Response again = save_with_shown(body);
  EXPECT_EQ(code_of(again), 200) << body_of(again);
  EXPECT_EQ(fill_record(Record::parse(body_of(again)), "AggregateSilo2")["_mat_name"],
            "4/8");
  EXPECT_TRUE(after == stored());
  // Substitution 0 differs from the stored 1, so here the old tag counts and the save is a
  // conflict.
  EXPECT_EQ(
      code_of(save_with_shown(save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate"))),
      409);
}

// A FIFO in the history's place: the history route answers 500 at once,
// never waiting for a writer.
TEST_F(WebTest, HistoryRouteNeverWaitsForAFifo) {
  std::filesystem::remove(history());
  // Has to be made after the regular history file is removed, as both use the same name.
  const korlib::testing::Fifo fifo(history());
  if (!fifo.ok()) GTEST_SKIP() << fifo.why();
  // std::launch::async makes the request run at once in its own thread. With the default policy it
  // might be put off until get(), and the wait below would measure nothing.
  auto answer = std::async(std::launch::async,
                           [&] { return code_of(call("GET", "/history?limit=5")); });
  // The limit is generous, as it only has to tell an answer from a wait without end. Without
  // release_reader() a waiting request would hold up get() below for ever.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the waiting reader, so that the test can end.
    fifo.release_reader();
    ADD_FAILURE() << "GET /history waited for the FIFO";
  }
  EXPECT_EQ(answer.get(), 500);
}

// The history disk fills between the rename of the placement file and the
// history append: the answer says that the plant already has the change.
TEST_F(WebTest, FailureAfterThePlacementFileWasReplacedSaysSo) {
  korlib::testing::SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // The history alone lies on the small disk. The placement file stays on the ordinary one, so its
  // replacement succeeds and just the append fails.
  web::page.placement_history_fn = disk.path("history.jsons");
  leave_no_room_for_a_history_line(web::page.placement_history_fn);
  // After the history has been prepared: from here on no new block can be had, and the 10 bytes
  // left in its last page are too few for a line.
  disk.fill();
  const Response r = post_json(
      "AggregateSilo2", save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate").dump());
  EXPECT_EQ(code_of(r), 500);
  EXPECT_EQ(failure_of(r), failure("disk_full", true));
  // Read from the file itself, not from the table, as the point is what the plant control finds
  // there.
  EXPECT_EQ(korlib::placements_from_ini_f(glo.placement_ini_fn)["AggregateSilo2"]["name"],
            "4/8");
}

// Saves through the route, then asks for the latest changes and undoes one
// by saving its "before" record with its tag.
TEST_F(WebTest, HistoryListsTheLatestChangesAndUndoesOne) {
  // The ASSERT leaves just this lambda, not the test, as it returns from the function it stands
  // in.
  const auto save = [&](const std::string& k, Record body) {
    ASSERT_EQ(code_of(post_json(k, body.dump())), 200) << k;
  };
  // Silo 2 is saved twice with another silo between, which gives a change that is still the silo's
  // state and one that no longer is.
  save("AggregateSilo2", save_body(nullptr, 0, "4/8", "Sterk 4/8", "Aggregate"));
  save("AggregateSilo1", save_body(3, 1, "0/4", "Pisek 0/4", "Aggregate"));
  save("AggregateSilo2", save_body(nullptr, 1, "4/8", "Sterk 4/8", "Aggregate"));
  const auto get_history = [&](const std::string& query) {
    return call("GET", "/history?" + query);
  };
  const auto history_of = [&](const std::string& query) {
    const Response answer = get_history(query);
    EXPECT_EQ(code_of(answer), 200) << query << body_of(answer);
    return Record::parse(body_of(answer));
  };

  // The limit is above the number of changes, so all come. The fixture's own first line is a
  // starting point and not a change, which leaves the three saves.
  const Record all = history_of("limit=10");
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[0]["silo"], "AggregateSilo2");
  // Only members that differ are listed: the third save repeats name, long name and subtype, so
  // just the substitution shows.
  EXPECT_EQ(all[0]["changes"], Record::parse(R"({"substitution": [0, 1]})"));
  EXPECT_EQ(all[1]["silo"], "AggregateSilo1");
  EXPECT_EQ(all[1]["changes"],
            Record::parse(R"({"silo_minor": [null, 3], "substitution": [0, 1]})"));
  EXPECT_EQ(all[2]["changes"]["name"], Record::parse(R"([null, "4/8"])"));
  EXPECT_GT(all[0]["t"].get<double>(), all[2]["t"].get<double>());
  EXPECT_EQ(history_of("limit=1").size(), 1u);

  const Record silo2 = history_of("silo=AggregateSilo2&limit=5");
  ASSERT_EQ(silo2.size(), 2u) << silo2.dump();
  // Silo 2 had no record before its first save. The "before" is then not empty but a full record
  // of nulls with the type filled in, so it can be sent as a save body as it is.
  EXPECT_EQ(
      silo2[1]["before"],
      Record::parse(R"({"type": "Aggregate", "silo_minor": null, "substitution": null,
                              "name": null, "name_long": null, "subtype": null})"));

  // An undo saves a change's "before" with the tag of its "after".
  const auto undo = [&](const Record& change) {
    return call("POST", "/save_new_placement/" + change["silo"].get<std::string>(),
                {{"Content-Type", "application/json"},
                 {"If-Match", "\"" + change["_tag"].get<std::string>() + "\""}},
                change["before"].dump());
  };
  // The older change is no longer the silo's state: refused.
  EXPECT_EQ(code_of(undo(silo2[1])), 409);
  EXPECT_EQ(glo.placements["AggregateSilo2"]["name"], "4/8");
  // The newest change of the silo still is its state, so its tag fits and the substitution goes
  // back from 1 to 0.
  EXPECT_EQ(code_of(undo(silo2[0])), 200);
  EXPECT_EQ(glo.placements["AggregateSilo2"]["substitution"], 0);

  // The numbers 0 and 501 lie just outside what the limit takes. A silo the plant does not have is
  // "not found", unlike a query that cannot be read.
  const struct {
    const char* query;
    int code;
  } bad[] = {{"limit=0", 400},
             {"limit=x", 400},
             {"limit=501", 400},
             {"silo=AggregateSilo9", 404}};
  for (const auto& b : bad) EXPECT_EQ(code_of(get_history(b.query)), b.code) << b.query;
}

// Runs through one sign-in from start to end: no operators file, a refused save, a wrong and a
// right PIN, a save with the cookie, and the sign-out. The steps build on each other and cannot be
// reordered.
TEST_F(WebTest, OnlySignedInOperatorsSaveAndTheHistoryNamesThem) {
  const auto last_line = [&] {
    return history_lines(tree_.read("dosel/placement_history.jsons")).back();
  };
  // Gives the members in their stored order, so the comparisons also fix where "operator" and
  // "client" stand in a line.
  const auto keys = [](const Record& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
  };
  const Record body = save_body(nullptr, 1, "0/4", "Pisek 0/4", "Aggregate");

  // Without an operators file every client saves, and the line names it.
  ASSERT_EQ(code_of(post_json("AggregateSilo1", body.dump())), 200);
  EXPECT_EQ(keys(last_line()), (std::vector<std::string>{"t", "placements", "client"}));
  EXPECT_EQ(last_line()["client"], "192.0.2.7");
  EXPECT_EQ(Record::parse(body_of(call("GET", "/session")))["enabled"], false);

  korlib::write_operators(path("set/operators.ini"),
                          {{"Novák", korlib::hash_pin("1234", {1, 8192})}});
  SignInSettings settings;
  settings.operators_ini = path("set/operators.ini");
  // Asking for a signed-in operator starts with this global being set; saves before this line went
  // through without one.
  web::sign_in = std::make_shared<SignIn>(settings);
  // Resets the global when the test is left, also when an ASSERT leaves it early. Otherwise the
  // saves of later tests would be answered 401.
  struct Off {
    ~Off() { web::sign_in.reset(); }
  } off;

  // Differs from the stored record in the substitution, so a save that went through by mistake
  // would show in the snapshot.
  const Record cleared = save_body(nullptr, 0, "0/4", "Pisek 0/4", "Aggregate");
  const Stored before = stored();
  const Response refused = post_json("AggregateSilo1", cleared.dump());
  EXPECT_EQ(code_of(refused), 401);
  EXPECT_EQ(failure_of(refused), failure("signed_out", false));
  EXPECT_TRUE(stored() == before);

  const auto sign_in = [&](const char* pin) {
    return call("POST", "/session", {{"Content-Type", "application/json"}},
                Record::object({{"operator", "Novák"}, {"pin", pin}}).dump());
  };
  const Response wrong = sign_in("4321");
  EXPECT_EQ(code_of(wrong), 401);
  EXPECT_EQ(Record::parse(body_of(wrong))["reason"], "wrong_pin");
  EXPECT_FALSE(korlib::has_header(wrong.headers, "Set-Cookie"));

  const Response right = sign_in("1234");
  ASSERT_EQ(code_of(right), 200) << body_of(right);
  const std::string cookie =
      korlib::find_header(right.headers, "Set-Cookie").value_or("");
  // dosel_session=<64 lowercase hex digits>; Path=/; HttpOnly; SameSite=Strict
  const std::string prefix = "dosel_session=",
                    suffix = "; Path=/; HttpOnly; SameSite=Strict";
  // The exact length comes first; together with the two ends below it leaves 64 characters for the
  // token.
  ASSERT_EQ(cookie.size(), prefix.size() + 64 + suffix.size()) << cookie;
  EXPECT_TRUE(cookie.starts_with(prefix)) << cookie;
  EXPECT_TRUE(cookie.ends_with(suffix)) << cookie;
  // The first character that is no lowercase hex digit has to stand right after the 64 of the
  // token, which is the ';' that starts the attributes.
  EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef", prefix.size()),
            prefix.size() + 64)
      << cookie;
  // As a browser sends it: name and value without the attributes, here behind a cookie of another
  // kind, so the session has to be found among several.
  const korlib::Headers with_cookie = {
      {"Cookie", "theme=dark; " + cookie.substr(0, cookie.find(';'))},
      {"Content-Type", "application/json"}};

  const Record session = Record::parse(body_of(call("GET", "/session", with_cookie)));
  EXPECT_EQ(session["enabled"], true);
  EXPECT_EQ(session["operator"], "Novák");
  EXPECT_EQ(session["operators"], Record::array({"Novák"}));
  // The session belongs to the cookie and not to the address: the same client without it has no
  // operator.
  EXPECT_EQ(Record::parse(body_of(call("GET", "/session")))["operator"], nullptr);

  ASSERT_EQ(code_of(call("POST", "/save_new_placement/AggregateSilo1", with_cookie,
                         cleared.dump())),
            200);
  EXPECT_EQ(keys(last_line()),
            (std::vector<std::string>{"t", "placements", "operator", "client"}));
  EXPECT_EQ(last_line()["operator"], "Novák");
  // The newest change has to name the operator and the client from the line just written.
  const Record change = Record::parse(body_of(call("GET", "/history?limit=1")))[0];
  EXPECT_EQ(change["operator"], "Novák");
  EXPECT_EQ(change["client"], "192.0.2.7");

  // Signed out, the same cookie saves no more.
  const Response out = call("DELETE", "/session", with_cookie);
  EXPECT_EQ(code_of(out), 200);
  // Max-Age=0 makes the browser drop its cookie. The next check shows that the server has ended
  // the session itself too, as the old value no longer works.
  EXPECT_THAT(korlib::find_header(out.headers, "Set-Cookie").value_or(""),
              HasSubstr("Max-Age=0"));
  EXPECT_EQ(code_of(call("POST", "/save_new_placement/AggregateSilo1", with_cookie,
                         body.dump())),
            401);

  // Sign-in changes the plant's access: another site's page may not.
  EXPECT_EQ(
      code_of(call("POST", "/session",
                   {{"Content-Type", "application/json"},
                    {"Host", "localhost:7783"},
                    {"Origin", "http://evil.example"}},
                   Record::object({{"operator", "Novák"}, {"pin", "1234"}}).dump())),
      403);
  // A body without "pin" is a malformed request and gets 400, which keeps it apart from the 401
  // for a wrong PIN.
  EXPECT_EQ(code_of(call("POST", "/session", {{"Content-Type", "application/json"}},
                         R"({"operator": "Novák"})")),
            400);
}

TEST_F(WebTest, FillDataFollowsTheFilesChangedByAnotherProgram) {
  // Both files are changed behind the application's back, and no save or restart comes between
  // that and the request. The section by bin is left out, so the plain silo section has to do.
  tree_.write("comm/placemnt.ini",
              "[AggregateSilo1]\r\nName=4/8\r\nLongName=Sterk 4/8\r\nType=Aggregate\r\n"
              "Silo_Minor=3\r\nSubstitution=1\r\n");
  tree_.write("comm/material.ini",
              tree_.read("comm/material.ini") +
                  "\r\n[Aggregate7]\r\nName=0/2\r\nLongName=Pisek jemny\r\n");
  const Record fill = Record::parse(body_of(call("GET", "/get_fill_data")));
  const Record silo1 = fill_record(fill, "AggregateSilo1");
  EXPECT_EQ(silo1["_mat_name"], "4/8");
  EXPECT_EQ(silo1["silo_minor"], 3);
  EXPECT_EQ(silo1["substitution"], 1);
  // The added material is the last section of the catalogue and comes last in the silo's list.
  EXPECT_EQ(silo1["_possible_materials"].back()["name"], "0/2");
}

TEST_F(WebTest, AnswerIsAlwaysTheFreshFillData) {
  // Each step changes one input of the fill data; the answer must follow it
  // even when the files come back to bytes served before.
  const std::string ini = tree_.read("comm/placemnt.ini");
  const std::string catalogue = tree_.read("comm/material.ini");
  // The steps run in order on the state the earlier ones left. The placement file goes from `ini`
  // to other content and back, so an answer remembered for equal bytes would be noticed if it were
  // out of date.
  const std::function<void()> steps[] = {
      [] {},
      [&] {
        tree_.write("comm/placemnt.ini",
                    "[AggregateSilo2]\r\nName=4/8\r\nLongName=Sterk 4/8\r\n"
                    "Type=Aggregate\r\nSilo_Minor=\r\nSubstitution=1\r\n");
      },
      [&] { tree_.write("comm/placemnt.ini", ini); },
      // Only the table in memory changes: silo 3 now backs silo 1.
      [&] {
        // The lock is taken as for any change to the table from outside the routes. The file keeps
        // its bytes here, so the answer cannot follow the file alone.
        std::lock_guard lock(placement_lock);
        glo.placements["AggregateSilo1"]["silo_minor"] = 3;
      },
      [&] { std::filesystem::remove(tree_.path("comm/material.ini")); },
      [&] { tree_.write("comm/material.ini", catalogue); },
      [&] { tree_.write("comm/placemnt.ini", ""); },
  };
  Record previous;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i]();
    const Record answer = Record::parse(body_of(call("GET", "/get_fill_data")));
    // Compares the route with a direct computation on the same state, so no expected record has to
    // be written out per step.
    EXPECT_EQ(answer, get_fill_data()) << "step " << i;
    if (i > 0) {
      // Makes sure that the step really changed the fill data; otherwise an unchanged answer would
      // pass without showing anything.
      EXPECT_NE(answer, previous) << "step " << i;
    }
    previous = answer;
  }
}

TEST_F(WebTest, BrokenCatalogueIs500) {
  // "Sand" is no material type, so reading the catalogue fails. The request has to fail with it
  // and not fall back to the materials that SetUp() loaded.
  tree_.write("comm/material.ini", "[Sand1]\r\nName=x\r\nLongName=y\r\n");
  EXPECT_EQ(code_of(call("GET", "/get_fill_data")), 500);
  EXPECT_TRUE(LogCapture::get().contains("ERROR request GET /get_fill_data failed"));
}

// The web module on a real socket: start() serves until stop().
class WebServerTest : public WebTest {
 protected:
  // Port 0 lets the system pick a free port, so tests do not collide. The thread is needed because
  // start() returns only when the serving ends. Waits at most 500 * 10 ms = 5 s for the server to
  // appear.
  void start_serving() {
    serving_ = std::thread([] { web::start(0); });
    for (int i = 0; i < 500 && !web::srv(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Leaves just this function when it fails, and port_ then stays 0; the calling test goes on.
    ASSERT_TRUE(web::srv());
    port_ = web::srv()->port();
  }
  // stop() is called only for a thread that still runs. A stop() without a server would be kept
  // and would end the next test's start() at once. The join is needed, as destroying a joinable
  // std::thread ends the program.
  void TearDown() override {
    if (serving_.joinable()) {
      web::stop();
      serving_.join();
    }
  }

  std::thread serving_;
  std::uint16_t port_ = 0;
};

TEST_F(WebServerTest, ServesOverIpv4AndIpv6UntilStopped) {
  start_serving();
  // The log names the port that was asked for, 0, and not the free one that was found; that one is
  // read from the server.
  EXPECT_TRUE(LogCapture::get().contains("DEBUG will listen on port 0"));
  // One socket bound to "::" has to take both kinds of address.
  for (const char* address : {"127.0.0.1", "::1"}) {
    TestClient client(address, port_);
    client.send(korlib::testing::get_request("/get_fill_data"));
    const auto r = client.read_response();
    EXPECT_EQ(r.code, 200) << address;
    EXPECT_EQ(Record::parse(r.body).size(), 4u) << address;
  }
  // Stopped and joined in the test itself, so that the state after start() has returned can be
  // checked. TearDown() then finds no joinable thread and leaves stop() alone.
  web::stop();
  serving_.join();
  EXPECT_FALSE(web::srv());
}

TEST_F(WebServerTest, StopBeforeStartEndsTheServing) {
  web::stop();
  // A thread of its own and not serving_, which start_serving() uses further down. If the early
  // stop were lost, the join below would not return.
  std::thread t([] { web::start(0); });
  t.join();  // returns at the serving loop's first check
  EXPECT_FALSE(web::srv());
  // The early stop is used up: the next start serves again.
  start_serving();
  TestClient client("127.0.0.1", port_);
  client.send(korlib::testing::get_request("/captions"));
  EXPECT_EQ(client.read_response().code, 200);
}

TEST_F(WebServerTest, TakenPortThrowsFromStart) {
  start_serving();
  try {
    // Runs in the test's thread on purpose: the error has to come before the serving begins, as
    // otherwise the call would block.
    web::start(port_);
    FAIL() << "a second server bound the same port";
  } catch (const korlib::Error& e) {
    EXPECT_EQ(e.kind(), korlib::ErrorKind::kIo);
    EXPECT_THAT(e.what(), HasSubstr(std::to_string(port_)));
  }
  // The first server still serves.
  TestClient client("127.0.0.1", port_);
  client.send(korlib::testing::get_request("/captions"));
  EXPECT_EQ(client.read_response().code, 200);
}

// Where the system refuses to replace a file while it is read (Wine), a save
// that meets the reader at each of its tries is answered "locked" with
// nothing stored, which is allowed; the reader pauses between its reads
// there, so that most saves get through.
TEST_F(WebServerTest, ParallelSavesNeverInterleave) {
  // The helper gives the reason why open files cannot be replaced, or an empty text where they
  // can; this decides how strict the checks below are.
  const bool refused_while_read = !korlib::testing::no_replacing_open_files().empty();
  start_serving();
  constexpr int kClients = 6;
  constexpr int kSaves = 10;
  const std::size_t lines_before =
      history_lines(tree_.read("dosel/placement_history.jsons")).size();

  // Another program reads the placement file all the while.
  std::atomic<bool> saving{true};
  std::atomic<int> unreadable{0}, reads{0};
  // Stands for the plant control, which may read at any moment. A file caught half written would
  // fail to parse and be counted as unreadable.
  std::thread reader([&] {
    while (saving) {
      try {
        korlib::placements_from_ini_f(glo.placement_ini_fn, &glo.silo_to_bin);
        ++reads;
      } catch (const std::exception&) {
        ++unreadable;
      }
      if (refused_while_read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::atomic<int> accepted{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // `c` is captured by value because the loop goes on changing it while the threads run; the
    // counters and constants are shared.
    clients.emplace_back([&, c] {
      TestClient client(c % 2 ? "::1" : "127.0.0.1", port_);
      for (int i = 0; i < kSaves; ++i) {
        // Clients move round the three silos from different starting points: client 0 saves 1, 2,
        // 3, 1 and client 3 does the same, so savers meet on the same silo.
        const int silo = 1 + (c + i) % 3;
        // Every third request is refused (wrong type) and must store nothing.
        const bool refused = i % 3 == 2;
        // Even rounds send 4/8 with substitution 0, odd ones 0/4 with 1. Name and substitution
        // belong together, so values mixed from two saves could be told apart.
        const std::string body = save_body(nullptr, i % 2, i % 2 ? "0/4" : "4/8",
                                           i % 2 ? "Pisek 0/4" : "Sterk 4/8", "Aggregate",
                                           refused ? "Cement" : "Aggregate")
                                     .dump();
        // Sent without If-Match, so the savers do not run into conflicts with each other and a 409
        // is not expected.
        client.send("POST /save_new_placement/AggregateSilo" + std::to_string(silo) +
                    " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto r = client.read_response();
        if (r.code == 200) ++accepted;
        // Only a valid save may be answered "locked", and only on such a system; in all other
        // cases the code has to be exact.
        if (!refused && r.code == 500 && refused_while_read) {
          EXPECT_EQ(Record::parse(r.body)["reason"], "locked") << r.body;
        } else {
          EXPECT_EQ(r.code, refused ? 500 : 200) << r.body;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  // Only after all clients are done, so that the reader covers the whole time of saving.
  saving = false;
  reader.join();

  if (refused_while_read) {
    EXPECT_GT(accepted, 0);
  } else {
    // Rounds 2, 5 and 8 are refused, which is 10 / 3 = 3 per client, so 6 * (10 - 3) = 42 saves
    // have to go through.
    EXPECT_EQ(accepted, kClients * (kSaves - kSaves / 3));
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(unreadable, 0) << "of " << reads << " reads";
  const auto lines = history_lines(tree_.read("dosel/placement_history.jsons"));
  // One line for each accepted save and none for the refused ones; two appends running into each
  // other would already fail while the lines are parsed.
  ASSERT_EQ(lines.size(), lines_before + accepted);
  for (std::size_t i = lines_before; i < lines.size(); ++i) {
    // "t", "placements" and the client's address.
    EXPECT_EQ(lines[i].size(), 3u) << "line " << i;
    EXPECT_THAT(lines[i]["client"].get<std::string>(),
                ::testing::AnyOf("127.0.0.1", "::1"))
        << "line " << i;
    EXPECT_TRUE(lines[i]["placements"].contains("AggregateSilo1")) << "line " << i;
  }
  // Memory, file and the last history record agree.
  std::lock_guard lock(placement_lock);
  // The last line has to equal the final table, which holds only if table and history are changed
  // in the same order by all savers.
  EXPECT_EQ(lines.back()["placements"], glo.placements);
  const Record from_file = korlib::placements_from_ini_f(glo.placement_ini_fn);
  for (const auto& [k, rec] : glo.placements.items()) {
    EXPECT_EQ(from_file[k]["name"], rec["name"]) << k;
    EXPECT_EQ(from_file[k]["substitution"], rec["substitution"]) << k;
  }
}

// A save as a client sends it over the socket: `origin` empty sends none.
std::string save_request(std::uint16_t port, const std::string& k,
                         const std::string& body, const std::string& origin = "",
                         const std::string& host = "plant-pc") {
  // The key goes into the path as it is, so a caller can pass percent-encoded text. Host carries
  // the port as a browser sends it, and the length counts bytes, which matters for accented
  // letters.
  return "POST /save_new_placement/" + k + " HTTP/1.1\r\nHost: " + host + ":" +
         std::to_string(port) + "\r\n" +
         (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(WebServerTest, ThePageCannotBeFramedAndPlantDataIsNeverCached) {
  start_serving();
  TestClient client("127.0.0.1", port_);
  client.send(korlib::testing::get_request("/"));
  const auto page = client.read_response();
  EXPECT_EQ(page.code, 200);
  const std::string policy = page.header("Content-Security-Policy").value_or("");
  EXPECT_THAT(policy, HasSubstr("default-src 'self'"));
  EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  // The list mixes the page, JSON data, an unknown path and a static file, so that headers for all
  // answers and headers for plant data can be told apart.
  for (const char* path :
       {"/", "/get_fill_data", "/captions", "/history", "/nothing", "/static/app.js"}) {
    client.send(korlib::testing::get_request(path));
    const auto r = client.read_response();
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << path;
    const bool json = r.header("Content-Type") == "application/json";
    // Decided by the content type: the JSON answers have to forbid storing, and the others, the
    // 404 among them, carry no such header.
    EXPECT_EQ(r.header("Cache-Control"),
              json ? std::optional<std::string>("no-store") : std::nullopt)
        << path;
  }
}

TEST_F(WebServerTest, DeepBodyIsRefusedAndTheServerLives) {
  start_serving();
  TestClient client("127.0.0.1", port_);
  // 60,000 nested arrays: 120 KB, within the body limit of the old server.
  const std::string deep = R"({"type": "Aggregate", "silo_minor": )" +
                           std::string(30000, '[') + std::string(30000, ']') + "}";
  client.send(save_request(port_, "AggregateSilo2", deep));
  const auto r = client.read_response();
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(Record::parse(r.body)["reason"], "invalid_value");
  EXPECT_TRUE(LogCapture::get().contains("nesting deeper than 64 levels"));
  // Over the same connection, so the refused request neither ended the server nor spoiled the
  // connection for the next one.
  client.send(korlib::testing::get_request("/captions"));
  EXPECT_EQ(client.read_response().code, 200);
}

// Each row is a Host and an Origin as they arrive, with the answer expected. Scheme, name and port
// of the origin all have to fit; 421 is for a Host that is not the machine's, 403 for a foreign
// origin on a right one.
TEST_F(WebServerTest, OnlyThePageItselfAndOriginlessToolsMayChangeThePlant) {
  start_serving();
  const std::string port = std::to_string(port_);
  const struct {
    std::string host;
    std::string origin;
    int code;
  } cases[] = {
      {"plant-pc", "http://intranet-wiki:8080", 403},
      {"plant-pc", "http://plant-pc:" + port + ".evil.example", 403},
      {"plant-pc", "null", 403},
      {"plant-pc", "https://plant-pc:" + port, 403},
      {"plant-pc", "http://plant-pc", 403},  // another port
      // A page on a name pointed at this machine sends its own name in both.
      {"evil.example", "http://evil.example:" + port, 421},
      {"evil.example", "", 421},
      {"plant-pc", "http://evil.example:" + port, 403},
      {"plant-pc", "", 200},  // the plant's own tools send no Origin
      {"plant-pc", "http://plant-pc:" + port, 200},  // the page itself
      {"PLANT-PC", "http://PLANT-PC:" + port, 200},
      {"localhost", "http://127.0.0.1:" + port, 200},
  };
  int substitution = 0;
  for (const auto& c : cases) {
    const Stored before = stored();
    // Flipped for each request, so that every accepted save changes the stored value and a save
    // that did nothing would be noticed.
    substitution = 1 - substitution;
    const std::string body =
        save_body(nullptr, substitution, "4/8", "Sterk 4/8", "Aggregate").dump();
    TestClient client("127.0.0.1", port_);
    client.send(save_request(port_, "AggregateSilo2", body, c.origin, c.host));
    const auto r = client.read_response();
    EXPECT_EQ(r.code, c.code) << c.host << " " << c.origin;
    // Not even an accepted save grants other origins the right to read its answer, unlike the
    // reads at the end of the test.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), std::nullopt) << c.origin;
    if (c.code != 200) {
      EXPECT_TRUE(before == stored()) << c.host << " " << c.origin;
      if (c.code == 403) {
        EXPECT_EQ(Record::parse(r.body)["reason"], "foreign_origin") << c.origin;
      }
      // Takes the flip back, as nothing was stored. The eight refusals leave it at 0, and the four
      // accepted saves then store 1, 0, 1, 0.
      substitution = 1 - substitution;
    } else {
      EXPECT_EQ(glo.placements["AggregateSilo2"]["substitution"], substitution)
          << c.origin;
    }
  }
  // Reads stay open to any origin.
  TestClient reader("127.0.0.1", port_);
  reader.send(korlib::testing::get_request("/get_fill_data",
                                           "Origin: http://intranet-wiki:8080\r\n"));
  const auto r = reader.read_response();
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
}

TEST_F(WebServerTest, EncodedLineBreaksInThePathCannotForgeLogLines) {
  start_serving();
  TestClient client("127.0.0.1", port_);
  // %0A is a line feed once decoded; what follows it would look like a log line of its own if it
  // were written out raw.
  const std::string forged = "%0A2026-03-04%2007:08:09.000042:%20CRITICAL:%20forged";
  client.send(save_request(port_, "AggregateSilo1" + forged, "{}"));
  EXPECT_EQ(client.read_response().code, 500);
  const auto records = LogCapture::get().records();
  bool escaped = false;
  for (const auto& rec : records) {
    // Looks for a real line feed before the forged time, while the search below is for the two
    // characters backslash and n.
    EXPECT_EQ(rec.find("\n2026-03-04"), std::string::npos) << rec;
    escaped |=
        rec.find("AggregateSilo1\\n2026-03-04 07:08:09.000042: CRITICAL: forged") !=
        std::string::npos;
  }
  // Without this the test would also pass if the path were not logged at all.
  EXPECT_TRUE(escaped) << ::testing::PrintToString(records);
}

// The history disk fills up after the placement file was replaced: the
// plant doses from the new placement, and the answer says so.
TEST_F(WebServerTest, FailedSaveTellsWhetherThePlacementFileChanged) {
  korlib::testing::SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // Set before start_serving(), as the page settings are only to be read once the server's threads
  // run.
  web::page.placement_history_fn = disk.path("placement_history.jsons");
  leave_no_room_for_a_history_line(web::page.placement_history_fn);
  start_serving();
  const std::string body = save_body(nullptr, 1, "4/8", "Sterk 4/8", "Aggregate").dump();

  disk.fill();
  TestClient client("127.0.0.1", port_);
  client.send(save_request(port_, "AggregateSilo2", body));
  auto r = client.read_response();
  EXPECT_EQ(r.code, 500);
  Record answer = Record::parse(r.body);
  EXPECT_EQ(answer["reason"], "disk_full");
  EXPECT_EQ(answer["placement_changed"], true);
  // The material has reached the plant's file although the code is 500, which is why the answer
  // needs the flag beside the error.
  EXPECT_THAT(tree_.read("comm/placemnt.ini"), HasSubstr("Name=4/8"));

  // A refusal before the write says the file is unchanged.
  client.send(
      save_request(port_, "AggregateSilo3",
                   save_body(nullptr, 7, "4/8", "Sterk 4/8", "Aggregate").dump()));
  // The disk is still full, but substitution 7 is refused by the check of the values, before
  // anything is written; so the flag depends on how far the save got and not on the state of the
  // disk.
  answer = Record::parse(client.read_response().body);
  EXPECT_EQ(answer["placement_changed"], false);
}

}  // namespace
}  // namespace kordosel
