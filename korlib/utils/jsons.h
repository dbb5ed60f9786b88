// JSON-lines record files (`.jsons`, `.jsons.xz`): one record per line in
// the text form of json_text.h. Readers are lazy sequences that open their
// file at the first pull and close it when the sequence ends, fails or is
// dropped; they hold one line at a time. A sequence belongs to one consumer;
// append_to_jsons may be called from any thread and any process at once.
#pragma once

#include <istream>
#include <string>

#include "korlib/file.h"
#include "korlib/platform/append_file.h"
#include "korlib/record.h"
#include "korlib/utils/record_seq.h"

namespace korlib {

// Appends the line of `record` (its text and "\n") to `fn`, created when
// missing, with one write to the end of the file so that lines of
// concurrent appenders never interleave, and flushes it to the disk before
// returning. Nothing stays open. Throws Error: kIo when the file cannot be
// opened, written or flushed (a line cut short by a full disk is taken
// back; a symbolic link or a FIFO in the file's place is refused), kEncoding /
// kInvalidArgument when the record has a text that is not UTF-8 or a byte string (the
// file is then not touched).
void append_to_jsons(const std::string& fn, const Record& record);

// A JSON-lines file opened for appending exactly as append_to_jsons opens
// it, so that a writer learns that the file takes lines before it changes
// anything else, and then appends through the same descriptor: the check
// and the append are one and the same. One thread at a time.
class JsonsAppender {
 public:
  // Opens `fn` for appending, created when missing. Throws Error kIo naming
  // the file when it cannot be opened or is no regular file (a symbolic
  // link, a FIFO, a directory, a device); nothing is created then.
  explicit JsonsAppender(std::string fn);
  // On destruction, a file that this appender created and that still holds
  // nothing is removed again: a writer that gave up before its first line
  // leaves the folder as it found it.
  JsonsAppender(const JsonsAppender&) = delete;
  JsonsAppender& operator=(const JsonsAppender&) = delete;

  // Appends the line of `record` as append_to_jsons does (one write, a line
  // cut short taken back, flushed to the disk) and closes the file. Throws
  // as append_to_jsons; at most one call per appender.
  void append(const Record& record);

 private:
  std::string fn_;
  AppendFile file_;
};

// The records of a JSON-lines text. Lines end in LF, CR LF or a lone CR.
// In each line the span from the first "{" to the last "}" is parsed as one
// JSON value (json_parse.h); what stands around it (a BOM, a log prefix) is
// ignored, and a line without such a span is skipped. The whole text must be
// UTF-8. Errors end the sequence after every record before them was
// delivered: Error (kParse) "NAME: line N, column C: what" for a span that
// does not parse, Error (kEncoding) "NAME: line N, column C: text is not
// valid UTF-8", and what the byte source throws. `in` must stay open and
// alive as long as the sequence; `name` stands for it in error messages.
RecordSeq read_jsons_raw(std::istream& in, std::string name = "<stream>");

// The records of the plain JSON-lines file `fn`, as read_jsons_raw. A
// missing file fails at the first pull with Error (kNotFound) naming it.
RecordSeq read_jsons(std::string fn);

// The records of the xz-compressed JSON-lines file `fn` (xz_stream.h).
RecordSeq read_jsons_xz(std::string fn);

// Passes `records` on unchanged and writes each one's line to a new file
// before handing it on. At the first pull a new temporary file beside `fn`
// is created (FileReplacement, korlib/file.h: `fn`, "_" and six random
// letters, so that two saves of one recording never share it); each
// record's line is written to it before the record is handed on; once the
// input is exhausted the file is flushed to disk, closed and renamed to
// `fn` (replacing it). When the consumer drops the sequence early, or an
// error (of the input, or Error kIo of a write) ends it, the temporary file
// keeps the lines written so far, is closed and left in place, and `fn` is
// not touched.
RecordSeq save_to_jsons(std::string fn, RecordSeq records);

}  // namespace korlib
