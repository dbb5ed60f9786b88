/*
 * Checks the derivation of a whole plant against a structure written out by hand, and then against
 * small edits of the same plant. LegacyPlantFiles holds the text of the three files; a test swaps
 * single lines with with_line, derive writes the files and runs the derivation on them, and the
 * test looks at the Record, the log or the Error that comes out. Each case starts from a fresh
 * LegacyPlantFiles, so no edit reaches another case. The last test damages the files line by line
 * and asks only how the derivation ends.
 */
#include "korlib/structure/derivation.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;
using testing::LegacyPlantFiles;
using testing::ScopedLogText;
using testing::with_line;

// The test plant's structure, worked out by hand from its three files.
const char* const kExpected = R"({
"General": {"_type": "General", "sig_pc": "IORSH_DI_001", "__plant_name": "Test plant"},
"Final": {"_type": "Final"},
"Other": {"_type": "Other", "sig_powering_off": null, "sig_other_malfunction": null,
  "sig_cnv_fuse_ok": "IORSH_DI_003", "sig_cnv_fuse_not_ok": null,
  "sig_freepath_inv": "IORSH_DI_002"},
"Mixer1": {"_type": "Mixer", "sig_start": "IORSH_DO_001", "sig_stop": null,
  "sig_open": "IORSH_DO_002", "sig_close": null, "sig_is_running": "IORSH_DI_004",
  "sigs_is_open": ["IORSH_DI_005"], "sig_is_closed": "IORSH_DI_006",
  "sig_is_cover_open": null, "sig_lubricate": null, "sig_exhaust": null,
  "sig_consistency": "IORSH_AI_06", "consistency_coefficient": 6.5, "consistency_offset": 6,
  "sig_moisture": null, "moisture_coefficient": null, "moisture_offset": null,
  "sink": "Chute1", "consistency_is_decimal": 0, "continuing_closing_of_bay": null,
  "hydraulic_bay": null, "sigs_filter_clean": ["IORSH_DO_024"],
  "volume": 1.5, "consistency_empty": 100, "consistency_full": 10,
  "maintenance_interval_hours": 500, "lubrication_interval": 86400},
"Lift1": {"_type": "Lift", "sig_go_up": "IORSH_DO_003", "sig_go_down": "IORSH_DO_004",
  "sig_go_wait": null, "sig_vibrator": null, "sig_is_down": "IORSH_DI_007",
  "sig_is_waiting": null, "sig_is_up": "IORSH_DI_008", "sig_is_total": null,
  "sig_is_rope_loose": null, "sig_is_not_rope_loose": null,
  "sig_is_door_open": "IORSH_DI_009", "sig_is_not_door_open": null,
  "sig_is_fuse_ok": "IORSH_DI_010", "sig_is_not_fuse_ok": null, "wait_with_top": 1,
  "sink": "Mixer1", "check_run_duration": 30},
"Conveyer1": {"_type": "Conveyer", "sig_start": "IORSH_DO_005", "sig_stop": null,
  "sig_is_running": "IORSH_DI_011", "sig_is_empty": null, "length_sec": 12.0,
  "sink": "Lift1", "sig_fuse_malfunction": null, "autostop_timeout": null},
"Semaphore1": {"_type": "Semaphore", "sig_green": "IORSH_DO_020"},
"MoistureProbe1": {"_type": "MoistureProbe", "sig": "IORSH_AI_01", "offset": 1,
  "coefficient": 1.5},
"MoistureProbe2": {"_type": "MoistureProbe", "sig": "IORSH_AI_02", "offset": 2,
  "coefficient": 2.5},
"Thermometer1": {"_type": "Thermometer", "sig": "IORSH_AI_05", "offset": 5,
  "coefficient": 5.5},
"AggregateScale1": {"_type": "Scale", "sig": "IORSH_AI_03", "offset": 3, "coefficient": 3.5,
  "range": 3000},
"AggregateBin1": {"_type": "Conveyer", "sink": "Conveyer1", "scale": "AggregateScale1",
  "sig_start": "IORSH_DO_013", "length_sec": 18.0, "capacity": 2000, "filling_delay": 3.5,
  "close_delay": 2, "sig_requirement": "IORSH_DO_019", "sig_is_granted": "IORSH_DI_019",
  "sig_stop": "IORSH_DO_014", "sig_is_not_running": "IORSH_DI_014",
  "sig_fuse_malfunction": "IORSH_DI_016"},
