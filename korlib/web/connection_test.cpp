/*
 * Runs real servers around app() and sends them hand-written requests through TestClient, to check
 * which heads are refused, how the connection caps choose whom to close, and when slow clients are
 * cut off. A test that needs tight limits changes its own copy of the quick settings before it
 * starts its server, and one that waits for a log line clears the captured log first. Several
 * tests depend on real time, so their sleeps have to stay in proportion to the limits they set.
 * The last test calls escape_controls() directly, without a server.
 */
#include "korlib/web/connection.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/web/server.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using namespace std::chrono_literals;
using testing::get_request;
using testing::LogCapture;
using testing::RawResponse;
using testing::RunningServer;
using testing::TestClient;

// Answers "ok", echoes a body it reads, or sends `n` bytes (/big?n).
Response app(RequestEnviron& env) {
  std::string body = "ok";
  if (env.path == "/echo") {
    body.clear();
    char block[1000];
    // read() returns 0 at the end of the body, which ends the loop; a body longer than the block
    // arrives in several pieces.
    while (const std::size_t k = env.input->read(block, sizeof block))
      body.append(block, k);
  } else if (env.path == "/big") {
    // std::stoul throws on a query that does not start with a number, so /big must be asked for
    // with a byte count.
    body.assign(std::stoul(env.query_string), 'b');
  }
  return {"200 OK",
          {{"Content-Type", "application/octet-stream"},
           {"Content-Length", std::to_string(body.size())}},
          {body},
          nullptr};
}

