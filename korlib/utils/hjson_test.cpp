/*
 * Runs the Hjson reader over a conformance folder on disk and over inline documents, and checks
 * values, member order, error kinds and error positions. Folder cases are collected by
 * suite_cases(), parsed by parse_hjson and compared with a JSON result file through difference(),
 * which returns the path of the first mismatch. Inline tables work the same way, with the expected
 * JSON or the start of the expected message beside the text. Tests that need the folder do not
 * fail when it is absent, while the inline and temporary-file tests still run.
 */
#include "korlib/utils/hjson.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "korlib/error.h"

namespace korlib {
namespace {

namespace fs = std::filesystem;

const fs::path kSuiteDir = fs::path(KOR_TESTDATA_DIR) / "hjson";

// Binary mode keeps carriage returns and byte-order marks, which some cases are about. A file that
// cannot be opened reads as "", so callers that need content must notice that themselves.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where `got` differs from `want`, or "" when they are equal: same types,
// members in the same order, numbers equal by value (integers exactly).
std::string difference(const Record& got, const Record& want,
                       const std::string& at = "$") {
  // Numbers come before the type check because equal numbers may be held as different kinds. An
  // integer 1 against a double 1.0 passes here, and so does 0.0 against -0.0; a test that cares
  // about the form must compare dump() as well.
  if (got.is_number() && want.is_number()) {
    // Two integers are compared without going through double, where 9223372036854775807 and
    // 9223372036854775806 would round to the same value.
    if (got.is_number_integer() && want.is_number_integer()) {
      if (got == want) return "";
    } else if (got.get<double>() == want.get<double>()) {
      return "";
    }
    return at + ": " + got.dump() + " instead of " + want.dump();
  }
  // Past this check both sides have the same type, so the branches below ask only about `got`.
  if (got.type() != want.type()) {
    return at + ": " + got.type_name() + " instead of " + want.type_name();
  }
  if (got.is_object()) {
    // Equal sizes let `g` advance in step with `w` below without running past its end.
    if (got.size() != want.size()) {
      return at + ": " + std::to_string(got.size()) + " members instead of " +
             std::to_string(want.size());
    }
    // Members are paired by position, not looked up by key, so the same members in another order
    // count as a difference.
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
      if (g.key() != w.key())
        return at + ": key \"" + g.key() + "\" instead of \"" + w.key() + "\"";
      // The path grows with the recursion, so a mismatch deep inside is reported as, say,
      // "$.a.b[2]". The first one found ends the walk.
      std::string d = difference(g.value(), w.value(), at + "." + w.key());
      if (!d.empty()) return d;
    }
    return "";
  }
  if (got.is_array()) {
    if (got.size() != want.size()) {
      return at + ": " + std::to_string(got.size()) + " elements instead of " +
             std::to_string(want.size());
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::string d = difference(got[i], want[i], at + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  // Strings, booleans and null are left here.
  return got == want ? "" : at + ": " + got.dump() + " instead of " + want.dump();
}

struct SuiteCase {
  std::string name;  // a valid test name, e.g. upstream_charset2
  fs::path input;
  fs::path expected;  // empty for cases that must fail
};

// Every NAME_test.* of the conformance folder and its upstream supplement.
std::vector<SuiteCase> suite_cases() {
  std::vector<SuiteCase> cases;
  // The main folder, then every subfolder (the supplement's cases there are
  // named with the prefix "upstream_"; folders without cases add none).
  std::vector<std::pair<fs::path, std::string>> folders = {{kSuiteDir, ""}};
  // With an error code the iterator of a missing folder is simply empty instead of throwing. The
  // suite then has no cases, which the instantiation below allows.
  std::error_code list_ec;
  for (const auto& entry : fs::directory_iterator(kSuiteDir, list_ec)) {
    if (entry.is_directory()) folders.emplace_back(entry.path(), "upstream_");
  }
  for (const auto& [dir, prefix] : folders) {
    const bool main_folder = prefix.empty();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string file = entry.path().filename().string();
      // The extension is left open: "pass1_test.json" and "kan_test.hjson" both count, with the
      // stems "pass1" and "kan". Result files and the test list have no "_test." and are passed
      // over.
      const auto at = file.rfind("_test.");
      if (at == std::string::npos || !entry.is_regular_file()) continue;
      const std::string stem = file.substr(0, at);
      SuiteCase c{prefix + stem, entry.path(), {}};
      // The stem is tested without its prefix, so failing cases in the subfolders are recognised
      // too. They keep an empty `expected`, which is what tells the test to demand an error.
      if (!stem.starts_with("fail")) {
        // pass5's exact shortest doubles; the main file rounds them to 15 digits.
        c.expected = (main_folder && stem == "pass5")
                         ? kSuiteDir / "charconv/pass5_result.json"
                         : dir / (stem + "_result.json");
      }
      cases.push_back(c);
    }
  }
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(cases.begin(), cases.end(),
            [](const SuiteCase& a, const SuiteCase& b) { return a.name < b.name; });
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SuiteCase. Failures then show the input path instead of the raw bytes of the struct.
void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.input; }

class HjsonSuite : public testing::TestWithParam<SuiteCase> {};

TEST_P(HjsonSuite, Case) {
  const SuiteCase& c = GetParam();
  const std::string text = read_bytes(c.input);
  if (c.expected.empty()) {
    // Either error kind will do here, but an exception of another type fails the case.
    EXPECT_THROW(parse_hjson(text, c.input.filename().string()), Error) << c.input;
    return;
  }
  // Parsed outside the try block, so trouble with the expected file is not reported as an error of
  // the Hjson reader.
  const Record want = Record::parse(read_bytes(c.expected));
  Record got;
  try {
    got = parse_hjson(text, c.input.filename().string());
  } catch (const Error& e) {
    FAIL() << c.input << ": " << e.what();
  }
  // Comparing with "" instead of testing for emptiness makes the failure print the path and both
  // values.
  EXPECT_EQ(difference(got, want), "") << c.input;
}

// Without this GoogleTest reports a failure when suite_cases() returns nothing, as it does on a
// machine without the test data.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HjsonSuite);
INSTANTIATE_TEST_SUITE_P(Conformance, HjsonSuite, testing::ValuesIn(suite_cases()),
                         [](const testing::TestParamInfo<SuiteCase>& info) {
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits and underscores. The "upstream_" prefix keeps a stem apart
                           // from the same stem in the main folder.
                           return info.param.name;
                         });

// Guards against a suite that silently runs nothing: every case that the
// upstream list names is among the cases run.
TEST(HjsonSuiteList, EveryListedCaseRuns) {
  if (!fs::exists(kSuiteDir)) {
    GTEST_SKIP() << "the public Hjson test suite is not at " << kSuiteDir
                 << " (configure with -DKOR_TESTDATA_DIR=...)";
  }
  std::ifstream list(kSuiteDir / "testlist.txt");
  // A folder without its list is a failure, not a skip: the check below would have nothing to
  // compare.
  ASSERT_TRUE(list) << kSuiteDir / "testlist.txt";
  std::set<std::string> run;
  // Bare file names are compared, so a listed case counts as run whichever folder it was found in.
  for (const auto& c : suite_cases()) run.insert(c.input.filename().string());
  std::size_t listed = 0;
  for (std::string line; std::getline(list, line);) {
    // getline strips only the line feed. In a list with Windows line ends the names would keep a
    // carriage return and match nothing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ++listed;
    EXPECT_TRUE(run.count(line)) << line << " is listed but not run";
  }
  // An empty or truncated list would let the loop pass without checking much.
  EXPECT_GT(listed, 50u);
}

// Columns count characters, not bytes: in the case with \xC3\xA9 in its key the ']' is the tenth
// byte but stands in column 9. No source name is given, so the messages begin directly with
// "line".
TEST(Hjson, ErrorsNameLineAndColumn) {
  const struct {
    const char* text;
    ErrorKind kind;
    const char* message;
  } cases[] = {
      {"{\n  a: 1\n  b c: 2\n}", ErrorKind::kParse,
       "line 3, column 4: blank inside a key (quote keys with blanks)"},
      {"{\n a: \"x\n}", ErrorKind::kParse,
       "line 2, column 7: line break inside a quoted string"},
      {"[1, 2", ErrorKind::kParse,
       "line 1, column 6: end of input: the '[' at line 1, column 1 is never closed"},
      {"a: 1\n}", ErrorKind::kParse, "line 2, column 1: '}' where a key was expected"},
      {"{\"k\xC3\xA9y\": ]}", ErrorKind::kParse,
       "line 1, column 9: ']' cannot begin a value without quotes"},
      {"{a: 1}\n/* open", ErrorKind::kParse,
       "line 2, column 1: comment '/*' is never closed"},
      {"a: 1\nb:", ErrorKind::kParse,
       "line 2, column 3: end of input where a value was expected"},
      {"{a: \"\\ud800\"}", ErrorKind::kParse,
       "line 1, column 6: \\u escape is the first half of a surrogate pair"},
      {"{a: \"\\q\"}", ErrorKind::kParse, "line 1, column 6: invalid escape \\q"},
      {"{a: 1} x", ErrorKind::kParse,
       "line 1, column 8: unexpected 'x' after the end of the document"},
      {"{\n  a: '''\n  text\n", ErrorKind::kParse,
       "line 2, column 6: ''' string is never closed"},
      {"{a: 1,, b: 2}", ErrorKind::kParse,
       "line 1, column 7: ',' where a key was expected"},
      {"a: caf\xC3\n", ErrorKind::kEncoding, "line 1, column 7: text is not valid UTF-8"},
      {"a: \xED\xA0\x80", ErrorKind::kEncoding,
       "line 1, column 4: text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      const Record r = parse_hjson(c.text);
      ADD_FAILURE() << "accepted: " << c.text << " as " << r.dump();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      // Only the start is compared, so a message may go on after the expected text. The failure is
      // not fatal and the remaining cases still run.
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message))
          << c.text << "\n gave: " << e.what() << "\n want: " << c.message;
    }
  }
}

TEST(Hjson, ErrorNamesTheSource) {
  try {
    parse_hjson("{\n  a: 1\n", "structure.hjson");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "structure.hjson: line 3, column 1: end of input: the '{' at line 1, "
                 "column 1 is never closed");
  }
}

