/*
 * Checks how KorConfigParser reads, looks up, changes and writes INI documents, from small inputs
 * whose results and error texts are compared exactly. The reading and lookup tests mostly go
 * through parse(), which gives each document the same source name, so that whole messages can be
 * matched. The tests that change a document call add_section() before set(), because set() refuses
 * a section the document lacks, and then compare the written text or read the bytes back. Tests
 * share no document, but the log of files that look like UTF-8 is remembered per file name from
 * one read to the next, so the tests of it choose their names with care.
 */
#include "korlib/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

using testing::error_of;

// Passes no encoding, so the bytes are read as cp1250. The name serves only as the prefix of error
// messages; no file of that name is opened.
KorConfigParser parse(std::string_view bytes) {
  return KorConfigParser::from_bytes(bytes, "material.ini");
}

// ---------------------------------------------------------------- reading

TEST(IniRead, ValuesAsThePlantProgramsReadThem) {
  // Input is cp1250 and the expected value UTF-8: the one byte 0xED comes back as the two-byte í.
  // The literal is cut after \xE8 because a hex escape takes in every hex digit that follows, and
  // the "e" of "ern" would become part of it.
  const struct {
    const char* name;
    // An entry is continued only by a line indented deeper than the entry itself. With "  k=a", "
    // n=b" and "    c", the second line has indent 2, not more than 2, and starts a new entry,
    // while the third has indent 4 and continues n.
    std::string bytes;
    const char* key;
    // Line ends inside a value come out as a single LF whatever the file used. An empty line
    // between two parts of a value adds one LF: "a", two blank lines and "b" give "a", three LFs
    // and "b".
    std::string value;
  } cases[] = {
      {"blanks around =", "[S]\nName = Sand 0/4\n", "Name", "Sand 0/4"},
      {"colon delimiter", "[S]\nName: Sand\n", "Name", "Sand"},
      {"first delimiter splits", "[S]\nk = a=b:c\n", "k", "a=b:c"},
      {"colon before equals", "[S]\nk: a=b\n", "k", "a=b"},
      {"no inline comments", "[S]\nName=a;b #c\n", "Name", "a;b #c"},
      {"empty value", "[S]\nSilo_Minor=\n", "Silo_Minor", ""},
      {"percent and dollar are plain", "[S]\nk=%(x)s $y\n", "k", "%(x)s $y"},
      {"cp1250 letters",
       "[S]\nLongName=P\xEDsek \xE8"
       "ern\xFD\n",
       "LongName", "Písek černý"},
      {"no-break space is a blank", "[S]\n\xA0k\xA0=\xA0v\xA0\n", "k", "v"},
      {"continuation", "[S]\nk=a\n  b\n\tc\n", "k", "a\nb\nc"},
      {"continuation holding =", "[S]\nk=a\n  x=1\nn=2\n", "k", "a\nx=1"},
      {"blank lines inside, trailing ones dropped", "[S]\nk=a\n\n \n  b\n\n\nn=1\n", "k",
       "a\n\n\nb"},
      {"comment inside a value is skipped", "[S]\nk=a\n  # note\n  b\n", "k", "a\nb"},
      {"value starting on the next line", "[S]\nk=\n  a\n", "k", "\na"},
      {"indented entry continues by its own indent", "[S]\n  k=a\n  n=b\n    c\n", "n",
       "b\nc"},
      {"CR LF line ends", "[S]\r\nk=a\r\n  b\r\n", "k", "a\nb"},
      {"CR line ends", "[S]\rk=a\r  b\rn=1", "k", "a\nb"},
      {"no final line end", "[S]\nk=v", "k", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KorConfigParser ini = parse(c.bytes);
    EXPECT_EQ(ini.get("S", c.key), c.value);
  }
}

// A header runs to the last ']' on its line, so "[a]b]" names the section "a]b". Text after that
// bracket is dropped and blanks inside the brackets stay part of the name. Keys differ by case, so
// LongName and longname are two entries.
TEST(IniRead, SectionNamesKeysAndDefaults) {
  const KorConfigParser ini = parse(
      "# plant 1\n"
      "  ; indented comment\n"
      "[Aggregate_Bin2_Silo1] tail is ignored\n"
      "LongName=Long\n"
      "longname=short\n"
      "[DEFAULT]\n"
      "Unit=kg\n"
      "[a]b]\n"
      "Unit=t\n"
      "[ spaced ]\n");
  EXPECT_EQ(ini.sections(),
            (std::vector<std::string>{"Aggregate_Bin2_Silo1", "a]b", " spaced "}));
  EXPECT_EQ(ini.get("Aggregate_Bin2_Silo1", "LongName"), "Long");
  EXPECT_EQ(ini.get("Aggregate_Bin2_Silo1", "longname"), "short");
  // The section has no Unit of its own, so the lookup falls through to DEFAULT, although DEFAULT
  // stands after the section in the file.
  EXPECT_EQ(ini.get("Aggregate_Bin2_Silo1", "Unit"), "kg");
  EXPECT_EQ(ini.get("a]b", "Unit"), "t");
  // DEFAULT is no ordinary section: has_section() and sections() leave it out, while contains()
  // reports it.
  EXPECT_FALSE(ini.has_section("DEFAULT"));
  EXPECT_TRUE(ini.contains("DEFAULT"));
  EXPECT_TRUE(ini.contains("a]b"));
  EXPECT_FALSE(ini.contains("a"));
  // items() of the document puts the DEFAULT entries first and the section's own after them. A
  // section that sets the same key replaces the value, as "a]b" does with Unit=t.
  EXPECT_EQ(ini.items("Aggregate_Bin2_Silo1"),
            (Items{{"Unit", "kg"}, {"LongName", "Long"}, {"longname", "short"}}));
  EXPECT_EQ(ini.items("a]b"), (Items{{"Unit", "t"}}));
  EXPECT_EQ(ini.items("DEFAULT"), (Items{{"Unit", "kg"}}));
}

// Each value is s * 100 + k with k below 40, so it tells which section and key it came from: S123,
// k17 holds 12317. An index that led to the wrong entry would show up as a wrong number.
TEST(IniRead, ManySectionsAndKeysAreFoundByName) {
  std::string text;
  for (int s = 0; s < 300; ++s) {
    text += "[S" + std::to_string(s) + "]\n";
    for (int k = 0; k < 40; ++k) {
      text += "k" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
    }
  }
  const KorConfigParser ini = parse(text);
  ASSERT_EQ(ini.sections().size(), 300u);
  EXPECT_EQ(ini.getint("S0", "k0"), 0);
  EXPECT_EQ(ini.getint("S299", "k39"), 29939);
  EXPECT_EQ(ini.getint("S123", "k17"), 12317);
  EXPECT_FALSE(ini.has_option("S123", "k40"));
  EXPECT_FALSE(ini.has_section("S300"));
  EXPECT_EQ(ini["S7"].keys().size(), 40u);

  // A second read works on a copy of the document: its indexes must find
  // the copied names and the new ones, and leave the original alone.
  KorConfigParser more = ini;
  // Covers the ways a merge can touch the indexes: a new key in an old section, a new value for an
  // old key, and a new section.
  more.read_bytes("[S5]\nk40=new\nk39=changed\n[S300]\nk0=1\n");
  more.add_section("S301");
  more.set("S301", "k9", 9);
  EXPECT_EQ(more.get("S5", "k40"), "new");
  EXPECT_EQ(more.get("S5", "k39"), "changed");
  EXPECT_EQ(more.getint("S299", "k39"), 29939);
  EXPECT_EQ(more.getint("S300", "k0"), 1);
  EXPECT_EQ(more.getint("S301", "k9"), 9);
  // The original still holds 5 * 100 + 39 = 539, so the change made through the copy did not reach
  // it.
  EXPECT_EQ(ini.getint("S5", "k39"), 539);
  EXPECT_FALSE(ini.has_option("S5", "k40"));
  EXPECT_FALSE(ini.has_section("S300"));
  // A key given twice deep in a large section is still caught.
  std::string wide = "[T]\n";
  for (int k = 0; k < 20; ++k) wide += "k" + std::to_string(k) + "=1\n";
  wide += "k15=2\n";
  EXPECT_EQ(std::string(error_of([&] { parse(wide); }).what()),
            "material.ini: line 22: key 'k15' appears twice in section [T]");
}

TEST(IniRead, ErrorsNameFileAndLine) {
  // Lines and columns count from 1, and blank and comment lines count too. "[]" is no header
  // because its name would be empty, and "=v" is no entry because its key would be; such lines are
  // gathered into one message with their number and text.
  const struct {
    const char* name;
    std::string bytes;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"duplicate section", "[A]\nk=1\n\n[B]\n[A]\n", ErrorKind::kParse,
       "material.ini: line 5: section [A] appears twice"},
      {"duplicate key", "[A]\nName=x\nType=1\nName=y\n", ErrorKind::kParse,
       "material.ini: line 4: key 'Name' appears twice in section [A]"},
      {"duplicate key in two DEFAULT sections", "[DEFAULT]\nk=1\n[DEFAULT]\nk=2\n",
       ErrorKind::kParse,
       "material.ini: line 4: key 'k' appears twice in section [DEFAULT]"},
      {"entry before the first section", "\n# c\nName=x\n[A]\n", ErrorKind::kParse,
       "material.ini: line 3: text before the first section header: 'Name=x'"},
      {"lines neither entry nor section, all of them",
       "[A]\nk=1\nno delimiter\nz=2\n[]\n=v\n", ErrorKind::kParse,
       "material.ini: 3 lines are neither comment, section, entry nor continuation: "
       "line 3 'no delimiter', line 5 '[]', line 6 '=v'"},
      {"unassigned byte", "[A]\nk=\x81\n", ErrorKind::kEncoding,
       "material.ini: line 2, column 3: byte 0x81 has no character in cp1250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = error_of([&] { parse(c.bytes); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

TEST(IniRead, ManyBadLinesMakeOneLineMessage) {
  std::string text = "[A]\n";
  for (int i = 0; i < 25; ++i) text += "junk " + std::to_string(i) + "\n";
  const std::string message = error_of([&] { parse(text); }).what();
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_NE(message.find("25 lines are neither"), std::string::npos) << message;
  EXPECT_NE(message.find("line 11 'junk 9' and 15 more"), std::string::npos) << message;
}

// Opening an ordinary section twice is an error, but DEFAULT may be opened again and its entries
// add up. The same key in both parts is still refused, as the table of errors above shows.
TEST(IniRead, DefaultSectionMayOpenTwice) {
  const KorConfigParser ini = parse("[DEFAULT]\na=1\n[S]\n[DEFAULT]\nb=2\n");
  EXPECT_EQ(ini.get("S", "a"), "1");
  EXPECT_EQ(ini.get("S", "b"), "2");
}

TEST(IniRead, FailedReadLeavesTheDocumentAsItWas) {
  KorConfigParser ini = parse("[A]\nk=1\n");
  EXPECT_THROW(ini.read_bytes("[B]\nk=2\nk=3\n", "other.ini"), Error);
  EXPECT_EQ(ini.sections(), std::vector<std::string>{"A"});
  EXPECT_EQ(ini.source_name(), "material.ini");
  // A later read merges into the document and may set known keys again.
  ini.read_bytes("[A]\nk=2\n[B]\nx=y\n", "other.ini");
  EXPECT_EQ(ini.get("A", "k"), "2");
  EXPECT_EQ(ini.get("B", "x"), "y");
}

// Damaged input either reads into a document that writes and reads back as
// itself, or fails with the reader's own Error naming the file; nothing
// else escapes. Cutting a good file at every byte gives both outcomes.
TEST(IniRead, TruncatedAndBinaryInputReadsWholeOrFailsWithError) {
  const std::string good =
      "[AggregateSilo1]\r\nType=Aggregate\r\nName=0/4\r\nLongName=P\xEDsek\r\n  "
      "dal\xB9\xED\r\n"
      "\r\n[CementSilo2]\r\nSilo_Minor=3\r\nSubstitution=1\r\n";
  std::size_t read = 0, refused = 0;
  // Takes one input through reading, writing and reading again, and counts whether it was read or
  // refused. `what` only labels the failures.
  const auto check = [&](const std::string& input, const std::string& what) {
    // Declared outside the try so that to_bytes() below also runs outside it: an error while
    // writing must fail the test and not count as a refused input.
    std::optional<KorConfigParser> ini;
    try {
      ini = parse(input);
    } catch (const Error& e) {
      ++refused;
      EXPECT_TRUE(std::string(e.what()).starts_with("material.ini: "))
          << what << ": " << e.what();
      EXPECT_TRUE(e.kind() == ErrorKind::kParse || e.kind() == ErrorKind::kEncoding)
          << what;
      // A refused input gives no document, so there is nothing to write back.
      return;
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": not the reader's Error: " << e.what();
      return;
    }
    ++read;
    // The written form is compared and not the input, since writing does not keep comments or the
    // input's own layout. Reading that form and writing it again must give the same bytes.
    const std::string written = ini->to_bytes();
    try {
      EXPECT_EQ(parse(written).to_bytes(), written) << what;
    } catch (const Error& e) {
      ADD_FAILURE() << what << ": what it wrote does not read back: " << e.what();
    }
  };
  // Runs from the empty input to the whole file, both included.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    check(good.substr(0, n), "cut to " + std::to_string(n) + " bytes");
  }
  // The second line of LongName is a continuation, joined with LF. Byte 0xB9 is ą in cp1250, hence
  // C4 85 in the UTF-8 result.
  EXPECT_EQ(parse(good).get("AggregateSilo1", "LongName"),
            "P\xC3\xADsek\ndal\xC4\x85\xC3\xAD");
  // Both counts must be above zero, or the loop would have tested only one of the two outcomes.
  EXPECT_GT(read, 0u);
  EXPECT_GT(refused, 0u) << "a cut inside a section header fails";
  // A fixed seed gives the same inputs on every run, so a failing round can be repeated by its
  // number. The order of the rng() calls below is part of that: moving one changes all later
  // inputs.
  std::mt19937 rng(1250);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int flips = 0; flips < 4; ++flips) {
      // Positions are drawn independently, so a round changes at most four bytes; two draws may
      // hit the same place or write the byte already there.
      bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
    }
    // The length is 0 to 199, so the noise may also be empty.
    std::string noise(rng() % 200, '\0');
    for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
    const std::string name = "round " + std::to_string(round);
    check(bytes, name + ", flipped");
    check(noise, name + ", noise");
    // With a header in front, noise gets past the check for text before the first section and
    // reaches the rules for entries and continuation lines.
    check("[A]\n" + noise, name + ", noise in a section");
  }
}

