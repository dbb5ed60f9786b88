/*
 * Exercises the JSON-lines readers, the appender and the pass-through saver on scratch folders and
 * in-memory streams. Reader tests mostly print the records again with to_json_text, so one string
 * comparison covers keys, their order and the kind of each number. Failures are checked by error
 * kind and by message, including line and column. Saver tests look into the folder between pulls,
 * because what is on disk after each step is part of the contract. Text that the writers produce
 * ends in the platform's line end, hence kLineEnd and with_system_line_ends in the expected
 * values.
 */
#include "korlib/utils/jsons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "korlib/error.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/json_text.h"
#include "testing/testing.h"

namespace korlib {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Builds the text the writers would leave in a file for these records, so it serves as the
// expected content of saved files as well as a printable form of what was read.
std::string texts(std::vector<Record> records) {
  std::string out;
  for (const auto& r : records) out += to_json_text(r) + std::string(kLineEnd);
  return out;
}

// The sequence keeps a pointer to the stream, so it has to be drained before `in` goes out of
// scope; collect does that within the return statement.
std::vector<Record> read_text(const std::string& text) {
  std::istringstream in(text);
  return collect(read_jsons_raw(in, "mem"));
}

TEST(AppendToJsons, CreatesTheFileThenAddsLines) {
  ScratchDir dir;
  const std::string fn = dir / "placement_history.jsons";
  append_to_jsons(fn, Record{{"t", 1.5}, {"name", "\xC5\xA0t\xC4\x9Brk"}});
  EXPECT_EQ(read_file(fn),
            with_system_line_ends("{\"t\": 1.5, \"name\": \"\\u0160t\\u011brk\"}\n"));
  append_to_jsons(fn, Record{{"t", 2.0}, {"emoji", "\xF0\x9F\x98\x80"}});
  EXPECT_EQ(read_file(fn),
            with_system_line_ends("{\"t\": 1.5, \"name\": \"\\u0160t\\u011brk\"}\n"
                                  "{\"t\": 2.0, \"emoji\": \"\\ud83d\\ude00\"}\n"));
}

TEST(AppendToJsons, RecordWithoutTextFormLeavesFileUntouched) {
  ScratchDir dir;
  const std::string fn = dir / "h.jsons";
  append_to_jsons(fn, Record{{"t", 1}});
  // The appender turns the record into text before it writes, so both throws come while the file
  // still ends after its first line.
  EXPECT_THROW(append_to_jsons(fn, Record{{"b", Record::binary({1, 2})}}), Error);
  EXPECT_THROW(append_to_jsons(fn, Record{{"s", "\xFF"}}), Error);
  EXPECT_EQ(read_file(fn), with_system_line_ends("{\"t\": 1}\n"));
}

TEST(AppendToJsons, MissingDirectoryNamesTheFile) {
  ScratchDir dir;
  const std::string fn = dir / "no/such/h.jsons";
  try {
    append_to_jsons(fn, Record{{"t", 1}});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_THAT(e.what(), HasSubstr(fn));
  }
}

// What can keep no line in the file's place is refused when the file is
// opened, before a writer changes anything else; a FIFO also when it has a
// reader, which would take the line and keep nothing.
TEST(JsonsAppender, RefusesWhatCannotKeepALineWhenOpened) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const std::string fn = dir / "h.jsons";
  write_file(dir / "target.jsons", "{\"t\": 1}\n");
  int reader = -1;
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // The cases share the one path `fn`, so each is made just before its check and removed after it.
  std::vector<Case> cases = {{"directory", [&] { fs::create_directory(fn); }}};
  if (testing::no_fifos().empty()) {
    cases.push_back({"FIFO", [&] { testing::make_fifo(fn); }});
    // `reader` is captured by reference: the descriptor opened here has to survive until the
    // appender has been tried and is closed in the loop below.
    cases.push_back({"FIFO with a reader", [&] {
                       testing::make_fifo(fn);
                       reader = testing::open_fifo_reader(fn);
                     }});
  }
  if (testing::no_symbolic_links().empty()) {
    cases.push_back(
        {"symbolic link", [&] { fs::create_symlink(dir / "target.jsons", fn); }});
  }
  for (const auto& c : cases) {
    c.make();
    try {
      JsonsAppender appender(fn);
      ADD_FAILURE() << c.what << ": opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kIo) << c.what;
      EXPECT_THAT(e.what(), HasSubstr(fn)) << c.what;
    }
    // The exchange puts -1 back, so a later case without a reader does not close the same
    // descriptor a second time.
    if (reader >= 0) testing::close_descriptor(std::exchange(reader, -1));
    // Removing a symbolic link removes the link and not what it points to, so target.jsons is
    // still there for the check after the loop.
    fs::remove(fn);
  }
  // Shows that the symbolic link was not followed: a line appended through it would have landed
  // here.
  EXPECT_EQ(read_file(dir / "target.jsons"), "{\"t\": 1}\n");

