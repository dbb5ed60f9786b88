/*
 * Checks the korlib helpers with GoogleTest: merging and walking Records, lenient conversion to
 * numbers and text, formatting of time spans, and copying and listing files. Most of the pure
 * helpers run through tables of cases, where an empty optional or a null pointer marks input that
 * must give no result or throw, and the failure message carries the input. The file tests share
 * one fixture that owns a scratch directory. Two aliases of it let the copying and the listing
 * tests report as separate suites.
 */
#include "korlib/utils/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;

Record j(const char* json) { return Record::parse(json); }

// NaN is unequal even to itself, so a result expected to be NaN is tested with std::isnan, not
// EXPECT_EQ.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only leaves are carried over, so an empty map adds nothing: {"a": {}, "b": 1} merges to {"b":1},
// and {"a": {"b": {}}} leaves an earlier a = 5 alone. Null and lists are leaves, and a later list
// replaces the earlier one whole. A leaf may replace a map, but a map with leaves may not replace
// a leaf.
TEST(MergeDeep, MergesKeyByKeyLaterLeafWins) {
  const struct {
    // Merged from left to right into one object; with no maps the starting {} remains.
    std::vector<const char*> maps;
    // A null pointer marks a case that must throw, as when {"a": {"c": 3}} meets the earlier leaf
    // a = 1.
    const char* merged;  // compared as text, so key order counts
  } cases[] = {
      {{R"({"a": {"b": 1, "c": 2}})", R"({"a": {"c": 3, "d": 4}})"},
       R"({"a":{"b":1,"c":3,"d":4}})"},
      {{R"({"a": {"b": 1}})", R"({"a": 5})"}, R"({"a":5})"},
      {{R"({"a": [1, 2]})", R"({"a": [3]})"}, R"({"a":[3]})"},
      {{R"({"a": {}, "b": 1})"}, R"({"b":1})"},
      {{R"({"a": {"b": {}}})", R"({"a": {"c": null}})"}, R"({"a":{"c":null}})"},
      {{R"({"a": 5})", R"({"a": {"b": {}}})"}, R"({"a":5})"},
      {{R"({"x": 1, "y": {"p": 1}})", R"({"z": 3, "y": {"q": 2, "p": 0}, "x": 4})"},
       R"({"x":4,"y":{"p":0,"q":2},"z":3})"},
      {{R"({"a": 1})", R"({"b": 2})", R"({"a": {"c": 3}, "b": {}})"}, nullptr},
      {{}, "{}"},
  };
  for (const auto& c : cases) {
    Record result = Record::object();
    std::string inputs;
    try {
      for (const char* m : c.maps) {
        // Added before the merge, so that a message also shows the map that threw.
        inputs += std::string(m) + " ";
        merge_deep_into(result, j(m));
      }
      // Getting here means nothing was thrown. ASSERT ends the test at once, which keeps the null
      // pointer out of the comparison below.
      ASSERT_NE(c.merged, nullptr) << "merged " << inputs << "into " << result.dump();
      EXPECT_EQ(result.dump(), c.merged) << inputs;
    } catch (const Error& e) {
      EXPECT_EQ(c.merged, nullptr) << inputs << ": " << e.what();
    }
  }
}