// In the ''' case the opening quotes have five characters before them, so up to five leading
// blanks go from each line: four from "one" and two from "two". The second byte-order-mark literal
// is split because the \xBF escape would otherwise take in the following "a" as a hexadecimal
// digit.
TEST(Hjson, ValuesBeyondTheSuite) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      // a key given twice keeps its first position and its last value
      {"a: 1\nb: 2\na: 3", R"({"a": 3, "b": 2})"},
      {"\xEF\xBB\xBF{a: 1}", R"({"a": 1})"},
      {"\xEF\xBB\xBF"
       "a: 1",
       R"({"a": 1})"},
      {"", "{}"},
      {"# only a comment\n", "{}"},
      {"a: \"\\ud83d\\ude00 \\u00e9\"", "{\"a\": \"\xF0\x9F\x98\x80 \xC3\xA9\"}"},
      {"a: 1e400\nb: 1e-400\nc: 9223372036854775807\nd: 9223372036854775808",
       R"({"a": "1e400", "b": 0.0, "c": 9223372036854775807, "d": 9.223372036854775808e18})"},
      {"a: 1.\nb: -\nc: 1e+\nd: 0.5e1", R"({"a": 1.0, "b": "-", "c": "1e+", "d": 5.0})"},
      {"a: Násypka 3 # not a comment", "{\"a\": \"N\xC3\xA1sypka 3 # not a comment\"}"},
      {"  x: '''\n    one\n  two\n    '''", R"({"x": "one\ntwo"})"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(difference(parse_hjson(c.text), Record::parse(c.json)), "") << c.text;
    } catch (const Error& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
  // The same in an object large enough to be indexed while it is read.
  std::string big, want = "{";
  // Forty members k0 to k39 are written, then k3 and k30 again. The expected text has the later
  // values 100 and 101 at the original positions, so both an early and a late key are looked up.
  for (int i = 0; i < 40; ++i) {
    big += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    want += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " +
            std::to_string(i == 3    ? 100
                           : i == 30 ? 101
                                     : i);
  }
  big += "k3: 100\nk30: 101\n";
  EXPECT_EQ(difference(parse_hjson(big), Record::parse(want + "}")), "");
}

