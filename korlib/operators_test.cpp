/*
 * Tests the operator functions from single values up to whole files: accepted and refused PINs and
 * names, hashing and checking, a list written and read back, and the errors for damaged or missing
 * files. The file tests each work in their own ScratchDir. Hashes are made at the cheap cost,
 * which pin_matches need not be told because the hash string records it.
 */
#include "korlib/operators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The cheapest hash libsodium makes: the tests check the format, not the cost.
constexpr PinHashCost kCheap{1, 8192};

TEST(Operators, PinsAndNames) {
  // The last entry is four Arabic-Indic digits of two bytes each: its 8 bytes pass the length
  // check, and the test for '0' to '9' refuses it.
  const struct {
    const char* pin;
    bool valid;
  } pins[] = {{"1234", true},  {"12345678", true}, {"123", false},   {"123456789", false},
              {"12a4", false}, {"", false},        {" 1234", false}, {"١٢٣٤", false}};
  for (const auto& p : pins) EXPECT_EQ(valid_pin(p.pin), p.valid) << p.pin;

  const struct {
    const char* name;
    const char* fault;
  } names[] = {
      {"Novák", ""},
      {"Jan Dvořák", ""},
      {"", "is empty"},
      {" Novák", "has blanks around it"},
      {"a[1]", "holds \"[\" or \"]\""},
      {"a\nb", "holds a control character"},
      {"DEFAULT", "is reserved"},
      {"\xFF", "is no UTF-8 text"},
      {"ččččččččččččččččččččččččččččččččččččččččč", "is longer than 40 characters"}};
  for (const auto& n : names) EXPECT_EQ(operator_name_fault(n.name), n.fault) << n.name;
}

TEST(Operators, HashMatchesOnlyItsPin) {
  const std::string hash = hash_pin("0815", kCheap);
  EXPECT_THAT(hash, ::testing::StartsWith("$argon2id$"));
  EXPECT_EQ(hash.find("0815"), std::string::npos);
  EXPECT_NE(hash_pin("0815", kCheap), hash) << "each hash has its own salt";
  EXPECT_TRUE(pin_matches(hash, "0815"));
  EXPECT_FALSE(pin_matches(hash, "0816"));
  EXPECT_FALSE(pin_matches(hash, "08150"));
  // This string has the right prefix, so the refusal comes from libsodium; the empty string below
  // is refused before that.
  EXPECT_FALSE(pin_matches("$argon2id$broken", "0815"));
  EXPECT_FALSE(pin_matches("", "0815"));
  EXPECT_THROW(hash_pin("12", kCheap), Error);
}

TEST(Operators, FileIsCp1250OnlyForOwnerAndGroupAndReadsBack) {
  ScratchDir dir;
  const std::string path = dir / "operators.ini";
  const std::vector<Operator> written = {{"Dvořák", hash_pin("1234", kCheap)},
                                         {"Nová", hash_pin("98765432", kCheap)}};
  write_operators(path, written);
  // 0xF8 and 0xE1 are ř and á in cp1250, one byte each where UTF-8 takes two, so a name written
  // unconverted would fail here.
  EXPECT_THAT(read_file(path),
              HasSubstr(with_system_line_ends("[Dvo\xF8\xE1k]\npin_hash=$argon2id$")));
  EXPECT_EQ(testing::file_mode(path), testing::mode_as_kept(0640));

  const std::vector<Operator> read = read_operators(path);
  // An assertion that ends the test, because the lines below index into the list.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "Dvořák");
  EXPECT_TRUE(pin_matches(read[0].pin_hash, "1234"));
  EXPECT_EQ(read[1].name, "Nová");

  // A rewrite keeps the permissions the engineer gave the file.
  testing::set_file_mode(path, 0600);
  // The list given replaces the old one whole, so one operator is left afterwards, not two.
  write_operators(path, {written[1]});
  EXPECT_EQ(testing::file_mode(path), testing::mode_as_kept(0600));
  EXPECT_EQ(read_operators(path).size(), 1u);
}

TEST(Operators, DamagedFilesNameFileAndSection) {
  ScratchDir dir;
  const std::string path = dir / "operators.ini";
  // The $argon2i$ hash is a close miss: its first ten characters are "$argon2i$v", not
  // "$argon2id$". The last section also lacks a pin_hash, yet its name is reported because the
  // name is checked first.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[Novak]\r\npin=1234\r\n", "operators.ini: [Novak] has no pin_hash"},
      {"[Novak]\r\npin_hash=1234\r\n",
       "operators.ini: [Novak]: pin_hash is no Argon2id hash"},
      {"[Novak]\r\npin_hash=$argon2i$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA\r\n",
       "pin_hash is no Argon2id hash"},
      {"[ Novak]\r\n", "the operator's name has blanks around it"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    try {
      read_operators(path);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse) << c.text;
      EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.text;
    }
  }
  try {
    read_operators(dir / "missing.ini");
    ADD_FAILURE() << "no error for a missing file";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
  }
}

}  // namespace
}  // namespace korlib
