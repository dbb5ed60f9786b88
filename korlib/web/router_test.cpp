/*
 * Tests a Router filled with the kinds of routes the plant tools use: a template page, JSON
 * answers, a path parameter, a failing handler and a static folder. The fixture builds a small
 * page folder on disk with a secret file next to the static folder, then registers the routes on
 * its own router. Its tests mostly go through call(), which builds an environment by hand and runs
 * the router in the test's thread with no server or percent-decoding between. The last test puts
 * the same router behind a real server, because decoding of the path and early refusal of a body
 * happen on that way. Log lines are read from one shared capture, which is emptied before each
 * test.
 */
#include "korlib/web/router.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/web/static_files.h"
#include "testing/testing.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::RunningServer;
using testing::TestClient;

// Joins the in-memory chunks and then reads the file part, if there is one, until read() returns
// 0. Reading uses the file up, so a response that carries a file should be passed here once.
std::string body_of(const Response& r) {
  std::string out;
  for (const auto& c : r.chunks) out += c;
  if (r.file) {
    char block[4096];
    while (const std::size_t k = r.file->read(block, sizeof block)) out.append(block, k);
  }
  return out;
}

// A web page folder beside a file that must never be served.
class PageFolder : public ::testing::Test {
 protected:
  // The folder must be complete before the routes are used: /static gets its root here, and the
  // symbolic links point at files written just above them. The log capture is emptied first so
  // that a record of an earlier test cannot satisfy a check of this one.
  void SetUp() override {
    LogCapture::get().clear();
    root_ = scratch_.path() / "page";
    fs::create_directories(root_ / "static" / "css");
    fs::create_directories(root_ / "templates");
    write(root_ / "templates" / "index.html", "<h1>Zásobníky</h1>");
    write(root_ / "static" / "app.js", "fetch('/get_fill_data');");
    write(root_ / "static" / "css" / "page.CSS", "body{}");
    // Lies one level above the static folder, so a single ".." that got through would reach it.
    // Its text "[Secret]" is the marker the tests look for in answers.
    write(root_ / "plant_secret.ini", "[Secret]");
    // An empty result means links can be made here; StaticFilesStayInsideTheirFolder asks the same
    // question before it adds its link cases, so both places must keep the same condition.
    if (testing::no_symbolic_links().empty()) {
      fs::create_symlink(root_ / "plant_secret.ini", root_ / "static" / "link_out.ini");
      fs::create_symlink(root_ / "static" / "app.js", root_ / "static" / "link_in.js");
    }

    router_.route("GET", "/", [this](Request&) {
      return render_template((root_ / "templates").string(), "index.html");
    });
    router_.route("GET", "/captions", [](Request&) {
      return json_response(Record{{"Aggregate", "Kamenivo"}});
    });
    // The JSON body is parsed before the parameter is looked up, so a request with a bad body
    // fails in json() and gets no answer from this handler.
    router_.route("POST", "/save_new_placement/<k>", [](Request& req) {
      Record body = req.json();
      return json_response(Record{{"k", req.param("k")}, {"type", body.at("type")}});
    });
    // Throws a plain Error and not an HttpError, which leads to the logged 500 answer.
    router_.route("GET", "/fail", [](Request&) -> Response {
      throw Error(ErrorKind::kIo, "cannot read placemnt.ini");
    });
    add_static_route(router_, "/static", (root_ / "static").string());
  }

  static void write(const fs::path& p, const std::string& text) {
    // Binary mode keeps the bytes as given on every platform, so lengths and bodies can be
    // compared exactly.
    std::ofstream(p, std::ios::binary) << text;
  }

  // Runs one request through the router without a socket. `path` goes in as it stands, so it must
  // already be in decoded form; "%2e" would not become a dot here.
  Response call(const std::string& method, const std::string& path, Headers headers = {},
                std::string body = "") {
    RequestEnviron env;
    env.method = method;
    env.path = path;
    env.headers = std::move(headers);
    env.content_type = find_header(env.headers, "Content-Type").value_or("");
    // The size is taken before the body is moved into `input` below. An empty body leaves the
    // length undeclared instead of declaring 0.
    if (!body.empty()) env.content_length = body.size();
    StringBody input(std::move(body));
    // `input` lives on this stack frame, which is enough as the handler reads the body before the
    // router returns.
    env.input = &input;
    return router_(env);
  }

  testing::ScratchDir scratch_;
  fs::path root_;
  // Declared last and so destroyed first, before the path and the folder its handlers refer to.
  Router router_;
};

