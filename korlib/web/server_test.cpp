/*
 * Tests the HTTP server from outside: each test starts one around a small application, speaks raw
 * HTTP to it through a TestClient and checks the answer, the state of the connection and often the
 * log. The ServerTest cases run once over IPv4 and once over IPv6 loopback, while later tests
 * cover keep-alive time, request bodies and the start and end of a server. Connections are served
 * by threads of their own, so log records are waited for where they may come after the answer. The
 * last test needs no server and checks the error stream that turns writes into log records.
 */
#include "korlib/web/server.h"

#include <zlib.h>

#include <future>
#include <optional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/web/error_stream.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using testing::get_request;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::RawResponse;
using testing::RunningServer;
using testing::TestClient;

// Unpacks a whole gzip stream held in memory; the output buffer is fixed at 1 MiB, and anything
// larger throws like a cut-off stream does.
std::string gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is zlib's largest window and the added 16 makes it expect a gzip header and trailer instead
  // of the zlib ones.
  inflateInit2(&zs, 15 + 16);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  // The length is taken before inflateEnd(), and the result is checked after it so that the stream
  // is released before a throw.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return out;
}

// The application of these tests: each path shows one kind of response.
Response test_app(RequestEnviron& env) {
  if (env.path == "/json") {
    // The query string is the wanted body length: "4096" gives two brackets around 4094 sevens. It
    // must be at least 2, as n - 2 is unsigned and would wrap.
    const std::size_t n = std::stoul(env.query_string);
    std::string body = "[" + std::string(n - 2, '7') + "]";
    return {"200 OK",
            {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(n)}},
            {body},
            nullptr};
  }
  // Several chunks and no Content-Length, so the end of the body is not known from the headers.
  // /one below also gives no length but has a single chunk, which the server can measure.
  if (env.path == "/chunks")
    return {"200 OK", {{"Content-Type", "text/plain"}}, {"ab", "cd", "ef"}, nullptr};
  if (env.path == "/one")
    return {"200 OK", {{"Content-Type", "text/plain"}}, {"abcdef"}, nullptr};
  if (env.path == "/echo") {
    std::string body;
    char block[1000];
    // Reads until 0, which marks the end of the body both for a declared length and for chunked
    // coding.
    while (const std::size_t k = env.input->read(block, sizeof block))
      body.append(block, k);
    return {"200 OK",
            {{"X-Client", env.remote_addr}, {"X-Query", env.query_string}},
            {body},
            nullptr};
  }
  if (env.path == "/throw") throw std::runtime_error("silo table lost");
  // The value holds a line break followed by what would become a second header if it were written
  // out unchanged.
  if (env.path == "/forged") {
    return {"200 OK", {{"X-Material", "0/4\r\nSet-Cookie: evil=1"}}, {"x"}, nullptr};
  }
  return {"404 Not Found", {{"Content-Type", "text/plain"}}, {"no such page"}, nullptr};
}

// The parameter is the loopback address the client connects to; the suite is instantiated for both
// families further down.
class ServerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { LogCapture::get().clear(); }
  const char* address() const { return GetParam(); }
};

TEST_P(ServerTest, KeepsConnectionAliveAndLogsClientAddress) {
  RunningServer srv(test_app);
  TestClient c(address(), srv.port());
  for (int i = 0; i < 3; ++i) {
    // All three requests use the one connection, so each pass also shows that the answer before it
    // left the stream in step.
    c.send(get_request("/one"));
    const RawResponse r = c.read_response();
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.body, "abcdef");
    EXPECT_EQ(r.header("Content-Length"), "6");
    // HTTP/1.1 connections persist by default, so no Connection header is expected.
    EXPECT_EQ(r.header("Connection"), std::nullopt);
    EXPECT_TRUE(r.header("Date").has_value());
    EXPECT_TRUE(r.header("Server").has_value());
  }
  // The server has one IPv6 socket for both families, so an IPv4 client shows up in its mapped
  // form.
  const std::string client =
      std::string(address()) == "127.0.0.1" ? "::ffff:127.0.0.1" : "::1";
  EXPECT_TRUE(
      LogCapture::get().wait_for("DEBUG " + client + " \"GET /one HTTP/1.1\" 200 6"));
}

TEST_P(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RunningServer srv(test_app);
  TestClient c(address(), srv.port());
  // Three requests go out in one send. The 5 of Content-Length must fit "hello" exactly, since the
  // next request line begins right behind it.
  c.send(get_request("/one") +
         "POST /echo?x=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" +
         get_request("/missing"));
  EXPECT_EQ(c.read_response().body, "abcdef");
  const RawResponse echo = c.read_response();
  EXPECT_EQ(echo.body, "hello");
  EXPECT_EQ(echo.header("X-Query"), "x=1");
  EXPECT_EQ(c.read_response().code, 404);
}

