// kor as plant engineers' scripts call it: one JSON value on standard output,
// or one line on standard error and status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "korlib/file.h"
#include "korlib/operators.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "testing/process.h"
#include "testing/testing.h"

namespace {

using korlib::testing::ScratchDir;
using korlib::testing::write_file;
using ::testing::HasSubstr;

// What one run of kor left behind. Both texts have been through with_lf, so they compare with "\n"
// literals on every system; files that kor writes have not, and a test passes them through with_lf
// itself.
struct KorRun {
  int status;
  std::string out;
  std::string err;
};

// `text` (kor's output or a file it wrote) with the system's line end as
// "\n", so that one table of expected texts serves both systems; a bare
// "\n" where the system ends lines otherwise is a test failure.
std::string with_lf(std::string text, const std::string& args) {
  // Where lines end in "\n" there is nothing to translate and nothing to check, so the text goes
  // back as it came.
  if (korlib::kLineEnd == "\n") return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With "\r\n" as the line end, "a\r\nb" matches at index 1: one "\n" is added, i moves to 2
    // here and to 3 by the loop, and "b" follows.
    if (text.compare(i, korlib::kLineEnd.size(), korlib::kLineEnd) == 0) {
      out += '\n';
      i += korlib::kLineEnd.size() - 1;
    } else {
      // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that
      // returns a value. The byte is kept, so the later comparison still shows the whole text.
      EXPECT_NE(text[i], '\n') << args << ": a bare line feed in " << text;
      out += text[i];
    }
  }
  return out;
}

// Runs kor with the arguments of the command line `args` in `dir`, with
// `input` on standard input, without a shell in between.
KorRun kor(const ScratchDir& dir, const std::string& args,
           const std::string& input = "") {
  // The scratch directory is passed to the run, so file names in args are relative to it. An
  // argument with a space in it needs quotes in args, as the paths with Czech letters show.
  const korlib::testing::RunResult r = korlib::testing::run_program(
      KOR_EXE, korlib::testing::split_arguments(args), dir.path().string(), input);
  // The command line goes along as the label that with_lf prints when it meets a bare line feed.
  return {r.status, with_lf(r.out, args), with_lf(r.err, args)};
}

// GoogleTest builds a new fixture object for each test, so a test may add or overwrite files in
// dir_ without disturbing another. The four files of SetUp are chosen to fit together: changing a
// silo or bin number in one changes what several tests expect.
class KorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three signals, two of which map a silo to a bin: aggregate silo 1 to bin 2 and cement silo 2
    // to bin 1. The x of O_CEM1intoBin1 stands where an output number would be, and the mapping
    // leaves that silo out.
    write_file(dir_ / "base.ini",
               "[BinaryOutput_Signals]\r\nO_AGG1intoBin2=1\r\nO_CEM1intoBin1=x\r\n"
               "O_CEM2intoBin1=3\r\n");
    write_file(dir_ / "material.ini",
               "[Aggregate1]\r\nName=0/4\r\nLongName=P\xEDsek 0/4\r\n\r\n"
               "[Addition1]\r\nName=Pop\r\nLongName=Pop\xEDlek\r\n");
    // Silo 1 is described twice, as A in the plain section and as B in the section that also names
    // bin 2. The name in an answer therefore tells which of the two sections was read.
    write_file(dir_ / "placemnt.ini",
               "; written by hand\r\n[AggregateSilo1]\r\nName=A\r\nSilo_Minor=2\r\n\r\n"
               "[Aggregate_Bin2_Silo1]\r\nName=B\r\nLongName=long\r\n\tsecond line\r\n");
    // Unquoted keys and values, which plain JSON would refuse. The sink gives the same pair as
    // base.ini does for cement: silo 2 into bin 1.
    write_file(dir_ / "structure.hjson",
               "CementSilo2: {\n  _type: Silo\n  sink: CementBin1\n}\n");
  }
  ScratchDir dir_;
};

