/*
 * Checks the MessagePack reader against records packed by Record::to_msgpack and against byte
 * strings written by hand. Most tests pack records into memory, read them back through
 * read_msgpacks_raw and compare; others go through plain and xz files. Together they cover the
 * widths of numbers and lengths, the exact text and position of errors, values split across chunk
 * ends, reading into an already filled record, and the late opening of files.
 */
#include "korlib/utils/msgpacks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;

// Records stand back to back with no count or separator, which is the form the reader expects.
std::string packed(const std::vector<Record>& records) {
  std::string out;
  for (const auto& r : records) {
    const auto bytes = Record::to_msgpack(r);
    out.append(bytes.begin(), bytes.end());
  }
  return out;
}

// The stream is local, so the sequence has to be drained by collect before the function returns.
// "mem" is the name that the expected error messages start with.
std::vector<Record> unpack(const std::string& bytes) {
  std::istringstream in(bytes);
  return collect(read_msgpacks_raw(in, "mem"));
}

TEST(ReadMsgpacks, EveryWidthAndKindReadsBack) {
  // The values sit on both sides of each change of width: 127 is the largest number held in the
  // head byte and 128 needs a byte of its own, while -32 and -33 are the same pair below zero.
  // With 20 elements the list is also past the 15 that an array's head byte can count.
  Record ints = Record::array();
  for (std::int64_t v :
       std::initializer_list<std::int64_t>{0LL,
                                           127LL,
                                           128LL,
                                           255LL,
                                           256LL,
                                           65535LL,
                                           65536LL,
                                           4294967295LL,
                                           4294967296LL,
                                           -1LL,
                                           -32LL,
                                           -33LL,
                                           -128LL,
                                           -129LL,
                                           -32768LL,
                                           -32769LL,
                                           -2147483648LL,
                                           -2147483649LL,
                                           std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()}) {
    ints.push_back(v);
  }
  Record many_keys = Record::object();
  for (int i = 0; i < 20; ++i) many_keys["k" + std::to_string(i)] = i;  // map 16
  // The text lengths follow the length forms: 31 is the most a head byte can hold, 32 needs one
  // length byte, 256 needs two and 70000 needs four. The maximum of uint64 lies above the signed
  // range and has to stay unsigned.
  const std::vector<Record> records = {
      Record{{"t", 1712000000.25},
             {"ints", ints},
             {"u", std::numeric_limits<std::uint64_t>::max()}},
      Record{{"s0", ""},
             {"s31", std::string(31, 'a')},
             {"s32", std::string(32, 'b')},
             {"s256", std::string(256, 'c')},
             {"s70k", std::string(70000, 'd')},
             {"cz",
              "\xC5\xA0"
              "\xC4\x8D"}},
      Record{{"list",
              Record::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})},
             {"map", many_keys},
             {"nested", {{"a", {{"b", {nullptr, true, false}}}}}}},
      Record{{"f", 0.5},
             {"nan", std::numeric_limits<double>::quiet_NaN()},
             {"bin", Record::binary({1, 2, 3})}},
      Record::object(),
  };
  const auto got = unpack(packed(records));
  ASSERT_EQ(got.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // NaN is not equal to itself, so the record holding it is compared member by member.
    if (i == 3) {
      EXPECT_EQ(got[i]["f"], 0.5);
      EXPECT_TRUE(std::isnan(got[i]["nan"].get<double>()));
      EXPECT_EQ(got[i]["bin"], Record::binary({1, 2, 3}));
      continue;
    }
    EXPECT_EQ(got[i], records[i]) << "record " << i;
  }
  // "cz" would come before "s0" in sorted order, so finding "s0" first shows that members stay in
  // the order written.
  EXPECT_EQ(got[1].begin().key(), "s0") << "key order kept";
}

TEST(ReadMsgpacks, HandWrittenForms) {
  // Lengths are passed explicitly because some inputs contain zero bytes, at which a plain C
  // string would end. Literals are split before "e" since that letter would be taken as another
  // digit of the hex escape. In "fixext", d4 announces one data byte, 05 is the type and 09 the
  // data; in "ext8 type -1" the type byte ff becomes subtype 255.
  const struct {
    const char* name;
    std::string bytes;
    Record record;
  } cases[] = {
      {"float32", std::string("\x81\xa1t\xca\x3f\xc0\x00\x00", 8), Record{{"t", 1.5}}},
      {"str8 key", std::string("\x81\xd9\x01t\x01", 5), Record{{"t", 1}}},
      {"duplicate key", std::string("\x82\xa1k\x01\xa1k\x02", 7), Record{{"k", 2}}},
      {"fixext",
       std::string("\x81\xa1"
                   "e\xd4\x05\x09",
                   6),
       Record{{"e", Record::binary({9}, 5)}}},
      {"ext8 type -1",
       std::string("\x81\xa1"
                   "e\xc7\x02\xff\x01\x02",
                   8),
       Record{{"e", Record::binary({1, 2}, 255)}}},
      {"map16", std::string("\xde\x00\x01\xa1t\xc3", 6), Record{{"t", true}}},
  };
  for (const auto& c : cases) {
    const auto got = unpack(c.bytes);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], c.record) << c.name;
  }
}