// The comma in the expected text closes the path, so "a/b," would not match a report about a/b/c.
// The path must name the leaf that stands in the way, not the new key below it.
TEST(MergeDeep, MapOntoLeafFailsNamingThePath) {
  const struct {
    const char* first;
    const char* second;
    const char* path;
  } cases[] = {
      {R"({"a": 5})", R"({"a": {"b": 1}})", "the value at a,"},
      {R"({"a": null})", R"({"a": {"b": 1}})", "the value at a,"},
      {R"({"a": {"b": [1]}})", R"({"a": {"b": {"c": 1}}})", "the value at a/b,"},
  };
  for (const auto& c : cases) {
    try {
      merge_deep(j(c.first), j(c.second));
      // ADD_FAILURE does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "merged " << c.first << " and " << c.second;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
  // A single argument that is no map is refused too, although there is nothing to merge it with.
  EXPECT_THROW(merge_deep(j("[1]")), Error);
}

TEST(MergeDeep, LeavesArgumentsAloneAndSharesNothing) {
  const Record a = j(R"({"p": {"q": 1}, "l": [1]})");
  const Record b = j(R"({"p": {"r": 2}})");
  const Record a_before = a, b_before = b;
  Record merged = merge_deep(a, b);
  // Writes into a nested map and into a list that both came from a; if the result shared either of
  // them, a would differ from its copy.
  merged["p"]["q"] = 99;
  merged["l"].push_back(2);
  EXPECT_EQ(a, a_before);
  EXPECT_EQ(b, b_before);
  EXPECT_EQ(merge_deep().dump(), "{}");
}

// Records the calls of expand_dict in their order, copying path and value out of the references
// the callback receives. Every path begins with start: given {"root"}, the leaf d arrives as root,
// d.
std::vector<std::pair<KeyPath, Record>> leaves(const Record& map, KeyPath start = {}) {
  std::vector<std::pair<KeyPath, Record>> out;
  expand_dict(
      map, [&](const KeyPath& p, const Record& v) { out.emplace_back(p, v); }, start);
  return out;
}

// Lists and null count as leaves and are handed over whole, while an empty map causes no call;
// hence e is absent from the second expectation. Comparing whole vectors fixes the order of the
// calls as well.
TEST(ExpandDict, OneCallPerLeafDepthFirst) {
  using L = std::vector<std::pair<KeyPath, Record>>;
  EXPECT_EQ(leaves(j(R"({"x": {"y": 1}, "z": 2})")), (L{{{"x", "y"}, 1}, {{"z"}, 2}}));
  EXPECT_EQ(leaves(j(R"({"a": {"b": {"c": [1]}, "e": {}}, "d": null})"), {"root"}),
            (L{{{"root", "a", "b", "c"}, j("[1]")}, {{"root", "d"}, nullptr}}));
  EXPECT_TRUE(leaves(j(R"({"a": {}, "b": {"c": {}}})")).empty());
  EXPECT_THROW(leaves(j("[1, 2]")), Error);
}

std::vector<Record> flat(const Record& seq) {
  std::vector<Record> out;
  flatten(seq, [&](const Record& v) { out.push_back(v); });
  return out;
}

// Only lists are opened: a map inside keeps its own list, a string is not split into characters,
// and empty lists leave no trace.
TEST(Flatten, OpensListsAtAnyDepth) {
  EXPECT_EQ(flat(j(R"([1, [2, [3, []]], "ab"])")), (std::vector<Record>{1, 2, 3, "ab"}));
  EXPECT_EQ(flat(j(R"([[], {"a": [1]}, [[null]]])")),
            (std::vector<Record>{j(R"({"a": [1]})"), nullptr}));
  EXPECT_THROW(flat(j("\"ab\"")), Error);

  // The loop nests 100001 lists around the 7. A walk that called itself once per level could
  // exhaust the stack here. Moving the nest into each new list avoids copying it every round.
  Record deep = Record::array({7});
  for (int i = 0; i < 100000; ++i) deep = Record::array({std::move(deep)});
  EXPECT_EQ(flat(deep), (std::vector<Record>{7}));
}

TEST(FindBy, FirstMatchOrNull) {
  const Record materials = j(R"([{"name": "CEM I", "n": 1}, {"name": "CEM II", "n": 2},
                                 {"name": "CEM II", "n": 3}])");
  // The pointer leads into materials itself, so it is valid only as long as that list is. Two
  // elements are named CEM II, and the first, with n = 2, must be the one found.
  const Record* found = find_by(materials, "name", "CEM II");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["n"], 2);
  EXPECT_EQ(find_by(materials, "n", 3.0), &materials[2]);  // numbers compare by value
  EXPECT_EQ(find_by(materials, "name", "CEM III"), nullptr);
  // A temporary list is harmless here because the null result refers to nothing in it.
  EXPECT_EQ(find_by(j("[]"), "name", "x"), nullptr);

  // Element 1, counted from zero, lacks the key and stands before the match at element 2, so the
  // search must throw rather than pass over it.
  const Record gap = j(R"([{"name": "a"}, {"other": 1}, {"name": "b"}])");
  try {
    find_by(gap, "name", "b");
    FAIL() << "an element without the key was skipped";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_STREQ(e.what(), "find_by: element 1 has no key \"name\"");
  }
  EXPECT_THROW(find_by(j("[1]"), "name", "a"), Error);
}