// Covers both output forms of kor ini, and then a file with defaults, which takes the other way
// through the printing code.
TEST_F(KorTest, IniAsJsonAndRewritten) {
  KorRun r = kor(dir_, "ini placemnt.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  // The leading comment is gone, sections and keys keep the order of the file, and the continued
  // line loses its tab and is joined to the value with a line feed.
  EXPECT_EQ(r.out,
            "{\"AggregateSilo1\": {\"Name\": \"A\", \"Silo_Minor\": \"2\"}, "
            "\"Aggregate_Bin2_Silo1\": {\"Name\": \"B\", \"LongName\": \"long\\nsecond "
            "line\"}}\n");
  r = kor(dir_, "ini --rewrite material.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  // The name keeps its single byte 0xED, as the rewritten form is INI text in the file's own
  // encoding and not JSON. A blank line follows each section, the last one too, although the input
  // does not end with one.
  EXPECT_EQ(r.out,
            "[Aggregate1]\nName=0/4\nLongName=P\xEDsek 0/4\n\n"
            "[Addition1]\nName=Pop\nLongName=Pop\xEDlek\n\n");
  // A DEFAULT section is printed through the whole document: the same line
  // ends.
  write_file(dir_ / "defaults.ini", "[DEFAULT]\r\nx=1\r\n[A]\r\nk=2\r\n");
  r = kor(dir_, "ini --rewrite defaults.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  // The default x stays in its own section and is not copied into [A], although a lookup in [A]
  // could fall back to it.
  EXPECT_EQ(r.out, "[DEFAULT]\nx=1\n\n[A]\nk=2\n\n");
}

// Plant folders carry Czech names: such a path reaches the files whole, as
// an argument and in the error naming it.
TEST_F(KorTest, CzechLettersInPaths) {
  // The name is UTF-8 and also holds a space, which is why the command lines below put the path in
  // single quotes.
  const std::string folder = "Skladov\xC3\xA9 z\xC3\xA1soby";
  // The char8_t pointer makes std::filesystem read the bytes as UTF-8. Given plain char, Windows
  // would take them in its narrow code page and create a folder of another name.
  std::filesystem::create_directory(
      dir_.path() /
      std::filesystem::path(reinterpret_cast<const char8_t*>(folder.c_str())));
  const std::string in_folder = dir_.path().string() + "/" + folder + "/";
  // Written through the library's file layer, which takes the path as a UTF-8 string, so no second
  // conversion is needed here.
  korlib::replace_file(in_folder + "placemnt.ini", "[AggregateSilo1]\r\nName=A\r\n");
  KorRun r = kor(dir_, "ini '" + folder + "/placemnt.ini'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"AggregateSilo1\": {\"Name\": \"A\"}}\n");
  // The same folder again, now as an absolute path and through another subcommand.
  r = kor(dir_, "placement '" + in_folder + "placemnt.ini'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"A\""));
  r = kor(dir_, "ini '" + folder + "/chyb\xC3\xAD.ini'");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(folder + "/chyb\xC3\xAD.ini: cannot read the file"));
  // A directory gets its own message instead of a general read error; the text after "is a
  // directory" is the note that the subcommand hands to the check.
  r = kor(dir_, "ini '" + folder + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(folder + ": is a directory, not an INI file"));
}

// The mapping decides which placement section counts, so this test first pins the mapping alone
// and then reads the same placement file with and without it.
TEST_F(KorTest, MappingPlacementAndMaterials) {
  // Each entry is type, silo, bin. O_AGG1intoBin2 gives ["Aggregate", 1, 2], and O_CEM1intoBin1=x
  // gives no entry.
  EXPECT_EQ(kor(dir_, "mapping --base-ini base.ini").out,
            "[[\"Aggregate\", 1, 2], [\"Cement\", 2, 1]]\n");
  EXPECT_EQ(kor(dir_, "mapping --structure-hjson structure.hjson").out,
            "[[\"Cement\", 2, 1]]\n");
  // base.ini puts silo 1 into bin 2, so the section for bin 2 is read and the answer is B.
  // Silo_Minor=2 stands in the plain section and is not mixed in: silo_minor is null.
  EXPECT_EQ(kor(dir_, "placement placemnt.ini --base-ini base.ini").out,
            "{\"AggregateSilo1\": {\"type\": \"Aggregate\", \"subtype\": null, \"name\": "
            "\"B\", \"name_long\": \"long\\nsecond line\", \"silo_minor\": null, "
            "\"substitution\": null}}\n");
  // Without a mapping there is no bin to look under, and the plain section answers with A.
  EXPECT_THAT(kor(dir_, "placement placemnt.ini").out, HasSubstr("\"name\": \"A\""));
  // material.ini has no Subtype key, so the subtype here comes from the section name without its
  // number: Aggregate1 gives Aggregate.
  EXPECT_EQ(
      kor(dir_, "materials material.ini").out,
      "{\"Aggregate1\": {\"name\": \"0/4\", \"name_long\": \"P\\u00edsek 0/4\", "
      "\"subtype\": \"Aggregate\"}, \"Addition1\": {\"name\": \"Pop\", \"name_long\": "
      "\"Pop\\u00edlek\", \"subtype\": \"Addition\"}}\n");
}

// Every failure in the table must keep standard output empty, so that a script which reads JSON
// from it cannot take half an answer for a whole one.
TEST_F(KorTest, ErrorsAreOneLineAndStatus1) {
  // The same key twice in one section makes the read fail, although each line is well formed by
  // itself.
  write_file(dir_ / "dup.ini", "[A]\nk=1\nk=2\n");
  // Each text in said is a part of the message that points at the cause, such as the file, the
  // option or the unknown word; the rest of the wording may change without breaking the test.
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"ini dup.ini", "dup.ini"},
      {"ini missing.ini", "missing.ini"},
      {"materials missing.ini", "missing.ini"},
      {"mapping", "--base-ini or --structure-hjson"},
      {"mapping --base-ini material.ini", "BinaryOutput_Signals"},
      {"placement", "required"},
      {"nonsense", "nonsense"},
      // A missing file is named, a file of another kind refused.
      {"mapping --base-ini nope.ini", "nope.ini: cannot read the file"},
      {"materials placemnt.ini", "a placement file, not a material catalogue"},
      {"placement material.ini", "not a placement file"},
      {"comm placemnt.ini", "not a communication file"},
  };
  for (const auto& c : cases) {
    const KorRun r = kor(dir_, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.said)) << c.args;
    // The first line feed must also be the last character, which means exactly one complete line.
    // For an empty text both sides would be npos and compare equal; the substring check before it
    // rules that case out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": " << r.err;
  }
}