// Checks both sides of the limit: 65536 bytes with the line end pass and 65537 do not. The 20
// taken off is "GET /one?" (9) plus " HTTP/1.1" and CRLF (11).
TEST_P(ServerTest, RequestLineLimit) {
  RunningServer srv(test_app);
  {
    // 65536 bytes with CRLF: served.
    const std::string line = "GET /one?" + std::string(65536 - 20, 'a') + " HTTP/1.1\r\n";
    ASSERT_EQ(line.size(), 65536u);
    TestClient c(address(), srv.port());
    c.send(line + "Host: t\r\n\r\n");
    EXPECT_EQ(c.read_response().code, 200);
  }
  {
    const std::string line = "GET /one?" + std::string(65537 - 20, 'a') + " HTTP/1.1\r\n";
    TestClient c(address(), srv.port());
    c.send(line + "Host: t\r\n\r\n");
    const RawResponse r = c.read_response();
    EXPECT_EQ(r.code, 414);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.server_closed());
    EXPECT_TRUE(LogCapture::get().wait_for("ERROR "));
    EXPECT_TRUE(LogCapture::get().wait_for("code 414, message Request-URI Too Long"));
    // The refused line is logged as an empty request, with "-" in place of a size.
    EXPECT_TRUE(LogCapture::get().wait_for("\"\" 414 -"));
  }
}

TEST_P(ServerTest, PersistenceFollowsVersionAndConnectionHeader) {
  struct Case {
    std::string request;
    bool stays_open;
    std::optional<std::string> connection;  // the answer's Connection header
  } cases[] = {
      {"GET /one HTTP/1.0\r\n\r\n", false, std::nullopt},
      {"GET /one HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
      {"GET /one HTTP/1.0\r\nConnection: Keep-Alive, x\r\n\r\n", true, "keep-alive"},
      {"GET /one HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false, std::nullopt},
      {"GET /one HTTP/1.1\r\nHost: t\r\n\r\n", true, std::nullopt},
      // One empty line before the request line is passed over.
      {"\r\nGET /one HTTP/1.1\r\nHost: t\r\n\r\n", true, std::nullopt},
      {"\nGET /one HTTP/1.1\r\nHost: t\r\n\r\n", true, std::nullopt},
  };
  RunningServer srv(test_app);
  for (const auto& k : cases) {
    TestClient c(address(), srv.port());
    c.send(k.request);
    const RawResponse r = c.read_response();
    EXPECT_EQ(r.body, "abcdef") << k.request;
    EXPECT_EQ(r.header("Connection"), k.connection) << k.request;
    // Staying open is shown by a second answer on the same connection, since an open socket alone
    // would prove little.
    if (k.stays_open) {
      c.send(get_request("/one"));
      EXPECT_EQ(c.read_response().code, 200) << k.request;
    } else {
      EXPECT_TRUE(c.server_closed()) << k.request;
    }
  }
}

// Each kind of broken head gets its own status, and the connection ends because the start of a
// next request could not be found reliably.
TEST_P(ServerTest, MalformedHeadsGetErrorAndClose) {
  struct Case {
    std::string request;
    int code;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /one HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n", 400},
      {"GET /one HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n", 400},
      {"GET /one HTTP/2.0\r\n\r\n", 505},
      {"GET /one HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(200000, 'h') + "\r\n\r\n",
       431},
  };
  RunningServer srv(test_app);
  for (const auto& k : cases) {
    TestClient c(address(), srv.port());
    c.send(k.request);
    const RawResponse r = c.read_response();
    // The message is cut to 40 characters, as one of the requests is over 200000 bytes long.
    EXPECT_EQ(r.code, k.code) << k.request.substr(0, 40);
    EXPECT_TRUE(c.server_closed()) << k.request.substr(0, 40);
    EXPECT_TRUE(
        LogCapture::get().wait_for("code " + std::to_string(k.code) + ", message"));
  }
  // The server goes on serving.
  TestClient c(address(), srv.port());
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().code, 200);
}

TEST_P(ServerTest, GzipEndToEnd) {
  RunningServer srv(test_app);
  TestClient c(address(), srv.port());
  c.send(get_request("/json?4096", "Accept-Encoding: gzip, deflate\r\n"));
  const RawResponse r = c.read_response();
  EXPECT_EQ(r.header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
  // The length has to be that of the compressed bytes, not the 4096 the application declared.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(gunzip(r.body), "[" + std::string(4094, '7') + "]");
  // HEAD is never compressed and carries no body.
  c.send("HEAD /json?4096 HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n\r\n");
  // The client must be told that this answers a HEAD, or it would wait for the 4096 bytes the
  // header announces.
  const RawResponse h = c.read_response(/*head=*/true);
  EXPECT_EQ(h.header("Content-Length"), "4096");
  EXPECT_EQ(h.header("Content-Encoding"), std::nullopt);
  // The connection is still in step after the HEAD.
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().body, "abcdef");
}

// With no length known, closing the connection is what marks the end of the body, so the answer
// has to announce the close.
TEST_P(ServerTest, SeveralChunksWithoutLengthCloseTheConnection) {
  RunningServer srv(test_app);
  TestClient c(address(), srv.port());
  c.send(get_request("/chunks"));
  const RawResponse r = c.read_response();
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.header("Content-Length"), std::nullopt);
  EXPECT_EQ(r.body, "abcdef");  // read up to the end of the connection
}