TEST(MapDictValues, SameKeysSameOrder) {
  // The keys are out of alphabetical order, so that a result with sorted keys would fail the text
  // comparison.
  const Record m = j(R"({"z": 1, "a": 2, "m": 3})");
  const Record out =
      map_dict_values([](const Record& v) { return v.get<int>() * 10; }, m);
  EXPECT_EQ(out.dump(), R"({"z":10,"a":20,"m":30})");
  EXPECT_THROW(map_dict_values([](const Record& v) { return v; }, j("[1]")), Error);
}

TEST(Limit, LowerBoundFirst) {
  EXPECT_EQ(limit(5, 0, 3), 3);
  EXPECT_EQ(limit(-1, 0, 3), 0);
  EXPECT_EQ(limit(5), 5);
  EXPECT_EQ(limit(5, std::nullopt, 3), 3);
  // An absent bound leaves its side open: with only an upper bound of 3, -5 passes unchanged.
  EXPECT_EQ(limit(-5, std::nullopt, 3), -5);
  EXPECT_EQ(limit(1, 4, 2), 4);  // min_ above max_: a value below min_ gives min_
  // The value 3 breaks both bounds, being below 4 and above 2, and the lower bound decides.
  EXPECT_EQ(limit(3, 4, 2), 4);
  EXPECT_EQ(limit(0.5, 0.0, 1.0), 0.5);
}