// The runs build on each other: the first --write creates p.ini, and the refused writes at the end
// are compared with the content it left.
TEST_F(KorTest, UsageVersionAndWriteAnswers) {
  EXPECT_THAT(kor(dir_, "structure --help").out, HasSubstr("Usage: kor structure"));
  const KorRun version = kor(dir_, "--version");
  EXPECT_EQ(version.status, 0);
  // The version number is spelled out, so it has to be changed here together with the one in the
  // program.
  EXPECT_EQ(version.out, "kor 7.2\n");
  // Both --write subcommands answer {"written": ...} and count input
  // positions from 1.
  const KorRun params =
      kor(dir_, "parameters --write p.ini", R"({"Mixer1": {"Volume": 2}})");
  EXPECT_EQ(params.status, 0) << params.err;
  EXPECT_EQ(params.out, "{\"written\": \"p.ini\"}\n");
  const KorRun comm =
      kor(dir_, "comm --write c.ini --kind order", R"({"Order_Number": "7"})");
  EXPECT_EQ(comm.status, 0) << comm.err;
  EXPECT_EQ(comm.out, "{\"written\": \"c.ini\", \"section\": \"Order\"}\n");
  for (const char* cmd :
       {"parameters --write p.ini", "comm --write c.ini --kind order"}) {
    // The colon is left out on purpose. Counted from 1, the bytes are {, ", a, ", space and 1, so
    // the first byte that cannot stand there is number 6.
    const KorRun r = kor(dir_, cmd, R"({"a" 1})");
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_THAT(r.err, HasSubstr("standard input, byte 6:")) << cmd;
  }
  // What the reader would refuse is not written, and the old file stays.
  const std::string before = korlib::testing::read_file(dir_ / "p.ini");
  // 1e999 is beyond the range of a double, whose largest value is about 1.8e308, and "abc" is no
  // number at all. Both are valid JSON tokens, so the refusal has to come from the check of the
  // parameter and not from the JSON syntax.
  for (const char* value : {"1e999", "\"abc\""}) {
    const KorRun r = kor(dir_, "parameters --write p.ini",
                         std::string(R"({"Mixer1": {"Volume": )") + value + "}}");
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_THAT(r.err, HasSubstr("parameter Volume of Mixer1")) << value;
    EXPECT_EQ(korlib::testing::read_file(dir_ / "p.ini"), before) << value;
  }
}

// Small legacy plants moved to the structure file: each is the test plant
// with a few lines changed, and what kor migrate answers for it.
struct MigrationCase {
  // Shown with each failed check, since all cases run in one loop of one test.
  const char* name;
  // Applied in order, each to the result of the one before. The text to replace may span several
  // lines: "Silos=2\n\n[Aggregate_Bin1]" uses the next header to pick one Silos line where others
  // like it may stand in the file.
  std::vector<std::pair<const char*, const char*>> base_lines;  // line -> replacement
  // The same kind of replacement, made in parameters.ini.
  std::vector<std::pair<const char*, const char*>> parameter_lines;
  // With nullptr no file is written and --placement-ini is not passed.
  const char* placement;  // placemnt.ini, or nullptr
  // Exit 0: the report's members as JSON text; exit 1: the error line holds.
  std::vector<std::pair<const char*, const char*>> report;
  // Decides how the case is judged. When it is set, kor must fail and the report and text members
  // are not looked at; nullptr means the run must succeed.
  const char* error;
  // Lines the text report (without --json) holds.
  std::vector<const char*> text = {};
};

// The test plant weighs aggregate on a weighing conveyer that takes the
// place of aggregate bin 1, and its water bin has no discharge output: a
// flowmeter stands in for it. The report says what the bins became,
// although their numbers stay.
#define KOR_CONVEYER_CHANGES                                                          \
  "{\"silo\": \"AggregateSilo1\", \"desktop_bin\": 1, \"web_bin\": 1, \"sink\": "     \
  "\"AggregateBin1\", \"sink_type\": \"Conveyer\", \"desktop_bin_removed\": false}, " \
  "{\"silo\": \"AggregateSilo2\", \"desktop_bin\": 1, \"web_bin\": 1, \"sink\": "     \
  "\"AggregateBin1\", \"sink_type\": \"Conveyer\", \"desktop_bin_removed\": false}, "
// A macro, like the one before, because string literals join only when they stand side by side. It
// has no comma at its end, as the water silo closes the list, while the conveyer part ends with a
// comma and a space to be followed by more.
#define KOR_WATER_CHANGE                                                      \
  "{\"silo\": \"WaterSilo1\", \"desktop_bin\": 1, \"web_bin\": 1, \"sink\": " \
  "\"WaterFlowmeter1\", \"sink_type\": \"Flowmeter\", \"desktop_bin_removed\": true}"

