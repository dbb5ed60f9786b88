/*
 * Drives the compression step and the writing of a response without a socket: gzip_result() and
 * send_response() get hand-built responses and requests, and what they leave in the response or
 * hand to an in-memory sink is compared with what is expected. The larger tests loop over tables
 * of cases and build a new response and request for each row, so no row depends on the one before.
 * Compressed bodies are checked by inflating them with zlib, written messages by splitting the
 * text at its first blank line into head and body.
 */
#include "korlib/web/response.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace korlib {
namespace {

// A JSON text of exactly `n` bytes that compresses well.
std::string json_of(std::size_t n) { return "[" + std::string(n - 2, '1') + "]"; }

// `n` bytes that deflate cannot shorten.
std::string noise(std::size_t n) {
  // The fixed seed yields the same bytes at each run, so the "not shorter" case cannot change its
  // outcome by chance.
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// One answer and request around the compression step.
struct GzipInput {
  // The defaults meet the conditions for compression, so a row that changes one field shows the
  // effect of that field alone.
  std::string status = "200 OK";
  std::string method = "GET";
  // An empty string here or in `content_type` leaves the header out of the message instead of
  // sending it empty.
  std::string accept = "gzip";
  std::string content_type = "application/json";
  // One bracket, 1022 digits and one bracket: exactly the smallest size that is still compressed
  // by default.
  std::string body = json_of(1024);
  std::optional<std::string> content_length;  // default: the body's length
  Headers extra;
};

// One row of the table. The two flags are separate because a body that was tried but came out no
// shorter stays plain and still gets the Vary header: `compressed` false with `vary` true.
struct GzipCase {
  const char* name;
  std::function<void(GzipInput&)> change;  // from the compressible default
  bool compressed;
  bool vary;
};

TEST(GzipResult, CompressesOnlyWhenEveryConditionHolds) {
  // The sizes stand on both sides of the default bounds: 1024 and 16777216 (16 * 1024 * 1024) are
  // compressed, one byte less or more is not.
  const GzipCase cases[] = {
      {"1024 bytes", [](GzipInput&) {}, true, true},
      {"1023 bytes", [](GzipInput& i) { i.body = json_of(1023); }, false, false},
      {"16 MiB", [](GzipInput& i) { i.body = json_of(16777216); }, true, true},
      {"over 16 MiB", [](GzipInput& i) { i.body = json_of(16777217); }, false, false},
      {"HEAD", [](GzipInput& i) { i.method = "HEAD"; }, false, false},
      {"404", [](GzipInput& i) { i.status = "404 Not Found"; }, false, false},
      {"no Accept-Encoding", [](GzipInput& i) { i.accept = ""; }, false, false},
      {"gzip as substring", [](GzipInput& i) { i.accept = "x-gzip;q=0"; }, true, true},
      {"already encoded",
       [](GzipInput& i) {
         // The body is still plain JSON here; the header alone must stop the step.
         i.extra = {{"Content-Encoding", "br"}};
       },
       false, false},
      {"charset parameter",
       [](GzipInput& i) { i.content_type = " text/html ; charset=utf-8"; }, true, true},
      {"upper-case type", [](GzipInput& i) { i.content_type = "TEXT/HTML"; }, false,
       false},
      {"image", [](GzipInput& i) { i.content_type = "image/png"; }, false, false},
      {"no type", [](GzipInput& i) { i.content_type = ""; }, false, false},
      {"svg", [](GzipInput& i) { i.content_type = "image/svg+xml"; }, true, true},
      {"length with blanks", [](GzipInput& i) { i.content_length = "  1024 "; }, true,
       true},
      {"malformed length", [](GzipInput& i) { i.content_length = "1024x"; }, false,
       false},
      {"no length", [](GzipInput& i) { i.content_length = ""; }, false, false},
      {"not shorter", [](GzipInput& i) { i.body = noise(2000); }, false, true},
  };
  ResponseSettings settings;
  for (const GzipCase& c : cases) {
    // A new input for each row, so that a change does not carry over to the next.
    GzipInput k;
    c.change(k);
    Response r;
    r.status = k.status;
    if (!k.content_type.empty()) r.headers.emplace_back("Content-Type", k.content_type);
    // Three states: unset gives the body's real length, a text such as "1024x" goes in as it
    // stands, and an empty text leaves the header out.
    const std::string length = k.content_length.value_or(std::to_string(k.body.size()));
    if (!length.empty()) r.headers.emplace_back("Content-Length", length);
    for (const auto& h : k.extra) r.headers.push_back(h);
    // The body in two chunks: a compressed answer is one.
    r.chunks = {k.body.substr(0, 10), k.body.substr(10)};
    // Copied before the call, since gzip_result() edits the response in place.
    const Headers before = r.headers;
    RequestEnviron env;
    env.method = k.method;
    if (!k.accept.empty()) env.headers.emplace_back("Accept-Encoding", k.accept);

    gzip_result(r, env, settings);

    // Names the row in the failures reported below, up to the end of this loop pass.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_header(r.headers, "Vary").has_value(), c.vary);
    if (c.compressed) {
      EXPECT_EQ(find_header(r.headers, "Content-Encoding"), "gzip");
      // ASSERT rather than EXPECT, because chunks[0] is read next and must exist.
      ASSERT_EQ(r.chunks.size(), 1u);
      EXPECT_LT(r.chunks[0].size(), k.body.size());
      EXPECT_EQ(find_header(r.headers, "Content-Length"),
                std::to_string(r.chunks[0].size()));
    } else if (c.vary) {
      // Compression was tried without gain: the old headers keep their order and the length, Vary
      // comes last, and the body is whole again in one chunk.
      Headers expected = before;
      expected.emplace_back("Vary", "Accept-Encoding");
      EXPECT_EQ(r.headers, expected);
      EXPECT_EQ(r.chunks, std::vector<std::string>{k.body});
    } else {
      // Two chunks show that the step gave up before it joined the body.
      EXPECT_EQ(r.headers, before);
      EXPECT_EQ(r.chunks.size(), 2u);
    }
  }
}

TEST(GzipResult, ApplicationVaryStaysAndFileBodyIsRead) {
  const std::string path = ::testing::TempDir() + "gzip_page.html";
  const std::string page = "<html>" + std::string(5000, 'x') + "</html>";
  // The temporary stream is closed at the end of this statement, so the page is on disk before
  // FileBody is given the path. Binary mode keeps the file at page.size() bytes on platforms that
  // translate line ends.
  std::ofstream(path, std::ios::binary) << page;
  Response r{"200 OK",
             {{"Content-Type", "text/html"},
              {"Content-Length", std::to_string(page.size())},
              {"Vary", "Origin"}},
             {},
             std::make_shared<FileBody>(path)};
  RequestEnviron env;
  env.method = "GET";
  // Written in lower case, so the test passes only if the header lookup ignores case.
  env.headers = {{"accept-encoding", "gzip"}};
  gzip_result(r, env, ResponseSettings{});
  // The file must be let go once it is read; the response would otherwise hold two bodies.
  EXPECT_EQ(r.file, nullptr);
  ASSERT_EQ(r.chunks.size(), 1u);
  // Comparing the whole list also fixes the order: Content-Length is replaced where it stood, the
  // new headers follow at the end, and the application's "Vary: Origin" stays a header of its own.
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/html"},
                                {"Content-Length", std::to_string(r.chunks[0].size())},
                                {"Vary", "Origin"},
                                {"Content-Encoding", "gzip"},
                                {"Vary", "Accept-Encoding"}}));
  // The compressed form is a gzip stream of the page.
  z_stream zs{};
  // 15 is the largest window; adding 16 makes zlib accept the gzip wrapper and no other, so a zlib
  // or raw deflate stream would fail here.
  inflateInit2(&zs, 15 + 16);
  // One byte of room more than the page needs, so that output that is too long shows up as a
  // difference instead of being cut to fit.
  std::string out(page.size() + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(r.chunks[0].data());
  zs.avail_in = static_cast<uInt>(r.chunks[0].size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END from a single call means that the stream is complete and its trailing checksum
  // and length agreed with the output.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(out, page);
}

TEST(GzipResult, SettingsTuneTheStep) {
  ResponseSettings settings;
  // The 40-byte body below lies under the default minimum of 1024 and over this one. It is one
  // repeated letter because the gzip wrapper alone costs 18 bytes and the result must still be
  // shorter than 40.
  settings.gzip_min_size = 10;
  settings.gzip_types = {"application/x-plant"};
  Response r{"200 OK",
             {{"Content-Type", "application/x-plant"}, {"Content-Length", "40"}},
             {std::string(40, 'a')},
             nullptr};
  RequestEnviron env;
  env.method = "GET";
  env.headers = {{"Accept-Encoding", "gzip"}};
  gzip_result(r, env, settings);
  EXPECT_EQ(find_header(r.headers, "Content-Encoding"), "gzip");
}

TEST(GzipResult, RepeatedAndChangedAnswersEachCompressTheirOwnBody) {
  // A poll asks for the same answer again and again; an answer of the same
  // length with one byte changed, or asked for at another level, must never
  // get the compressed bytes of the one before.
  std::string answer = json_of(4000);
  // Inflates a whole gzip text in one call; the 8192 bytes of output are ample for the 4000-byte
  // answers used here.
  const auto gunzip = [](const std::string& gz) {
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    std::string out(8192, '\0');
    // zlib declares its input pointer without const by default, though inflate() does not write
    // through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
  };
  RequestEnviron env;
  env.method = "GET";
  env.headers = {{"Accept-Encoding", "gzip"}};
  // The second round repeats the first with the same bodies and level; the third asks for the same
  // bodies at another level.
  for (const int level : {6, 6, 1}) {
    // The sequence covers a changed byte, an exact repeat and the return to an earlier body.
    for (const char changed : {'1', '2', '2', '1'}) {
      answer[2000] = changed;
      ResponseSettings settings;
      settings.gzip_level = level;
      Response r{"200 OK",
                 {{"Content-Type", "application/json"},
                  {"Content-Length", std::to_string(answer.size())}},
                 {answer},
                 nullptr};
      gzip_result(r, env, settings);
      ASSERT_EQ(r.chunks.size(), 1u);
      EXPECT_EQ(gunzip(r.chunks[0]), answer);
      // Inflating cannot tell the levels apart, since both give the same text; comparing with a
      // direct compression at `level` can.
      EXPECT_EQ(r.chunks[0], gzip_compress(answer, level));
    }
  }
}

// Keeps what the response side writes; refuses writes once `accept` writes
// were taken, as a client that went away.
class RecordingSink : public ResponseSink {
 public:
  // With the default, no test comes near the limit and the sink takes whatever it is given.
  explicit RecordingSink(std::size_t accept = SIZE_MAX) : accept_(accept) {}
  Result write(std::string_view head, std::string_view body) override {
    // Equality is enough, because the count rises by one from 0 and stops here. A refused write
    // leaves `text` as it was.
    if (writes_ == accept_) return Result::kClientGone;
    ++writes_;
    text += head;
    text += body;
    return Result::kWritten;
  }
  std::string text;

 private:
  std::size_t accept_;
  std::size_t writes_ = 0;
};

// Keeps the error text, so a test can tell whether a traceback was written.
class DiscardingErrors : public ErrorStream {
 public:
  std::size_t write(std::string_view text) override {
    written += text;
    return text.size();
  }
  std::string written;
};

// The response side alone, without a connection: what it writes and what it
// tells the connection about the message's end.
TEST(SendResponse, CompletesTheMessageAndSaysWhetherItEndsTheConnection) {
  // `lines` are looked for in the head without regard to order or to other headers, while `body`
  // must match exactly.
  const struct {
    const char* name;
    Response response;
    std::string method;
    bool close_after;
    std::vector<std::string> lines;  // expected among the head's lines
    std::string body;
    bool ends_connection;
    std::string code;
  } cases[] = {
      {"one chunk gets its length",
       {"200 OK", {}, {"silo"}, nullptr},
       "GET",
       false,
       {"Content-Length: 4"},
       "silo",
       false,
       "200"},
      {"no body gets length 0",
       {"204 No Content", {}, {}, nullptr},
       "GET",
       false,
       {"Content-Length: 0"},
       "",
       false,
       "204"},
      {"several chunks without length end the connection",
       {"200 OK", {}, {"a", "b"}, nullptr},
       "GET",
       false,
       {"Connection: close"},
       "ab",
       true,
       "200"},
      {"a body shorter than declared ends the connection",
       {"200 OK", {{"Content-Length", "10"}}, {"short"}, nullptr},
       "GET",
       false,
       {"Content-Length: 10"},
       "short",
       true,
       "200"},
      {"a longer body is cut to its length",
       {"200 OK", {{"Content-Length", "2"}}, {"long"}, nullptr},
       "GET",
       false,
       {"Content-Length: 2"},
       "lo",
       false,
       "200"},
      {"an unskippable request body rest closes",
       {"200 OK", {}, {"ok"}, nullptr},
       "POST",
       true,
       {"Connection: close"},
       "ok",
       false,
       "200"},
      {"HEAD gets no body",
       {"200 OK", {}, {"silo"}, nullptr},
       "HEAD",
       false,
       {"Content-Length: 4"},
       "",
       false,
       "200"},
      {"a forged header is refused with 500",
       {"200 OK", {{"X-Silo", "1\r\nSet-Cookie: a=b"}}, {"x"}, nullptr},
       "GET",
       false,
       {"HTTP/1.1 500 Internal Server Error"},
       "A server error occurred.  Please contact "
       "the administrator.",
       false,
       "500"},
  };
  for (const auto& c : cases) {
    RequestEnviron env;
    env.method = c.method;
    RecordingSink sink;
    DiscardingErrors errors;
    const SentResponse sent = send_response(c.response, env, ResponseSettings{}, sink,
                                            errors, "GET /x HTTP/1.1", c.close_after);
    // Holds also for the row whose body is shorter than declared: complete() speaks of what the
    // sink took, and the missing bytes show in `ends_connection` instead.
    EXPECT_TRUE(sent.complete()) << c.name;
    EXPECT_EQ(sent.ends_connection, c.ends_connection) << c.name;
    EXPECT_EQ(sent.code, c.code) << c.name;
    // Counts body bytes alone, so a HEAD request gives 0 and "long" cut to a length of 2 gives 2.
    EXPECT_EQ(sent.bytes, c.body.size()) << c.name;
    const std::size_t end = sink.text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.name;
    for (const auto& line : c.lines) {
      // `end` + 2 keeps the line break of the last header, so that header is found like the
      // others.
      EXPECT_NE(sink.text.substr(0, end + 2).find(line + "\r\n"), std::string::npos)
          << c.name << ": " << line;
    }
    // `end` + 4 steps over the blank line; with no body this is the end of the text and substr()
    // gives an empty string.
    EXPECT_EQ(sink.text.substr(end + 4), c.body) << c.name;
    EXPECT_EQ(errors.written.empty(), c.code != "500") << c.name;
  }
}

TEST(SendResponse, EveryAnswerForbidsSniffingAndJsonIsNeverStored) {
  const struct {
    Headers headers;
    // No value means that the header must be absent.
    std::optional<std::string> cache_control;
  } cases[] = {
      {{{"Content-Type", "application/json"}}, "no-store"},
      {{{"Content-Type", "Application/JSON; charset=utf-8"}}, "no-store"},
      {{{"Content-Type", "application/problem+json"}}, "no-store"},
      {{{"Content-Type", "application/json"}, {"Cache-Control", "max-age=5"}},
       "max-age=5"},
      {{{"Content-Type", "text/html; charset=utf-8"}}, std::nullopt},
      {{{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}},
       std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    RequestEnviron env;
    env.method = "GET";
    RecordingSink sink;
    DiscardingErrors errors;
    send_response({"200 OK", c.headers, {"[]"}, nullptr}, env, ResponseSettings{}, sink,
                  errors, "GET /x HTTP/1.1", false);
    const std::string head = sink.text.substr(0, sink.text.find("\r\n\r\n") + 2);
    const std::string what = ::testing::PrintToString(c.headers);
    std::size_t nosniff = 0;
    // Counts the header instead of just finding it, since a response that already carries it must
    // not get a second one.
    for (std::size_t at = 0;
         (at = head.find("X-Content-Type-Options: nosniff\r\n", at)) != std::string::npos;
         ++at) {
      ++nosniff;
    }
    EXPECT_EQ(nosniff, 1u) << what;
    const std::size_t cc = head.find("Cache-Control: ");
    // 15 is the length of "Cache-Control: ", so the slice runs from the value to the line break:
    // "no-store" for a plain JSON answer.
    EXPECT_EQ(cc == std::string::npos
                  ? std::nullopt
                  : std::optional(head.substr(cc + 15, head.find('\r', cc) - cc - 15)),
              c.cache_control)
        << what;
  }
}

TEST(SendResponse, AClientGoneMidBodyLeavesTheMessageIncomplete) {
  RequestEnviron env;
  env.method = "GET";
  // One write is taken and the next refused: "ab" goes out, "cd" does not, hence the 2 bytes
  // expected below.
  RecordingSink sink(1);
  DiscardingErrors errors;
  const SentResponse sent =
      send_response({"200 OK", {{"Content-Length", "4"}}, {"ab", "cd"}, nullptr}, env,
                    ResponseSettings{}, sink, errors, "GET /x HTTP/1.1", false);
  EXPECT_FALSE(sent.complete());
  EXPECT_EQ(sent.result, ResponseSink::Result::kClientGone);
  EXPECT_EQ(sent.bytes, 2u);
  // A client that leaves is no failure of the application, so no traceback is due.
  EXPECT_TRUE(errors.written.empty());
}

}  // namespace
}  // namespace korlib