"AggregateSilo1": {"_type": "Silo", "sig_open": "IORSH_DO_006",
  "sig_is_closed": "IORSH_DI_012", "sig_is_open": null, "sink": "AggregateBin1",
  "time_distance_to_conveyer_end": 3, "moisture_probe": "MoistureProbe2"},
"AggregateSilo2": {"_type": "Silo", "sig_open": "IORSH_DO_007", "sig_is_closed": null,
  "sig_is_open": "IORSH_DI_013", "sink": "AggregateBin1", "sig_fast": "IORSH_DO_015",
  "time_distance_to_conveyer_end": 4, "fine_dosing_threshold": 2.5},
"AdmixtureScale1": {"_type": "Scale"},
"AdmixtureBin1": {"_type": "Bin", "scale": "AdmixtureScale1", "_open_without_tension": 1,
  "sig_open": "IORSH_DO_016", "sig_close": null, "sig_is_open": null,
  "sig_is_closed": null, "sig_flush": null, "sig_vibrator": null, "sig_requirement": null,
  "sig_is_granted": null, "sink": "WaterFlowmeter1"},
"AdmixtureBin2": {"_type": "Bin", "scale": "AdmixtureScale1", "_open_without_tension": 1,
  "sig_open": "IORSH_DO_017", "sig_close": null, "sig_is_open": null,
  "sig_is_closed": null, "sig_flush": null, "sig_vibrator": null, "sig_requirement": null,
  "sig_is_granted": null, "sink": "Mixer1"},
"AdmixtureSilo1": {"_type": "Silo", "sig_open": "IORSH_DO_008", "sig_is_closed": null,
  "sig_is_open": null, "sink": "AdmixtureBin1"},
"AdmixtureSilo2": {"_type": "Silo", "sig_open": "IORSH_DO_009", "sig_is_closed": null,
  "sig_is_open": null, "sink": "AdmixtureBin2"},
"CementScale1": {"_type": "Scale"},
"CementBin1": {"_type": "Bin", "scale": "CementScale1", "_target": "W1",
  "sig_open": "IORSH_DO_018", "sig_close": null, "sig_is_open": "IORSH_DI_015",
  "sig_is_closed": null, "sig_flush": null, "sig_vibrator": null, "sig_requirement": null,
  "sig_is_granted": null, "sink": "Mixer1"},
"CementSilo1": {"_type": "Silo", "sig_open": "IORSH_DO_010", "sig_is_closed": null,
  "sig_is_open": null, "sink": "CementBin1", "sig_fast": "IORSH_DO_025"},
"CementSilo2": {"_type": "Silo", "sig_open": "IORSH_DO_011", "sig_is_closed": null,
  "sig_is_open": null, "sink": "CementBin1", "sig_fast": "IORSH_DO_025",
  "sig_vibrator": "IORSH_DO_022"},
"WaterSilo1": {"_type": "Silo", "sig_open": "IORSH_DO_012", "sig_is_closed": null,
  "sig_is_open": null, "sink": "WaterFlowmeter1"},
"WaterFlowmeter1": {"_type": "Flowmeter", "sink": "Mixer1", "sig_accum": "IORSH_AI_04",
  "offset": 4, "coefficient": 4.5, "_params_from_k": "WaterScale1",
  "_params_from_type": "Scale", "sig_reset": "IORSH_DO_999", "range": 500,
  "steadying_duration": 2, "empty_threshold": 1, "tolerance": 0.5},
"Chute1": {"_type": "Chute", "sig_vibrator": null, "sig_extend": null,
  "sig_unextend": null, "sig_is_extended": "IORSH_DI_018", "sink": "Final"},
"WaterAdditionalSilo": {"_type": "Silo", "sig_open": "IORSH_DO_021",
  "sink": "WaterAdditionalFlowmeter"},
"WaterAdditionalFlowmeter": {"_type": "Flowmeter", "sink": "Mixer1",
  "sig_pulse": "IORSH_DI_017", "pulse_coefficient": 0.5}
})";