TEST_P(ServerTest, ApplicationFailureAnswers500AndServesOn) {
  RunningServer srv(test_app);
  TestClient c(address(), srv.port());
  // The application throws before it has returned anything, so a complete 500 can still be sent
  // and the connection remains usable for the two requests that follow.
  c.send(get_request("/throw"));
  const RawResponse r = c.read_response();
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  // A header with a line break is refused, not sent as two headers.
  c.send(get_request("/forged"));
  const RawResponse f = c.read_response();
  EXPECT_EQ(f.code, 500);
  // A Set-Cookie header here would mean that the line break had split the value in two.
  EXPECT_EQ(f.header("Set-Cookie"), std::nullopt);
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().code, 200);
}

TEST_P(ServerTest, VanishingAndSilentClientsDoNotDisturbOthers) {
  RunningServer srv(test_app);
  // Kept open through the whole test: its thread waits for a first request while the other clients
  // come and go.
  TestClient silent(address(), srv.port());  // connects and sends nothing
  {
    TestClient half(address(), srv.port());
    half.send("GET /one HTTP/1.1\r\nHost: te");
  }  // gone mid-head
  {
    TestClient half_body(address(), srv.port());
    // Declares 100 bytes and sends 11, so /echo is still reading when the client goes.
    half_body.send(
        "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nonly a part");
  }  // gone mid-body
  // Waits until a lost client has been noticed; the check below for the absence of a failure
  // record would mean little before that.
  EXPECT_TRUE(LogCapture::get().wait_for("INFO silencing broken pipe error"));
  TestClient c(address(), srv.port());
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().code, 200);
  EXPECT_FALSE(LogCapture::get().contains("request handler failed"));
  // The silent client is still waited on; it is served when it speaks.
  silent.send(get_request("/one"));
  EXPECT_EQ(silent.read_response().code, 200);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) {
                           // Test names may not contain the dots and colons of an address, so the
                           // family serves as the name. The parameter is turned into a string to
                           // compare text and not pointers.
                           return std::string(info.param) == "::1" ? "IPv6" : "IPv4";
                         });

// The keep-alive limit is 200 ms, yet the client stays silent for 500 ms before its first request
// and is served. The same limit ends the connection once a request has been answered.
TEST(ServerKeepAlive, IdleConnectionClosedOnlyAfterFirstRequest) {
  LogCapture::get().clear();
  ServerSettings settings = testing::quick_settings();
  settings.keepalive_timeout = std::chrono::milliseconds(200);
  RunningServer srv(test_app, settings);
  TestClient c("::1", srv.port());
  // The first request line is waited for without limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().code, 200);
  // After it, silence ends the connection.
  EXPECT_TRUE(c.server_closed());
  EXPECT_TRUE(LogCapture::get().wait_for("DEBUG idle keep-alive connection closed"));
}

TEST(ServerBody, ChunkedRequestBodyAndExpectContinue) {
  RunningServer srv(test_app);
  TestClient c("127.0.0.1", srv.port());
  c.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nsilo "
      "\r\n2\r\n12\r\n0\r\n\r\n");
  // The two chunks are "silo " with its space (5 bytes) and "12" (2 bytes); the sizes and line
  // ends must not appear in the body.
  EXPECT_EQ(c.read_response().body, "silo 12");
  c.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: "
      "100-continue\r\n\r\n");
  // Holds the body back for a moment, so the server meets the head alone, as it does with a client
  // that waits for permission to send.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("cem1");
  EXPECT_EQ(c.read_response().body, "cem1");  // after the skipped 100 Continue
}

