/*
 * Checks reading, section naming and writing through the public functions, mostly on real files in
 * scratch folders. Records are compared as JSON text, so the order of keys and the difference
 * between 3 and 3.0 count as well. The write tests compare the complete file text, and the failure
 * tests check that the old text is still there after the throw.
 */
#include "korlib/comm/parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Each call has a folder of its own, so the cases of a loop cannot see each other's file. The
// error tests look for the fixed name parameters.ini in the messages.
Record read_params(const std::string& text, const SiloToBin* mapping = nullptr) {
  ScratchDir dir;
  write_file(dir / "parameters.ini", text);
  return parameters_from_ini_f(dir / "parameters.ini", mapping);
}

TEST(ParametersFromIni, MapsBothSectionFormsOntoNodeKeys) {
  // Several sections stand for one node here. [Mixer1] replaces [Mixer], yet Mixer1 keeps its
  // first place in the result. Three sections give AggregateSilo3, and only Temperature of the
  // last one is left, which shows that maps are replaced and not merged.
  const std::string text =
      "[General]\r\nChanges=4\r\n"
      "[Mixer]\r\nVolume=1\r\n"
      "[Aggregate_Bin1_Silo3]\r\nBatch_Fine=1\r\n"
      "[Lift]\r\nStart_Delay=2\r\n"
      "[Aggregate_Bin2_Silo3]\r\nBatch_Fine=2\r\n"
      "[Aggregate_Scale2]\r\nRange=3\r\n"
      "[Miscellaneous]\r\nConveyer_Empty_Duration=12\r\n"
      "[Mixer1]\r\nVolume=2\r\n"
      "[AggregateSilo3]\r\nTemperature=20\r\n";
  EXPECT_EQ(to_json_text(read_params(text)),
            R"({"Mixer1": {"Volume": 2}, "AggregateSilo3": {"Temperature": 20}, )"
            R"("Lift1": {"Start_Delay": 2}, "AggregateScale2": {"Range": 3}, )"
            R"("Miscellaneous": {"Conveyer_Empty_Duration": 12}})");

  // With the mapping only the section of the silo's own bin counts; silos
  // from 10 on are outside the mapping, so only their node-key sections do.
  const std::string legacy =
      "[Aggregate_Bin1_Silo3]\nBatch_Fine=1\n[Aggregate_Bin2_Silo3]\nBatch_Fine=2\n"
      "[Aggregate_Bin3_Silo4]\nBatch_Fine=4\n[Aggregate_Bin2_Silo03]\nTemperature=3\n"
      "[Aggregate_Bin1_Silo10]\nBatch_Fine=10\n";
  // Aggregate silo 3 lies under bin 2. Aggregate_Bin2_Silo3 and Aggregate_Bin2_Silo03 both pass
  // and name the same silo, so the later one leaves Temperature and drops Batch_Fine.
  const SiloToBin mapping{{"Aggregate", 3, 2}};
  EXPECT_EQ(to_json_text(read_params(legacy, &mapping)),
            R"({"AggregateSilo3": {"Temperature": 3}})");
  // An empty mapping acts like none: no section is dropped for its bin, so silos 4 and 10 appear
  // too.
  const SiloToBin empty;
  EXPECT_EQ(
      to_json_text(read_params(legacy, &empty)),
      R"({"AggregateSilo3": {"Temperature": 3}, "AggregateSilo4": {"Batch_Fine": 4}, )"
      R"("AggregateSilo10": {"Batch_Fine": 10}})");
}

