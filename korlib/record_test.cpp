#include "korlib/record.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "korlib/utils/hjson.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/msgpacks.h"

namespace korlib {
namespace {

// The members a record must hold, kept the plain way: a list searched from
// the front.
using Reference = std::vector<std::pair<std::string, int>>;

Reference::iterator find_in(Reference& ref, const std::string& key) {
  for (auto it = ref.begin(); it != ref.end(); ++it) {
    if (it->first == key) return it;
  }
  return ref.end();
}

void expect_same(const Record& r, const Reference& ref, const std::string& step) {
  ASSERT_EQ(r.size(), ref.size()) << step;
  std::size_t i = 0;
  for (const auto& [key, value] : r.items()) {
    EXPECT_EQ(key, ref[i].first) << step << ", member " << i;
    EXPECT_EQ(value, ref[i].second) << step << ", member " << i;
    ++i;
  }
  for (const auto& [key, value] : ref) {
    const auto it = r.find(key);
    ASSERT_NE(it, r.end()) << step << ": " << key << " not found";
    EXPECT_EQ(*it, value) << step << ": " << key;
  }
  EXPECT_EQ(r.find("absent"), r.end()) << step;
}

// Random changes through every road that adds, sets or removes a member,
// on objects that grow past the size where lookups switch to the index and
// shrink below it again, checked against the plain list after each step.
TEST(Record, MembersKeepOrderAndAreFoundThroughEveryChange) {
  std::mt19937 rng(17);
  Record r = Record::object();
  Reference ref;
  const auto key_of = [](int n) { return "k" + std::to_string(n); };
  for (int step = 0; step < 4000; ++step) {
    // Phases of growth and shrinking move the size across the index's
    // threshold many times.
    const bool growing = (step / 400) % 2 == 0;
    const int key_range = growing ? 120 : 40;
    const std::string key = key_of(static_cast<int>(rng() % key_range));
    const int value = static_cast<int>(rng() % 1000);
    const int op = static_cast<int>(rng() % (growing ? 5 : 7));
    std::string what;
    switch (op) {
      case 0:
        what = "r[" + key + "] =";
        r[key] = value;
        if (auto it = find_in(ref, key); it != ref.end()) {
          it->second = value;
        } else {
          ref.emplace_back(key, value);
        }
        break;
      case 1:
        what = "emplace " + key;
        r.emplace(key, value);  // an existing member keeps its value
        if (find_in(ref, key) == ref.end()) ref.emplace_back(key, value);
        break;
      case 2:
        what = "insert_or_assign " + key;
        r.get_ref<Record::object_t&>().insert_or_assign(key, Record(value));
        if (auto it = find_in(ref, key); it != ref.end()) {
          it->second = value;
        } else {
          ref.emplace_back(key, value);
        }
        break;
      case 3:
        what = "emplace_back " + key;
        if (find_in(ref, key) == ref.end()) {
          r.get_ref<Record::object_t&>().emplace_back(key, Record(value));
          ref.emplace_back(key, value);
        }
        break;
      case 4:
        what = "copy";
        r = Record(r);
        break;
      case 5:
        what = "erase " + key;
        EXPECT_EQ(r.erase(key), find_in(ref, key) == ref.end() ? 0u : 1u);
        if (auto it = find_in(ref, key); it != ref.end()) ref.erase(it);
        break;
      default:
        what = "erase at iterator " + key;
        if (auto it = r.find(key); it != r.end()) {
          r.erase(it);
          ref.erase(find_in(ref, key));
        }
        break;
    }
    expect_same(r, ref, "step " + std::to_string(step) + " (" + what + ")");
    if (HasFatalFailure()) return;
  }
}

TEST(Record, CopiesAreIndependentAndCompareInOrder) {
  Record a = Record::object();
  for (int i = 0; i < 50; ++i) a["m" + std::to_string(i)] = i;
  Record b = a;
  b["m7"] = "changed";
  b["new"] = true;
  EXPECT_EQ(a["m7"], 7);
  EXPECT_FALSE(a.contains("new"));
  EXPECT_EQ(b.find("m49").value(), 49);

  // Equal members in another order are another record: the order is what
  // the written files show.
  const Record x = {{"a", 1}, {"b", 2}};
  const Record y = {{"b", 2}, {"a", 1}};
  EXPECT_NE(x, y);
  EXPECT_EQ(x, Record({{"a", 1}, {"b", 2}}));
  // A literal with a repeated key keeps the first, as before.
  EXPECT_EQ(to_json_text(Record({{"a", 1}, {"b", 2}, {"a", 3}})), R"({"a": 1, "b": 2})");
}

// Every reader of outside documents keeps the last of duplicate keys at the
// place of the first, also in objects far wider than a record usually is.
TEST(Record, WideObjectsFromEveryReaderKeepTheLastDuplicateInPlace) {
  constexpr int kWidth = 20000;
  std::string json = "{", hjson = "{\n";
  Record wide = Record::object();
  for (int i = 0; i < kWidth; ++i) {
    const std::string key = "signal_" + std::to_string(i);
    json += "\"" + key + "\": " + std::to_string(i) + ", ";
    hjson += key + ": " + std::to_string(i) + "\n";
    wide[key] = i;
  }
  json += R"("signal_3": "again", "signal_19999": "last"})";
  hjson += "signal_3: again\nsignal_19999: last\n}";
  // MessagePack carries what the map's own writer cannot: the repeated keys.
  std::string msgpack;
  for (const auto byte : Record::to_msgpack(wide)) msgpack += static_cast<char>(byte);
  msgpack[2] = static_cast<char>(kWidth + 2);  // map 16: 0xde, count high, low
  msgpack[1] = static_cast<char>((kWidth + 2) >> 8);
  ASSERT_EQ(static_cast<unsigned char>(msgpack[0]), 0xde);
  msgpack +=
      "\xa8signal_3\xa5"
      "again\xac"
      "signal_19999\xa4"
      "last";
  std::istringstream msgpack_in(msgpack);

  const struct {
    const char* reader;
    Record got;
  } cases[] = {
      {"JSON", parse_json(json)},
      {"Hjson", parse_hjson(hjson)},
      {"MessagePack", collect(read_msgpacks_raw(msgpack_in, "mem")).at(0)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.got.size(), static_cast<std::size_t>(kWidth)) << c.reader;
    const auto& members = c.got.get_ref<const Record::object_t&>();
    EXPECT_EQ(members.begin()[3].first, "signal_3") << c.reader;
    EXPECT_EQ(members.begin()[3].second, "again") << c.reader;
    EXPECT_EQ(members.back().first, "signal_19999") << c.reader;
    EXPECT_EQ(members.back().second, "last") << c.reader;
    EXPECT_EQ(c.got.at("signal_12345"), 12345) << c.reader;
  }
}

// The deepest value a reader lets in from outside (1000 levels) is copied,
// compared, written and destroyed on a thread with a quarter of the default
// 8 MiB stack: none of these may recurse beyond what the nesting limit
// bounds, or a crafted body could end the process. AddressSanitizer pads
// every frame with guard zones, so its builds give the thread the default
// stack instead.
TEST(Record, DeepestAcceptedValueIsSafeOnAThreadStack) {
#ifdef __SANITIZE_ADDRESS__
  constexpr std::size_t kStack = 8 << 20;
#else
  constexpr std::size_t kStack = 2 << 20;
#endif
  struct Work {
    std::string text;
    std::string written;
    bool equal = false;
  } work;
  for (int i = 0; i < 1000; ++i) work.text += i % 2 ? "[" : R"({"a": )";
  for (int i = 999; i >= 0; --i) work.text += i % 2 ? "]" : "}";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto& w = *static_cast<Work*>(arg);
                  const Record parsed = parse_json(w.text);
                  Record copy = parsed;
                  w.equal = copy == parsed;
                  w.written = to_json_text(copy);
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(work.equal);
  EXPECT_EQ(work.written, work.text);
}

}  // namespace
}  // namespace korlib
