#include "kordosel/history.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kordosel/rules.h"
#include "korlib/record.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::Record;

// A snapshot line with aggregate silos 1 to 3; silo `changed` holds
// material `name` and the others "0/4".
std::string snapshot(double t, int changed, const std::string& name) {
  std::string line = "{\"t\": " + std::to_string(t) + ", \"placements\": {";
  for (int s = 1; s <= 3; ++s) {
    line += (s > 1 ? ", " : "") + std::string("\"AggregateSilo") + std::to_string(s) +
            "\": {\"type\": \"Aggregate\", \"silo_minor\": null, \"substitution\": 0, "
            "\"name\": \"" +
            (s == changed ? name : "0/4") +
            "\", \"name_long\": \"Pisek\", \"subtype\": \"Aggregate\"}";
  }
  return line + "}}";
}

// 3,000 snapshots (well over one read block), each changing one silo in
// turn; read from the end they must give exactly the last changes, also
// across block boundaries, a line longer than a block, CR LF line ends, an
// empty line, a line a crash cut short and lines written without blanks.
TEST(History, LatestChangesFromTheEnd) {
  korlib::testing::PlantTree tree;
  std::string text;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    // Line i changes silo i % 3 + 1 to "m<i>" (the previous value of that
    // silo is then "m<i-3>"; the first three lines only set the start).
    // Every eleventh line written without blanks, as another writer might.
    const std::string line = snapshot(1000.0 + i, i % 3 + 1, "m" + std::to_string(i));
    text += i % 11 == 0 ? Record::parse(line).dump() : line;
    text += i % 7 == 0 ? "\r\n" : "\n";
    if (i == n - 20) text += "\n{\"t\": 5, \"placements\": {\"Aggreg\n";
    if (i == n - 10) text += std::string(70000, ' ') + "\n";
  }
  tree.write("h.jsons", text);
  const std::string fn = tree.path("h.jsons").string();

  // Each line changes two silos: the one set to m<i> and the one set back
  // from m<i-1> to 0/4 (newest line first, its silos in table order).
  const Record all = latest_changes(fn, "", 50);
  ASSERT_EQ(all.size(), 50u);
  for (int j = 0; j < 50; ++j) {
    const int i = n - 1 - j / 2;
    const Record& c = all[j];
    EXPECT_EQ(c["t"].get<double>(), 1000.0 + i) << j;
    const int set_silo = i % 3 + 1, reset_silo = (i - 1) % 3 + 1;
    const bool is_set = c["silo"] == "AggregateSilo" + std::to_string(set_silo);
    EXPECT_TRUE(is_set || c["silo"] == "AggregateSilo" + std::to_string(reset_silo)) << j;
    const Record want = is_set ? Record::array({"0/4", "m" + std::to_string(i)})
                               : Record::array({"m" + std::to_string(i - 1), "0/4"});
    EXPECT_EQ(c["changes"], Record::object({{"name", want}})) << j << c.dump();
    EXPECT_EQ(c["_tag"], placement_tag(c["after"])) << j;
  }

  const Record silo2 = latest_changes(fn, "AggregateSilo2", 4);
  ASSERT_EQ(silo2.size(), 4u);
  // Silo 2 is set on the lines i % 3 == 1 and set back on the next line.
  const int last_set = n - 1 - ((n - 1 - 1) % 3);
  EXPECT_EQ(silo2[0]["changes"]["name"],
            Record::array({"m" + std::to_string(last_set), "0/4"}));
  EXPECT_EQ(silo2[1]["changes"]["name"],
            Record::array({"0/4", "m" + std::to_string(last_set)}));
  EXPECT_EQ(silo2[1]["before"]["name"], "0/4");
  EXPECT_EQ(silo2[1]["after"]["name"], "m" + std::to_string(last_set));
}