  // A file the appender made is gone again when no line came; one that has
  // its line stays.
  { JsonsAppender unused(fn); }
  EXPECT_FALSE(fs::exists(fn));
  JsonsAppender(fn).append(Record{{"t", 2}});
  EXPECT_EQ(read_file(fn), with_system_line_ends("{\"t\": 2}\n"));
}

TEST(AppendToJsons, ConcurrentWritersNeverInterleaveLines) {
  ScratchDir dir;
  const std::string fn = dir / "h.jsons";
  // Each append opens the file anew, so the 800 calls compete through separate descriptors and not
  // through one shared handle. The padding makes a line longer than 8000 bytes, which gives a
  // write done in pieces a real chance to be cut into by another thread.
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        append_to_jsons(fn,
                        Record{{"t", i}, {"w", w}, {"pad", std::string(8000, 'a' + w)}});
      }
    });
  }
  for (auto& t : writers) t.join();
  // next[w] is the number expected in the next line of writer w. Writers may alternate in any way,
  // but the lines of one writer must keep their order: after t = 0 and 1 from writer 2, its next
  // line must carry 2. A mixed line would fail to parse or show a wrong pad.
  std::vector<int> next(kThreads, 0);
  for (const auto& r : collect(read_jsons(fn))) {
    const int w = r["w"].get<int>();
    EXPECT_EQ(r["t"].get<int>(), next[w]++);
    EXPECT_EQ(r["pad"].get<std::string>(), std::string(8000, 'a' + w));
  }
  // Rules out lost lines at the end of a writer's run, which the order check inside the loop
  // cannot notice.
  EXPECT_THAT(next, ::testing::Each(kLines));
}

TEST(ReadJsons, LineFramingAndBraceSpans) {
  // In "skipped lines", "} before {" has both braces, but its last "}" stands before its first
  // "{", so there is no span; "{ unclosed" has no "}" at all. In "mixed ends", CR LF counts as one
  // end and the CR after it closes an empty line. In "specials", the repeated key "a" keeps its
  // first place and takes its last value, 2.
  const struct {
    const char* name;
    std::string text;
    std::string records;
  } cases[] = {
      {"log prefix", "2026-03-04 07:08:09 {\"t\": 1.5}\n", "{\"t\": 1.5}\n"},
      {"skipped lines", "\n   \nno braces here\n} before {\n{\"t\": 1}\n{ unclosed\n",
       "{\"t\": 1}\n"},
      {"CR LF", "{\"t\": 1}\r\n{\"t\": 2}\r\n", "{\"t\": 1}\n{\"t\": 2}\n"},
      {"lone CR", "{\"t\": 1}\r{\"t\": 2}\r", "{\"t\": 1}\n{\"t\": 2}\n"},
      {"mixed ends, no final end", "{\"t\": 1}\r\n\r{\"t\": 2}\n{\"t\": 3}",
       "{\"t\": 1}\n{\"t\": 2}\n{\"t\": 3}\n"},
      {"byte-order mark", "\xEF\xBB\xBF{\"t\": 1}\n", "{\"t\": 1}\n"},
      {"text after the object", "{\"t\": 1} # checked\n", "{\"t\": 1}\n"},
      {"nested braces", "x {\"a\": {\"b\": {}}} y\n", "{\"a\": {\"b\": {}}}\n"},
      {"specials", "{\"a\": NaN, \"b\": -Infinity, \"a\": 2}\n",
       "{\"a\": 2, \"b\": -Infinity}\n"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(read_text(c.text)), with_system_line_ends(c.records)) << c.name;
  }
}