// Whether `pred` holds within `wait`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds wait = 5000ms) {
  // The condition is tested before the clock, so it is tried at least once even with a wait of
  // zero.
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(RequestFraming, HeadsProxiesWouldReadOtherwiseAreRefused) {
  // Left without its closing blank line, so that each case can add the header that frames its
  // body.
  const std::string post = "POST /echo HTTP/1.1\r\nHost: t\r\n";
  // Malformed framing expects 400, a transfer coding that is not served 501, and a line or head
  // over its limit 431. The overflowing chunk size is a 1 and sixteen zeros in hex, which is 2^64,
  // one more than 64 bits can hold. In both chunk size cases the head itself is sound and the
  // fault lies in the body.
  const struct {
    const char* name;
    std::string request;
    int code;
  } cases[] = {
      {"HTTP/1.1 without Host", "GET /one HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", "GET /one HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two Host headers in HTTP/1.0", "GET /one HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
       400},
      {"folded header line", "GET /one HTTP/1.1\r\nHost: t\r\nX-Silo: 1\r\n 2\r\n\r\n",
       400},
      {"folded with a tab", "GET /one HTTP/1.1\r\nHost: t\r\nX-Silo: 1\r\n\t2\r\n\r\n",
       400},
      {"chunk size not hex",
       post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 400},
      {"chunk size overflowing",
       post + "Transfer-Encoding: chunked\r\n\r\n1" + std::string(16, '0') + "\r\nab\r\n",
       400},
      {"chunked in HTTP/1.0",
       "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       400},
      {"gzip in HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"gzip coding", post + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"gzip then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501},
      {"header line of 100 KiB",
       "GET /one HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(100 * 1024, 'h') +
           "\r\n\r\n",
       431},
      {"head of 200 KiB in short lines",
       "GET /one HTTP/1.1\r\nHost: t\r\n" +
           [] {
             std::string lines;
             // Each line is at most 100 bytes, so the limit on a single line is not what refuses
             // this head; together the lines make about 194 KiB.
             for (int i = 0; i < 2000; ++i)
               lines += "X-" + std::to_string(i) + ": " + std::string(90, 'h') + "\r\n";
             return lines;
           }() +
           "\r\n",
       431},
  };
  RunningServer srv(app);
  for (const auto& c : cases) {
    // Every case needs a fresh connection, because the server is expected to close after a
    // refusal: once the framing is in doubt, nobody can tell where a next request would start.
    TestClient client("127.0.0.1", srv.port());
    client.send(c.request);
    const RawResponse r = client.read_response();
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_TRUE(client.server_closed()) << c.name;
  }
  // A sound request of each version is served.
  for (const std::string& request : std::vector<std::string>{
           "GET /one HTTP/1.0\r\n\r\n", "GET /one HTTP/1.1\r\nHost: t\r\n\r\n",
           post + "Transfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"}) {
    // HTTP/1.0 may leave out Host, and the capital in "Chunked" checks that the coding name is
    // compared without regard to case.
    TestClient client("127.0.0.1", srv.port());
    client.send(request);
    EXPECT_EQ(client.read_response().code, 200) << request;
  }
}

TEST(ConnectionLimits, IdleFloodClosesTheLongestIdleAndServesNewClients) {
  LogCapture::get().clear();
  ServerSettings settings = testing::quick_settings();
  settings.max_connections = 8;
  RunningServer srv(app, settings);
  std::vector<std::unique_ptr<TestClient>> idle;
  // With a cap of 8, the ninth client pushes out the first, the tenth the second, and so on, until
  // only the last 8 of the 30 remain. The fresh client then takes the place of the oldest of
  // those.
  for (int i = 0; i < 30; ++i) {
    idle.push_back(std::make_unique<TestClient>("127.0.0.1", srv.port()));
    std::this_thread::sleep_for(2ms);  // a distinct idle time each
  }
  TestClient fresh("127.0.0.1", srv.port());
  fresh.send(get_request("/one"));
  EXPECT_EQ(fresh.read_response().body, "ok");
  // The oldest idle connections made room; the threads stay near the cap.
  EXPECT_TRUE(idle.front()->server_closed());
  // A thread is counted until it has ended, a little after its connection was shut down, hence the
  // polling and the allowance of one above the cap.
  EXPECT_TRUE(eventually([&] { return srv.server().connection_threads() <= 9; }))
      << srv.server().connection_threads();
  EXPECT_TRUE(LogCapture::get().wait_for("idle ones to make room"));
  // The newest idle one is still served when it speaks.
  idle.back()->send(get_request("/one"));
  EXPECT_EQ(idle.back()->read_response().body, "ok");
}

TEST(ConnectionLimits, BusyConnectionsAtTheCapRefuseNewOnesWith503) {
  ServerSettings settings = testing::quick_settings();
  settings.max_connections = 2;
  RunningServer srv(app, settings);
  TestClient a("127.0.0.1", srv.port()), b("127.0.0.1", srv.port());
  a.send("GET /one HTTP/1.1\r\n");  // heads begun: busy, not idle
  b.send("GET /one HTTP/1.1\r\n");
  // Long enough for the server to see both heads begin, yet it must stay too short for either to
  // fall behind the rate, or the third client would be given its place instead of a 503.
  std::this_thread::sleep_for(200ms);
  TestClient c("127.0.0.1", srv.port());
  // The client has sent nothing: the refusal comes on connecting, not in answer to a request.
  EXPECT_EQ(c.read_response().code, 503);
  a.send("Host: t\r\n\r\n");
  EXPECT_EQ(a.read_response().code, 200);
}

TEST(ConnectionLimits, OneAddressCannotTakeEverySlot) {
  ServerSettings settings = testing::quick_settings();
  settings.max_connections_per_address = 3;
  RunningServer srv(app, settings);
  std::vector<std::unique_ptr<TestClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TestClient>("127.0.0.1", srv.port()));
    held.back()->send("GET /one HTTP/1.1\r\n");  // heads begun, not yet slow
  }
  std::this_thread::sleep_for(200ms);
  TestClient same("127.0.0.1", srv.port());
  EXPECT_EQ(same.read_response().code, 503);
  TestClient other("::1", srv.port());
  other.send(get_request("/one"));
  EXPECT_EQ(other.read_response().code, 200);
  // Refusing the fourth connection must not have disturbed those already admitted.
  held.front()->send("Host: t\r\n\r\n");
  EXPECT_EQ(held.front()->read_response().code, 200);
}