// Keeps the order of the Record, so comparing two of these lists checks both which nodes exist and
// the order in which they stand.
std::vector<std::string> keys_of(const Record& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

// The derivation takes file names, so edits to the strings in `files` count only after write() has
// put them on disk. Callers therefore finish their edits before this call.
Record derive(const LegacyPlantFiles& files) {
  files.write();
  return structure_from_base_ini_pre(files.base_fn(), files.parameters_fn(),
                                     files.settings_fn());
}

TEST(StructureFromBaseIni, DerivesTheTestPlantFieldByField) {
  LegacyPlantFiles files;
  const Record stru = derive(files);
  const Record expected = parse_json(kExpected);
  // An ASSERT, because the loop below reads stru by the expected keys: with a node missing, the
  // test has to stop here and not look up a key that is not there.
  ASSERT_EQ(keys_of(stru), keys_of(expected));
  for (const auto& [key, node] : expected.items()) {
    // The text form tells 12 from 12.0 and shows the field order.
    EXPECT_EQ(to_json_text(stru[key]), to_json_text(node)) << key;
  }
}

TEST(StructureFromBaseIni, LogsEachStepAsThePlantEngineerReadsIt) {
  LegacyPlantFiles files;
  // Has to exist before derive runs, since the messages are sent while the derivation is at work.
  ScopedLogText log;
  derive(files);
  const std::string text = log.text();
  for (const char* line : {
           "warning: MoistureProbes not found, probably running old version of control. "
           "trying HumidityProbes",
           "debug: creating 1 mixers",
           "debug: creating 0 reservoirs",
           "debug: creating semaphore",
           "debug: creating 2 moisture probes",
           "warning: Moisture_Probe2 not found, probably running old version of control. "
           "trying Humidity_Probe2",
           "debug: creating thermometer 1",
           "warning: number of silos not specified for Cement! falling back to maximum "
           "value "
           "from individual bins.",
           "debug: maximum value of silos for Cement is 2",
           "info: sig_fast found for Cement_Bin1 but FastSilo not specified, defaulting "
           "to "
           "all bin silos [1, 2]",
           "debug: setting sink of Conveyer1 to Lift1",
           "debug: overriding sink of AggregateBin1 to Conveyer1",
           "debug: overriding sink of AdmixtureBin1 to WaterBin1",
           "debug: overriding sink of AdmixtureBin2 to Mixer1",
           "debug: setting sink of CementBin1 to Mixer1",
           "debug: creating flowmeter to replace WaterBin1",
           "debug: adding WaterFlowmeter1",
           "debug: deleting WaterBin1",
           "debug: deleting WaterScale1",
           "debug: morphing AggregateBin1 to weighing conveyer",
           "debug: max time_distance_to_conveyer_end is 4",
           "debug: length_sec too small, overriding to 5",
           "debug: creating chute of concrete and plugging it after Mixer1",
           "debug: additional water found",
           "debug: adding flowmeter for additional water",
       }) {
    // The added line end makes the message match up to its end: without it "overriding to 5" would
    // also accept "overriding to 50". The order of the messages is not checked, only that each one
    // occurs.
    EXPECT_THAT(text, HasSubstr(std::string(line) + "\n")) << line;
  }
  // The test plant does have the line O_Horn=x. An output given as x counts as absent, so the step
  // that makes a horn must stay silent.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("creating horn")));
}

TEST(StructureFromBaseIni, ALiftTakesOverTheScaleOfABinWithoutDischargeOutput) {
  LegacyPlantFiles files;
  // Three edits are needed to reach this path. Without a conveyer the bin discharges into Lift1;
  // without WeighingConveyer it is not turned into a weighing conveyer; and without O_Bin1AGGopen
  // it has no discharge output, which is what gets it removed.
  files.base = with_line(files.base, "Conveyers=1", "Conveyers=0");
  files.base = with_line(files.base, "WeighingConveyer=1", "");
  files.base = with_line(files.base, "O_Bin1AGGopen=13", "");
  ScopedLogText log;
  const Record stru = derive(files);
  EXPECT_FALSE(stru.contains("AggregateBin1"));
  // The two links of the removed bin are moved: its scale goes to the lift, and the silos that fed
  // it now feed the lift directly.
  EXPECT_EQ(stru["Lift1"]["scale"], "AggregateScale1");
  EXPECT_EQ(stru["AggregateSilo1"]["sink"], "Lift1");
  EXPECT_EQ(stru["AggregateSilo2"]["sink"], "Lift1");
  // The scale stays and now weighs the lift; the lift keeps its parameters.
  EXPECT_EQ(stru["AggregateScale1"]["range"], 3000);
  EXPECT_EQ(stru["Lift1"]["check_run_duration"], 30);
  for (const char* line :
       {"debug: overriding sink of AggregateBin1 to Lift1",
        "debug: rewiring scale from AggregateBin1 to Lift1",
        "debug: setting sink of AggregateSilo1 from AggregateBin1 to Lift1",
        "debug: setting sink of AggregateSilo2 from AggregateBin1 to Lift1",
        "debug: removing AggregateBin1"}) {
    EXPECT_THAT(log.text(), HasSubstr(std::string(line) + "\n")) << line;
  }
  // derive has already written the edited files, so this second run reads the same plant, and the
  // class factory is built from the structure just derived.
  const NodeMap objs =
      structure_from_base_ini(files.base_fn(), files.parameters_fn(), files.settings_fn(),
                              generic_cls_factory(stru));
  // Sources are the links read backwards. Both silos name Lift1 as their sink, so they are its
  // sources in silo order; AggregateScale1 has Lift1 as its source because a scale link counts
  // like a sink.
  EXPECT_EQ(objs.at("Lift1").d["_sources"],
            Record::array({"AggregateSilo1", "AggregateSilo2"}));
  EXPECT_EQ(objs.at("AggregateScale1").d["_sources"], Record::array({"Lift1"}));
}

}  // namespace
}  // namespace korlib