// Text may have white space around it, but the rest must be a whole decimal number, infinity or
// NaN. Values too large become infinity and values too small become zero, judged on digits and
// exponent together: thirty digits with e300 make about 1.2e329, beyond the double range, though
// 1e300 alone would fit.
TEST(TryFloat, ConvertsNumbersTextsAndBooleans) {
  const struct {
    Record value;
    std::optional<double> want;
  } cases[] = {
      {1.5, 1.5},
      {3, 3.0},
      {true, 1.0},
      {false, 0.0},
      {"12", 12.0},
      {"  -1.5e3 \n", -1500.0},
      {"+.5", 0.5},
      {"3.", 3.0},
      {"1E-2", 0.01},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"0.0000000000000000000000000000001e-300", 0.0},
      {"123456789012345678901234567890e300", kInf},
      {"iNfInItY", kInf},
      {"-inf", -kInf},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"1.5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"- 1", std::nullopt},
      {"infinit", std::nullopt},
      {nullptr, std::nullopt},
      {j("[1]"), std::nullopt},
      {j("{}"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(try_float(c.value), c.want) << c.value.dump();
    // The fallback replaces only a missing result. No case expects -7, so a fallback returned in
    // place of a real conversion would show.
    EXPECT_EQ(try_float(c.value, -7.0), c.want.value_or(-7.0)) << c.value.dump();
  }
  EXPECT_TRUE(std::isnan(*try_float(" NaN ")));
  EXPECT_TRUE(std::isnan(*try_float(kNan)));
}

// Doubles lose their fraction towards zero, so -3.9 gives -3, yet text must be a plain integer and
// "3.0" gives nothing. Out-of-range values give nothing instead of wrapping: the text
// 9223372036854775808 is one above INT64_MAX, whereas the double -9223372036854775808.0 is exactly
// INT64_MIN and fits.
TEST(TryInt, IntegersBooleansCutDoublesDigitTexts) {
  const struct {
    Record value;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"12", 12},
      {" -12\t", -12},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"3.0", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {1.5, 1},
      {3.9, 3},
      {-3.9, -3},
      {-0.5, 0},
      {1e19, std::nullopt},
      {-9223372036854775808.0, INT64_MIN},
      {kNan, std::nullopt},
      {kInf, std::nullopt},
      {true, 1},
      {false, 0},
      {-5, -5},
      {std::uint64_t{18446744073709551615u}, std::nullopt},
      {nullptr, std::nullopt},
      {j("[1]"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(try_int(c.value), c.want) << c.value.dump();
    EXPECT_EQ(try_int(c.value, -1), c.want.value_or(-1)) << c.value.dump();
  }
}

// Null becomes empty text and strings come back without quotes. Whole doubles keep ".0", which
// tells 2.0 from the integer 2. Lists have a blank after the comma, unlike the compact dump()
// texts compared elsewhere.
TEST(Str2, TextFormOfValues) {
  const struct {
    Record value;
    const char* text;
  } cases[] = {
      {nullptr, ""},
      {"Písek 0/4", "Písek 0/4"},
      {42, "42"},
      {-7, "-7"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {kNan, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {true, "True"},
      {false, "False"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {j("[1, \"a\"]"), "[1, \"a\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(str2(c.value), c.text) << c.value.dump();
}

TEST(RemovePrefixSuffix, OnlyWhenPresent) {
  EXPECT_EQ(removesuffix("placemnt.ini", ".ini"), "placemnt");
  EXPECT_EQ(removesuffix("placemnt.ini", ".jsons"), "placemnt.ini");
  EXPECT_EQ(removesuffix("placemnt.ini", ""), "placemnt.ini");
  EXPECT_EQ(removesuffix(".ini", ".ini"), "");
  EXPECT_EQ(removeprefix("AggregateSilo3", "Aggregate"), "Silo3");
  EXPECT_EQ(removeprefix("AggregateSilo3", "Cement"), "AggregateSilo3");
  // A prefix longer than the text cannot match, so the text comes back unchanged.
  EXPECT_EQ(removeprefix("ab", "abc"), "ab");
}

// Hours are not carried into days: 90061.5 s is 25 * 3600 + 61.5, hence 25:01:01.500. Fractions of
// a millisecond are cut, not rounded, so 0.0009 s shows .000. The minus sign stands once, before
// the whole text.
TEST(HumanizeDt, HoursMinutesSecondsMilliseconds) {
  const struct {
    double s;
    const char* text;
  } cases[] = {
      {3725, "1:02:05.000"},       {3725.25, "1:02:05.250"}, {90061.5, "25:01:01.500"},
      {0, "0:00:00.000"},          {0.0009, "0:00:00.000"},  {59.5, "0:00:59.500"},
      {3600, "1:00:00.000"},       {-1.5, "-0:00:01.500"},   {-3725.25, "-1:02:05.250"},
      {1e10, "2777777:46:40.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_dt(c.s), c.text) << c.s;
  EXPECT_THROW(humanize_dt(kNan), Error);
  EXPECT_THROW(humanize_dt(kInf), Error);
}

// A scratch directory standing in for the installation's comm directory.
class PlantDir : public ::testing::Test {
 protected:
  // Gives the owner's rights back even when a test ended with the directory closed to writing, so
  // that its removal is not blocked. The error code keeps a failure here from throwing.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    // Binary mode keeps line ends as given. The unnamed stream is closed at the end of the
    // statement, so the content is complete before the next step of a test.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as empty text, so a comparison with expected content fails
  // instead of throwing.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Must stay above dir_, which is initialized from it; members are initialized in the order of
  // declaration.
  korlib::testing::ScratchDir scratch_;
  fs::path dir_ = scratch_.path();
};

using CopySafe = PlantDir;

// Temporary files of the copy onto `name` left in the directory.
int temporaries(const fs::path& dir, const std::string& name) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    // Counts names made of the target's name, an underscore and six more characters. A bare
    // "material.ini_" is too short, so the link planted under that name in a test below is not
    // counted.
    n += f.size() == name.size() + 7 && f.rfind(name + "_", 0) == 0;
  }
  return n;
}

TEST_F(CopySafe, ReplacesTargetWithContentAndPermissions) {
  write("new.ini", "[Material1]\nName=CEM I 42,5 R\n");
  korlib::testing::set_file_mode(path("new.ini"), 0640);
  write("material.ini", "old");
  // The target starts with a mode other than the source's 0640, so the check below shows that the
  // source's permissions are taken over.
  korlib::testing::set_file_mode(path("material.ini"), 0600);
  copy_safe(path("new.ini"), path("material.ini"));
  EXPECT_EQ(read("material.ini"), "[Material1]\nName=CEM I 42,5 R\n");
  EXPECT_EQ(korlib::testing::file_mode(path("material.ini")),
            korlib::testing::mode_as_kept(0640));
  EXPECT_EQ(temporaries(dir_, "material.ini"), 0);
  EXPECT_EQ(read("new.ini"), "[Material1]\nName=CEM I 42,5 R\n");

  copy_safe(path("new.ini"), path("fresh.ini"));  // a target that does not exist yet
  EXPECT_EQ(read("fresh.ini"), read("new.ini"));
}

TEST_F(CopySafe, NeverWritesThroughANameLeftBeside) {
  if (const std::string why = korlib::testing::no_symbolic_links(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Links and a directory where older writers put their temporary files:
  // none is followed, none blocks the copy.
  write("victim.ini", "keep me");
  write("src.ini", "new content");
  fs::create_symlink(dir_ / "victim.ini", dir_ / "material.in_");
  fs::create_symlink(dir_ / "victim.ini", dir_ / "material.ini_");
  fs::create_directory(dir_ / "placemnt.ini__");
  // The links carry the target's name with its last character replaced by an underscore, or with
  // one appended; the directory does the latter for the second target. Writing through either link
  // would change victim.ini.
  copy_safe(path("src.ini"), path("material.ini"));
  copy_safe(path("src.ini"), path("placemnt.ini_"));
  EXPECT_EQ(read("material.ini"), "new content");
  EXPECT_EQ(read("placemnt.ini_"), "new content");
  EXPECT_EQ(read("victim.ini"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir_ / "material.in_"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "material.ini_"));
  EXPECT_EQ(temporaries(dir_, "material.ini"), 0);
}

// Each failure is followed by a look at the target, since an error alone would not show whether
// its old content survived.
TEST_F(CopySafe, FailuresLeaveTheTargetWhole) {
  write("material.ini", "old");
  try {
    copy_safe(path("missing.ini"), path("material.ini"));
    FAIL() << "copied a missing source";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("missing.ini"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read("material.ini"), "old");

  EXPECT_THROW(copy_safe(path("material.ini"), ""), Error);

  // A source that is no regular file.
  fs::create_directory(dir_ / "not_a_file");
  try {
    copy_safe(path("not_a_file"), path("material.ini"));
    FAIL() << "copied a directory";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
  }
  EXPECT_EQ(read("material.ini"), "old");
  EXPECT_EQ(temporaries(dir_, "material.ini"), 0);
}

TEST_F(CopySafe, AFolderThatTakesNoFileLeavesTheTargetWhole) {
  if (const std::string why = korlib::testing::no_permission_bits(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  write("material.ini", "old");
  write("src.ini", "new");
  // Without this right no file can be created or renamed in the directory, although material.ini
  // itself stays writable. A copy that wrote straight into the target would therefore succeed and
  // miss the expected error.
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_THROW(copy_safe(path("src.ini"), path("material.ini")), Error);
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(read("material.ini"), "old");
  EXPECT_EQ(temporaries(dir_, "material.ini"), 0);
}

// Plant folders with Czech names reach the system whole, whatever its code
// page: the copy and the listing of recordings.
TEST_F(CopySafe, CzechLettersInFolderAndFileNames) {
  const std::string folder = path("Záznamy míchačky");
  // u8path takes the name as UTF-8; a path built directly from the string would be read in the
  // system's code page on Windows.
  fs::create_directory(fs::u8path(folder));
  korlib::testing::write_file(folder + "/přísady.ini", "[Přísada1]");
  copy_safe(folder + "/přísady.ini", folder + "/přísady č. 2.ini");
  EXPECT_EQ(korlib::testing::read_file(folder + "/přísady č. 2.ini"), "[Přísada1]");
  // A subfolder with a Czech name must not be listed, so the count below stays at two.
  fs::create_directory(fs::u8path(folder + "/složka"));
  const Record found = find_files_with_age(folder, 7.0);
  EXPECT_EQ(found.size(), 2u) << found.dump();
  for (const char* name : {"přísady.ini", "přísady č. 2.ini"}) {
    EXPECT_EQ(found.value(name, Record()), 7.0) << name;
  }
}

using FindFiles = PlantDir;

TEST_F(FindFiles, KeepsFirstSeenTimesOfRegularFiles) {
  write("a.jsons", "");
  write("b.jsons", "");
  fs::create_directory(dir_ / "sub");

  const Record first = find_files_with_age(dir_.string(), 100.0);
  EXPECT_EQ(first.size(), 2u) << first.dump();
  for (const char* name : {"a.jsons", "b.jsons"}) {
    // A name missing from the listing yields the null default and fails the comparison with a
    // clear message.
    EXPECT_EQ(first.value(name, Record()), 100.0) << name;
  }

  fs::remove(dir_ / "b.jsons");
  write("c.jsons", "");
  // The earlier listing decides the times: a.jsons keeps 100 although this call passes 200,
  // c.jsons is new and gets 200, and b.jsons drops out because its file is gone.
  const Record second = find_files_with_t(dir_.string(), 200.0, first);
  EXPECT_EQ(second.size(), 2u) << second.dump();
  EXPECT_EQ(second.value("a.jsons", Record()), 100.0);
  EXPECT_EQ(second.value("c.jsons", Record()), 200.0);
  EXPECT_FALSE(second.contains("b.jsons"));

  // An empty earlier listing is valid and makes every file new; one that is no map is refused.
  EXPECT_EQ(find_files_with_age(dir_.string(), 5.0, Record::object()).size(), 2u);
  EXPECT_THROW(find_files_with_age(dir_.string(), 5.0, j("[1]")), Error);
}

// A link to a file counts as the file; links to a folder or to nothing do
// not.
TEST_F(FindFiles, FollowsLinksToFiles) {
  if (const std::string why = korlib::testing::no_symbolic_links(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  write("a.jsons", "");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "a.jsons", dir_ / "link.jsons");
  fs::create_symlink(dir_ / "sub", dir_ / "link_dir");
  fs::create_symlink(dir_ / "nothing", dir_ / "dangling");
  // The link is listed under its own name beside the file it leads to, which makes two entries;
  // sub, link_dir and dangling add none.
  const Record found = find_files_with_age(dir_.string(), 100.0);
  EXPECT_EQ(found.size(), 2u) << found.dump();
  for (const char* name : {"a.jsons", "link.jsons"}) {
    EXPECT_EQ(found.value(name, Record()), 100.0) << name;
  }
}

// An empty result would look like a folder without files, so a missing one must throw and name the
// path.
TEST_F(FindFiles, MissingDirectoryIsAnError) {
  try {
    find_files_with_age(path("gone"), 1.0);
    FAIL() << "listed a missing directory";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korlib