TEST(ReadJsons, RecordsBuiltInTheRoomOfTheOneBeforeMatchFreshOnes) {
  // The range-for iterator and next_into build each record in place of the
  // one before; lines whose keys change order, number or kind must still
  // give exactly the records a fresh parse gives.
  const std::string text =
      "{\"t\": 1, \"a\": \"a text longer than a short buffer\", \"l\": [1, 2]}\n"
      "{\"t\": 2.5, \"a\": null, \"l\": [3]}\n"
      "{\"a\": 1, \"t\": 3}\n"
      "{\"a\": 1, \"t\": 4, \"x\": {\"y\": [true]}, \"a\": 2}\n"
      "{\"a\": 5}\n";
  std::string expected;
  for (const auto& r : read_text(text)) expected += to_json_text(r) + "\n";
  // The literal text anchors the first way of reading, so the comparison further down cannot pass
  // by both ways being wrong alike. Lines three and five matter most: keys left from the record
  // before, such as "l" or "x", must be gone.
  EXPECT_EQ(expected,
            "{\"t\": 1, \"a\": \"a text longer than a short buffer\", \"l\": [1, 2]}\n"
            "{\"t\": 2.5, \"a\": null, \"l\": [3]}\n"
            "{\"a\": 1, \"t\": 3}\n"
            "{\"a\": 2, \"t\": 4, \"x\": {\"y\": [true]}}\n"
            "{\"a\": 5}\n");
  std::istringstream in(text);
  std::string in_place;
  for (const auto& r : read_jsons_raw(in, "mem")) in_place += to_json_text(r) + "\n";
  EXPECT_EQ(in_place, expected);
}

// Pulls until the sequence fails; returns the records before the error.
std::vector<Record> pull_until_error(RecordSeq seq, std::string& error, ErrorKind& kind) {
  // When the sequence ends without a failure, `error` and `kind` keep the values the caller gave
  // them, so a caller that starts with an empty message sees a mismatch.
  std::vector<Record> got;
  try {
    while (auto r = seq.next()) got.push_back(std::move(*r));
  } catch (const Error& e) {
    error = e.what();
    kind = e.kind();
  }
  EXPECT_FALSE(seq.next()) << "a failed sequence stays ended";
  return got;
}

TEST(ReadJsons, DamageEndsTheSequenceAfterTheRecordsBeforeIt) {
  const struct {
    const char* name;
    std::string text;
    std::size_t delivered;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {"broken span", "{\"t\": 1}\n{\"t\": 2}\r\nprefix {\"t\": 3,, }\n{\"t\": 4}\n", 2,
       ErrorKind::kParse, "mem: line 3, column 16: expected a key in double quotes"},
      {"two objects on a line", "{\"t\": 1}\n{\"t\": 2} {\"t\": 3}\n", 1,
       ErrorKind::kParse, "mem: line 2, column 10: unexpected text after the value"},
      {"columns in characters", "{\"t\": 1}\n{\"s\": \"Štěrk\" \"x\"}\n", 1,
       ErrorKind::kParse, "mem: line 2, column 15: expected ',' or '}' in an object"},
      {"bad UTF-8 in a string", "{\"t\": 1}\n{\"s\": \"a\xC5\"}\n", 1,
       ErrorKind::kEncoding, "mem: line 2, column 9: text is not valid UTF-8"},
      {"bad UTF-8 outside a string", "{\"t\": 1}\n{\"s\": \xC5}\n", 1,
       ErrorKind::kEncoding, "mem: line 2, column 7: text is not valid UTF-8"},
      {"bad UTF-8 in a prefix", "{\"t\": 1}\n\xFF {\"t\": 2}\n", 1, ErrorKind::kEncoding,
       "mem: line 2, column 1: text is not valid UTF-8"},
      {"bad UTF-8 in a skipped line", "{\"t\": 1}\r\rab\xC0\x80\n{\"t\": 2}\n", 1,
       ErrorKind::kEncoding, "mem: line 3, column 3: text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::string error;
    ErrorKind kind{};
    const auto got = pull_until_error(read_jsons_raw(in, "mem"), error, kind);
    EXPECT_EQ(got.size(), c.delivered) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(ReadJsons, LinesCrossingChunkEnds) {
  // Lines of every length around the reader's chunk size, CR LF ends split
  // between chunks, and one line longer than a chunk: every record arrives
  // whole and the line count stays right.
  std::string text;
  std::vector<std::size_t> pads;
  // 37 and 1500 have no common factor, so the 700 lengths are all different and lie between 0 and
  // 1499. Together these lines come to about half a megabyte, enough to run past the end of the
  // first 256 KiB chunk.
  for (std::size_t i = 0; i < 700; ++i) pads.push_back(i * 37 % 1500);
  // Longer than the buffer even after one doubling to 512 KiB, so the reader has to grow it twice,
  // to 1 MiB, before this line fits.
  pads.push_back(700 * 1024);
  for (std::size_t i = 0; i < pads.size(); ++i) {
    text += "{\"t\": " + std::to_string(i) + ", \"p\": \"" + std::string(pads[i], 'x') +
            "\"}" +
            (i % 3 == 0   ? "\r\n"
             : i % 3 == 1 ? "\r"
                          : "\n");
  }
  // A broken last line makes the reader report its line count. With 701 good lines before it the
  // number must be 702; a CR LF counted twice at a chunk end would make it larger.
  text += "{\"t\": oops}\n";
  std::istringstream in(text);
  std::string error;
  ErrorKind kind{};
  const auto got = pull_until_error(read_jsons_raw(in, "mem"), error, kind);
  ASSERT_EQ(got.size(), pads.size());
  // Index and length are both compared, so a record that is lost, repeated or cut at a chunk end
  // is found at its own position.
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i]["t"], i);
    ASSERT_EQ(got[i]["p"].get_ref<const std::string&>().size(), pads[i]);
  }
  EXPECT_EQ(error, "mem: line " + std::to_string(pads.size() + 1) +
                       ", column 7: expected a value");
}

