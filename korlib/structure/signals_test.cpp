/*
 * Checks the signal functions on small inputs written out in the tests. The readers get an ini
 * parsed from bytes under the name "base.ini", so error texts can be compared without a file,
 * while build_signal_maps takes a path and gets a file in a scratch directory. Results that are
 * records are compared as JSON text, which makes the order of their entries part of the check.
 */
#include "korlib/structure/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;

TEST(SignalReaders, NumbersBecomeSignalNames) {
  // One section serves all the readers. The negative keys are left out of the table below, because
  // the analog reader throws for them.
  const auto ini = KorConfigParser::from_bytes(
      "[S]\none=1\nneg=-2\nx=x\noff=255\nempty=\nbig=1234\nthree=3\ntwelve=12\nneg3=-3\n"
      "plus=+7\n",
      "base.ini");
  // Both expectations stand side by side, as the same value is padded to three digits for a
  // digital input and to two for an analog one: 12 gives 012 and 12.
  struct Case {
    const char* key;
    Signal di;
    Signal ai;
  };
  const Case cases[] = {
      {"one", "IORSH_DI_001", "IORSH_AI_01"},
      {"three", "IORSH_DI_003", "IORSH_AI_03"},
      {"x", std::nullopt, std::nullopt},
      {"off", std::nullopt, std::nullopt},
      {"empty", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"big", "IORSH_DI_1234", "IORSH_AI_1234"},
      {"twelve", "IORSH_DI_012", "IORSH_AI_12"},
      {"plus", "IORSH_DI_007", "IORSH_AI_07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_di_sig(ini, "S", c.key), c.di) << c.key;
    EXPECT_EQ(get_ai_sig(ini, "S", c.key), c.ai) << c.key;
  }
  // The sign becomes "!" in front of the whole name, and the number is padded without it: -2 gives
  // 002.
  EXPECT_EQ(get_di_sig(ini, "S", "neg"), "!IORSH_DI_002");
  EXPECT_EQ(get_do_sig(ini, "S", "neg"), "!IORSH_DO_002");
  // An analog input has no inverted sense: a negated one is refused.
  for (const char* key : {"neg", "neg3"}) {
    try {
      get_ai_sig(ini, "S", key);
      ADD_FAILURE() << key;
    } catch (const Error& e) {
      // The expected text ends just after the minus sign, so one pattern fits both -2 and -3.
      EXPECT_THAT(e.what(),
                  HasSubstr("base.ini: [S] " + std::string(key) + ": analog input '-"));
    }
  }
  EXPECT_EQ(get_do_sig(ini, "S", "big"), "IORSH_DO_1234");
  // The key "one" exists in [S], so only the absent section can be the cause of the empty result.
  EXPECT_EQ(get_di_sig(ini, "NoSection", "one"), std::nullopt);
}

TEST(SignalReaders, AValueThatIsNoNumberNamesFileSectionAndKey) {
  // Each value fails in its own way: "abc" has no digits, "1.5" and "1 2" stop after the 1, "-"
  // has nothing behind its sign, and "x1" is not the exact text "x" that means unconnected.
  for (const char* value : {"abc", "1.5", "-", "1 2", "x1"}) {
    const auto ini = KorConfigParser::from_bytes(
        std::string("[BinaryInput_Signals]\nI_PC=") + value + "\n", "base.ini");
    try {
      get_di_sig(ini, "BinaryInput_Signals", "I_PC");
      ADD_FAILURE() << value;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
      EXPECT_THAT(e.what(), HasSubstr("base.ini: [BinaryInput_Signals] I_PC")) << value;
    }
  }
}

TEST(SigToPosAndNeg, SplitsByNegation) {
  // No signal gives two empty sides, so a caller can tell it from a plain or a negated name, which
  // fill exactly one.
  const auto none = sig_to_pos_and_neg(std::nullopt);
  EXPECT_FALSE(none.first);
  EXPECT_FALSE(none.second);
  const auto negated = sig_to_pos_and_neg("!IORSH_DI_007");
  EXPECT_FALSE(negated.first);
  EXPECT_EQ(negated.second, "IORSH_DI_007");
  const auto plain = sig_to_pos_and_neg("IORSH_DI_007");
  EXPECT_EQ(plain.first, "IORSH_DI_007");
  EXPECT_FALSE(plain.second);
}

TEST(FindSignalSymbolicNames, NamesEachSignalByNodeAndField) {
  // The fields to be passed over are mixed in: a negated name, an empty list, a list with "x" in
  // it, a number, and a signal under a field not named sig*.
  const Record stru = parse_json(R"({
    "Mixer1": {"_type": "Mixer", "sig_start": "IORSH_DO_001", "sigs_is_open": ["IORSH_DI_004", "IORSH_DI_005"],
               "sig_is_closed": "!IORSH_DI_002", "sigs_filter_clean": [], "sink": "Final"},
    "Mixer2": {"_type": "Mixer", "sig_start": "IORSH_DO_001", "sigs_mixed": ["IORSH_DI_009", "x"],
               "sig_count": 3, "other": "IORSH_DI_010", "sigs_one": "IORSH_DI_011"}
  })");
  // IORSH_DO_001 is met in both mixers and joins their names with a space. IORSH_DI_009 is absent
  // because "x" stands beside it in the list, and IORSH_DI_010 because its field is called
  // "other".
  EXPECT_EQ(
      to_json_text(find_signal_symbolic_names(stru)),
      R"({"IORSH_DO_001": "Mixer1.sig_start Mixer2.sig_start", )"
      R"("IORSH_DI_004": "Mixer1.sigs_is_open.0", "IORSH_DI_005": "Mixer1.sigs_is_open.1", )"
      R"("IORSH_DI_011": "Mixer2.sigs_one"})");
}