// testing::read_file tells a file that cannot be read from an empty one, so
// that a file a test expects unchanged cannot vanish unnoticed.
TEST(TestSupport, ReadFileFailsForAFileThatCannotBeRead) {
  testing::ScratchDir dir;
  testing::write_file(dir / "empty.ini", "");
  EXPECT_EQ(testing::read_file(dir / "empty.ini"), "");
  // Two ways to be unreadable: a path that does not exist and one that exists but is a directory.
  for (const std::string& fn : {dir / "vanished.ini", dir.path().string()}) {
    try {
      testing::read_file(fn);
      ADD_FAILURE() << "read " << fn;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(fn + ": ")) << e.what();
    }
  }
}

// A missing file is an empty document; a file that exists but cannot be
// read is an error, never an empty document a writer would wipe it with.
TEST(IniRead, MissingFileIsEmptyUnreadableFileIsAnError) {
  // The process id keeps test programs running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ini_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const KorConfigParser missing((dir / "missing.ini").string());
  EXPECT_TRUE(missing.sections().empty());
  // A document made from a missing file still carries the path, so a later failed lookup can say
  // which file was meant.
  EXPECT_EQ(std::string(error_of([&] { missing.get("AggregateSilo1", "Name"); }).what()),
            (dir / "missing.ini").string() + ": no section [AggregateSilo1]");
  EXPECT_EQ(std::string(error_of([&] { KorConfigParser{dir.string()}; }).what()),
            dir.string() + ": is a directory, not a file");
  const std::string file = (dir / "placemnt.ini").string();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is read below. Binary mode keeps the CR LF as written.
  std::ofstream(file, std::ios::binary) << "[AggregateSilo1]\r\nName=\x8Aot\r\n";
  const KorConfigParser ini(file);
  EXPECT_EQ(ini.get("AggregateSilo1", "Name"), "Šot");
  EXPECT_EQ(std::string(error_of([&] { ini.get("X", "Name"); }).what()),
            file + ": no section [X]");
  std::filesystem::remove_all(dir);
  // The file is gone by now, and a missing file alone would give an empty document, so the error
  // here can only come from the unknown encoding name.
  EXPECT_THROW(KorConfigParser(file, "latin9"), Error);
}