// Documents on which the reader once differed from the reference reader of
// the format: its quoteless values lose the white space of JavaScript's
// trim() at both ends (no-break and wide spaces, line and paragraph
// separators, but no other control character), and a number is whatever
// reads as one with a point and no digits after it.
TEST(Hjson, AgreesWithTheReferenceReader) {
  // For the triple-quoted case, the key beyond U+FFFF counts as two and ": " adds two more, so
  // four blanks are removed and "y" keeps one of its five. Counting the key as one would leave a
  // blank before "x".
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"a: x\u00a0", R"({"a": "x"})"},
      {"a: x\u3000\u2029\t \ufeff", R"({"a": "x"})"},
      {"a: \u00a0x y\u2007", R"({"a": "x y"})"},
      {"{a: x\u00a0\n}", R"({"a": "x"})"},
      {"a: x\x01", R"({"a": "x\u0001"})"},
      {"a: \u00a0", R"({"a": ""})"},
      {"a: true\u00a0\nb: null\u2028\nc: false\u00a0, d: 1",
       R"({"a": true, "b": null, "c": false, "d": 1})"},
      {"a: \u00a0true", R"({"a": "true"})"},
      {"a: true\x01", R"({"a": "true\u0001"})"},
      {"a: 1\u00a0\nb: 1\x01", R"({"a": "1", "b": 1})"},
      {"a: 1.\nb: 1.e5\nc: -0.\nd: 1.E+2\ne: 0.e-1",
       R"({"a": 1.0, "b": 100000.0, "c": -0.0, "d": 100.0, "e": 0.0})"},
      {"[1., 2.e1, -3.]", "[1.0, 20.0, -3.0]"},
      // A triple-quoted string loses as much indentation as its opening
      // quotes have characters before them, counted as JavaScript counts
      // them: a character beyond U+FFFF as two.
      {"\U0001F3D7: '''\n    x\n     y\n    '''", "{\"\U0001F3D7\": \"x\\n y\"}"},
      {"a: 1.e\nb: -.5\nc: .5\nd: 1.5e\ne: 00.\nf: 1..",
       R"({"a": "1.e", "b": "-.5", "c": ".5", "d": "1.5e", "e": "00.", "f": "1.."})"},
  };
  for (const auto& c : cases) {
    try {
      const Record got = parse_hjson(c.text);
      EXPECT_EQ(difference(got, Record::parse(c.json)), "") << c.text;
      // The dump catches what difference() lets pass: 1 read for 1.0, or 0.0 for -0.0.
      EXPECT_EQ(got.dump(), Record::parse(c.json).dump()) << c.text;
    } catch (const Error& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

// Where the reader is stricter than the reference reader on purpose, a
// document of one line is refused as the longer one is, never taken for a
// text that is the whole line: a value missing at the very end (a file cut
// short), a \u escape naming half a character, a comment never closed.
TEST(Hjson, DeliberateRefusalsHoldForOneLineDocuments) {
  // A missing value is reported at the end of the text, even after a comment: the second case has
  // 24 characters, hence column 25. A bad escape is reported at its backslash, not at the opening
  // quote.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a:", "line 1, column 3: end of input where a value was expected"},
      {"a:   # the value follows",
       "line 1, column 25: end of input where a value was expected"},
      {"a:\n", "line 2, column 1: end of input where a value was expected"},
      {"a: 1\nb:", "line 2, column 3: end of input where a value was expected"},
      {"a: \"\\ud800\"",
       "line 1, column 5: \\u escape is the first half of a surrogate pair"},
      {"a: \"\\udc00\"",
       "line 1, column 5: \\u escape is the second half of a surrogate pair"},
      {"\"\\ud800\"",
       "line 1, column 2: \\u escape is the first half of a surrogate pair"},
      {"a: 'x\\ud83d'",
       "line 1, column 6: \\u escape is the first half of a surrogate pair"},
      {"a: 1 /* open", "line 1, column 6: comment '/*' is never closed"},
  };
  for (const auto& c : cases) {
    try {
      const Record r = parse_hjson(c.text);
      ADD_FAILURE() << "accepted: " << c.text << " as " << r.dump();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse) << c.text;
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message))
          << c.text << "\n gave: " << e.what() << "\n want: " << c.message;
    }
  }
}

