/*
 * Checks decompressed output byte for byte, and the errors for damaged input, first through
 * xz_source() in memory and then through read_jsons_xz() and read_msgpacks_xz() on files in a
 * scratch directory. The input is built from numbered records, so a lost, repeated or reordered
 * record shows as a wrong number. The error cases compare parts of the message, so changing its
 * wording breaks them.
 */
#include "korlib/utils/xz_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "korlib/error.h"
#include "korlib/utils/jsons.h"
#include "korlib/utils/msgpacks.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;
using testing::ScratchDir;
using testing::write_file;
using testing::xz_compress;
using testing::XzContainer;

// The range is half-open, so json_lines(0, 3000) + json_lines(3000, 3100) equals json_lines(0,
// 3100). The length of v cycles from 0 to 49, which gives lines of differing length.
std::string json_lines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) {
    s += "{\"t\": " + std::to_string(i) + ", \"v\": \"" + std::string(i % 50, 'v') +
         "\"}\n";
  }
  return s;
}

// Reads until read() returns 0. The stream is declared before the source so that it outlives it.
// An Error passes to the caller, and the bytes gathered so far are lost with it.
std::string decompress_all(const std::string& compressed) {
  std::istringstream in(compressed);
  auto src = xz_source(stream_source(in, "mem.xz"));
  std::string out;
  char buf[1000];
  while (std::size_t n = src->read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

TEST(XzSource, ContainersReadByteForByte) {
  const std::string a = json_lines(0, 3000), b = json_lines(3000, 3100);
  const struct {
    const char* name;
    std::string compressed;
    std::string plain;
  } cases[] = {
      {"xz", xz_compress(a), a},
      {"two concatenated xz streams", xz_compress(a) + xz_compress(b), a + b},
      {"xz streams with padding between",
       xz_compress(a) + std::string(8, '\0') + xz_compress(b), a + b},
      {"LZMA-alone", xz_compress(a, XzContainer::kLzmaAlone), a},
      {"empty content", xz_compress(""), ""},
  };
  // Empty content is a valid container holding no bytes and reads as an empty string; a file of no
  // bytes at all is an error in the next test.
  for (const auto& c : cases) {
    EXPECT_EQ(decompress_all(c.compressed), c.plain) << c.name;
  }
}

TEST(XzSource, DamageIsReportedWithTheCompressedOffset) {
  const std::string plain = json_lines(0, 2000);
  const std::string good = xz_compress(plain);
  std::string flipped = good;
  // XOR with a nonzero value changes the byte whatever it was, so the damage does not depend on
  // the compressor's output.
  flipped[flipped.size() / 2] ^= 0x55;
  std::string bad_check = good;
  bad_check[bad_check.size() - 20] ^= 0x01;  // inside the index/footer area
  const struct {
    const char* name;
    std::string compressed;
    const char* error;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "compressed data cut short"},
      {"cut in the footer", good.substr(0, good.size() - 3), "compressed data cut short"},
      {"a flipped byte", flipped, "compressed data damaged"},
      {"damaged index", bad_check, "compressed data damaged"},
      {"not compressed", plain, "not xz or LZMA data"},
      {"empty file", "", "compressed data cut short at compressed byte 0"},
      {"garbage after an LZMA-alone stream",
       xz_compress(plain, XzContainer::kLzmaAlone) + "junk", "compressed data damaged"},
      {"garbage after an xz stream", good + "junk", "compressed data cut short"},
      // An LZMA-alone header declaring a 2 GiB dictionary: refused, not
      // allocated.
      {"huge dictionary",
       std::string("\x5d\x00\x00\x00\x80", 5) + std::string(8, '\xff') +
           xz_compress(plain, XzContainer::kLzmaAlone).substr(13),
       "needing more than 256 MiB"},
  };
  for (const auto& c : cases) {
    try {
      const std::string out = decompress_all(c.compressed);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error, " << out.size() << " bytes";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse) << c.name;
      EXPECT_THAT(e.what(), HasSubstr("mem.xz: ")) << c.name;
      EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(ReadJsonsXz, TruncatedFileDeliversTheWholeLinesBeforeTheCut) {
  ScratchDir dir;
  const std::string fn = dir / "signals.jsons.xz";
  const std::string good = xz_compress(json_lines(0, 20000));
  write_file(fn, good.substr(0, good.size() * 2 / 3));
  RecordSeq seq = read_jsons_xz(fn);
  int n = 0;
  // Each record's t must equal the count so far, so n ends as the number of whole records
  // delivered before the error.
  try {
    while (auto r = seq.next()) ASSERT_EQ((*r)["t"], n++);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(fn + ": compressed data cut short"));
  }
  // The lower bound shows that records before the cut were delivered, the upper one that the cut
  // took some away.
  EXPECT_GT(n, 1000);
  EXPECT_LT(n, 20000);
}

TEST(ReadMsgpacksXz, ConcatenatedStreamsReadAsOneSequence) {
  ScratchDir dir;
  const std::string fn = dir / "signals.msgpack.xz";
  std::string first, second;
  // Records 0 and 1 go into the first stream and 2 into the second, so the count below must run on
  // across the join.
  for (int i = 0; i < 3; ++i) {
    const auto bytes = Record::to_msgpack(Record{{"t", i}});
    (i < 2 ? first : second).append(bytes.begin(), bytes.end());
  }
  write_file(fn, xz_compress(first) + xz_compress(second, XzContainer::kXz));
  int n = 0;
  for (const auto& r : read_msgpacks_xz(fn)) EXPECT_EQ(r["t"], n++);
  EXPECT_EQ(n, 3);
}

}  // namespace
}  // namespace korlib
