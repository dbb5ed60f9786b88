// Records built in the room of the one before (parse_json_into, next_into,
// the merge handing its consumer's record to the input it pulls next) must
// be exactly the records a fresh read gives: same kinds, same numbers, same
// key order, whatever the record before held at the same place. The
// recordings here change the kind of their values from record to record at
// every depth: signed integers down to -2^63, unsigned ones above 2^63,
// doubles, texts, flags, nulls, lists and maps; they go through one JSON
// text, through files of both formats merged by time, and through --save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"
#include "korlib/utils/msgpacks.h"
#include "korlib/utils/record_ops.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using testing::ScratchDir;
using testing::write_file;

// The value with the kind of every number spelled out ("i-1", "u9223...",
// "f1.5"): the JSON text alone would show a signed 5 and an unsigned 5 alike.
std::string exact(const Record& v) {
  switch (v.type()) {
    case Record::value_t::object: {
      std::string out = "{";
      for (const auto& [k, m] : v.items()) out += to_json_text(k) + ":" + exact(m) + ",";
      return out + "}";
    }
    case Record::value_t::array: {
      std::string out = "[";
      for (const auto& e : v) out += exact(e) + ",";
      return out + "]";
    }
    case Record::value_t::number_integer:
      return "i" + std::to_string(v.get<std::int64_t>());
    case Record::value_t::number_unsigned:
      return "u" + std::to_string(v.get<std::uint64_t>());
    case Record::value_t::number_float:
      return "f" + to_json_text(v);
    default:
      return to_json_text(v);
  }
}

// Recordings whose keys mostly come again in the same order (so that the
// readers take their in-place road) while the values under them change kind.
class Recording {
 public:
  explicit Recording(std::uint64_t seed) : rng_(seed) {}

  std::vector<Record> records(int n) {
    std::vector<Record> out;
    Record r = Record::object();
    for (int i = 0; i < n; ++i) {
      r = changed(r, 0);
      r.erase("t");
      Record with_t = {{"t", static_cast<std::int64_t>(rng_() % 50)}};
      for (auto& [k, v] : r.items()) with_t[k] = v;
      out.push_back(with_t);
    }
    return out;
  }

 private:
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }

  Record leaf() {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    switch (rng_() % 9) {
      case 0: {  // negative, the extremes often
        const std::int64_t picks[] = {kMin, kMin + 1, -1,
                                      -static_cast<std::int64_t>(rng_() >> 1)};
        return picks[rng_() % 4];
      }
      case 1:
        return static_cast<std::int64_t>(rng_() % 2 ? rng_() >> 1 : rng_() % 100);
      case 2: {  // above the signed range
        const std::uint64_t picks[] = {kTop, std::numeric_limits<std::uint64_t>::max(),
                                       kTop | rng_()};
        return picks[rng_() % 3];
      }
      case 3: {
        const double picks[] = {-0.0, 1.5, -2.5e300,
                                std::ldexp(double(rng_() >> 11), -40),
                                std::numeric_limits<double>::infinity()};
        return picks[rng_() % 5];
      }
      case 4:
        return kMax;
      case 5:
        return std::string(rng_() % 2 ? 3 : 40, static_cast<char>('a' + rng_() % 26));
      case 6:
        return chance(50);
      case 7:
        return nullptr;
      default:
        return std::string("\xC5\xA0\xC4\x8D");
    }
  }

  Record fresh(int depth) {
    if (depth < 4 && chance(25)) {
      Record c = chance(50) ? Record::object() : Record::array();
      const int n = static_cast<int>(rng_() % 4);
      for (int i = 0; i < n; ++i) {
        if (c.is_object()) {
          c["k" + std::to_string(i)] = fresh(depth + 1);
        } else {
          c.push_back(fresh(depth + 1));
        }
      }
      return c;
    }
    return leaf();
  }

  // The value of the next record at this place: mostly the same shape with
  // leaves of other kinds, now and then a member more or less.
  Record changed(const Record& before, int depth) {
    if (before.is_object()) {
      Record out = Record::object();
      for (const auto& [k, v] : before.items()) {
        if (!chance(5)) out[k] = changed(v, depth + 1);
      }
      if (out.empty() || chance(8))
        out["k" + std::to_string(rng_() % 6)] = fresh(depth + 1);
      return out;
    }
    if (before.is_array()) {
      Record out = Record::array();
      for (const auto& v : before) {
        if (!chance(5)) out.push_back(changed(v, depth + 1));
      }
      if (chance(10)) out.push_back(fresh(depth + 1));
      return out;
    }
    return chance(60) ? fresh(depth) : before;
  }

  std::mt19937_64 rng_;
};