// Pins how patterns match: a trailing slash makes another path, "<k>" takes neither an empty
// segment nor two of them, and a path that is known under another method gives 405 instead of 404.
TEST_F(PageFolder, RoutesAnswerWithStatusAndCrossOriginPermission) {
  struct Case {
    std::string method, path;
    std::string status;
  } cases[] = {
      {"GET", "/", "200 OK"},
      {"GET", "/captions", "200 OK"},
      {"GET", "/nothing", "404 Not Found"},
      {"GET", "/captions/", "404 Not Found"},
      {"GET", "/save_new_placement/", "404 Not Found"},
      {"GET", "/save_new_placement/AggregateSilo1/x", "404 Not Found"},
      {"POST", "/captions", "405 Method Not Allowed"},
      {"GET", "/save_new_placement/AggregateSilo1", "405 Method Not Allowed"},
      {"DELETE", "/static/app.js", "405 Method Not Allowed"},
      {"GET", "/fail", "500 Internal Server Error"},
  };
  for (const auto& k : cases) {
    const Response r = call(k.method, k.path);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path;
    // Errors carry the permission too, even the 500; without it a page of another origin could not
    // read the status of the failure.
    EXPECT_EQ(find_header(r.headers, "Access-Control-Allow-Origin"), "*") << k.path;
  }
  // Only GET was registered for /captions; HEAD and OPTIONS are added by the router.
  EXPECT_EQ(find_header(call("POST", "/captions").headers, "Allow"),
            "GET, HEAD, OPTIONS");
  EXPECT_TRUE(LogCapture::get().contains("ERROR request GET /fail failed"));
  EXPECT_TRUE(LogCapture::get().contains("cannot read placemnt.ini"));
}

TEST_F(PageFolder, JsonAnswersAndPathParameters) {
  const Response r = call("POST", "/save_new_placement/AggregateSilo3",
                          {{"Content-Type", "application/json; charset=utf-8"}},
                          R"({"type": "Aggregate", "name": "0/4"})");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(find_header(r.headers, "Content-Type"), "application/json");
  EXPECT_EQ(body_of(r), R"({"k": "AggregateSilo3", "type": "Aggregate"})");
  EXPECT_EQ(find_header(r.headers, "Content-Length"), std::to_string(body_of(r).size()));

  // Not declared as JSON, not parsable, or no body: the route fails.
  EXPECT_EQ(call("POST", "/save_new_placement/AggregateSilo3",
                 {{"Content-Type", "text/plain"}}, R"({"type": "Aggregate"})")
                .status,
            "500 Internal Server Error");
  // A "+json" type counts as JSON, so here the parser refuses the text, whereas the case before
  // fails on its content type.
  EXPECT_EQ(call("POST", "/save_new_placement/AggregateSilo3",
                 {{"Content-Type", "application/vnd.plant+json"}}, "{not json")
                .status,
            "500 Internal Server Error");
  // Declared as JSON but empty, which is a failure of its own and not a null value.
  EXPECT_EQ(call("POST", "/save_new_placement/AggregateSilo3",
                 {{"Content-Type", "application/json"}})
                .status,
            "500 Internal Server Error");
}

// Compares HEAD with GET for a JSON handler and a static file; the length must be that of the GET
// body although nothing is sent.
TEST_F(PageFolder, HeadAnswersGetRoutesWithLengthButNoBody) {
  for (const std::string path : {"/captions", "/static/app.js"}) {
    const Response get = call("GET", path);
    const Response head = call("HEAD", path);
    EXPECT_EQ(head.status, "200 OK") << path;
    EXPECT_EQ(find_header(head.headers, "Content-Length"),
              std::to_string(body_of(get).size()))
        << path;
    EXPECT_TRUE(head.chunks.empty() && !head.file) << path;
  }
}