// Each case makes the smallest change that brings out one behaviour. For the missing bin, Silos
// goes from 2 to 3 and O_AGG3intoBin3 is added, but no bin 3: the sink of AggregateSilo3 then
// leads nowhere, and the error must name that signal as the source. Report members are compared as
// exact JSON text, so spacing and order count, and members that a case leaves out are not checked.
const MigrationCase kMigrations[] = {
    {"a plant that warns (old probe keys, no [Cement] Silos, FastSilo default)",
     {},
     {},
     nullptr,
     {{"bin_changes", "[" KOR_CONVEYER_CHANGES KOR_WATER_CHANGE "]"},
      {"only_in_web", "[]"},
      {"only_in_desktop", "[]"},
      {"messages",
       "[\"WARNING: MoistureProbes not found, probably running old version of control. "
       "trying HumidityProbes\", \"WARNING: Moisture_Probe1 not found, probably running "
       "old version of control. trying Humidity_Probe1\", \"WARNING: Moisture_Probe2 not "
       "found, probably running old version of control. trying Humidity_Probe2\", "
       "\"WARNING: number of silos not specified for Cement! falling back to maximum "
       "value from individual bins.\", \"INFO: sig_fast found for Cement_Bin1 but "
       "FastSilo not specified, defaulting to all bin "
       "silos [1, 2]\"]"},
      {"web_order",
       "{\"types\": [\"Aggregate\", \"Admixture\", \"Cement\", \"Water\"], \"silos\": "
       "[{\"silo\": \"AggregateSilo1\", \"bin\": 1}, {\"silo\": \"AggregateSilo2\", "
       "\"bin\": 1}, {\"silo\": \"AdmixtureSilo1\", \"bin\": 1}, {\"silo\": "
       "\"AdmixtureSilo2\", \"bin\": 2}, {\"silo\": \"CementSilo1\", \"bin\": 1}, "
       "{\"silo\": \"CementSilo2\", \"bin\": 1}, {\"silo\": \"WaterSilo1\", \"bin\": "
       "1}]}"},
      {"desktop_order",
       "{\"types\": [\"Aggregate\", \"Cement\", \"Water\", \"Admixture\"], \"silos\": "
       "[{\"silo\": \"AggregateSilo1\", \"bin\": 1}, {\"silo\": \"AggregateSilo2\", "
       "\"bin\": 1}, {\"silo\": \"CementSilo1\", \"bin\": 1}, {\"silo\": "
       "\"CementSilo2\", \"bin\": 1}, {\"silo\": \"WaterSilo1\", \"bin\": 1}, "
       "{\"silo\": \"AdmixtureSilo1\", \"bin\": 1}, {\"silo\": \"AdmixtureSilo2\", "
       "\"bin\": 2}]}"},
      {"placement", "null"}},
     nullptr},
    {"a silo into a bin the plant lacks",
     {{"Silos=2\n\n[Aggregate_Bin1]", "Silos=3\n\n[Aggregate_Bin1]"},
      {"O_Horn=x", "O_AGG3intoBin3=30"}},
     {},
     nullptr,
     {},
     "AggregateSilo3: sink AggregateBin3 is not a node of the plant (from base.ini: "
     "[BinaryOutput_Signals] O_AGG3intoBin3)"},
    {"a bin weighed by a scale the plant lacks",
     {{"CorrespondingScale=1\nSilos=2\nTarget=W1",
       "CorrespondingScale=3\nSilos=2\nTarget=W1"}},
     {},
     nullptr,
     {},
     "CementBin1: scale CementScale3 is not a node of the plant (from base.ini: "
     "[Cement_Bin1] CorrespondingScale)"},
    {"a shared scale removed with the bin a flowmeter replaces",
     {{"Scales=1\nBins=1\nSilos=1", "Scales=1\nBins=2\nSilos=1"},
      {"[Water_Bin1]", "[Water_Bin2]\nCorrespondingScale=1\nSilos=0\n\n[Water_Bin1]"},
      {"O_Horn=x", "O_Bin2WTRopen=30"}},
     {},
     nullptr,
     {},
     "WaterBin2: scale WaterScale1 is not a node of the plant (from base.ini: "
     "[Water_Bin2] "
     "CorrespondingScale; WaterScale1 was removed with the bin that WaterFlowmeter1 "
     "stands "
     "in for)"},
    {"a moisture probe the plant lacks",
     {},
     {{"HumidityProbe_Number=2", "HumidityProbe_Number=5"}},
     nullptr,
     {},
     "AggregateSilo1: moisture_probe MoistureProbe5 is not a node of the plant (from "
     "parameters.ini: [Aggregate_Bin1_Silo1] HumidityProbe_Number)"},
    {"a bin without discharge output removed, its silos under the lift's bin 1",
     {{"WeighingConveyer=1", "WeighingConveyer=0"},
      {"Conveyers=1", "Conveyers=0"},
      {"Scales=1\nBins=1\nSilos=2", "Scales=1\nBins=2\nSilos=4"},
      {"[Aggregate_Bin1]",
       "[Aggregate_Bin2]\nCorrespondingScale=1\nSilos=2\n\n"
       "[Aggregate_Bin1]"},
      {"O_Horn=x", "O_AGG3intoBin2=30\nO_AGG4intoBin2=31"}},
     {},
     "[General]\nVersion=3\n\n"
     "[Aggregate_Bin1_Silo1]\nName=A\n\n[AggregateSilo1]\nName=A\n\n"
     "[Aggregate_Bin2_Silo3]\nName=B\n\n[AggregateSilo3]\nName=B\n\n"
     "[Aggregate_Bin2_Silo4]\nName=C\n",
     {{"bin_changes",
       "[{\"silo\": \"AggregateSilo3\", \"desktop_bin\": 2, \"web_bin\": 1, \"sink\": "
       "\"Lift1\", \"sink_type\": \"Lift\", \"desktop_bin_removed\": true}, "
       "{\"silo\": \"AggregateSilo4\", \"desktop_bin\": 2, \"web_bin\": 1, \"sink\": "
       "\"Lift1\", \"sink_type\": \"Lift\", \"desktop_bin_removed\": "
       "true}, " KOR_WATER_CHANGE "]"},
      {"only_in_web", "[]"},
      {"only_in_desktop", "[]"},
      // Silo 4 had only its legacy section: web mode looks for it under bin 1
      // and finds nothing, so the first save drops it and its placement.
      // [General] names no silo: the save writes it back as read.
      {"placement",
       "{\"file\": \"placemnt.ini\", \"renamed\": [{\"from\": \"Aggregate_Bin2_Silo3\", "
       "\"to\": \"Aggregate_Bin1_Silo3\"}], \"dropped\": [\"Aggregate_Bin2_Silo4\"], "
       "\"lost\": [\"AggregateSilo4\"], \"added\": [], \"kept\": [\"General\"]}"}},
     nullptr,
     {"  AggregateSilo3: bin 2 -> Lift1, a lift (bin 2 is removed; placemnt.ini names "
      "the silo under bin 1)\n",
      "  WaterSilo1: bin 1 -> WaterFlowmeter1, a flowmeter (bin 1 is removed; "
      "placemnt.ini names the silo under bin 1)\n",
      "  [Aggregate_Bin2_Silo4] is dropped\n",
      "  [General] stays as read (it names no silo)\n"}},
    {"a material catalogue given as the placement file",
     {},
     {},
     "[Material1]\nName=0/4\nLongName=Pisek 0/4\nSubtype=Aggregate\n",
     {},
     "placemnt.ini: no silo section ([AggregateSilo1] or [Aggregate_Bin1_Silo1]): not "
     "a placement file"},
    {"a legacy section written with a leading zero is renamed, not lost",
     {{"WeighingConveyer=1", "WeighingConveyer=0"},
      {"Conveyers=1", "Conveyers=0"},
      {"Scales=1\nBins=1\nSilos=2", "Scales=1\nBins=2\nSilos=4"},
      {"[Aggregate_Bin1]",
       "[Aggregate_Bin2]\nCorrespondingScale=1\nSilos=2\n\n"
       "[Aggregate_Bin1]"},
      {"O_Horn=x", "O_AGG3intoBin2=30\nO_AGG4intoBin2=31"}},
     {},
     "[Aggregate_Bin1_Silo1]\nName=A\n\n[AggregateSilo1]\nName=A\n\n"
     "[Aggregate_Bin2_Silo03]\nName=B\n\n[AggregateSilo3]\nName=B\n\n"
     "[Aggregate_Bin2_Silo4]\nName=C\n",
     {{"bin_changes",
       "[{\"silo\": \"AggregateSilo3\", \"desktop_bin\": 2, \"web_bin\": 1, \"sink\": "
       "\"Lift1\", \"sink_type\": \"Lift\", \"desktop_bin_removed\": true}, "
       "{\"silo\": \"AggregateSilo4\", \"desktop_bin\": 2, \"web_bin\": 1, \"sink\": "
       "\"Lift1\", \"sink_type\": \"Lift\", \"desktop_bin_removed\": true}, "
       "{\"silo\": \"WaterSilo1\", \"desktop_bin\": 1, \"web_bin\": 1, \"sink\": "
       "\"WaterFlowmeter1\", \"sink_type\": \"Flowmeter\", \"desktop_bin_removed\": "
       "true}]"},
      {"only_in_web", "[]"},
      {"only_in_desktop", "[]"},
      {"placement",
       "{\"file\": \"placemnt.ini\", \"renamed\": [{\"from\": \"Aggregate_Bin2_Silo03\", "
       "\"to\": \"Aggregate_Bin1_Silo3\"}], \"dropped\": [\"Aggregate_Bin2_Silo4\"], "
       "\"lost\": [\"AggregateSilo4\"], \"added\": [], \"kept\": []}"}},
     nullptr},
    {"a silo beyond the desktop mapping",
     {{"Silos=2\n\n[Aggregate_Bin1]", "Silos=12\n\n[Aggregate_Bin1]"},
      {"O_Horn=x", "O_AGG12intoBin1=30"}},
     {},
     nullptr,
     {{"bin_changes", "[" KOR_CONVEYER_CHANGES KOR_WATER_CHANGE "]"},
      {"only_in_web", "[\"AggregateSilo12\"]"},
      {"only_in_desktop", "[]"}},
     nullptr},
};