TEST(ParametersFromIni, TypesValues) {
  // b and e differ only in the decimal point, and the expected text keeps 3 and 3.0 apart. f and g
  // have an exponent without a point, h has no leading digit and i has a plus sign.
  EXPECT_EQ(to_json_text(read_params(
                "[Mixer]\na=\nb=3\nc=-1\nd=2.5\ne=3.0\nf=1e-05\ng=1e+16\nh=.5\ni=+4\n")),
            R"({"Mixer1": {"a": null, "b": 3, "c": -1, "d": 2.5, "e": 3.0, "f": 1e-05, )"
            R"("g": 1e+16, "h": 0.5, "i": 4}})");
  // The values fail for different reasons: "2e" has no exponent digits, "0x10" stops at the x,
  // 1e999 is not finite, and the long run of nines does not fit 64 bits.
  for (const char* value : {"abc", "1,5", "1.2.3", "nan", "inf", "0x10", "2e", "1e999",
                            "99999999999999999999"}) {
    try {
      read_params(std::string("[Aggregate_Bin1]\nCapacity=") + value + "\n");
      // Reached only when the value was accepted, since a refusal jumps to the catch.
      ADD_FAILURE() << value;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
      EXPECT_THAT(e.what(), HasSubstr("parameters.ini: [Aggregate_Bin1] Capacity: '" +
                                      std::string(value) + "'"));
    }
  }
  EXPECT_TRUE(read_params("").empty());
  ScratchDir dir;
  EXPECT_TRUE(parameters_from_ini_f(dir / "missing.ini").empty());
}

TEST(ParametersFromIni, RefusesMalformedSiloSections) {
  // Two names split into four parts and two lack a number. No mapping is passed, so the names are
  // checked even when bins are not judged.
  for (const char* section : {"Aggregate_Bin1_Silo3_x", "Aggregate_BinX_Silo3",
                              "Aggregate_Bin1_Silo", "Agg_regate_Bin1_Silo3"}) {
    try {
      read_params("[" + std::string(section) + "]\nBatch_Fine=1\n");
      ADD_FAILURE() << section;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("parameters.ini: [" + std::string(section) + "]"));
    }
  }
}

TEST(CalcLegacySection, NamesTheLegacySectionOfANodeKey) {
  const SiloToBin mapping{{"Aggregate", 3, 2}};
  // The keys without a section fail at different steps: silo 4 is not in the mapping, SBMBin1
  // begins with no known material, AggregateBin and WaterAdditionalSilo end in no number, and
  // AggregateFlowmeter1 contains no known type.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"AggregateBin1", "Aggregate_Bin1"},
      {"WaterScale2", "Water_Scale2"},
      {"AggregateSilo3", "Aggregate_Bin2_Silo3"},
      {"AggregateSilo4", std::nullopt},
      {"Mixer2", "Mixer"},
      {"Lift1", "Lift"},
      {"LiftedMixer1", "Lift"},
      {"Miscellaneous", "Miscellaneous"},
      {"AggregateFlowmeter1", std::nullopt},
      {"SBMBin1", std::nullopt},
      {"AggregateBin", std::nullopt},
      {"WaterAdditionalSilo", std::nullopt},
  };
  for (const auto& [key, section] : cases) {
    EXPECT_EQ(calc_legacy_section(key, &mapping), section) << key;
  }
  EXPECT_EQ(calc_legacy_section("AggregateSilo3"), std::nullopt);
  // The type may stand anywhere in the key, while the material has to begin it.
  EXPECT_EQ(get_node_type("AggregateSilo2"), "Silo");
  EXPECT_EQ(get_node_type("Thermometer1"), std::nullopt);
  EXPECT_EQ(get_material("MixerX"), "Mixer");
  EXPECT_EQ(get_material("Final"), std::nullopt);
}