TEST(IniRead, Utf8Encoding) {
  // The third argument chooses the encoding. Byte 0xE8, a letter in cp1250, opens a three-byte
  // sequence in UTF-8; the line end after it breaks the sequence, so the second read fails.
  const KorConfigParser ini =
      KorConfigParser::from_bytes("[S]\nk=Písek 😀\n", "captions.ini", "utf-8");
  EXPECT_EQ(ini.get("S", "k"), "Písek 😀");
  EXPECT_EQ(
      error_of([] { KorConfigParser::from_bytes("[S]\nk=\xE8\n", "", "utf-8"); }).kind(),
      ErrorKind::kEncoding);
}

// A plant file saved as UTF-8 by an editor is still read as cp1250 (its
// accented letters then come out garbled), but the log says which file
// looks like UTF-8; a UTF-8 byte-order mark is refused, naming the file
// and the encoding it must have. Once per file while it stays so.
TEST(IniRead, FileThatLooksLikeUtf8IsNamedInTheLog) {
  // The UTF-8 inputs avoid the bytes cp1250 leaves unassigned, since one of those would make the
  // read fail before a warning could be checked. In the last case C3 A1 is a valid UTF-8 pair, but
  // the lone E1 after it is not, so the file as a whole does not look like UTF-8.
  const struct {
    const char* name;
    std::string bytes;
    bool warned;
  } cases[] = {
      {"UTF-8 letters",
       "[General]\nName=Beton\xC3\xA1rna \xC4\x8C"
       "echy\n",
       true},
      {"UTF-8 beyond cp1250", "[S]\nk=\xE2\x82\xAC \xF0\x9F\x8F\x97\n", true},
      {"cp1250 letters",
       "[General]\nName=Beton\xE1rna \xC8\xE9"
       "chy\n",
       false},
      {"plain ASCII", "[General]\nName=Betonarna\n", false},
      {"cp1250 pair that is UTF-8 and more", "[S]\nk=\xC3\xA1 \xE1\n", false},
  };
  for (const auto& c : cases) {
    // The index, taken from the element's address, gives each case its own file name, because the
    // warning is held back per file. `c` must stay a reference for this: a copy would not lie
    // inside the array.
    const std::string fn = std::string("plant_") + std::to_string(&c - cases) + ".ini";
    parse("[S]\n");  // a file that was mended is logged again when it breaks again
    KorConfigParser::from_bytes("[S]\n", fn);
    // Capturing starts after the clean read above, so the text holds only what the read under test
    // logs.
    testing::ScopedLogText log;
    const KorConfigParser ini = KorConfigParser::from_bytes(c.bytes, fn);
    // The reading itself is what it always was: cp1250.
    EXPECT_EQ(ini.sections().size(), 1u) << c.name;
    const std::string want =
        "warning: " + fn +
        " looks like UTF-8 but is read as cp1250 (Windows Central European): "
        "letters outside ASCII come out garbled; save it as cp1250\n";
    EXPECT_EQ(log.text(), c.warned ? want : "") << c.name;
    if (!c.warned) continue;
    // The same file read again (every page refresh reads the catalogue)
    // is not logged again.
    testing::ScopedLogText again;
    KorConfigParser::from_bytes(c.bytes, fn);
    EXPECT_EQ(again.text(), "") << c.name;
  }
  // Read as cp1250, each byte of the UTF-8 á becomes a character of its own: C3 gives Ă and A1
  // gives ˇ.
  EXPECT_EQ(parse("[General]\nName=Beton\xC3\xA1rna\n").get("General", "Name"),
            "Beton\xC4\x82\xCB\x87rna");
  // "Ř" in UTF-8 holds 0x98, a byte cp1250 leaves unassigned: the error says why.
  EXPECT_STREQ(
      error_of([] { parse("[S]\nName=\xC5\x98\xC3\xAD\x7a\n"); }).what(),
      "material.ini: line 2, column 7: byte 0x98 has no character in cp1250 (the "
      "file looks like UTF-8; save it as cp1250)");
}