TEST(ConnectionLimits, SlowHeadsAndBodiesMakeRoomLikeIdleOnes) {
  ServerSettings settings = testing::quick_settings();
  settings.max_connections = 2;
  settings.min_rate_grace = 100ms;
  RunningServer srv(app, settings);
  // A head and a body that trickle: a byte every 50 ms, far below the rate.
  TestClient head("127.0.0.1", srv.port()), body("127.0.0.1", srv.port());
  head.send("GET /one HTTP/1.1\r\n");
  body.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nab");
  // The loop lasts about 400 ms. At 500 bytes a second, the default of RoomRules, the 27 bytes of
  // the head cover 54 ms past the grace of 100 ms, so it is slow after about 154 ms; the body,
  // with fewer bytes, is slow sooner.
  for (int i = 0; i < 8; ++i) {
    head.send("X");
    body.send("c");
    std::this_thread::sleep_for(50ms);
  }
  // Two new clients at the cap: each takes the place of a slow one.
  TestClient first("::1", srv.port()), second("::1", srv.port());
  // These clients come from another address, so room is made under the cap on all connections,
  // where a slow connection of any address may be chosen.
  first.send(get_request("/one"));
  second.send(get_request("/one"));
  EXPECT_EQ(first.read_response().code, 200);
  EXPECT_EQ(second.read_response().code, 200);
  EXPECT_TRUE(head.server_closed());
  EXPECT_TRUE(body.server_closed());
}

TEST(ConnectionLimits, SlowHeadAndSlowBodyAreCutOff) {
  ServerSettings settings = testing::quick_settings();
  settings.head_timeout = 300ms;
  settings.body_timeout = 300ms;
  RunningServer srv(app, settings);
  {
    TestClient client("127.0.0.1", srv.port());
    // The head stops in the middle of a header name, so only head_timeout can end the wait.
    client.send("GET /one HTTP/1.1\r\nHo");
    const RawResponse r = client.read_response();
    EXPECT_EQ(r.code, 408);
    EXPECT_TRUE(client.server_closed());
  }
  {
    TestClient client("127.0.0.1", srv.port());
    // Three of the ten announced bytes come; the head is complete, so this wait falls under
    // body_timeout.
    client.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
    const RawResponse r = client.read_response();
    EXPECT_EQ(r.code, 408);
    EXPECT_TRUE(client.server_closed());
  }
  // The first request of a connection still waits without limit.
  TestClient patient("127.0.0.1", srv.port());
  // Twice the head and body limits, to show that neither runs before the first byte of a request.
  std::this_thread::sleep_for(600ms);
  patient.send(get_request("/one"));
  EXPECT_EQ(patient.read_response().code, 200);
}

TEST(ConnectionLimits, ClientThatNeverReadsIsLetGo) {
  LogCapture::get().clear();
  ServerSettings settings = testing::quick_settings();
  settings.write_timeout = 300ms;
  RunningServer srv(app, settings);
  TestClient client("127.0.0.1", srv.port());
  // A small window fills quickly, so the server's writes stall instead of vanishing into the
  // client's buffer.
  client.set_receive_buffer(4096);
  // Pipelined requests for 8 MiB each, never read.
  std::string requests;
  for (int i = 0; i < 4; ++i) requests += get_request("/big?8388608");
  client.send(requests);
  EXPECT_TRUE(
      LogCapture::get().wait_for("response abandoned: the client stopped reading"));
  // The client is still open here, with more requests queued, so the count reaches zero only if
  // the server gives up the whole connection and not just one response.
  EXPECT_TRUE(eventually([&] { return srv.server().connection_threads() == 0; }));
}

TEST(ConnectionLog, ControlCharactersInRequestDataAreEscaped) {
  EXPECT_EQ(escape_controls("AggregateSilo1\r\n2026: CRITICAL\x1b[31m\x7f\t"),
            "AggregateSilo1\\r\\n2026: CRITICAL\\x1b[31m\\x7f\\t");
  EXPECT_EQ(escape_controls("Písek 0/4"), "Písek 0/4");
  // C1 controls (the one-byte CSI among them), separators, bytes that are
  // no UTF-8, and a character cut short at the end.
  EXPECT_EQ(escape_controls("a\xC2\x9B"
                            "31m\xC2\x85|\xE2\x80\xA8|\x9B|\xFF|\xC2\xA0|\xC3"),
            "a\\u009b31m\\u0085|\\u2028|\\x9b|\\xff|\xC2\xA0|\\xc3");
}

}  // namespace
}  // namespace korlib