TEST(ServerBody, UnreadBodyIsSkippedOrClosesTheConnection) {
  RunningServer srv(test_app);
  TestClient c("127.0.0.1", srv.port());
  // /one never reads the body: a small rest is skipped and the connection
  // stays usable.
  c.send("POST /one HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789");
  EXPECT_EQ(c.read_response().body, "abcdef");
  // Had the ten unread bytes stayed in the stream, they would be taken for the start of this
  // request line.
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().body, "abcdef");
  // A large declared rest is not read: the connection ends.
  c.send("POST /one HTTP/1.1\r\nHost: t\r\nContent-Length: 10000000\r\n\r\n0123");
  const RawResponse r = c.read_response();
  // Only 4 of 10000000 bytes were sent; skipping the rest would keep the server waiting for data
  // that does not come.
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.server_closed());
}

// Leaving the loop and closing connections are separate steps: stop() ends the accepting, while
// open connections go on until the server is destroyed.
TEST(ServerLifecycle, StopEndsLoopWithoutCuttingOpenConnections) {
  KorWSGIServer server("::", 0, test_app);  // the default 1 s wait
  auto done = std::async(std::launch::async, [&] { server.serve_forever(); });
  TestClient c("127.0.0.1", server.port());
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().code, 200);
  server.stop();
  // The loop notices stop() when its wait of up to 1 s runs out, so 3 s leaves room to spare.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_FALSE(server.serving());
  // The open connection still answers.
  c.send(get_request("/one"));
  EXPECT_EQ(c.read_response().body, "abcdef");
}

// A browser's keep-alive connection must not outlive the server: its thread
// would go on using the application and the logger while the program ends.
TEST(ServerLifecycle, DestroyedServerEndsItsConnectionThreads) {
  // Used as a counter: each copy of the application lambda holds one reference, so a count of 1
  // means that no copy is left. A connection thread lets go of its handler before it reports
  // itself done, and the server's destructor waits for that report, so the count has settled when
  // the inner scope ends.
  auto app_state = std::make_shared<int>(0);
  // Lives outside the inner scope so that the client is still connected while the server is
  // destroyed and can see the close afterwards.
  std::optional<TestClient> c;
  {
    KorWSGIServer server(
        "::", 0, [app_state](RequestEnviron& env) { return test_app(env); },
        testing::quick_settings());
    auto done = std::async(std::launch::async, [&] { server.serve_forever(); });
    c.emplace("127.0.0.1", server.port());
    c->send(get_request("/one"));
    EXPECT_EQ(c->read_response().code, 200);
    server.stop();
    // The loop must have returned before the server goes out of scope, as it runs on the server's
    // own members.
    done.get();
  }
  // Every thread has let go of the server's application ...
  EXPECT_EQ(app_state.use_count(), 1);
  // ... and the connection it kept open has ended.
  EXPECT_TRUE(c->server_closed());
}

// serve_forever() sets its running flag when it starts, which would wipe out an earlier stop held
// in that flag alone. The separate stop request survives, so the loop ends at its first check.
TEST(ServerLifecycle, StopBeforeServingIsKept) {
  KorWSGIServer server("::", 0, test_app, testing::quick_settings());
  server.stop();
  auto done = std::async(std::launch::async, [&] { server.serve_forever(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
}

TEST(ServerLifecycle, BindFailureNamesThePort) {
  // Port 0 lets the system choose a free port; the socket is already bound and listening when the
  // constructor returns, so port() gives the real number without a serving loop.
  KorWSGIServer first("::", 0, test_app);
  try {
    KorWSGIServer second("::", first.port(), test_app);
    FAIL() << "a second server bound the same port";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_THAT(e.what(), HasSubstr(std::to_string(first.port())));
  }
}

// Each write returns the number of bytes it was given, stripped ones included: 24, 4 and 35. The
// write of whitespace alone makes no record, so three writes leave two, and leading spaces are
// kept because they carry the indentation of a trace.
TEST(LoggingErrorStream, OneRecordPerWriteWithoutTrailingWhitespace) {
  LogCapture::get().clear();
  EXPECT_EQ(_error_stream.write("Traceback of a failure:\n"), 24u);
  EXPECT_EQ(_error_stream.write("  \n\t"), 4u);
  EXPECT_EQ(_error_stream.write("  runtime_error: silo table lost  \n"), 35u);
  EXPECT_EQ(LogCapture::get().records(),
            (std::vector<std::string>{"ERROR wsgi: Traceback of a failure:",
                                      "ERROR wsgi:   runtime_error: silo table lost"}));
}

}  // namespace
}  // namespace korlib
