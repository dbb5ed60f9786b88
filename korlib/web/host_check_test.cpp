/*
 * Checks which Host and Origin values HostCheck accepts, first on objects built in the test and
 * then through a running server over a socket. The direct tests feed tables of header values to a
 * check on a fixed port, so a verdict depends on the value alone, except where the machine's own
 * name and interface addresses are read. The last test counts captured log lines, so it must clear
 * the capture before sending anything.
 */
#include "korlib/web/host_check.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "korlib/platform/interfaces.h"
#include "korlib/web/server.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using testing::RunningServer;
using testing::TestClient;

TEST(HostCheck, HostMustNameThisMachine) {
  HostCheck check({"Dosel.Plant.Example.", "10.9.8.7", "[fd00::7]"}, 7783);
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost", true},
      {"localhost:7783", true},
      {"LOCALHOST:7783", true},
      {"localhost.:7783", true},
      {"127.0.0.1", true},
      {"127.0.0.1:7783", true},
      {"127.0.0.2:7783", true},  // all of 127/8 is this machine
      {"[::1]", true},
      {"[::1]:7783", true},
      {"[0:0:0:0:0:0:0:1]:7783", true},
      {"[::ffff:127.0.0.1]:7783", true},
      {"dosel.plant.example", true},
      {"DOSEL.PLANT.EXAMPLE.:7783", true},
      {"10.9.8.7:7783", true},
      {"[FD00::7]:7783", true},
      {"evil.example", false},
      {"evil.example:7783", false},
      {"evil.example.:7783", false},
      {"EVIL.EXAMPLE:7783", false},
      {"localhost:8080", false},  // another port
      {"127.0.0.1:80", false},
      {"[::1]:7784", false},
      {"localhost:", false},
      {"localhost:07783x", false},
      {"::1", false},  // an IPv6 address needs its brackets
      {"[::1", false},
      {"", false},
      {".", false},
      {"localhost..", false},
      {"localhost.evil.example", false},
      {"user@localhost", false},
      {"localhost/x", false},
      {"10.9.8.77", false},
      {"plant", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check.allows_host(c.host), c.allowed) << c.host;
}

TEST(HostCheck, TheMachinesOwnNamesAndAddresses) {
  // With no allowed names, a non-loopback name can pass only through what the constructor read
  // from the system.
  HostCheck check({}, 7783);
  // The last byte is held back from gethostname and stays zero, so even a cut name is terminated.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_TRUE(check.allows_host(name));
  EXPECT_TRUE(check.allows_host(std::string(name) + ":7783"));
  for (const auto& a : interface_addresses()) {
    // Without brackets the colons of an IPv6 address would be taken for port separators and the
    // value refused.
    const std::string host = a.ipv6 ? "[" + a.address + "]" : a.address;
    EXPECT_TRUE(check.allows_host(host + ":7783")) << host;
  }
}

TEST(HostCheck, OriginMustBeThisServersPage) {
  HostCheck check({"plant-pc"}, 7783);
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://plant-pc:7783", true},
      {"http://PLANT-PC:7783", true},
      {"HTTP://localhost:7783", true},
      {"http://127.0.0.1:7783", true},
      {"http://[::1]:7783", true},
      {"http://evil.example:7783", false},
      {"http://evil.example", false},
      {"http://plant-pc", false},  // port 80: another origin
      {"http://plant-pc:8080", false},
      {"http://plant-pc:7783.evil.example", false},
      {"http://plant-pc:7783/", false},
      {"https://plant-pc:7783", false},
      {"http://", false},
      {"null", false},
      {"", false},
      {"http://plant-pc:7783,http://evil.example:7783", false},
  };
  // The comma-joined row splits at its last colon, which leaves colons in the host part, so it is
  // refused although it begins with an allowed origin.
  for (const auto& c : cases)
    EXPECT_EQ(check.allows_origin(c.origin), c.allowed) << c.origin;
  // On port 80 the browser leaves the port out.
  HostCheck on80({"plant-pc"}, 80);
  EXPECT_TRUE(on80.allows_origin("http://plant-pc"));
  EXPECT_TRUE(on80.allows_origin("http://plant-pc:80"));
}

TEST(HostCheck, RefusedNamesAreToldOnceAndBounded) {
  HostCheck check({}, 7783);
  EXPECT_TRUE(check.first_refusal("evil.example"));
  EXPECT_FALSE(check.first_refusal("evil.example"));
  int told = 0;
  // One of the 256 places is already taken, so n0 to n254 return true and the rest false: `told`
  // ends at 255.
  for (int i = 0; i < 10000; ++i) told += check.first_refusal("n" + std::to_string(i));
  EXPECT_LT(told, 1000);
  EXPECT_GT(told, 100);
}

Response ok_app(RequestEnviron&) {
  // A single chunk and no file, so the response gets its Content-Length from the chunk, here 2.
  return {"200 OK", {{"Content-Type", "text/plain"}}, {"ok"}, nullptr};
}

TEST(HostCheck, ServerAnswersForeignHosts421AndLogsEachOnce) {
  ServerSettings settings = testing::quick_settings();
  settings.allowed_hosts = std::vector<std::string>{"plant-pc"};
  RunningServer server(ok_app, settings);
  const std::string port = std::to_string(server.port());
  // Lines logged earlier in the process would otherwise be counted below.
  testing::LogCapture::get().clear();
  const struct {
    std::string request;
    int code;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: plant-pc:" + port + "\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n", 200},
      {"GET / HTTP/1.0\r\n\r\n", 200},  // names no host at all
      {"GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421},
      {"GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421},
      {"OPTIONS / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},
      {"GET / HTTP/1.1\r\nHost: \r\nOrigin: http://\r\n\r\n", 421},
  };
  for (const auto& c : cases) {
    // A new connection for each request keeps one answer from affecting the next.
    TestClient client("127.0.0.1", server.port());
    client.send(c.request);
    const auto r = client.read_response();
    EXPECT_EQ(r.code, c.code) << c.request;
    if (c.code == 421) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_NE(r.body.find("not to \""), std::string::npos) << r.body;
    }
  }
  int logged = 0;
  // The port and closing quote in the search text leave out the OPTIONS request, whose Host has no
  // port.
  for (const auto& line : testing::LogCapture::get().records())
    logged += line.find("\"evil.example:" + port + "\"") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

}  // namespace
}  // namespace korlib