// The three bytes of the mark are characters in cp1250, so without a check of its own the mark
// would pass as text in front of the '[' and the header would not be recognised.
TEST(IniRead, Utf8ByteOrderMarkNamesTheFileAndTheEncoding) {
  const Error e = error_of([] {
    KorConfigParser::from_bytes("\xEF\xBB\xBF[General]\nName=Beton\xC3\xA1rna\n",
                                "comm/placemnt.ini");
  });
  EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
  EXPECT_STREQ(
      e.what(),
      "comm/placemnt.ini: starts with a UTF-8 byte-order mark, but the file must "
      "be in cp1250 (Windows Central European); save it as cp1250");
}

// ---------------------------------------------------------------- lookups

TEST(IniGet, MissingSectionOrKeyWithAndWithoutFallback) {
  // get() has three forms here: without a fallback it throws, with a text it returns that text,
  // and with nullopt it returns an empty optional. A fallback never replaces a value that exists.
  const KorConfigParser ini = parse("[A]\nk=v\n");
  EXPECT_EQ(ini.get("A", "k", "fb"), "v");
  EXPECT_EQ(ini.get("A", "x", "fb"), "fb");
  EXPECT_EQ(ini.get("B", "k", "fb"), "fb");
  EXPECT_EQ(ini.get("B", "k", std::nullopt), std::nullopt);

  try {
    ini.get("B", "k");
    // Reached only when get() did not throw; without it a call that wrongly succeeds would pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const NoSectionError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_EQ(std::string(e.what()), "material.ini: no section [B]");
  }
  try {
    ini.get("A", "x");
    ADD_FAILURE();
  } catch (const NoOptionError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_EQ(std::string(e.what()), "material.ini: no key 'x' in section [A]");
  }
  EXPECT_THROW(ini.getint("B", "k"), NoSectionError);
  EXPECT_THROW(ini.getfloat("A", "x"), NoOptionError);
}