TEST(ReadJsons, FileOpensAtFirstPullAndClosesWhenDone) {
  ScratchDir dir;
  const std::string fn = dir / "signals_1.jsons";
  RecordSeq seq = read_jsons(fn);  // nothing there yet: creating the reader is fine
  write_file(fn, "{\"t\": 1}\n{\"t\": 2}\n");
  // The small file fits into the first chunk, yet the reader has to keep it open, as the end of
  // the text is only known from a later read that returns nothing.
  ASSERT_TRUE(seq.next());
  EXPECT_TRUE(testing::holds_open(fn));
  { RecordSeq dropped = std::move(seq); }
  EXPECT_FALSE(testing::holds_open(fn)) << "dropping the sequence closes the file";

  RecordSeq ended = read_jsons(fn);
  while (ended.next()) {
  }
  EXPECT_FALSE(testing::holds_open(fn)) << "the end of the sequence closes the file";

  write_file(fn, "{\"t\": 1}\n{bad}\n");
  RecordSeq failed = read_jsons(fn);
  ASSERT_TRUE(failed.next());
  // `failed` is still alive at the next check, so it is the failure itself that must release the
  // file, not the destructor.
  EXPECT_THROW(failed.next(), Error);
  EXPECT_FALSE(testing::holds_open(fn)) << "a failure closes the file";
}

TEST(ReadJsons, MissingFileFailsAtFirstPull) {
  ScratchDir dir;
  const std::string fn = dir / "missing.jsons";
  // Stands outside the try block on purpose: building the sequence must not throw, only the pull
  // may.
  RecordSeq seq = read_jsons(fn);
  try {
    seq.next();
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kNotFound);
    EXPECT_THAT(e.what(), HasSubstr(fn));
  }
}

// The values of "t" run 1.5, 3.0, 4.5, 6.0, 7.5, mixing whole and fractional doubles, while "i"
// stays an integer.
std::vector<Record> five_records() {
  std::vector<Record> v;
  for (int i = 1; i <= 5; ++i) v.push_back(Record{{"t", i * 1.5}, {"i", i}});
  return v;
}

