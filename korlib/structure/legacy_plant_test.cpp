/*
 * Checks how a signal name selects its calibration key and what the errors say, using settings
 * parsed from a string, so no file is needed. The failure cases compare part of the message, so a
 * change of wording in the readers can break them.
 */
#include "korlib/structure/legacy_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/ini.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;

// Offset12 and Offset123 differ, so cutting 123 down to two digits would show as a wrong pair.
// Offset5 is valid and Coefficient5 is not, which makes the second lookup the one that fails.
// Offset4 and Counter3 are left out for the missing-key cases.
const KorConfigParser kSettings = KorConfigParser::from_bytes(
    "[AnalogInput_Offsets]\nOffset3=-20\nOffset12=4\nOffset123=7\nOffset5=5\n"
    "[AnalogInput_Coefficients]\nCoefficient3=0.25\nCoefficient12=2\nCoefficient123=1.5\n"
    "Coefficient5=abc\n"
    "[Counter_Coefficients]\nCounter0=0.1\nCounter1=0.5\nCounter2=2.5\nCounter5=5.5\n",
    "settings.ini");

TEST(GetAiOffsetCoeff, ReadsTheInputsCalibration) {
  EXPECT_EQ(get_ai_offset_coeff(kSettings, "IORSH_AI_03"),
            std::make_pair(std::int64_t{-20}, 0.25));
  EXPECT_EQ(get_ai_offset_coeff(kSettings, "IORSH_AI_12"),
            std::make_pair(std::int64_t{4}, 2.0));
  // Inputs from 100 on keep their whole number.
  EXPECT_EQ(get_ai_offset_coeff(kSettings, "IORSH_AI_123"),
            std::make_pair(std::int64_t{7}, 1.5));

  const std::pair<const char*, const char*> failures[] = {
      {"IORSH_AI_04", "settings.ini: [AnalogInput_Offsets] Offset4 is missing"},
      {"IORSH_AI_05",
       "settings.ini: [AnalogInput_Coefficients] Coefficient5: 'abc' is not a number"},
      {"IORSH_DI_003", "not a signal name"},
  };
  for (const auto& [sig, message] : failures) {
    try {
      get_ai_offset_coeff(kSettings, sig);
      // Reached only when nothing was thrown; the signal name tells which row it was.
      ADD_FAILURE() << sig;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(GetCounterCoeff, ReadsTheCounterOfTheInputsChannel) {
  EXPECT_EQ(get_counter_coeff(kSettings, "IORSH_DI_017"), 0.5);
  // 10 % 8 = 2 selects Counter2, and 8 % 8 = 0 below selects Counter0.
  EXPECT_EQ(get_counter_coeff(kSettings, "IORSH_DI_010"), 2.5);
  EXPECT_EQ(get_counter_coeff(kSettings, "IORSH_DI_008"), 0.1);
  EXPECT_EQ(get_counter_coeff(kSettings, "!IORSH_DI_009"), 0.5);
  // From input 100 on, the whole number counts, as for analog inputs.
  EXPECT_EQ(get_counter_coeff(kSettings, "IORSH_DI_117"), 5.5);
  try {
    get_counter_coeff(kSettings, "IORSH_DI_003");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("settings.ini: [Counter_Coefficients] Counter3 is missing"));
  }
}

}  // namespace
}  // namespace korlib