TEST(IniGet, IntegersWithFallback) {
  // The whole value must be one decimal number. Leading zeros do not mean octal (007 is 7), "0x10"
  // is refused, and a number one past the 64-bit range is refused, not clamped.
  const struct {
    const char* value;
    std::optional<std::int64_t> expected;  // with fallback null
  } cases[] = {
      {"2", 2},
      {"-17", -17},
      {"+5", 5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"", std::nullopt},
      {"2.0", std::nullopt},
      {"abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const KorConfigParser ini = parse(std::string("[S]\nSilo_Minor=") + c.value + "\n");
    EXPECT_EQ(ini.getint("S", "Silo_Minor", std::nullopt), c.expected);
    // The fallback stands in for a value that is no integer as well as for a missing key: "abc"
    // gives 42, while "007" still gives 7.
    EXPECT_EQ(ini.getint("S", "Silo_Minor", 42), c.expected.value_or(42));
    if (c.expected) {
      EXPECT_EQ(ini.getint("S", "Silo_Minor"), *c.expected);
    } else {
      // Without a fallback the same text is an error of kind kParse that quotes the value, so it
      // can be told from a missing key, which is kNotFound.
      const Error e = error_of([&] { ini.getint("S", "Silo_Minor"); });
      EXPECT_EQ(e.kind(), ErrorKind::kParse);
      EXPECT_EQ(std::string(e.what()), std::string("material.ini: section [S], key "
                                                   "'Silo_Minor': '") +
                                           c.value + "' is not an integer");
    }
  }
  // The value starts on the next line, so its text is an LF followed by 12.
  EXPECT_EQ(parse("[S]\nk=\n  12\n").getint("S", "k"), 12);  // blanks around are allowed
  EXPECT_EQ(parse("[S]\n").getint("S", "k", std::nullopt), std::nullopt);
}

TEST(IniGet, FloatsWithFallback) {
  // Only '.' is a decimal point, so "1,5" is refused. Numbers outside the range of a double are
  // accepted, unlike integers: 1e400 becomes infinity and -1e-400 becomes a zero.
  const struct {
    const char* value;
    std::optional<double> expected;
  } cases[] = {
      {"1.5", 1.5},
      {"-2", -2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-05", 1e-05},
      {"+1E+16", 1e16},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
      {"1e400", INFINITY},
      {"-1e-400", -0.0},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {"e5", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1.5 kg", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const KorConfigParser ini = parse(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.getfloat("S", "k", std::nullopt), c.expected);
    if (c.expected) {
      EXPECT_EQ(ini.getfloat("S", "k"), *c.expected);
    } else {
      EXPECT_EQ(error_of([&] { ini.getfloat("S", "k"); }).kind(), ErrorKind::kParse);
      EXPECT_EQ(ini.getfloat("S", "k", -1.0), -1.0);
    }
  }
  // NaN stands outside the table because it is not equal to itself, and EXPECT_EQ would fail on
  // it.
  EXPECT_TRUE(std::isnan(parse("[S]\nk=NaN\n").getfloat("S", "k")));
}

TEST(IniSectionView, LookupFallbacksAndAssignment) {
  KorConfigParser ini = parse("[DEFAULT]\nUnit=kg\n[A]\nName=0/4\nSilo_Minor=\n");
  // Opening a view on a missing section fails at once, whereas a missing key fails only when its
  // value is read: a["Type"] throws in str() below, yet can be assigned to later.
  EXPECT_EQ(error_of([&] { ini["B"]; }).kind(), ErrorKind::kNotFound);

  KorConfigParser::SectionView a = ini["A"];
  EXPECT_EQ(a.name(), "A");
  EXPECT_EQ(a["Name"], "0/4");
  EXPECT_EQ(a["Unit"], "kg");
  EXPECT_THROW(a["Type"].str(), NoOptionError);
  // A view's get() without a fallback returns an empty optional for a missing key, where get() of
  // the document throws.
  EXPECT_EQ(a.get("Type"), std::nullopt);
  EXPECT_EQ(a.get("Type", "x"), "x");
  EXPECT_EQ(a.getint("Silo_Minor"), std::nullopt);
  EXPECT_EQ(a.getint("Type", 3), 3);
  EXPECT_TRUE(a.contains("Unit"));
  EXPECT_FALSE(a.contains("unit"));
  // A view lists the section's own keys first and those from DEFAULT last, the other way round
  // from items() of the document.
  EXPECT_EQ(a.keys(), (std::vector<std::string>{"Name", "Silo_Minor", "Unit"}));
  EXPECT_EQ(a.items(), (Items{{"Name", "0/4"}, {"Silo_Minor", ""}, {"Unit", "kg"}}));

  // The view writes through to the document it came from, both for a key that exists and for a new
  // one.
  a["Silo_Minor"] = "2";
  a["Type"] = "Aggregate";
  EXPECT_EQ(ini.getint("A", "Silo_Minor"), 2);
  EXPECT_EQ(ini.get("A", "Type"), "Aggregate");
  std::string name = a["Name"];
  EXPECT_EQ(name, "0/4");

  const KorConfigParser& read_only = ini;
  EXPECT_EQ(read_only["A"]["Type"], "Aggregate");
  // DEFAULT can be opened as a view by name although sections() does not list it.
  EXPECT_EQ(read_only["DEFAULT"].keys(), std::vector<std::string>{"Unit"});
}

// ---------------------------------------------------------------- changes

TEST(IniSet, RecordValuesBecomeText) {
  // Booleans become 1 and 0, and null gives an empty value, the same line as an empty text. A
  // double stays recognisable as one: 2.0 keeps its ".0" while the integer 7 has none.
  const struct {
    Record value;
    const char* line;
  } cases[] = {
      {true, "Key=1"},
      {false, "Key=0"},
      {nullptr, "Key="},
      {7, "Key=7"},
      {-3, "Key=-3"},
      {std::uint64_t{18446744073709551615u}, "Key=18446744073709551615"},
      {2.0, "Key=2.0"},
      {0.25, "Key=0.25"},
      {1e-05, "Key=1e-05"},
      {1e16, "Key=1e+16"},
      {"Písek 0/4", "Key=Písek 0/4"},
      {"", "Key="},
  };
  for (const auto& c : cases) {
    KorConfigParser ini;
    ini.add_section("S");
    ini.set("S", "Key", c.value);
    // A blank line follows every section, the last one included, and the line ends are those of
    // the system the test runs on.
    EXPECT_EQ(ini.to_text(),
              with_system_line_ends(std::string("[S]\n") + c.line + "\n\n"))
        << c.value.dump();
  }
}

TEST(IniSet, RefusesWhatWouldNotReadBack) {
  KorConfigParser ini;
  ini.add_section("S");
  EXPECT_EQ(error_of([&] { ini.set("T", "k", 1); }).kind(), ErrorKind::kNotFound);
  EXPECT_THROW(ini.set("T", "k", 1), NoSectionError);
  // Arrays and objects have no plain text form for a value, so they are refused by type.
  for (const Record& value : {Record::array({1}), Record::object()}) {
    EXPECT_EQ(error_of([&] { ini.set("S", "k", value); }).kind(),
              ErrorKind::kInvalidArgument);
  }
  // Each of these keys would read back as something else. "a=b" with value v would be written as
  // "a=b=v" and split at the first '=' into key a and value "b=v"; "[k]" would open a section and
  // "#k" would be a comment.
  for (const char* key : {"", " k", "k ", "a=b", "a:b", "a\nb", "#k", ";k", "[k]"}) {
    SCOPED_TRACE(key);
    const Error e = error_of([&] { ini.set("S", key, "v"); });
    EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
  }
  // A lone CR would end the line, and a further line beginning with '#' or ';', even after blanks,
  // would be skipped as a comment when read back.
  for (const char* value : {"a\rb", "a\n# b", "a\n  ;b"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(error_of([&] { ini.set("S", "k", value); }).kind(),
              ErrorKind::kInvalidArgument);
  }
  EXPECT_EQ(std::string(error_of([&] { ini.set("S", "a=b", "v"); }).what()),
            "cannot store key 'a=b' in section [S]: a key must not be empty, have blanks "
            "around it, hold '=', ':' or a line break, or begin with '#', ';' or '['");
  // None of the refused calls above may have left an entry behind.
  EXPECT_EQ(ini.items("S"), Items{});
}

TEST(IniSet, AddSection) {
  KorConfigParser ini = parse("[A]\n");
  ini.add_section("B");
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"A", "B"}));
  // Refused in turn: a name already taken, the reserved DEFAULT, an empty name and one that holds
  // a line break.
  for (const char* name : {"A", "DEFAULT", "", "x\ny"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] { ini.add_section(name); }).kind(),
              ErrorKind::kInvalidArgument);
  }
  // DEFAULT needs no add_section(), and it is written first even though it was set after A and B
  // existed.
  ini.set("DEFAULT", "Unit", "kg");
  EXPECT_EQ(ini.get("B", "Unit"), "kg");
  EXPECT_EQ(ini.to_text(), with_system_line_ends("[DEFAULT]\nUnit=kg\n\n[A]\n\n[B]\n\n"));
}