// Runs kor migrate for each case and checks the exit, the report and the file written. As an
// example of a move, AggregateSilo3 goes from desktop bin 2 to web bin 1 once bin 2 is removed, so
// its section Aggregate_Bin2_Silo3 is reported as renamed to Aggregate_Bin1_Silo3.
TEST(KorMigrate, SmallLegacyPlantsAndTheirReports) {
  for (const MigrationCase& c : kMigrations) {
    // A new plant for each case, so that neither the replaced lines nor a structure.hjson from the
    // case before carries over.
    korlib::testing::LegacyPlantFiles plant;
    for (const auto& [line, replacement] : c.base_lines)
      plant.base = korlib::testing::with_line(plant.base, line, replacement);
    for (const auto& [line, replacement] : c.parameter_lines)
      plant.parameters = korlib::testing::with_line(plant.parameters, line, replacement);
    // Has to follow the replacements, which change the texts in memory.
    plant.write();
    std::string args =
        "migrate --base-ini base.ini --parameters-ini parameters.ini --settings-ini "
        "settings.ini --out structure.hjson --json";
    // The option is added after --json, so the text run further down has to cut --json out of the
    // middle of the string and not off its end.
    if (c.placement) {
      write_file(plant.dir / "placemnt.ini", c.placement);
      args += " --placement-ini placemnt.ini";
    }
    const KorRun r = kor(plant.dir, args);
    // Taken straight after the run, because both branches need it: a refused migration must leave
    // no structure file behind.
    const bool written = std::filesystem::exists(plant.dir / "structure.hjson");
    if (c.error) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_THAT(r.err, HasSubstr(c.error)) << c.name;
      EXPECT_FALSE(written) << c.name;
      // A failed run has no report to parse.
      continue;
    }
    // Fatal, since the steps below parse the output and read the file. It ends the whole test, so
    // the cases after this one are not run.
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ASSERT_TRUE(written) << c.name;
    const korlib::Record report = korlib::parse_json(r.out);
    EXPECT_EQ(report["written"], "structure.hjson") << c.name;
    // The member is turned back into text, which lets the table hold plain JSON instead of built
    // records.
    for (const auto& [member, json] : c.report) {
      EXPECT_EQ(korlib::to_json_text(report[member]), json) << c.name << ": " << member;
    }
    // The file is the structure kor structure prints, one node per block.
    const KorRun printed =
        kor(plant.dir,
            "structure --base-ini base.ini --parameters-ini parameters.ini "
            "--settings-ini settings.ini");
    // The file is read as raw bytes and has the system's line ends, unlike the output that kor()
    // returns.
    const std::string file = with_lf(
        korlib::testing::read_file(plant.dir / "structure.hjson"), "structure.hjson");
    // Compared as parsed values, so that differences in spacing do not count; the check after it
    // pins the indented layout of the file.
    EXPECT_EQ(korlib::parse_json(file), korlib::parse_json(printed.out)) << c.name;
    EXPECT_THAT(file, HasSubstr("{\n  \"General\": {\n    \"_type\": \"General\",\n"))
        << c.name;
    // The second run is made just for the cases that list text lines.
    if (c.text.empty()) continue;
    // The same command without --json: " --json" has 7 characters, so the part before it and the
    // part from 7 further on are joined, and a placement option behind it survives. --force is
    // needed because the first run has already created structure.hjson.
    const std::string as_text =
        kor(plant.dir, args.substr(0, args.find(" --json")) +
                           args.substr(args.find(" --json") + 7) + " --force")
            .out;
    // Looks for each line by itself, so the order of the lines in the report is not tested.
    for (const char* line : c.text) EXPECT_THAT(as_text, HasSubstr(line)) << c.name;
  }
}