TEST(ReadMsgpacks, MalformedDataEndsTheSequenceAfterTheRecordsBeforeIt) {
  const std::string one = packed({Record{{"t", 1}}});  // 4 bytes: 81 a1 74 01
  // The first record fills bytes 0 to 3, so the second starts at byte 4. In "bad UTF-8" the map
  // head is at 4, the key at 5 and 6, the text head at 7 and "a" at 8, which puts the broken byte
  // at 9. A value cut short is reported at the end of the data instead: "huge count cut short"
  // announces 4294967295 elements, holds one, and fails at byte 13.
  const struct {
    const char* name;
    std::string bytes;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {"reserved byte", one + std::string("\x81\xa1t\xc1", 4), ErrorKind::kParse,
       "mem: record 2 at byte 4: reserved type byte 0xc1 at byte 7"},
      {"number key", one + std::string("\x81\x01\x02", 3), ErrorKind::kParse,
       "mem: record 2 at byte 4: map key that is not text at byte 5"},
      {"not a map", one + std::string("\x93\x01\x02\x03", 4), ErrorKind::kParse,
       "mem: record 2 at byte 4: not a map at byte 4"},
      {"value cut short",
       one + std::string("\x81\xa1t\xd9\x0a"
                         "abc",
                         8),
       ErrorKind::kParse,
       "mem: record 2 at byte 4: value cut short by the end of the data at byte 12"},
      {"value missing", one + std::string("\x81\xa1t", 3), ErrorKind::kParse,
       "mem: record 2 at byte 4: value cut short by the end of the data at byte 7"},
      {"huge count cut short", one + std::string("\x81\xa1t\xdd\xff\xff\xff\xff\x01", 9),
       ErrorKind::kParse,
       "mem: record 2 at byte 4: value cut short by the end of the data at byte 13"},
      {"bad UTF-8",
       one + std::string("\x81\xa1t\xa3"
                         "a\xC5z",
                         8),
       ErrorKind::kEncoding,
       "mem: record 2 at byte 4: text is not valid UTF-8 at byte 9"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    RecordSeq seq = read_msgpacks_raw(in, "mem");
    // The fault in the second record must not show before the first has been delivered whole.
    auto first = seq.next();
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(*first, Record({{"t", 1}})) << c.name;
    try {
      seq.next();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    // After an error the sequence is at its end: another pull gives nothing and does not throw
    // again.
    EXPECT_FALSE(seq.next()) << c.name;
  }
}

TEST(ReadMsgpacks, RecordsCrossingChunkEnds) {
  // Over a megabyte of records of varied size, so that the reader's chunk
  // ends fall at every kind of place: inside a key, between a key and its
  // value, inside a number, a text or a byte string.
  std::vector<Record> records;
  std::size_t total = 0;
  // The reader takes at most 256 KiB at a time, so 1,200,000 bytes need at least five reads. The
  // different periods of the remainders below keep shifting where a chunk ends within a record.
  for (int i = 0; total < 1200 * 1000; ++i) {
    Record r{{"t", 1767225600.0 + i * 0.1}, {"n", i}};
    r["AggregateBin1_weight_" + std::to_string(i % 7)] = i * 0.5;
    // Lengths from 0 to 299 use the head byte up to 31, one length byte up to 255 and two beyond.
    r["txt"] = std::string(i % 300, 'a' + i % 26);
    r["bin"] = Record::binary(std::vector<std::uint8_t>(i % 40, 7));
    r["list"] = Record::array({i, -i, 1e300});
    records.push_back(r);
    total += Record::to_msgpack(r).size();
  }
  const std::string bytes = packed(records);
  EXPECT_EQ(unpack(bytes), records);

  testing::ScratchDir dir;
  const std::string fn = dir / "signals.msgpack.xz";
  testing::write_file(fn, testing::xz_compress(bytes));
  EXPECT_EQ(collect(read_msgpacks_xz(fn)), records);
}

// Whether `a` and `b` hold the same values of the same kinds (Record's ==
// takes 1, 1u and 1.0 as equal), members in the same order.
bool same_kinds(const Record& a, const Record& b) {
  // Kinds are compared at every level of nesting, before the values, because == alone would let a
  // changed number kind pass.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Equal sizes are needed before the walk below, which advances `ib` without checking for its
    // end.
    if (a.size() != b.size()) return false;
    auto ib = b.items().begin();
    for (const auto& [key, value] : a.items()) {
      if (key != ib.key() || !same_kinds(value, ib.value())) return false;
      ++ib;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_kinds(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

TEST(ReadMsgpacks, RecordsReadInPlaceAreThoseReadAnew) {
  // Keys that come, go and change places, and values that change kind where
  // they stand: an unsigned number above 2^63 followed by a negative one,
  // texts, lists and maps of changing length, byte strings, null.
  std::mt19937 rng(7);
  // The last key has 36 bytes, too long for the short form that take_key compares, so it goes
  // through read_key even where the previous record had it in the same place. The `% 7` below is
  // the number of these keys.
  const char* const keys[] = {"t",
                              "a",
                              "b",
                              "AggregateBin1_weight",
                              "state",
                              "n",
                              "a_key_longer_than_thirty_one_bytes_x"};
  const std::function<Record(int)> value = [&](int depth) -> Record {
    // From depth 2 on only cases 0 to 7 can be drawn, none of which nests further, so the
    // recursion ends.
    switch (rng() % (depth < 2 ? 11 : 8)) {
      case 0:
        // At most 4 below the maximum, so the value is beyond the signed range and must come back
        // as unsigned.
        return Record(std::numeric_limits<std::uint64_t>::max() - rng() % 5);
      case 1:
        return Record(-static_cast<std::int64_t>(rng() % 100000) - 1);
      case 2:
        // Built as signed because the reader stores whatever fits int64 as signed; an unsigned 5
        // would fail same_kinds.
        return Record(static_cast<std::int64_t>(rng() % 200));
      case 3:
        // Eighths are exact in binary, and a whole one such as 8 / 8.0 = 1.0 must still come back
        // as a floating number.
        return Record(rng() % 1000 / 8.0);
      case 4:
        return Record(std::string(rng() % 40, static_cast<char>('a' + rng() % 26)));
      case 5:
        return Record(rng() % 2 == 0);
      case 6:
        return Record(nullptr);
      case 7:
        return Record::binary(std::vector<std::uint8_t>(rng() % 5, 9));
      case 8: {
        Record list = Record::array();
        for (unsigned i = rng() % 4; i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        Record map = Record::object();
        // A key drawn twice overwrites its earlier value, so the map may have fewer members than
        // the count drawn.
        for (unsigned i = rng() % 5; i > 0; --i) map[keys[rng() % 7]] = value(depth + 1);
        return map;
      }
    }
  };
  std::vector<Record> records;
  for (int i = 0; i < 3000; ++i) {
    Record r = Record::object();
    for (unsigned k = rng() % 6; k > 0; --k) r[keys[rng() % 7]] = value(0);
    records.push_back(r);
  }
  std::istringstream in(packed(records));
  RecordSeq seq = read_msgpacks_raw(in, "mem");
  // One record serves the whole sequence and is not cleared between pulls, so anything left over
  // from the record before would show in the comparison. Each result is checked before the next
  // pull overwrites it.
  Record into;
  for (const Record& expected : records) {
    ASSERT_TRUE(seq.next_into(into));
    ASSERT_TRUE(same_kinds(into, expected)) << into.dump() << "\n" << expected.dump();
  }
  EXPECT_FALSE(seq.next_into(into));
}

TEST(ReadMsgpacks, FileOpensAtFirstPull) {
  testing::ScratchDir dir;
  const std::string fn = dir / "signals.msgpack";
  // The file does not exist yet; opening it here instead of at the first pull would fail.
  RecordSeq seq = read_msgpacks(fn);
  testing::write_file(fn, packed({Record{{"t", 1}}, Record{{"t", 2}}}));
  EXPECT_EQ(collect(std::move(seq)).size(), 2u);

  // Creating the sequence for a missing file succeeds, and the error comes from next().
  RecordSeq missing = read_msgpacks(dir / "none.msgpack");
  try {
    missing.next();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_THAT(e.what(), HasSubstr("none.msgpack"));
  }
}

}  // namespace
}  // namespace korlib