TEST(ParametersToIni, WritesBothFormsAndCountsChanges) {
  ScratchDir dir;
  const std::string fn = dir / "parameters.ini";
  // Other and [Old] are not in the new map, so the expected text has neither. Only the counter is
  // carried over, from 7 to 8.
  write_file(fn, "[General]\r\nChanges=7\r\nOther=1\r\n[Old]\r\nKeep=1\r\n");
  const SiloToBin mapping{{"Aggregate", 3, 1}};
  // Covers the value forms: null is written as an empty value, true as 1, and 3.0 keeps its point.
  // The two mixers meet in [Mixer], where Volume 2 overwrites 1.
  const Record d =
      parse_json(R"({"AggregateSilo3": {"Batch_Fine": 2.5, "Temperature": 3.0},
      "AggregateFlowmeter1": {"Range": 100, "Note": null, "Flag": true},
      "Mixer1": {"Volume": 1}, "Mixer2": {"Volume": 2, "Pulse_Duration": 1}})");
  parameters_to_ini_f(d, fn, &mapping);
  EXPECT_EQ(
      read_file(fn),
      with_system_line_ends("[General]\nChanges=8\n\n"
                            "[Aggregate_Bin1_Silo3]\nBatch_Fine=2.5\nTemperature=3.0\n\n"
                            "[AggregateSilo3]\nBatch_Fine=2.5\nTemperature=3.0\n\n"
                            "[AggregateFlowmeter1]\nRange=100\nNote=\nFlag=1\n\n"
                            "[Mixer]\nVolume=2\nPulse_Duration=1\n\n"
                            "[Mixer1]\nVolume=1\n\n"
                            "[Mixer2]\nVolume=2\nPulse_Duration=1\n\n"));
  // What was written reads back as the node-key sections hold it.
  const Record back = parameters_from_ini_f(fn, &mapping);
  EXPECT_EQ(to_json_text(back["AggregateSilo3"]),
            R"({"Batch_Fine": 2.5, "Temperature": 3.0})");
  // [Mixer] holds Volume 2 from the second mixer, but [Mixer1] comes after it in the file and
  // gives 1 back.
  EXPECT_EQ(to_json_text(back["Mixer1"]), R"({"Volume": 1})");

  // A file without a counter, or none at all, starts at 1.
  for (const char* old :
       {"[General]\nChanges=abc\n", "[Other]\nx=1\n", "[General\x81]\n", ""}) {
    // The empty text stands for the case with no file at all, so the file of the round before has
    // to go.
    if (*old) {
      write_file(fn, old);
    } else {
      std::remove(fn.c_str());
    }
    parameters_to_ini_f(Record::object(), fn);
    EXPECT_EQ(read_file(fn), with_system_line_ends("[General]\nChanges=1\n\n")) << old;
  }
}

TEST(ParametersToIni, AFailedWriteLeavesTheOldFileWhole) {
  ScratchDir dir;
  const std::string fn = dir / "parameters.ini";
  const std::string old = "[General]\nChanges=2\n\n[Mixer1]\nVolume=1\n\n";
  write_file(fn, old);
  // A text cp1250 cannot carry, a list, a section key the file cannot hold,
  // and values the reader would refuse: an infinite number, a text.
  for (const char* d :
       {R"({"Mixer1": {"Name": "\u4e2d"}})", R"({"Mixer1": {"Volume": [1]}})",
        R"({"Mixer1": 3})", R"({"Mixer1": {"a=b": 1}})",
        R"({"Mixer1": {"Volume": 1e999}})", R"({"Mixer1": {"Volume": "abc"}})",
        R"({"Mixer1": {"Volume": "1,5"}})"}) {
    // All cases share one file. That works because no case may change it, which the next line
    // checks each time.
    EXPECT_THROW(parameters_to_ini_f(parse_json(d), fn), Error) << d;
    EXPECT_EQ(read_file(fn), old) << d;
  }
}

TEST(ParametersToIni, AFolderThatTakesNoFileLeavesTheOldFileWhole) {
  // Where permission bits have no effect the write would succeed, so the test is skipped with the
  // reason.
  if (const std::string why = testing::no_permission_bits(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScratchDir dir;
  const std::string fn = dir / "parameters.ini";
  const std::string old = "[General]\nChanges=2\n\n[Mixer1]\nVolume=1\n\n";
  write_file(fn, old);
  // Without write permission on the folder no temporary file can be created beside fn. The mode of
  // fn itself is not changed, so the refusal comes from the folder.
  testing::set_file_mode(dir.path().string(), 0555);
  EXPECT_THROW(parameters_to_ini_f(parse_json(R"({"Mixer1": {"Volume": 2}})"), fn),
               Error);
  // Write permission is given back because files cannot be removed from a folder without it.
  testing::set_file_mode(dir.path().string(), 0755);
  EXPECT_EQ(read_file(fn), old);
}

}  // namespace
}  // namespace korlib