// The plant is used unchanged, since it already gives warnings. The first half checks which stream
// and layout the log uses, the second half that an existing output file is respected.
TEST(KorMigrate, LogsGoToStandardErrorAndFilesAreNotReplacedUnasked) {
  korlib::testing::LegacyPlantFiles plant;
  plant.write();
  const std::string legacy =
      "--base-ini base.ini --parameters-ini parameters.ini --settings-ini settings.ini";
  // The structure alone on standard output, the warnings on standard error
  // in the plant's log layout; --verbose adds the debug records.
  const KorRun structure = kor(plant.dir, "structure " + legacy);
  EXPECT_EQ(structure.status, 0) << structure.err;
  // A log line mixed into standard output would break the parse, so this also shows that the
  // streams are kept apart. The first 200 characters are enough to recognise what came instead.
  EXPECT_NO_THROW(korlib::parse_json(structure.out)) << structure.out.substr(0, 200);
  // "YYYY-MM-DD HH:MM:SS.ffffff: " before the message (checked by hand:
  // the tests' regular expressions on Windows know no counted repeats).
  const std::string warning = "WARNING: MoistureProbes not found";
  const std::size_t at = structure.err.find(warning);
  // Fatal, because the position is used in arithmetic below and npos would make it meaningless.
  ASSERT_NE(at, std::string::npos) << structure.err;
  // A d stands for a digit and each other character for itself. The pattern has 28 characters,
  // which is also the length of the stamp cut out in front of the warning.
  const std::string layout = "dddd-dd-dd dd:dd:dd.dddddd: ";
  // Positions are unsigned: if fewer characters stood before the warning, the subtraction below
  // would wrap around to a huge offset.
  ASSERT_GE(at, layout.size()) << structure.err;
  const std::string stamp = structure.err.substr(at - layout.size(), layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // may hold for bytes above 0x7F.
    EXPECT_TRUE(layout[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0
                                 : stamp[i] == layout[i])
        << stamp;
  }
  EXPECT_THAT(structure.err, ::testing::Not(HasSubstr("DEBUG:")));
  EXPECT_THAT(kor(plant.dir, "structure --verbose " + legacy).err,
              HasSubstr("DEBUG: creating 1 mixers"));
  // Indenting may change the layout but not the content, hence one comparison of parsed values and
  // one of the text.
  const KorRun indented = kor(plant.dir, "structure --indent 4 " + legacy);
  EXPECT_EQ(korlib::parse_json(indented.out), korlib::parse_json(structure.out));
  EXPECT_THAT(indented.out, HasSubstr("{\n    \"General\": {\n        \"_type\""));

  // An existing file stays unless --force is given.
  write_file(plant.dir / "structure.hjson", "{}\n");
  const std::string migrate = "migrate " + legacy + " --out structure.hjson";
  const KorRun refused = kor(plant.dir, migrate);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("structure.hjson: the file exists; give --force"));
  // Raw bytes on both sides: the test wrote this file itself, so no line end needs translating,
  // and any rewriting would show.
  EXPECT_EQ(korlib::testing::read_file(plant.dir / "structure.hjson"), "{}\n");
  const KorRun forced = kor(plant.dir, migrate + " --force");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(forced.out, HasSubstr("Wrote structure.hjson: "));
  // The text names placemnt.ini although this run was given no placement file. Bins 1 of the
  // conveyer silos keep their number and are still listed, because what stands behind the number
  // has changed.
  EXPECT_THAT(forced.out,
              HasSubstr("Silos whose bin changes (desktop mode -> web mode):\n"
                        "  AggregateSilo1: bin 1 -> AggregateBin1, a weighing conveyer "
                        "(placemnt.ini names the silo under bin 1)\n"
                        "  AggregateSilo2: bin 1 -> AggregateBin1, a weighing conveyer "
                        "(placemnt.ini names the silo under bin 1)\n"
                        "  WaterSilo1: bin 1 -> WaterFlowmeter1, a flowmeter (bin 1 is "
                        "removed; placemnt.ini names the silo under bin 1)\n"
                        "Silos only in web mode: none\n"));
  // A forced replacement must leave no file with this longer name beside the result.
  EXPECT_FALSE(std::filesystem::exists(plant.dir / "structure.hjson_"));
}

