#include "kordosel/history.h"

#include <string>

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
// empty line and a line a crash cut short.
TEST(History, LatestChangesFromTheEnd) {
  korlib::testing::PlantTree tree;
  std::string text;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    // Line i changes silo i % 3 + 1 to "m<i>" (the previous value of that
    // silo is then "m<i-3>"; the first three lines only set the start).
    text += snapshot(1000.0 + i, i % 3 + 1, "m" + std::to_string(i));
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
