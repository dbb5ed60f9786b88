#include "kordosel/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "kordosel/plant_tree_testing.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/utils/jsons.h"

namespace kordosel {
namespace {

using korlib::Record;
using korlib::SiloToBin;

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glo = AppState{};
    glo.silo_to_bin = SiloToBin{{"Aggregate", 1, 2}, {"Aggregate", 2, 2}};
    ini_ = tree_.path("comm/placemnt.ini");
    history_ = tree_.path("dosel/placement_history.jsons");
    tree_.write("comm/placemnt.ini",
                "[AggregateSilo1]\nName=0/4\nLongName=P\nType=Aggregate\nSilo_Minor=\n"
                "Substitution=0\n");
    glo.placements = korlib::placements_from_ini_f(ini_, &glo.silo_to_bin);
    glo.placement_ini_fn = ini_;
  }

  std::vector<std::string> history_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(tree_.read("dosel/placement_history.jsons"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  testing::PlantTree tree_;
  std::string ini_, history_;
};

Record front_end_record(Record name, Record minor, Record subst) {
  Record r = Record::object(
      {{"type", "Aggregate"}, {"silo_minor", minor}, {"substitution", subst}});
  if (!name.is_null()) {
    r["name"] = name;
    r["name_long"] = name;
    r["subtype"] = "Aggregate";
  }
  return r;
}

TEST_F(SaveTest, RewritesBothSectionsAndAppendsWholeTable) {
  save_new_placement("AggregateSilo2", front_end_record("4/8", 1, 1), ini_, history_,
                     glo.silo_to_bin);
  save_new_placement("AggregateSilo1", front_end_record(nullptr, nullptr, 0), ini_,
                     history_, glo.silo_to_bin);
  EXPECT_EQ(
      tree_.read("comm/placemnt.ini"),
      "[Aggregate_Bin2_Silo1]\nName=\nLongName=\nType=\nSilo_Minor=\nSubstitution=0\n\n"
      "[AggregateSilo1]\nName=\nLongName=\nType=\nSilo_Minor=\nSubstitution=0\n\n"
      "[Aggregate_Bin2_Silo2]\nName=4/8\nLongName=4/8\nType=Aggregate\nSilo_Minor=1\n"
      "Substitution=1\n\n"
      "[AggregateSilo2]\nName=4/8\nLongName=4/8\nType=Aggregate\nSilo_Minor=1\n"
      "Substitution=1\n\n");
  EXPECT_FALSE(tree_.exists("comm/placemnt.ini_"));
  const auto lines = history_lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex first(
      R"(\{"t": \d+\.\d+, "placements": \{"AggregateSilo1": \{"type": "Aggregate", )"
      R"("subtype": "Aggregate", "name": "0/4", "name_long": "P", "silo_minor": null, )"
      R"("substitution": 0\}, "AggregateSilo2": \{"type": "Aggregate", "silo_minor": 1, )"
      R"("substitution": 1, "name": "4/8", "name_long": "4/8", "subtype": "Aggregate"\}\}\})");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  // The record without material fields stays without them in the history.
  EXPECT_THAT(lines[1],
              ::testing::HasSubstr(
                  R"({"AggregateSilo1": {"type": "Aggregate", "silo_minor": null, )"
                  R"("substitution": 0}, )"));
}

TEST_F(SaveTest, FailedWriteChangesNothingAndLaterSavesWork) {
  const std::string file_before = tree_.read("comm/placemnt.ini");
  const Record table_before = glo.placements;
  EXPECT_THROW(
      save_new_placement("AggregateSilo2", front_end_record("\xE5\x90\x8D", 1, 0), ini_,
                         history_, glo.silo_to_bin),
      korlib::Error);
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), file_before);
  EXPECT_FALSE(tree_.exists("dosel/placement_history.jsons"));
  EXPECT_EQ(glo.placements, table_before);

  // A temporary file that cannot be made (a directory of that name) fails
  // the same way.
  std::filesystem::create_directory(ini_ + "_");
  EXPECT_THROW(save_new_placement("AggregateSilo2", front_end_record("ok", 1, 0), ini_,
                                  history_, glo.silo_to_bin),
               korlib::Error);
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), file_before);
  EXPECT_EQ(glo.placements, table_before);
  std::filesystem::remove(ini_ + "_");

  save_new_placement("AggregateSilo2", front_end_record("ok", 1, 0), ini_, history_,
                     glo.silo_to_bin);
  EXPECT_EQ(history_lines().size(), 1u);
  EXPECT_EQ(glo.placements["AggregateSilo2"]["name"], "ok");
}

TEST_F(SaveTest, ConcurrentSavesNeverInterleave) {
  constexpr int kThreads = 4, kSaves = 25;
  save_new_placement("AggregateSilo2", front_end_record("first", nullptr, 0), ini_,
                     history_, glo.silo_to_bin);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        save_new_placement(
            t % 2 ? "AggregateSilo1" : "AggregateSilo2",
            front_end_record("m" + std::to_string(t * 100 + i), nullptr, 0), ini_,
            history_, glo.silo_to_bin);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::size_t n = 0;
  for (const auto& line : history_lines()) {
    const Record r = Record::parse(line);
    EXPECT_EQ(r["placements"].size(), 2u);
    ++n;
  }
  EXPECT_EQ(n, static_cast<std::size_t>(1 + kThreads * kSaves));
  const Record file = korlib::placements_from_ini_f(ini_, &glo.silo_to_bin);
  for (const char* k : {"AggregateSilo1", "AggregateSilo2"}) {
    EXPECT_EQ(file[k]["name"], glo.placements[k]["name"]) << k;
  }
}

}  // namespace
}  // namespace kordosel