// The content of the one temporary file a save of `fn` left beside it,
// which is then removed; a test failure when there is not exactly one.
std::string take_temporary(const std::string& fn) {
  const std::filesystem::path target(fn);
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) {
    const std::string name = e.path().filename().string();
    // rfind with start position 0 can match only at the beginning, so this tests for the prefix
    // "NAME_". The final file has no underscore after its name and is not counted.
    if (name.rfind(target.filename().string() + "_", 0) == 0)
      found.push_back(e.path().string());
  }
  if (found.size() != 1) {
    ADD_FAILURE() << found.size() << " temporary files of " << fn;
    return "";
  }
  const std::string bytes = read_file(found[0]);
  // Removal lets one test run several saves of the same `fn` in turn and still find exactly one
  // temporary file each time.
  std::filesystem::remove(found[0]);
  return bytes;
}

TEST(SaveToJsons, WritesEachRecordBeforeHandingItOnThenRenames) {
  ScratchDir dir;
  const std::string fn = dir / "signals_1.jsons";
  RecordSeq seq = save_to_jsons(fn, seq_from_records(five_records()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()))
      << "nothing happens before the first pull";
  ASSERT_TRUE(seq.next());
  EXPECT_FALSE(std::filesystem::exists(fn));
  // What was handed on is in the file already, should the process end now.
  std::string temporary;
  // The folder holds a single entry at this point, so the loop ends with the path of the temporary
  // file, whose random letters cannot be known beforehand.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    temporary = e.path().string();
  EXPECT_EQ(read_file(temporary), texts({five_records()[0]}));
  std::vector<Record> passed;
  while (auto r = seq.next()) passed.push_back(*r);
  // One record of the five was pulled above. The pull that returns nothing is the one that
  // commits, so the final file can be checked only after this loop.
  EXPECT_EQ(passed.size(), 4u);
  EXPECT_EQ(read_file(fn), texts(five_records()));
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(SaveToJsons, AbandonedOrFailedLeavesTheTemporaryFile) {
  ScratchDir dir;
  const std::string fn = dir / "out.jsons";
  const auto all = five_records();
  const std::string two_lines = texts({all[0], all[1]});

  {  // the consumer stops after two of five records
    // Leaving the block destroys the sequence in the middle of its input, and the saver's
    // destructor then keeps the temporary file.
    RecordSeq seq = save_to_jsons(fn, seq_from_records(all));
    ASSERT_TRUE(seq.next());
    ASSERT_TRUE(seq.next());
  }
  EXPECT_EQ(take_temporary(fn), two_lines);
  EXPECT_FALSE(std::filesystem::exists(fn));

  // The input fails after two records; an older file of the final name stays.
  write_file(fn, "older recording\n");
  // This name does not begin with "out.jsons_", so take_temporary does not mistake it for a
  // temporary file of `fn`.
  const std::string broken = dir / "broken.jsons";
  write_file(broken, texts({all[0], all[1]}) + "{\"t\": }\n");
  // The reader's parse error on the third line travels through the saver, which closes and keeps
  // its temporary file before passing the error on.
  RecordSeq seq = save_to_jsons(fn, read_jsons(broken));
  ASSERT_TRUE(seq.next());
  ASSERT_TRUE(seq.next());
  EXPECT_THROW(seq.next(), Error);
  EXPECT_EQ(take_temporary(fn), two_lines);
  EXPECT_EQ(read_file(fn), "older recording\n");

  // A record without a text form: the lines before it stay whole.
  std::vector<Record> with_bytes = {all[0], all[1], Record{{"b", Record::binary({7})}}};
  RecordSeq bad = save_to_jsons(fn, seq_from_records(with_bytes));
  ASSERT_TRUE(bad.next());
  ASSERT_TRUE(bad.next());
  // The byte string is found while the line is still being built in memory, so not even the
  // opening "{\"b\": " reaches the file.
  EXPECT_THROW(bad.next(), Error);
  EXPECT_EQ(take_temporary(fn), two_lines);
  EXPECT_EQ(read_file(fn), "older recording\n");
}

TEST(SaveToJsons, UnwritableDirectoryNamesTheTemporaryFile) {
  ScratchDir dir;
  const std::string fn = dir / "no/such/out.jsons";
  RecordSeq seq = save_to_jsons(fn, seq_from_records(five_records()));
  try {
    seq.next();
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message must hold both names: the path that could not be created, with its underscore,
    // and the final file it was meant for.
    EXPECT_THAT(e.what(), HasSubstr(fn + "_"));
    EXPECT_THAT(e.what(), HasSubstr("cannot create the temporary file for " + fn));
  }
}

}  // namespace
}  // namespace korlib