// Errors about links have to name the structure file, and must do so whether or not the sources
// are asked for as well.
TEST(KorStructure, ABrokenLinkOfAStructureFileNamesTheFile) {
  ScratchDir dir;
  // Two faults of different kinds: a sink that names a node the file does not have, and a scale
  // that is a number where a node key belongs.
  write_file(dir / "s.hjson",
             "{\n  AggregateSilo1: {_type: \"Silo\", sink: \"AggregateBin1\"}\n"
             "  Final: {_type: \"Final\", _sources: [\"Mixer1\"]}\n"
             "  Mixer1: {_type: \"Mixer\", sink: \"Final\", scale: 5}\n}\n");
  // Both faults must come in one message, joined by a semicolon, so that the file can be corrected
  // in one go. With --sources the same message is expected, not a failure in the middle of
  // collecting them.
  for (const char* extra : {"", " --sources"}) {
    const KorRun r = kor(dir, std::string("structure --structure-hjson s.hjson") + extra);
    EXPECT_EQ(r.status, 1) << extra;
    EXPECT_THAT(r.err, HasSubstr("s.hjson: broken links: AggregateSilo1: sink "
                                 "AggregateBin1 is not a node of the plant; Mixer1: "
                                 "scale 5 is not a node key"))
        << extra;
  }
  // Sources already saved in the file are not listed twice.
  write_file(dir / "s.hjson",
             "{\n  Final: {_type: \"Final\", _sources: [\"Mixer1\"]}\n"
             "  Mixer1: {_type: \"Mixer\", sink: \"Final\"}\n}\n");
  const KorRun r = kor(dir, "structure --structure-hjson s.hjson --sources");
  EXPECT_EQ(r.status, 0) << r.err;
  // Mixer1 is in the saved list and also has Final as its sink, so adding it again would give two
  // entries. The closing bracket in the expected text makes sure that the list ends after one.
  EXPECT_THAT(r.out, HasSubstr("\"_sources\": [\"Mixer1\"]}"));
}

// A record with a byte string has no JSON text: the records before it are
// printed whole, nothing of it, and the error names the file and record.
TEST_F(KorTest, RecordsNeverPrintsAPartialLine) {
  // {"t": 1}, then {"t": 2, "b": <byte 7>}
  write_file(dir_ / "rec.msgpack", std::string("\x81\xa1t\x01\x82\xa1t\x02\xa1"
                                               "b\xc4\x01\x07",
                                               13));
  // The first record takes 4 of the 13 bytes and the second 9; its value c4 01 07 is a MessagePack
  // byte string of length 1, a type JSON does not have. The literal is split before b because b is
  // a hex digit and would be read as part of the escape \xa1.
  const KorRun r = kor(dir_, "records rec.msgpack");
  EXPECT_EQ(r.status, 1);
  // Records are printed as they are read, so a failure here does not leave the output empty: the
  // whole line of record 1 stays and status 1 tells that more was to come.
  EXPECT_EQ(r.out, "{\"t\": 1}\n");
  EXPECT_THAT(r.err, HasSubstr("rec.msgpack: record 2 cannot be written as JSON"));
}