// ---------------------------------------------------------------- writing

TEST(IniWrite, Layout) {
  KorConfigParser ini;
  ini.add_section("A");
  ini.set("A", "k", 1);
  ini.add_section("B");
  ini.set("B", "k", 2);
  EXPECT_EQ(ini.to_text(), with_system_line_ends("[A]\nk=1\n\n[B]\nk=2\n\n"));
  EXPECT_EQ(ini.to_text(true), with_system_line_ends("[A]\nk = 1\n\n[B]\nk = 2\n\n"));
  std::ostringstream out;
  ini.write(out);
  EXPECT_EQ(out.str(), with_system_line_ends("[A]\nk=1\n\n[B]\nk=2\n\n"));

  // A further line of a value is written behind a tab. Its indent of 1 is deeper than the entry's
  // 0, which is what makes it a continuation on reading.
  ini.set("A", "k", "a\nb");
  EXPECT_EQ(ini.to_text(), with_system_line_ends("[A]\nk=a\n\tb\n\n[B]\nk=2\n\n"));
  EXPECT_EQ(parse(ini.to_bytes()).get("A", "k"), "a\nb");
  EXPECT_EQ(KorConfigParser().to_text(), "");
}

TEST(IniWrite, RoundTripKeepsEveryValue) {
  KorConfigParser ini;
  // Values that could be mistaken for syntax: delimiters, comment signs, brackets, an empty line
  // in the middle and an empty first line. All characters exist in cp1250, the encoding that
  // to_bytes() and parse() use when none is given.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Name", "Písek 0/4 ČŘŽ €"},
      {"Formula", "a=b:c;d #e [f]"},
      {"Lines", "first\nsecond\n\nfourth"},
      {"Leading", "\nafter an empty first line"},
      {"Empty", ""},
      {"LongName", "x"},
      {"longname", "y"},
      {"Bracket", "[not a section]"},
  };
  // This section stays empty, to show that a section without entries survives and keeps its place
  // before the other.
  ini.add_section("Aggregate_Bin2_Silo1");
  ini.add_section("AggregateSilo1");
  for (const auto& [key, value] : values) ini.set("AggregateSilo1", key, value);
  const KorConfigParser back = parse(ini.to_bytes());
  EXPECT_EQ(back.sections(), ini.sections());
  // Compared as ordered lists, so the entries must also come back in the order in which they were
  // set.
  EXPECT_EQ(back.items("AggregateSilo1"), values);
  EXPECT_EQ(back.items("Aggregate_Bin2_Silo1"), Items{});
  EXPECT_EQ(back.to_bytes(), ini.to_bytes());
}

TEST(IniWrite, UnrepresentableTextFailsNamingTheTarget) {
  KorConfigParser ini;
  ini.add_section("AggregateSilo1");
  // set() accepts the text because the encoding is known only when writing, so the error belongs
  // to to_bytes().
  ini.set("AggregateSilo1", "Name", "Щебень");
  const Error e = error_of([&] { ini.to_bytes("cp1250", "placemnt.ini"); });
  EXPECT_EQ(e.kind(), ErrorKind::kEncoding);
  EXPECT_EQ(std::string(e.what()),
            "placemnt.ini: line 2, column 6: character U+0429 'Щ' cannot be written in "
            "cp1250");
  // The failed attempt leaves the document usable, and the same text can be written in UTF-8.
  EXPECT_EQ(ini.to_bytes("utf-8"),
            with_system_line_ends("[AggregateSilo1]\nName=Щебень\n\n"));
}

}  // namespace
}  // namespace korlib