TEST(BuildSignalMaps, TablesBaseKeysAgainstSignalNames) {
  testing::ScratchDir dir;
  const std::string fn = dir / "base.ini";
  // The lines end in CRLF. A carriage return left on a value would turn "x" into a text that is no
  // longer passed over, and the call would throw.
  testing::write_file(
      fn,
      "[BinaryInput_Signals]\r\nI_PC=-7\r\nI_Off=x\r\n"
      "[BinaryOutput_Signals]\r\nO_Horn=17\r\nO_Other=17\r\nO_Free=255\r\n"
      "[AnalogInput_Signals]\r\nConsistency=3\r\n"
      "[AnalogOutput_Signals]\r\nValve=1\r\n");
  const SignalMaps maps = build_signal_maps(fn);
  // I_PC=-7 appears without "!", since these tables drop the sign. I_Off and O_Free are
  // unconnected and have no entry.
  EXPECT_EQ(
      to_json_text(maps.base_to_ior),
      R"({"I_PC": "IORSH_DI_007", "O_Horn": "IORSH_DO_017", "O_Other": "IORSH_DO_017", )"
      R"("Consistency_val": "IORSH_AI_03_VAL", "Consistency": "IORSH_AI_03", )"
      R"("Valve": "IORSH_AO_01"})");
  // O_Horn is missing on this side: it shares number 17 with O_Other, which comes later in the
  // file and replaces it.
  EXPECT_EQ(to_json_text(maps.ior_to_base),
            R"({"IORSH_DI_007": "I_PC", "IORSH_DO_017": "O_Other", )"
            R"("IORSH_AI_03_VAL": "Consistency_val", "IORSH_AI_03": "Consistency", )"
            R"("IORSH_AO_01": "Valve"})");

  // A file that does not exist gives two empty tables, not an exception.
  const SignalMaps none = build_signal_maps(dir / "missing.ini");
  EXPECT_TRUE(none.base_to_ior.empty());
  EXPECT_TRUE(none.ior_to_base.empty());

  // The key is present but has no value, which the single readers would take as unconnected.
  testing::write_file(fn, "[AnalogInput_Signals]\nConsistency=\n");
  try {
    build_signal_maps(fn);
    ADD_FAILURE() << "an empty value is no signal number";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(fn + ": [AnalogInput_Signals] Consistency"));
  }
}

}  // namespace
}  // namespace korlib