TEST_F(PageFolder, PreflightRequestsAreAnswered) {
  // The POST handler would fail on this empty body, so the 200 also shows that a pre-flight
  // request does not run it.
  const Response r = call("OPTIONS", "/save_new_placement/CementSilo1",
                          {{"Origin", "http://operator-pc:8080"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(find_header(r.headers, "Access-Control-Allow-Origin"), "*");
  EXPECT_THAT(find_header(r.headers, "Access-Control-Allow-Methods").value_or(""),
              HasSubstr("POST"));
  EXPECT_EQ(find_header(r.headers, "Access-Control-Allow-Headers"), "content-type");
  EXPECT_EQ(call("OPTIONS", "/nothing").status, "404 Not Found");
}

TEST_F(PageFolder, StaticFilesStayInsideTheirFolder) {
  struct Case {
    std::string relative;  // as decoded from the request path
    std::string status;
  };
  // Covers plain names, a folder, climbing with either kind of slash, an absolute path and a NUL
  // byte. The absolute one matters because joining a folder with an absolute path in
  // std::filesystem drops the folder. The NUL case needs its explicit length 11 (6 + 1 + 4), or
  // the string would end at "app.js".
  std::vector<Case> cases = {
      {"app.js", "200 OK"},
      {"css/page.CSS", "200 OK"},
      {"./app.js", "200 OK"},
      {"missing.js", "404 Not Found"},
      {"css", "404 Not Found"},
      {"../plant_secret.ini", "404 Not Found"},
      {"css/../../plant_secret.ini", "404 Not Found"},
      {"..\\plant_secret.ini", "404 Not Found"},
      {"css\\..\\app.js", "404 Not Found"},
      {"/" + (root_ / "plant_secret.ini").string(), "404 Not Found"},
      {std::string("app.js\0.png", 11), "404 Not Found"},
  };
  // A link inside the folder is served; one that leads out of it is not.
  if (testing::no_symbolic_links().empty()) {
    cases.push_back({"link_in.js", "200 OK"});
    cases.push_back({"link_out.ini", "404 Not Found"});
  }
  for (const auto& k : cases) {
    const Response r = call("GET", "/static/" + k.relative);
    EXPECT_EQ(r.status, k.status) << k.relative;
    if (r.status != "200 OK") {
      EXPECT_THAT(body_of(r), ::testing::Not(HasSubstr("[Secret]")));
    }
  }
  const Response js = call("GET", "/static/app.js");
  EXPECT_EQ(find_header(js.headers, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(body_of(js), "fetch('/get_fill_data');");
  // The upper-case extension must find the same type as ".css".
  EXPECT_EQ(find_header(call("GET", "/static/css/page.CSS").headers, "Content-Type"),
            "text/css; charset=utf-8");
  EXPECT_EQ(find_header(call("GET", "/").headers, "Content-Type"),
            "text/html; charset=utf-8");
}

// Removes the file after the route was registered, so the failure arises when the page is
// requested, not at start.
TEST_F(PageFolder, MissingTemplateIs500) {
  fs::remove(root_ / "templates" / "index.html");
  EXPECT_EQ(call("GET", "/").status, "500 Internal Server Error");
}

TEST_F(PageFolder, OverSocketsEncodedDotsAndLargeBodiesAreRefused) {
  // std::ref lets the server call the fixture's router itself instead of a copy; the server is a
  // local and ends before the router does.
  RunningServer srv(std::ref(router_));
  TestClient c("::1", srv.port());
  // %2e is a dot, %2f a slash and %5c a backslash, so after decoding these are the climbing paths
  // of the test above. All four go over one connection, which has to survive each 404.
  for (const std::string path :
       {"/static/%2e%2e/plant_secret.ini", "/static/%2E%2E%2Fplant_secret.ini",
        "/static/css/..%2f..%2fplant_secret.ini", "/static/..%5cplant_secret.ini"}) {
    c.send(testing::get_request(path));
    const auto r = c.read_response();
    EXPECT_EQ(r.code, 404) << path;
    EXPECT_EQ(r.body.find("[Secret]"), std::string::npos) << path;
  }
  c.send(testing::get_request("/static/app.js"));
  EXPECT_EQ(c.read_response().body, "fetch('/get_fill_data');");

  // 2 MiB declared, more than the 1 MiB taken: 413 before the body is read,
  // and the client that waits for "100 Continue" never gets it.
  TestClient big("127.0.0.1", srv.port());
  big.send(
      "POST /save_new_placement/AggregateSilo1 HTTP/1.1\r\nHost: t\r\nContent-Type: "
      "application/json\r\n"
      "Content-Length: 2097152\r\nExpect: 100-continue\r\n\r\n");
  const auto r = big.read_response();
  EXPECT_EQ(r.code, 413);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(big.server_closed());

  // A chunked body without a declared length is cut off at the limit.
  TestClient chunked("127.0.0.1", srv.port());
  std::string request =
      "POST /save_new_placement/AggregateSilo1 HTTP/1.1\r\nHost: t\r\nContent-Type: "
      "application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  // Spaces alone are no JSON value, so a body taken whole would end in a 500; the 413 shows that
  // the limit was met first.
  const std::string piece(65536, ' ');
  // Each chunk is hexadecimal 10000 = 65536 bytes. Sixteen make exactly 1 MiB (1048576), which is
  // still allowed; the seventeenth brings 1114112 and crosses the limit.
  for (int i = 0; i < 17; ++i) request += "10000\r\n" + piece + "\r\n";
  request += "0\r\n\r\n";
  chunked.send(request);
  EXPECT_EQ(chunked.read_response().code, 413);
}

}  // namespace
}  // namespace korlib
