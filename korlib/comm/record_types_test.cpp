/*
 * Pins how a flat INI section of text values becomes a nested, typed record. The tests follow the
 * order in which a reader uses the helpers: prefixes are generated, prefixed keys are grouped,
 * misspelt keys are repaired, texts are converted, and materials are gathered into a list with
 * their kind. Many checks compare dump() texts, so the order of keys is part of what they demand.
 * Failure tests also check the error's kind or message, because a message has to lead back to the
 * key in the INI file.
 */
#include "korlib/comm/record_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korlib/error.h"

namespace korlib::comm {
namespace {

using ::testing::HasSubstr;

Record keys_of(const Record& d) {
  Record keys = Record::array();
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Kind k with number n stands at index k * 100 + n, so Water99, of the fifth kind, is at 4 * 100 +
// 99 = 499. The order is numeric: Aggregate10 follows Aggregate9, not Aggregate1.
TEST(MaterialPrefixes, FiveKindsOfHundredInListOrder) {
  const std::vector<std::string> prefixes = generate_material_prefixes();
  ASSERT_EQ(prefixes.size(), 500u);
  EXPECT_EQ(prefixes[0], "Aggregate0");
  EXPECT_EQ(prefixes[9], "Aggregate9");
  EXPECT_EQ(prefixes[10], "Aggregate10");
  EXPECT_EQ(prefixes[99], "Aggregate99");
  EXPECT_EQ(prefixes[100], "Addition0");
  EXPECT_EQ(prefixes[200], "Admixture0");
  EXPECT_EQ(prefixes[300], "Cement0");
  EXPECT_EQ(prefixes[499], "Water99");

  const Record types = generate_material_prefixes_with_types();
  ASSERT_EQ(types.size(), 500u);
  // The typed map must list its keys in the same order as the plain prefix list.
  EXPECT_EQ(keys_of(types), Record(prefixes));
  EXPECT_EQ(types["Addition7"], "Addition");
  EXPECT_EQ(types["Cement0"], "Cement");
  EXPECT_EQ(types["Water99"], "Water");
}

// A group takes the place of its first key: Cement0 stands second because Cement0_Weight did, and
// the later Cement0_Bin joins it there. The split comes right after the prefix, so
// Water0_Silo_Major gives the field Silo_Major. Values are still texts at this stage, hence
// "312,5".
TEST(DeprefixDict, MaterialKeysJoinTheirPrefixWhereItFirstStood) {
  const Record section = {{"ID", "7"},
                          {"Cement0_Weight", "312,5"},
                          {"Aggregate2_Bin", "3"},
                          {"Water0_Silo_Major", "1"},
                          {"Cement0_Bin", "5"},
                          {"Date", "05.03.2024"}};
  const Record expected = {{"ID", "7"},
                           {"Cement0", {{"Weight", "312,5"}, {"Bin", "5"}}},
                           {"Aggregate2", {{"Bin", "3"}}},
                           {"Water0", {{"Silo_Major", "1"}}},
                           {"Date", "05.03.2024"}};
  EXPECT_EQ(deprefix_dict(section).dump(), expected.dump());
}

// Each key misses the form in one way: a leading zero, a number above 99, lower case, no
// underscore, an empty field name, no number, an unknown kind, and a prefix with no field at all.
TEST(DeprefixDict, KeysThatAreNoMaterialKeysStayAsTheyAre) {
  for (const char* key : {"Aggregate01_Weight", "Aggregate100_Weight",
                          "aggregate3_Weight", "Aggregate3Weight", "Aggregate3_",
                          "Aggregate_Weight", "Sand0_Weight", "Aggregate0"}) {
    const Record section = {{key, "1"}};
    EXPECT_EQ(deprefix_dict(section), section) << key;
  }
}

// One name cannot hold both a text and a group of fields. Both orders are tried, since the clash
// shows up at a different moment depending on which key comes first.
TEST(DeprefixDict, ABarePrefixBesideItsMaterialKeysIsRefused) {
  for (const Record& section :
       {Record{{"Aggregate0", "x"}, {"Aggregate0_Weight", "1"}},
        Record{{"Aggregate0_Weight", "1"}, {"Aggregate0", "x"}}}) {
    try {
      deprefix_dict(section);
      // ADD_FAILURE lets the loop go on to the second order, where FAIL would leave the test.
      ADD_FAILURE() << section.dump();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
      EXPECT_THAT(e.what(), HasSubstr("Aggregate0"));
    }
  }
}

// The given list replaces the default one, so Aggregate0_Weight stays a flat key here.
TEST(DeprefixDict, ACallersOwnPrefixList) {
  const Record section = {{"Mix1_Weight", "1"}, {"Aggregate0_Weight", "2"}};
  const Record expected = {{"Mix1", {{"Weight", "1"}}}, {"Aggregate0_Weight", "2"}};
  EXPECT_EQ(deprefix_dict(section, {"Mix1"}).dump(), expected.dump());
}

TEST(FixDictKeys, TheMisspeltKeyMovesToTheEndUnlessTheRightOneIsThere) {
  const Record misspelt = {{"Water_Corection", "1,5"}, {"ID", "3"}};
  const Record fixed = fix_dict_keys(misspelt, batch_request_fixes);
  EXPECT_EQ(fixed.dump(), Record({{"ID", "3"}, {"Water_Correction", "1,5"}}).dump());

  // With both spellings present nothing is moved or dropped, and the correct key keeps its own
  // value 2.
  const Record both = {{"Water_Corection", "1"}, {"Water_Correction", "2"}};
  EXPECT_EQ(fix_dict_keys(both, batch_request_fixes).dump(), both.dump());
}

TEST(RetypeDict, ConvertsByFieldType) {
  const Prototype prototype = {
      {"I", FieldType::kInteger}, {"D", FieldType::kDouble}, {"S", FieldType::kText}};
  struct Case {
    const char* key;
    Record in;
    Record out;
  };
  // A double accepts a comma or a point, and blanks around a number are ignored. An empty text
  // becomes null whether or not the prototype lists the key; other texts under an unlisted key
  // stay as they are. A double too large to hold becomes infinity, whereas an integer too large is
  // an error, as the next test shows.
  const Case cases[] = {
      {"I", "7", 7},
      {"I", " -12 ", -12},
      {"I", "+007", 7},
      {"D", "12,5", 12.5},
      {"D", "-1.5e3", -1500.0},
      {"D", " .5", 0.5},
      {"D", "3", 3.0},
      {"D", 3, 3.0},
      {"D", "1e999", std::numeric_limits<double>::infinity()},
      {"S", "007", "007"},
      {"Other", "1,5", "1,5"},
      {"I", "", nullptr},
      {"Other", "", nullptr},
      {"I", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Record out = retype_dict({{c.key, c.in}}, prototype);
    EXPECT_EQ(out[c.key], c.out) << c.key << "=" << c.in.dump();
    // The type is checked apart from the value, so that an integer 3 cannot pass for the double
    // 3.0.
    EXPECT_EQ(out[c.key].type(), c.out.type()) << c.key << "=" << c.in.dump();
  }
  // NaN is unequal to itself, so it cannot be a row of the table above.
  const Record nan = retype_dict({{"D", "NaN"}}, prototype);
  EXPECT_TRUE(std::isnan(nan["D"].get<double>()));
}

TEST(RetypeDict, ATextThatDoesNotConvertFailsNamingKeyAndValue) {
  const Prototype prototype = {{"ID", FieldType::kInteger},
                               {"Weight", FieldType::kDouble}};
  struct Case {
    const char* key;
    const char* value;
  };
  // An integer has to be written as plain digits, so even "1.0" is refused, and
  // 99999999999999999999 exceeds 64 bits. A lone blank fails although an empty text gives null.
  // "1,000.5" fails because a comma is a decimal mark, not a separator of thousands.
  const Case cases[] = {
      {"ID", "1.5"},     {"ID", "1.0"},         {"ID", "abc"},
      {"ID", "0x10"},    {"ID", "1_000"},       {"ID", "99999999999999999999"},
      {"ID", " "},       {"Weight", "1,000.5"}, {"Weight", "12 kg"},
      {"Weight", "1_0"}, {"Weight", "e5"}};
  for (const Case& c : cases) {
    try {
      // The harmless Name comes first, so the message has to pick out the key that really failed.
      retype_dict({{"Name", "x"}, {c.key, c.value}}, prototype);
      ADD_FAILURE() << c.key << "=" << c.value;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
      EXPECT_THAT(e.what(), HasSubstr(std::string("key ") + c.key));
      EXPECT_THAT(e.what(), HasSubstr(std::string("\"") + c.value + "\""));
    }
  }
}

// The first function follows the prefix list, which puts Aggregate9 before Cement0; the one with
// the trailing underscore follows the map and gives the reverse. ID is no prefix and is passed
// over.
TEST(CollectByKeys, FollowsTheKeyListOrMapOrderAndMarksInPlace) {
  Record d = {{"Cement0", {{"Weight", 1}}}, {"ID", 3}, {"Aggregate9", {{"Weight", 2}}}};
  const Record by_list = collect_by_keys(d, generate_material_prefixes());
  ASSERT_EQ(by_list.size(), 2u);
  EXPECT_EQ(by_list[0]["_k_orig"], "Aggregate9");
  EXPECT_EQ(by_list[1]["_k_orig"], "Cement0");
  // The origin is written into the caller's map as well, so the argument does not come back
  // unchanged.
  EXPECT_EQ(d["Cement0"]["_k_orig"], "Cement0");

  Record d2 = {{"Cement0", {{"Weight", 1}}}, {"Aggregate9", {{"Weight", 2}}}};
  const Record by_map = collect_by_keys_(d2, generate_material_prefixes());
  EXPECT_EQ(by_map[0]["_k_orig"], "Cement0");
  EXPECT_EQ(by_map[1]["_k_orig"], "Aggregate9");
}

// A prefix must lead to a map of fields; the text "12" has no place for an origin mark.
TEST(CollectByKeys, ABarePrefixFailsNamingKeyAndValue) {
  Record d = {{"Aggregate0", "12"}};
  try {
    collect_by_keys(d, generate_material_prefixes());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kParse);
    EXPECT_THAT(e.what(), HasSubstr("key Aggregate0: \"12\""));
  }
}

TEST(AddMaterialTypes, TheKindOfEachOrigin) {
  const Record materials = {{{"_k_orig", "Addition3"}}, {{"_k_orig", "Water0"}}};
  const Record typed = add_material_types(materials);
  EXPECT_EQ(typed[0]["_type"], "Addition");
  EXPECT_EQ(typed[1]["_type"], "Water");
  // Unlike collect_by_keys, this function leaves its argument alone and returns a marked copy.
  EXPECT_FALSE(materials[0].contains("_type"));
  EXPECT_THROW(add_material_types(Record{{{"Weight", 1}}}), Error);
  EXPECT_THROW(add_material_types(Record{{{"_k_orig", "Sand1"}}}), Error);
}

// Four materials in mixed order come out as Aggregate9, Aggregate10, Addition0, Cement0. Their
// groups leave the top level, and the list goes behind the remaining keys. Within an entry the
// fields keep their order, followed by the origin and then the kind.
TEST(CollectAndRetypeMaterials, PrefixListOrderTypedEntriesLast) {
  const Record d = {{"ID", 7},
                    {"Addition0", {{"Weight", "1"}}},
                    {"Aggregate10", {{"Weight", "2"}}},
                    {"Cement0", {{"Weight", "312,5"}, {"Bin", "4"}}},
                    {"Aggregate9", {{"Bin", "3"}, {"Weight", ""}}},
                    {"Date", "x"}};
  const Record out = collect_and_retype_materials(d, batch_evidence1_prototype_mat);
  EXPECT_EQ(keys_of(out), Record({"ID", "Date", "materials"}));
  const Record expected = {
      {{"Bin", 3},
       {"Weight", nullptr},
       {"_k_orig", "Aggregate9"},
       {"_type", "Aggregate"}},
      {{"Weight", 2.0}, {"_k_orig", "Aggregate10"}, {"_type", "Aggregate"}},
      {{"Weight", 1.0}, {"_k_orig", "Addition0"}, {"_type", "Addition"}},
      {{"Weight", 312.5}, {"Bin", 4}, {"_k_orig", "Cement0"}, {"_type", "Cement"}},
  };
  EXPECT_EQ(out["materials"].dump(), expected.dump());

  // Without materials the key is still there with an empty list, so a caller can loop over it
  // without testing for it.
  const Record none =
      collect_and_retype_materials({{"ID", 1}}, batch_evidence1_prototype_mat);
  EXPECT_EQ(none["materials"], Record::array());
}

// The field was already split from its prefix when conversion failed, so the message has to join
// them again to give the key as the INI file spells it.
TEST(CollectAndRetypeMaterials, AFieldThatDoesNotConvertIsNamedByItsFullKey) {
  const Record d = {{"Cement0", {{"Weight", "1,000.5"}}}};
  try {
    collect_and_retype_materials(d, batch_evidence1_prototype_mat);
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("key Cement0_Weight: \"1,000.5\""));
  }
}

}  // namespace
}  // namespace korlib::comm
