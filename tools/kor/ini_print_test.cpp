// `kor ini` prints a file as it reads it only where that gives the bytes the
// whole document gives: both ways over generated files with what engineers'
// files hold (comments, blanks, continued values, odd line ends) and with
// what makes a read fail part-way (duplicates, stray lines, bad bytes).
#include "tools/kor/ini_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "korlib/error.h"

namespace {

using kor::IniForm;

struct Printed {
  bool streamed = false;
  bool failed = false;  // the document's read threw
  std::string text;
};

Printed print(const std::string& bytes, IniForm form, bool streaming) {
  // A temporary file, not a memory stream: the test runs on Windows too.
  std::FILE* out = std::tmpfile();
  Printed p;
  try {
    if (streaming) {
      p.streamed = kor::print_ini_streaming(bytes, form, out);
    } else {
      kor::print_ini_document(bytes, "gen.ini", form, out);
    }
  } catch (const korlib::Error&) {
    p.failed = true;
  }
  std::rewind(out);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
    p.text.append(chunk, n);
  std::fclose(out);
  return p;
}

// A random line of a plant file; one in `risk` lines is a mistake that
// makes the read fail or needs the whole document.
std::string line(std::mt19937& rng, unsigned risk) {
  static const char* const kGood[] = {"[S]",
                                      "  [S]  ; note",
                                      "[\xA0 S ]",
                                      "[[S]]",
                                      "Name=P\xEDsek 0/4",
                                      "Name = \x8Atrk",
                                      "k=1",
                                      "k:2",
                                      "k = a;b # c",
                                      "LongName=\"quoted\" back\\slash\ttab",
                                      "k=\x01\x7F\x1F",
                                      "K=case",
                                      "k=",
                                      "  k=indented",
                                      "\xA0k=nbsp",
                                      "k==x",
                                      "k=\x80\x8E\x9E\xFF",
                                      "k=\xA0",
                                      "k=x\xA0",
                                      "; comment",
                                      "# comment",
                                      "   # indented comment",
                                      "",
                                      "   ",
                                      "\t",
                                      "    continued line",
                                      "\tcontinued = with equals",
                                      "        deeper",
                                      "  \xA0 ; nbsp before a comment",
                                      "\x1c\vk=x\x1f\f"};
  static const char* const kRisky[] = {"[S0]",
                                       "[S1]",
                                       "k1=dup",
                                       "k2=dup",
                                       "[DEFAULT]",
                                       "[]",
                                       "[x",
                                       ":v",
                                       "=v",
                                       "  = v",
                                       "stray line without delimiter",
                                       "\x81",
                                       "k=bad \x98 byte"};
  std::string text;
  if (rng() % risk == 0) {
    text = kRisky[rng() % (sizeof kRisky / sizeof kRisky[0])];
  } else {
    text = kGood[rng() % (sizeof kGood / sizeof kGood[0])];
    // Names of their own, so that a good line rarely repeats one.
    const std::string number = std::to_string(rng() % 100000);
    const std::size_t first = text.find_first_not_of(" \t\xA0");
    if (first != std::string::npos && text[first] == '[') {
      text.insert(text.rfind(']'), number);
    } else if (first != std::string::npos && text[first] != '#' && text[first] != ';') {
      const std::size_t delimiter = text.find_first_of("=:");
      if (delimiter != std::string::npos) text.insert(delimiter, number);
    }
  }
  return text;
}

std::string file(std::mt19937& rng) {
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::string bytes;
  if (rng() % 4 != 0) bytes += "[First]\n";
  const int lines = static_cast<int>(rng() % 40);
  const unsigned risk = 5 + rng() % 60;
  for (int i = 0; i < lines; ++i) {
    bytes += line(rng, risk);
    bytes += kEnds[rng() % 8 == 0 ? 1 + rng() % 2 : 0];
  }
  if (rng() % 3 == 0) bytes += line(rng, risk);  // no line end at the end
  return bytes;
}

TEST(IniPrint, StreamingPrintsWhatTheWholeDocumentPrints) {
  std::mt19937 rng(20260304);
  int streamed = 0;
  int failed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = file(rng);
    for (const IniForm form : {IniForm::kJson, IniForm::kRewrite}) {
      const Printed whole = print(bytes, form, false);
      const Printed stream = print(bytes, form, true);
      SCOPED_TRACE(bytes);
      if (whole.failed) {
        // An error part-way: nothing printed, the document reports it.
        EXPECT_FALSE(stream.streamed);
        EXPECT_EQ(stream.text, "");
        ++failed;
      } else if (stream.streamed) {
        ASSERT_EQ(stream.text, whole.text);
        ++streamed;
      } else {
        // Only a DEFAULT section sends a readable file the document's way.
        EXPECT_NE(bytes.find("[DEFAULT]"), std::string::npos);
        EXPECT_EQ(stream.text, "");
      }
    }
  }
  // Both kinds were generated often enough to mean something.
  EXPECT_GT(streamed, 4000);
  EXPECT_GT(failed, 4000);
}

TEST(IniPrint, KnownFilesBothWays) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"", "{}\n"},
      {"; only a note\r\n", "{}\n"},
      {"[A]\r\n[B]\r\nk=1\r\n", "{\"A\": {}, \"B\": {\"k\": \"1\"}}\n"},
      {"[A]\nk = a\n\n  b\n\n\n\tc = d\n\n[B]\n",
       "{\"A\": {\"k\": \"a\\n\\nb\\n\\n\\nc = d\"}, \"B\": {}}\n"},
      {"[S]\nName=P\xEDsek \"0/4\"\n",
       "{\"S\": {\"Name\": \"P\\u00edsek \\\"0/4\\\"\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Printed stream = print(c.bytes, IniForm::kJson, true);
    EXPECT_TRUE(stream.streamed);
    EXPECT_EQ(stream.text, c.json);
    EXPECT_EQ(print(c.bytes, IniForm::kRewrite, true).text,
              print(c.bytes, IniForm::kRewrite, false).text);
  }
}

}  // namespace