// After the first question only the lines appended since are read: each
// save's line (and one found in the file, with its "source") joins the
// changes kept, a line not yet ended waits for its end, each list keeps its
// newest kKeptChanges, and another file in the history's place is read anew.
TEST(History, FollowsTheFileAfterTheFirstQuestion) {
  korlib::testing::PlantTree tree;
  const std::string fn = tree.path("h.jsons").string();
  const auto append = [&](const std::string& text) {
    std::ofstream(fn, std::ios::binary | std::ios::app) << text;
  };
  tree.write("h.jsons", snapshot(1, 1, "a") + "\n" + snapshot(2, 1, "b") + "\n");
  ASSERT_EQ(latest_changes(fn, "", 10).size(), 1u);

  const std::string found = snapshot(3, 2, "c");
  append(found.substr(0, found.size() - 1) + ", \"source\": \"file\"}\n");
  Record all = latest_changes(fn, "", 10);
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(all[0]["silo"], "AggregateSilo1");
  EXPECT_EQ(all[0]["source"], "file");
  EXPECT_EQ(all[1]["silo"], "AggregateSilo2");
  EXPECT_EQ(all[1]["source"], "file");
  EXPECT_FALSE(all[2].contains("source"));

  const std::string next = snapshot(4, 2, "d") + "\n";
  append(next.substr(0, 40));  // a save's line half written
  EXPECT_EQ(latest_changes(fn, "", 10).size(), 3u);
  append(next.substr(40));
  all = latest_changes(fn, "", 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["changes"]["name"], Record::array({"c", "d"}));
  EXPECT_FALSE(all[0].contains("source"));

  // Many more changes of silo 3 than are kept: the newest stay, in order.
  std::string many;
  const int n = static_cast<int>(kKeptChanges) + 20;
  for (int i = 0; i < n; ++i) {
    many += snapshot(10 + i, 3, "x" + std::to_string(i)) + "\n";
  }
  append(many);
  const Record silo3 = latest_changes(fn, "AggregateSilo3", kKeptChanges);
  ASSERT_EQ(silo3.size(), kKeptChanges);
  EXPECT_EQ(silo3[0]["changes"]["name"],
            Record::array({"x" + std::to_string(n - 2), "x" + std::to_string(n - 1)}));
  EXPECT_EQ(silo3.back()["t"].get<double>(), 10.0 + n - kKeptChanges);
  EXPECT_EQ(latest_changes(fn, "AggregateSilo1", 10).size(), 2u);
  EXPECT_EQ(latest_changes(fn, "", kKeptChanges).size(), kKeptChanges);

  // A new history in its place, shorter than the one read.
  const std::string other = tree.path("other.jsons").string();
  tree.write("other.jsons", snapshot(1, 1, "p") + "\n" + snapshot(2, 1, "q") + "\n");
  std::filesystem::rename(other, fn);
  all = latest_changes(fn, "", 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["changes"]["name"], Record::array({"p", "q"}));
  EXPECT_EQ(last_placements(fn).value()["AggregateSilo1"]["name"], "q");
}

// Lines of saves by signed-in operators name them and the client; read
// from the tail at the first question or followed afterwards, their changes
// carry both after "source", and lines without them read as before.
TEST(History, ChangesNameTheOperatorAndTheClient) {
  korlib::testing::PlantTree tree;
  const std::string fn = tree.path("h.jsons").string();
  const auto with = [](std::string line, const std::string& extra) {
    return line.substr(0, line.size() - 1) + extra + "}\n";
  };
  const auto keys = [](const Record& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
  };
  using Keys = std::vector<std::string>;
  const Keys plain = {"t", "silo", "changes", "_tag", "before", "after"};
  const auto plus = [&](const Keys& more) {
    Keys out = plain;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };

  tree.write("h.jsons", snapshot(1, 1, "a") + "\n" +
                            with(snapshot(2, 1, "b"),
                                 R"(, "operator": "Nov\u00e1k", "client": "192.0.2.7")") +
                            snapshot(3, 1, "c") + "\n");
  Record all = latest_changes(fn, "", 10);
  ASSERT_EQ(all.size(), 2u) << all.dump();
  EXPECT_EQ(keys(all[0]), plain);
  EXPECT_EQ(keys(all[1]), plus({"operator", "client"}));
  EXPECT_EQ(all[1]["operator"], "Novák");
  EXPECT_EQ(all[1]["client"], "192.0.2.7");

  std::ofstream(fn, std::ios::binary | std::ios::app)
      << with(snapshot(4, 1, "d"),
              R"(, "source": "file", "operator": "Svoboda", "client": "::1")");
  all = latest_changes(fn, "", 10);
  ASSERT_EQ(all.size(), 3u) << all.dump();
  EXPECT_EQ(keys(all[0]), plus({"source", "operator", "client"}));
  EXPECT_EQ(all[0]["operator"], "Svoboda");
  EXPECT_EQ(all[0]["client"], "::1");
  EXPECT_EQ(keys(all[2]), plus({"operator", "client"}));
}

TEST(History, MissingEmptyAndSingleSnapshotHistories) {
  korlib::testing::PlantTree tree;
  EXPECT_EQ(latest_changes(tree.path("none.jsons").string(), "", 10), Record::array());
  tree.write("empty.jsons", "");
  EXPECT_EQ(latest_changes(tree.path("empty.jsons").string(), "", 10), Record::array());
  // The start-up record is the start, not a change.
  tree.write("one.jsons", snapshot(1.0, 1, "x") + "\n");
  EXPECT_EQ(latest_changes(tree.path("one.jsons").string(), "", 10), Record::array());
}

}  // namespace
}  // namespace kordosel