namespace korlib {
namespace {

// One edit of the plant and what must follow from it. `change` works on the texts before they are
// written, `check` sees the derived structure, and `name` is printed with a failed check.
struct Variant {
  const char* name;
  std::function<void(LegacyPlantFiles&)> change;
  std::function<void(const Record&)> check;
};

TEST(StructureFromBaseIni, VariantsOfThePlant) {
  const Variant variants[] = {
      {"without a lift, conveyers discharge into the reservoir",
       [](LegacyPlantFiles& f) {
         // Lifts and Reservoirs change together, so that the conveyer has a reservoir to discharge
         // into. The horn line, which stands for no output in the test plant, is used here and in
         // other cases as a free place in the output section; a reservoir without its output would
         // end in an Error.
         f.base = with_line(f.base, "Lifts=1", "Lifts=0");
         f.base = with_line(f.base, "Reservoirs=0", "Reservoirs=1");
         f.base = with_line(f.base, "O_Horn=x", "O_Rsv1AGGopen=26");
       },
       [](const Record& s) {
         EXPECT_EQ(s["Conveyer1"]["sink"], "AggregateReservoir1");
         // The reservoir is a node of type Bin. Output 26 appears as IORSH_DO_026, and the closed
         // input, which the plant does not give, stays as null. The text form also checks the
         // order of the fields.
         EXPECT_EQ(
             to_json_text(s["AggregateReservoir1"]),
             R"({"_type": "Bin", "sig_open": "IORSH_DO_026", "sig_is_closed": null, )"
             R"("sink": "Mixer1"})");
       }},
      {"an admixture bin with target W1 discharges into a water bin that has an output",
       [](LegacyPlantFiles& f) {
         // In the unchanged plant this output is x, and WaterBin1 is replaced by WaterFlowmeter1.
         // With output 27 the bin can discharge by itself, so bin and scale both stay.
         f.base = with_line(f.base, "O_Bin1WTRopen=x", "O_Bin1WTRopen=27");
       },
       [](const Record& s) {
         EXPECT_EQ(s["AdmixtureBin1"]["sink"], "WaterBin1");
         // The target has been used up for the sink and is gone. Compare CementBin1 in kExpected,
         // which still carries its _target W1 and discharges into Mixer1.
         EXPECT_FALSE(s["AdmixtureBin1"].contains("_target"));
         EXPECT_EQ(s["WaterSilo1"]["sink"], "WaterBin1");
         // The tolerance of 0.5 stays on the scale here; in kExpected the same value sits on the
         // flowmeter, which takes the parameters of the scale it replaces.
         EXPECT_EQ(s["WaterScale1"]["tolerance"], 0.5);
         EXPECT_FALSE(s.contains("WaterFlowmeter1"));
       }},
      {"the weighing conveyer is as long as the farthest silo without scale parameters",
       [](LegacyPlantFiles& f) {
         // The farthest silo moves from 4 to 12, while the other one stays at 3. Renaming the
         // scale section takes away the parameters that give the bin its length of 18.0 in
         // kExpected, so that the distance can show.
         f.parameters = with_line(f.parameters, "TimeDistanceToConveyerEnd=4",
                                  "TimeDistanceToConveyerEnd=12");
         f.parameters =
             with_line(f.parameters, "[Aggregate_Scale1]", "[Aggregate_Scale9]");
       },
       [](const Record& s) {
         // The larger of 3 and 12, written as a whole number. The filling delay also depends on
         // the scale section: it is 3.5 in kExpected and 1.5 without it.
         EXPECT_EQ(to_json_text(s["AggregateBin1"]["length_sec"]), "12");
         EXPECT_EQ(s["AggregateBin1"]["filling_delay"], 1.5);
       }},
      {"without [Miscellaneous] the first conveyer keeps its length",
       [](LegacyPlantFiles& f) {
         // Renaming the section header makes the whole section unknown while its keys stay in the
         // file, now under a name the derivation does not read.
         f.parameters = with_line(f.parameters, "[Miscellaneous]", "[Misc]");
       },
       [](const Record& s) {
         // The text form matters: the length is the whole number 5 and not the 12.0 taken from the
         // section. autostop_timeout is absent altogether, whereas a section without that key
         // gives null, as kExpected shows.
         EXPECT_EQ(to_json_text(s["Conveyer1"]["length_sec"]), "5");
         EXPECT_FALSE(s["Conveyer1"].contains("autostop_timeout"));
       }},
      {"[Miscellaneous] without Conveyer_Empty_Duration gives no length",
       [](LegacyPlantFiles& f) {
         // One key is swapped for the other, so a single edit covers both a missing length and a
         // given timeout.
         f.parameters = with_line(f.parameters, "Conveyer_Empty_Duration=12",
                                  "Conveyer_Finish_Duration=40");
       },
       [](const Record& s) {
         // A section that exists overrides the length even when its key is missing, so the result
         // is null and not the 5 of the case above. The timeout is read as a floating value, hence
         // 40.0.
         EXPECT_TRUE(s["Conveyer1"]["length_sec"].is_null());
         EXPECT_EQ(to_json_text(s["Conveyer1"]["autostop_timeout"]), "40.0");
       }},
      {"a negated closed input stays when the bin has an opened input",
       [](LegacyPlantFiles& f) {
         // The replacement repeats the old line and adds a second one after the line break, which
         // places the new input in the same section as I_PC.
         f.base = with_line(f.base, "I_PC=1", "I_PC=1\nI_Bin1CEMopened=30");
       },
       [](const Record& s) {
         // With its own opened input, 30, the bin keeps both signals apart. Without it the negated
         // closed input 15 would be stored as sig_is_open and sig_is_closed would be null, as in
         // kExpected.
         EXPECT_EQ(s["CementBin1"]["sig_is_open"], "IORSH_DI_030");
         EXPECT_EQ(s["CementBin1"]["sig_is_closed"], "!IORSH_DI_015");
       }},
      {"a silo wired into two bins ends in the higher one",
       [](LegacyPlantFiles& f) {
         // Silo 1 already has output 8 into bin 1. Bins are wired in rising order and each wiring
         // overwrites the fields of the silo, so bin 2 with output 28 has the last word on both
         // sink and signal.
         f.base = with_line(f.base, "O_Horn=x", "O_ADM1intoBin2=28");
       },
       [](const Record& s) {
         EXPECT_EQ(s["AdmixtureSilo1"]["sink"], "AdmixtureBin2");
         EXPECT_EQ(s["AdmixtureSilo1"]["sig_open"], "IORSH_DO_028");
       }},
      {"a counted moisture probe without input is made without a signal",
       [](LegacyPlantFiles& f) {
         // The count is raised to 3 while inputs exist for probes 1 and 2 only. The count decides
         // how many nodes are made, so the third one appears with nothing but its type.
         f.base = with_line(f.base, "HumidityProbes=2", "HumidityProbes=3");
       },
       [](const Record& s) {
         EXPECT_EQ(to_json_text(s["MoistureProbe3"]), R"({"_type": "MoistureProbe"})");
       }},
      {"MoistureProbes and Moisture_Probe<i> are read where given",
       [](LegacyPlantFiles& f) {
         // Both newer names have to be set to leave the fallback to the Humidity names out of
         // play. Probe 1 is given input 2, a number that differs from its own, which shows that
         // the new key was read.
         f.base = with_line(f.base, "HumidityProbes=2", "MoistureProbes=1");
         f.base = with_line(f.base, "Humidity_Probe1=1", "Moisture_Probe1=2");
       },
       [](const Record& s) {
         EXPECT_EQ(s["MoistureProbe1"]["sig"], "IORSH_AI_02");
         EXPECT_FALSE(s.contains("MoistureProbe2"));
       }},
      {"a lubrication interval of 0 hours gives no interval",
       [](LegacyPlantFiles& f) {
         // 24 hours give the 86400 seconds in kExpected (24 times 3600). With 0 neither the
         // interval nor the helper field in hours may remain, not even as null.
         f.parameters =
             with_line(f.parameters, "Lubricating_Interval=24", "Lubricating_Interval=0");
       },
       [](const Record& s) {
         EXPECT_FALSE(s["Mixer1"].contains("lubrication_interval"));
         EXPECT_FALSE(s["Mixer1"].contains("_lubrication_interval_hours"));
       }},
      {"a horn output makes the horn; FastSilo with a blank after the comma",
       [](LegacyPlantFiles& f) {
         // Two unrelated edits share this case. The blank in "1, 2" has to be trimmed before the
         // second number is read; silo 1 is the one to check, because the unchanged list names
         // silo 2 alone.
         f.base = with_line(f.base, "O_Horn=x", "O_Horn=29");
         f.base = with_line(f.base, "FastSilo=2", "FastSilo=1, 2");
       },
       [](const Record& s) {
         EXPECT_EQ(to_json_text(s["TruckChangeHorn"]),
                   R"({"_type": "Horn", "sig_out": "IORSH_DO_029"})");
         EXPECT_EQ(s["AggregateSilo1"]["sig_fast"], "IORSH_DO_015");
       }},
      {"silos listed in FastSilo of a bin without fast output get none",
       [](LegacyPlantFiles& f) { f.base = with_line(f.base, "O_Bin1AGGfast=15", ""); },
       [](const Record& s) {
         // Being listed is enough for the field to be written, with null for the missing output.
         // Silo 1 is not listed and has no such field at all, so the two checks differ on purpose.
         EXPECT_TRUE(s["AggregateSilo2"]["sig_fast"].is_null());
         EXPECT_FALSE(s["AggregateSilo1"].contains("sig_fast"));
       }},
  };
  // The files are made anew for each variant and live until its check is done. A failed EXPECT
  // does not stop the loop, so the remaining variants still run.
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    LegacyPlantFiles files;
    v.change(files);
    v.check(derive(files));
  }
}

// One edit that must end in an Error. The parts in `message` are looked for one by one and in no
// fixed order.
struct FailureCase {
  const char* name;
  std::function<void(LegacyPlantFiles&)> change;
  std::vector<std::string> message;  // what the error names, besides the file
  const char* file;                  // base.ini, settings.ini or parameters.ini
};

TEST(StructureFromBaseIni, EveryFailureNamesFileSectionAndKey) {
  // These helpers return a function that runs later, in the loop below, so it captures by value: a
  // reference to the parameters would be dead by then. The pointers themselves are to string
  // literals, which last for the whole program.
  auto base = [](const char* line, const char* replacement) {
    return [=](LegacyPlantFiles& f) { f.base = with_line(f.base, line, replacement); };
  };
  auto settings = [](const char* line, const char* replacement) {
    return [=](LegacyPlantFiles& f) {
      f.settings = with_line(f.settings, line, replacement);
    };
  };
  auto parameters = [](const char* line, const char* replacement) {
    return [=](LegacyPlantFiles& f) {
      f.parameters = with_line(f.parameters, line, replacement);
    };
  };
  // The cases cover missing sections, missing keys, values of the wrong form and names of nodes
  // that do not exist. Numbers are strict: "1.0" is no count, "6,5" is no coefficient and "2.5" is
  // no probe number. Where a value is at fault the message quotes it, and where a reference fails
  // it names the node.
  const FailureCase cases[] = {
      {"no silo outputs",
       base("[BinaryOutput_Signals]", "[Outputs]"),
       {"[BinaryOutput_Signals]"},
       "base.ini"},
      {"no [General]", base("[General]", "[Generals]"), {"[General]"}, "base.ini"},
      {"no Mixers", base("Mixers=1", ""), {"[Structure] Mixers"}, "base.ini"},
      {"Lifts not whole",
       base("Lifts=1", "Lifts=1.0"),
       {"[Structure] Lifts", "'1.0'"},
       "base.ini"},
      {"no Conveyers", base("Conveyers=1", ""), {"[Structure] Conveyers"}, "base.ini"},
      {"no Reservoirs", base("Reservoirs=0", ""), {"[Structure] Reservoirs"}, "base.ini"},
      {"a negative count",
       base("Mixers=1", "Mixers=-1"),
       {"[Structure] Mixers=-1", "negative"},
       "base.ini"},
      {"negated analog input",
       base("Thermometer1=5", "Thermometer1=-5"),
       {"[AnalogInput_Signals] Thermometer1", "'-5'"},
       "base.ini"},
      {"a count no plant has",
       base("Mixers=1", "Mixers=2000000000"),
       {"[Structure] Mixers=2000000000", "at most 1000"},
       "base.ini"},
      {"no HumidityProbes",
       base("HumidityProbes=2", ""),
       {"[Aggregate] HumidityProbes"},
       "base.ini"},
      {"no Scales",
       base("Scales=1\nBins=1\nSilos=1", "Bins=1\nSilos=1"),
       {"[Water] Scales"},
       "base.ini"},
      {"no CorrespondingScale",
       base("CorrespondingScale=1", ""),
       {"[Aggregate_Bin1] CorrespondingScale"},
       "base.ini"},
      {"no Silos of a bin",
       base("CorrespondingScale=1\nSilos=2\nFastSilo=2", "CorrespondingScale=1"),
       {"[Aggregate_Bin1] Silos"},
       "base.ini"},
      {"bad signal number",
       base("I_PC=1", "I_PC=one"),
       {"[BinaryInput_Signals] I_PC", "'one'"},
       "base.ini"},
      {"silo that does not exist",
       base("O_Horn=x", "O_AGG3intoBin1=30"),
       {"[BinaryOutput_Signals] O_AGG3intoBin1", "AggregateSilo3"},
       "base.ini"},
      {"FastSilo item not whole",
       base("FastSilo=2", "FastSilo=2,x"),
       {"[Aggregate_Bin1] FastSilo", "'x'"},
       "base.ini"},
      {"FastSilo names no silo",
       base("FastSilo=2", "FastSilo=5"),
       {"[Aggregate_Bin1] FastSilo", "AggregateSilo5"},
       "base.ini"},
      {"VibrationSilo names no silo",
       base("VibrationSilo=2", "VibrationSilo=3"),
       {"[Cement_Bin1] VibrationSilo", "CementSilo3"},
       "base.ini"},
      {"more than ten bins", base("Bins=2", "Bins=11"), {"[Admixture] Bins"}, "base.ini"},
      {"missing offset",
       settings("Offset3=3", ""),
       {"[AnalogInput_Offsets] Offset3", "IORSH_AI_03"},
       "settings.ini"},
      {"coefficient with a comma",
       settings("Coefficient6=6.5", "Coefficient6=6,5"),
       {"[AnalogInput_Coefficients] Coefficient6", "'6,5'"},
       "settings.ini"},
      {"missing counter",
       settings("Counter1=0.5", ""),
       {"[Counter_Coefficients] Counter1", "IORSH_DI_017"},
       "settings.ini"},
      {"bin without output into a missing bin",
       [](LegacyPlantFiles& f) {
         // Without output 17 AdmixtureBin2 has to be rewired to its sink. Target W2 makes that
         // sink WaterBin2, while the plant has one water bin, so the rewrite finds nothing to
         // connect to. Either edit alone would not lead here.
         f.base = with_line(f.base, "O_Bin2ADMopen=17", "");
         f.base = with_line(f.base, "Target=M", "Target=W2");
       },
       {"[BinaryOutput_Signals] O_Bin2ADMopen", "WaterBin2"},
       "base.ini"},
      {"bin without output and a scale without input",
       base("Water_Scale1=4", ""),
       {"[AnalogInput_Signals] Water_Scale1", "WaterBin1"},
       "base.ini"},
      {"reservoir without output",
       [](LegacyPlantFiles& f) {
         // Raising the count is enough, because the test plant has no output O_Rsv1AGGopen. The
         // message names that key and the reservoir node.
         f.base = with_line(f.base, "Reservoirs=0", "Reservoirs=1");
       },
       {"[BinaryOutput_Signals] O_Rsv1AGGopen", "AggregateReservoir1"},
       "base.ini"},
      {"parameter not a number",
       parameters("Capacity=2000", "Capacity=2t"),
       {"[Aggregate_Bin1] Capacity", "'2t'"},
       "parameters.ini"},
      {"weighing conveyer without capacity",
       parameters("Capacity=2000", ""),
       {"[Aggregate_Bin1] Capacity", "WeighingConveyer"},
       "parameters.ini"},
      {"weighing conveyer scale without emptying check",
       parameters("Check_Duration_Emptying_Weighing_Conveyer=20",
                  "Check_Duration_Emptying_Weighing_Conveyer="),
       {"[Aggregate_Scale1] Check_Duration_Emptying_Weighing_Conveyer"},
       "parameters.ini"},
      {"probe number not whole",
       parameters("HumidityProbe_Number=2", "HumidityProbe_Number=2.5"),
       {"[Aggregate_Bin1_Silo1] HumidityProbe_Number", "2.5"},
       "parameters.ini"},
      {"chute without a mixer",
       [](LegacyPlantFiles& f) {
         // The second edit keeps an earlier step from failing first. Without a discharge output
         // WaterBin1 would need its sink Mixer1 for the rewrite, and that node is gone; with
         // output 27 the bin stays and the derivation reaches the chute, which input 18 asks for.
         f.base = with_line(f.base, "Mixers=1", "Mixers=0");
         f.base = with_line(f.base, "O_Bin1WTRopen=x", "O_Bin1WTRopen=27");
       },
       {"[Structure] Mixers", "chute"},
       "base.ini"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyPlantFiles files;
    c.change(files);
    files.write();
    // Built from the directory of this case, so the check below wants the full path in the message
    // and not just the bare file name.
    const std::string fn = files.dir / c.file;
    // An exception of another type is not caught here and fails the test as a whole.
    try {
      structure_from_base_ini_pre(files.base_fn(), files.parameters_fn(),
                                  files.settings_fn());
      // Reached only when the derivation returns. It records the failure without leaving the loop,
      // so later cases still report.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // The path has to be followed by a colon and a blank, the form in which messages put the
      // file before section and key.
      EXPECT_THAT(e.what(), HasSubstr(fn + ": ")) << e.what();
      for (const auto& part : c.message)
        EXPECT_THAT(e.what(), HasSubstr(part)) << e.what();
    }
  }
}

}  // namespace
}  // namespace korlib