TEST(RecordReuse, OneTextAfterAnotherReadsAsAFreshParse) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    Record reused;
    int n = 0;
    for (const Record& r : Recording(seed).records(200)) {
      const std::string text = to_json_text(r);
      parse_json_into(text, reused);
      ASSERT_EQ(exact(reused), exact(parse_json(text)))
          << "seed " << seed << ", record " << n << ": " << text;
      ASSERT_EQ(exact(reused), exact(r)) << "seed " << seed << ", record " << n;
      ++n;
    }
  }
}

// The records of all inputs in the merge's order: by t, ties to the earlier
// input, each input's own order kept.
std::vector<Record> merged_model(const std::vector<std::vector<Record>>& inputs) {
  std::vector<std::pair<std::size_t, const Record*>> all;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const auto& r : inputs[i]) all.emplace_back(i, &r);
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return (*a.second)["t"].template get<std::int64_t>() <
               (*b.second)["t"].template get<std::int64_t>() ||
           ((*a.second)["t"] == (*b.second)["t"] && a.first < b.first);
  });
  std::vector<Record> out;
  for (const auto& [i, r] : all) out.push_back(*r);
  return out;
}

TEST(RecordReuse, MergedRecordingsOfBothFormatsReadAsFreshOnes) {
  // Each input is sorted by t on its own; the merge hands the record its
  // consumer gave back to whichever input it pulls next, so a JSON line is
  // parsed into what a MessagePack record or another file's line left.
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    ScratchDir dir;
    const char* names[] = {"a.jsons", "b.msgpack", "c.jsons", "d.msgpack.xz"};
    std::vector<std::vector<Record>> inputs;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      auto records = Recording(seed * 10 + i).records(120);
      std::stable_sort(records.begin(), records.end(),
                       [](const Record& a, const Record& b) {
                         return a["t"].get<std::int64_t>() < b["t"].get<std::int64_t>();
                       });
      std::string bytes;
      for (const auto& r : records) {
        if (std::string(names[i]).find("msgpack") != std::string::npos) {
          const auto packed = Record::to_msgpack(r);
          bytes.append(packed.begin(), packed.end());
        } else {
          bytes += to_json_text(r) + "\n";
        }
      }
      if (i == 3) bytes = testing::xz_compress(bytes);
      write_file(dir / names[i], bytes);
      inputs.push_back(std::move(records));
    }
    const auto open_all = [&] {
      std::vector<RecordSeq> seqs;
      seqs.push_back(read_jsons(dir / names[0]));
      seqs.push_back(read_msgpacks(dir / names[1]));
      seqs.push_back(read_jsons(dir / names[2]));
      seqs.push_back(read_msgpacks_xz(dir / names[3]));
      return merge_iterables_by_t(std::move(seqs));
    };
    std::vector<std::string> want;
    for (const auto& r : merged_model(inputs)) want.push_back(exact(r));

    std::vector<std::string> fresh, reused, saved;
    for (RecordSeq seq = open_all(); auto r = seq.next();) fresh.push_back(exact(*r));
    {
      RecordSeq seq = save_to_jsons(dir / "saved.jsons", open_all());
      Record r;
      while (seq.next_into(r)) reused.push_back(exact(r));
    }
    for (RecordSeq seq = read_jsons(dir / "saved.jsons"); auto r = seq.next();) {
      saved.push_back(exact(*r));
    }
    ASSERT_EQ(want.size(), fresh.size()) << "seed " << seed;
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(fresh[k], want[k]) << "seed " << seed << ", merged record " << k;
      ASSERT_EQ(reused[k], want[k]) << "seed " << seed << ", merged record " << k;
      ASSERT_EQ(saved[k], want[k]) << "seed " << seed << ", saved record " << k;
    }
    ASSERT_EQ(reused.size(), want.size());
    ASSERT_EQ(saved.size(), want.size());
  }
}

}  // namespace
}  // namespace korlib
