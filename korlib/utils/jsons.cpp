#include "korlib/utils/jsons.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/byte_source.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/utf8.h"
#include "korlib/utils/xz_stream.h"

namespace korlib {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

using Opener = std::function<std::unique_ptr<ByteSource>()>;

// Splits the text into lines (LF, CR LF, lone CR) in fixed-size chunks and
// parses the brace span of each line. Holds at most one chunk plus the line
// that crosses its end.
class JsonLinesSource : public InPlaceRecordSource {
 public:
  JsonLinesSource(Opener open, std::string name)
      : open_(std::move(open)), name_(std::move(name)) {}

  bool next_into(Record& into) override {
    if (!src_) {
      src_ = open_();
      buf_.resize(kChunk);
    }
    for (;;) {
      std::string_view line;
      if (!next_line(line)) return false;
      if (parse_line(line, into)) return true;
    }
  }

 private:
  // The next line without its line end; false at the end of the text.
  bool next_line(std::string_view& line) {
    for (;;) {
      if (skip_lf_ && pos_ < end_) {
        if (buf_[pos_] == '\n') ++pos_;
        skip_lf_ = false;
        if (scanned_ < pos_) scanned_ = pos_;
      }
      const char* p = buf_.data() + pos_;
      const char* e = buf_.data() + end_;
      const char* scan = buf_.data() + scanned_;
      auto* lf = static_cast<const char*>(std::memchr(scan, '\n', e - scan));
      const char* limit = lf ? lf : e;
      auto* cr = static_cast<const char*>(std::memchr(scan, '\r', limit - scan));
      const char* stop = cr ? cr : lf;
      if (stop) {
        line = std::string_view(p, stop - p);
        pos_ = stop - buf_.data() + 1;
        scanned_ = pos_;
        if (cr) {
          if (pos_ < end_) {
            if (buf_[pos_] == '\n') ++pos_;
            scanned_ = pos_;
          } else {
            skip_lf_ = true;  // its LF may start the next chunk
          }
        }
        ++line_no_;
        return true;
      }
      scanned_ = end_;
      if (eof_) {
        if (pos_ == end_) return false;
        line = std::string_view(p, e - p);
        pos_ = scanned_ = end_;
        ++line_no_;
        return true;
      }
      refill();
    }
  }

  void refill() {
    const std::size_t keep = end_ - pos_;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, keep);
      scanned_ -= pos_;
      pos_ = 0;
      end_ = keep;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // one very long line
    const std::size_t got = src_->read(buf_.data() + end_, buf_.size() - end_);
    if (got == 0) eof_ = true;
    end_ += got;
  }

  // Parses the line's brace span into `into`; false for a line without one.
  bool parse_line(std::string_view line, Record& into) {
    const char* b = line.data();
    const char* e = b + line.size();
    auto* open = static_cast<const char*>(std::memchr(b, '{', line.size()));
    const std::size_t last = open ? line.rfind('}') : std::string_view::npos;
    const char* close =
        last != std::string_view::npos && b + last > open ? b + last : nullptr;
    if (!close) {
      check_utf8(b, e, b);
      return false;
    }
    check_utf8(b, open, b);
    try {
      parse_json_into(std::string_view(open, close + 1 - open), into);
      check_utf8(close + 1, e, b);
      return true;
    } catch (const JsonSyntaxError& err) {
      throw Error(ErrorKind::kParse, where(open + err.offset() - b) + err.what());
    }
  }

  void check_utf8(const char* from, const char* to, const char* line_begin) {
    const char* bad = find_invalid_utf8(from, to);
    if (bad != to) {
      throw Error(ErrorKind::kEncoding,
                  where(bad - line_begin) + "text is not valid UTF-8");
    }
  }

  std::string where(std::size_t column0) const {
    return name_ + ": line " + std::to_string(line_no_) + ", column " +
           std::to_string(column0 + 1) + ": ";
  }

  Opener open_;
  std::string name_;
  std::unique_ptr<ByteSource> src_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;      // start of the unread text
  std::size_t end_ = 0;      // end of the text in the buffer
  std::size_t scanned_ = 0;  // [pos_, scanned_) holds no line end
  bool eof_ = false;
  bool skip_lf_ = false;
  std::size_t line_no_ = 0;
};

class SaveSource : public InPlaceRecordSource {
 public:
  SaveSource(std::string fn, RecordSeq input)
      : fn_(std::move(fn)), input_(std::move(input)) {}
  ~SaveSource() override {
    if (file_) file_->keep_temporary();
  }
  SaveSource(const SaveSource&) = delete;
  SaveSource& operator=(const SaveSource&) = delete;

  bool next_into(Record& into) override {
    if (finished_) return false;
    try {
      if (!file_) file_.emplace(fn_);
      if (!input_.next_into(into)) {
        finished_ = true;
        file_->commit();
        file_.reset();
        return false;
      }
      // The line is made whole before any of it is written, and written
      // before the record is handed on: a record that has no text form
      // leaves no half line behind, and every record handed on is in the
      // file should the process end at any moment.
      line_.clear();
      write_json_text(into, line_);
      line_ += kLineEnd;
      file_->append(line_);
      return true;
    } catch (...) {
      finished_ = true;
      if (file_) {
        file_->keep_temporary();
        file_.reset();
      }
      throw;
    }
  }

 private:
  std::string fn_;
  RecordSeq input_;
  std::optional<FileReplacement> file_;
  bool finished_ = false;
  std::string line_;
};

}  // namespace

void append_to_jsons(const std::string& fn, const Record& record) {
  JsonsAppender(fn).append(record);
}

JsonsAppender::JsonsAppender(std::string fn) : fn_(fn), file_(std::move(fn)) {}

void JsonsAppender::append(const Record& record) {
  if (!file_.is_open()) {
    throw Error(ErrorKind::kInvalidArgument, fn_ + ": appender already used");
  }
  std::string line = to_json_text(record);
  line += kLineEnd;
  file_.append_whole(line);
}

RecordSeq read_jsons_raw(std::istream& in, std::string name) {
  auto* stream = &in;
  return RecordSeq(std::make_unique<JsonLinesSource>(
      [stream, name] { return stream_source(*stream, name); }, name));
}

RecordSeq read_jsons(std::string fn) {
  return RecordSeq(
      std::make_unique<JsonLinesSource>([fn] { return open_file_source(fn); }, fn));
}

RecordSeq read_jsons_xz(std::string fn) {
  return RecordSeq(std::make_unique<JsonLinesSource>(
      [fn] { return xz_source(open_file_source(fn)); }, fn));
}

RecordSeq save_to_jsons(std::string fn, RecordSeq records) {
  return RecordSeq(std::make_unique<SaveSource>(std::move(fn), std::move(records)));
}

}  // namespace korlib