// Operators are managed with the PIN on standard input, two lines, never on
// the command line; the file holds hashes only.
TEST_F(KorTest, OperatorsAddListRemove) {
  const std::string file = " --operators-ini operators.ini";
  // No operators file exists yet, and listing it gives an empty list instead of an error.
  EXPECT_EQ(kor(dir_, "operators list" + file).out, "[]\n");

  KorRun r = kor(dir_, "operators add Nov\xC3\xA1k" + file, "4711\n4711\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The answer is the list of names after the change, with letters outside ASCII escaped.
  EXPECT_EQ(r.out, "[\"Nov\\u00e1k\"]\n");
  // The option may also stand before the verb. The PIN lines end in "\r\n" here, as input from
  // Windows does.
  r = kor(dir_, "operators" + file + " add Svoboda", "123456\r\n123456\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text =
      with_lf(korlib::testing::read_file(dir_ / "operators.ini"), "operators.ini");
  // The name arrives as UTF-8 in the argument and is stored in the single-byte encoding of the INI
  // files, where á is 0xE1. The start of the value shows which kind of hash was stored.
  EXPECT_THAT(text, HasSubstr("[Nov\xE1k]\npin_hash=$argon2id$"));
  EXPECT_EQ(text.find("4711"), std::string::npos);
  EXPECT_EQ(text.find("123456"), std::string::npos);
  const auto ops = korlib::read_operators(dir_ / "operators.ini");
  // Fatal, because the next check reads the second element.
  ASSERT_EQ(ops.size(), 2u);
  // The second operator's PIN was entered with "\r\n". That it matches without the carriage return
  // shows that the whole line end was removed before hashing.
  EXPECT_TRUE(korlib::pin_matches(ops[1].pin_hash, "123456"));

  // Each input breaks one rule: "47" is digits but too short, "47a1" has the right length but
  // holds a letter, and a name with brackets could not stand in a section header.
  const struct {
    const char* args;
    const char* input;
    const char* error;
  } refused[] = {
      {"add Dvorak", "4711\n4712\n", "the two PINs differ"},
      {"add Dvorak", "4711\n", "the PIN was given only once"},
      {"add Dvorak", "", "no PIN given"},
      {"add Dvorak", "47\n47\n", "a PIN is 4 to 8 digits"},
      {"add Dvorak", "47a1\n47a1\n", "a PIN is 4 to 8 digits"},
      {"add '[x]'", "4711\n4711\n", "the operator's name holds \"[\" or \"]\""},
      {"remove Dvorak", "", "has no operator Dvorak"},
  };
  for (const auto& c : refused) {
    r = kor(dir_, std::string("operators ") + c.args + file, c.input);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    // text was taken after the two successful adds, so each refusal, the failed removal included,
    // must leave the file as it was.
    EXPECT_EQ(with_lf(korlib::testing::read_file(dir_ / "operators.ini"), c.args), text)
        << c.args;
  }

  r = kor(dir_, "operators remove Svoboda" + file);
  EXPECT_EQ(r.status, 0) << r.err;
  // Removing one operator leaves the other in place.
  EXPECT_EQ(kor(dir_, "operators list" + file).out, "[\"Nov\\u00e1k\"]\n");
}

// The placement history mixes lines written before changes were told
// apart by "source" with lines that carry it: kor reads both alike.
TEST_F(KorTest, RecordsReadsOldAndNewHistoryLinesAlike) {
  const std::string old_line =
      R"({"t": 1700000000.5, "placements": {"AggregateSilo1": {"type": "Aggregate", )"
      R"("silo_minor": null, "substitution": 0, "name": "0/4", "name_long": "P", )"
      R"("subtype": "Aggregate"}}})";
  // Carries the extra member "source", which the line before lacks, and a later time.
  const std::string found_line =
      R"({"t": 1700000060.25, "placements": {"AggregateSilo1": {"type": "Aggregate", )"
      R"("silo_minor": null, "substitution": 1, "name": "0/4", "name_long": "P", )"
      R"("subtype": "Aggregate"}}, "source": "file"})";
  // A save by a signed-in operator names them and the client.
  const std::string signed_line =
      R"({"t": 1700000120, "placements": {"AggregateSilo1": {"type": "Aggregate", )"
      R"("silo_minor": 2, "substitution": 1, "name": "0/4", "name_long": "P", )"
      R"("subtype": "Aggregate"}}, "operator": "Dvo\u0159\u00e1k", "client": "192.0.2.7"})";
  const std::string all = old_line + "\n" + found_line + "\n" + signed_line + "\n";
  write_file(dir_ / "placement_history.jsons", all);
  const KorRun r = kor(dir_, "records placement_history.jsons");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, all);
}

}  // namespace

// A record read into the room of one that held a number of another kind
// keeps the number it was given: a negative integer where an integer above
// 2^63 stood before (in the same file, another file of the merge or a
// MessagePack file before a JSON-lines one) is printed and saved as itself.
TEST_F(KorTest, RecordsKeepEveryNumberKindFromRecordToRecord) {
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, so it needs the
  // unsigned kind. The smallest signed value, -9223372036854775808, has the same 64 bits: if a
  // reader kept the old kind, one would be printed as the other.
  const std::string big = "{\"t\": 1, \"a\": 9223372036854775808}\n";
  // The same record as big, in MessagePack. The lambda keeps the byte vector alive while both of
  // its iterators are used.
  const std::string packed_big = [] {
    const auto bytes = korlib::Record::to_msgpack(
        korlib::parse_json("{\"t\": 1, \"a\": 9223372036854775808}"));
    return std::string(bytes.begin(), bytes.end());
  }();
  // In each case a record without "a" stands between the large number and the negative one, so the
  // old kind must not survive a record that lacks the member. In the merged case the files hold t
  // = 1, 3 and t = 2, 4, and the output must come in the order 1, 2, 3, 4.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string args;
    std::string out;
  } cases[] = {
      {"one file",
       {{"r.jsons",
         "{\"a\": 9223372036854775808}\n{\"b\": 0}\n{\"a\": -9223372036854775808}\n"}},
       "r.jsons",
       "{\"a\": 9223372036854775808}\n{\"b\": 0}\n{\"a\": -9223372036854775808}\n"},
      {"two files merged",
       {{"a.jsons", big + "{\"t\": 3}\n"},
        {"b.jsons", "{\"t\": 2, \"b\": 0}\n{\"t\": 4, \"a\": -9223372036854775808}\n"}},
       "a.jsons b.jsons",
       big +
           "{\"t\": 2, \"b\": 0}\n{\"t\": 3}\n{\"t\": 4, \"a\": -9223372036854775808}\n"},
      {"MessagePack, then JSON lines",
       {{"a.msgpack", packed_big},
        {"b.jsons", "{\"t\": 2, \"b\": 0}\n{\"t\": 3, \"a\": -1}\n"}},
       "a.msgpack b.jsons",
       big + "{\"t\": 2, \"b\": 0}\n{\"t\": 3, \"a\": -1}\n"},
  };
  for (const auto& c : cases) {
    // A directory of its own for each case, because the cases use the same file names, such as
    // b.jsons and saved.jsons, with different content.
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
    const KorRun r = kor(dir, "records --save saved.jsons " + c.args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    // With --save the records go both to the output and to the file, and the two must agree; the
    // file has the system's line ends and is translated first.
    EXPECT_EQ(with_lf(korlib::testing::read_file(dir / "saved.jsons"), c.name), c.out)
        << c.name;
  }
}