// Exactly 512 levels must pass and 513 must fail. The deep inputs are left unclosed, so the depth
// has to be refused on the way in, before the end of the text is reached. The very long ones would
// risk exhausting the stack of a recursive reader without a limit, once through arrays and once
// through objects.
TEST(Hjson, NestingIsBounded) {
  const std::string ok =
      std::string(kHjsonMaxDepth, '[') + std::string(kHjsonMaxDepth, ']');
  EXPECT_NO_THROW(parse_hjson(ok));
  for (const std::string& deep :
       {std::string(kHjsonMaxDepth + 1, '['), std::string(100000, '['), [] {
          std::string s;
          for (int i = 0; i < 100000; ++i) s += "{a:";
          return s;
        }()}) {
    try {
      parse_hjson(deep);
      ADD_FAILURE() << "accepted nesting of " << deep.size();
    } catch (const Error& e) {
      // The position comes first in the message, hence a search. The 512 is written out and must
      // be changed together with kHjsonMaxDepth.
      EXPECT_NE(std::string(e.what()).find("nested deeper than 512 levels"),
                std::string::npos)
          << e.what();
    }
  }
}

// A file cut short, as after a failed copy or a power loss, must never crash
// the reader; a document in braces that lost its closing brace must never
// be taken for a complete one.
TEST(Hjson, CutShortFilesAreRefused) {
  if (!fs::exists(kSuiteDir)) GTEST_SKIP() << "no Hjson test suite at " << kSuiteDir;
  for (const char* name :
       {"strings_test.hjson", "comments4_test.hjson", "kan_test.hjson", "pass1_test.json",
        "windowseol_test.hjson", "root_test.hjson", "charset2_test.hjson"}) {
    const std::string text = read_bytes(kSuiteDir / name);
    ASSERT_FALSE(text.empty()) << name;
    const std::size_t open = text.find_first_of("{[");
    const std::size_t close = text.find_last_of("}]");
    // Only a document whose first character after white space is a bracket is held to the strict
    // rule. One that opens with a comment or a bare key may be complete at an earlier point, so a
    // cut there may be accepted.
    const bool braced =
        open != std::string::npos && text.find_first_not_of(" \t\r\n") == open;
    // Starts at 1 because an empty text is a valid document, and stops before the full length.
    for (std::size_t len = 1; len < text.size(); ++len) {
      try {
        parse_hjson(std::string_view(text).substr(0, len));
        // A cut of `len` bytes holds the indexes 0 to len - 1, so the last closing bracket is
        // missing while len <= close. In "{a: 1}\n" that bracket is at index 5: five bytes must be
        // refused, six may be accepted.
        EXPECT_FALSE(braced && len <= close)
            << name << " cut to " << len << " bytes accepted";
      } catch (const Error& e) {
        // A cut inside a multi-byte character leaves invalid UTF-8, so both kinds are legitimate.
        EXPECT_TRUE(e.kind() == ErrorKind::kParse || e.kind() == ErrorKind::kEncoding)
            << name << " cut to " << len;
      }
    }
  }
}

class HjsonFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("hjson_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(HjsonFile, ReadsAFileAndNamesItInErrors) {
  const std::string good =
      write("structure.hjson",
            "// plant\nCementSilo2: {\n  _type: Silo\n  sink: CementBin1\n}\n"
            "AggregateSilo1: {_type: \"Silo\", sink: null}\n");
  const Record r = read_hjson_file(good);
  // Comparing the dump checks member order too, and that "Silo" with and without quotes gives the
  // same string while a bare null stays null.
  EXPECT_EQ(r.dump(), R"({"CementSilo2":{"_type":"Silo","sink":"CementBin1"},)"
                      R"("AggregateSilo1":{"_type":"Silo","sink":null}})");

  const std::string bad = write("bad.hjson", "a: {\n  b: 1\n");
  try {
    read_hjson_file(bad);
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kParse);
    EXPECT_TRUE(std::string(e.what()).starts_with(bad + ": line 3, column 1: "))
        << e.what();
  }
  // The byte \xE1 would begin a three-byte UTF-8 character, but "s" follows it. It is the fifth
  // character, hence column 5.
  const std::string latin2 = write("cp1250.hjson", "a: N\xE1sypka\n");
  try {
    read_hjson_file(latin2);
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
    EXPECT_TRUE(std::string(e.what()).starts_with(latin2 + ": line 1, column 5"))
        << e.what();
  }
}

TEST_F(HjsonFile, MissingFileAndDirectory) {
  const std::string missing = (dir_ / "nope.hjson").string();
  try {
    read_hjson_file(missing);
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  try {
    // The path exists but is no readable file, so it must be reported as kIo, not kNotFound. On
    // Linux opening a directory for reading can succeed and only the read fails, so a check of the
    // opening alone would not be enough.
    read_hjson_file(dir_.string());
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kIo);
    EXPECT_NE(std::string(e.what()).find(dir_.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korlib