namespace korlib {
namespace {

// Every line of the three files removed or given a damaged value: the
// derivation ends with a dictionary or with korlib::Error, never another
// exception (and, in the sanitizer build, never a memory fault).
TEST(StructureFromBaseIni, DamagedFilesEndInAResultOrAnError) {
  // Each value goes wrong in its own way: the row of twenty nines is too large for 64 bits,
  // 2000000000 fits an int but is far over the limit of 1000 for counts, "1,5" is a list of two
  // silos in one place and no number in another, and x means no signal.
  const char* const values[] = {
      "", "abc", "-1", "0", "1e3", "99999999999999999999", "2000000000", "1,5", "x"};
  ScopedLogText quiet;
  int errors = 0, results = 0;
  // A pointer to member lets one loop body serve all three texts. One file is damaged at a time
  // while the other two keep their content.
  for (std::string LegacyPlantFiles::*file :
       {&LegacyPlantFiles::base, &LegacyPlantFiles::settings,
        &LegacyPlantFiles::parameters}) {
    // A copy of the undamaged text. The lines to damage come from here, so earlier replacements
    // have no influence on what is tried next.
    const std::string text = LegacyPlantFiles().*file;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const auto eq = line.find('=');
      // Section headers and blank lines have no equals sign and are passed over, so damage is done
      // to lines with a key.
      if (eq == std::string::npos) continue;
      // The empty text drops the line; each further entry keeps the key and the equals sign and
      // changes the value. Mixers=1 gives ten attempts: no line, "Mixers=", "Mixers=abc" and so
      // on.
      std::vector<std::string> replacements = {""};
      for (const char* v : values) replacements.push_back(line.substr(0, eq + 1) + v);
      for (const std::string& replacement : replacements) {
        // A new set of files for each attempt keeps the damage to one line at a time.
        LegacyPlantFiles files;
        files.*file = with_line(files.*file, line, replacement);
        try {
          derive(files);
          ++results;
        } catch (const Error&) {
          // This handler stands before the general one, so an Error is counted and only other
          // standard exceptions are reported as failures.
          ++errors;
        } catch (const std::exception& e) {
          ADD_FAILURE() << line << " -> " << replacement << ": " << e.what();
        }
      }
    }
  }
  // Both outcomes occur: the damage reaches the derivation.
  EXPECT_GT(errors, 100);
  // Lower bounds, not exact counts: they hold when lines are added to the test plant, but fail if
  // nearly every attempt ends the same way, for example because the edits no longer match a line.
  EXPECT_GT(results, 100);
}

}  // namespace
}  // namespace korlib
