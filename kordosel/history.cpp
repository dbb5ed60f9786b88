#include "kordosel/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "kordosel/rules.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/utils/json_parse.h"

namespace kordosel {

using korlib::Record;

namespace {

// The lines of a file from the last to the first, read backwards in blocks.
// Line ends (LF, CR LF) are cut off; empty lines are left out.
class ReverseLines {
 public:
  ReverseLines(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) korlib::throw_errno(name_ + ": cannot read");
    start_ = end;
  }

  bool next(std::string& line) {
    for (;;) {
      const std::size_t nl = buf_.rfind('\n');
      if (nl != std::string::npos) {
        line.assign(buf_, nl + 1);
        buf_.resize(nl);
      } else if (start_ > 0) {
        read_block();
        continue;
      } else if (!buf_.empty()) {
        line.swap(buf_);
        buf_.clear();
      } else {
        return false;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) return true;
    }
  }

 private:
  // Puts the block before start_ in front of what is left of the buffer.
  void read_block() {
    const off_t size = start_ < kBlock ? start_ : kBlock;
    std::string block(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = ::pread(fd_, block.data() + got, block.size() - got,
                                start_ - size + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) korlib::throw_errno(name_ + ": cannot read");
      if (n == 0) break;  // cut short meanwhile: the rest reads as empty
      got += static_cast<std::size_t>(n);
    }
    start_ -= size;
    buf_.insert(0, block);
  }

  static constexpr off_t kBlock = 64 * 1024;
  int fd_;
  std::string name_;
  off_t start_ = 0;  // file offset of buf_'s first byte
  std::string buf_;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The text of silo's record in a snapshot line as the history writer wrote
// it ("KEY": {...}), or empty when the line has none. Only a quick test for
// "unchanged": equal texts are equal records, unequal ones are parsed.
std::string_view raw_record(std::string_view line, const std::string& silo) {
  const std::string key = "\"" + silo + "\":";
  std::size_t i = line.find(key);
  if (i == std::string_view::npos) return {};
  i += key.size();
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '{') return {};
  int depth = 0;
  bool in_string = false;
  for (std::size_t j = i; j < line.size(); ++j) {
    const char c = line[j];
    if (in_string) {
      if (c == '\\') {
        ++j;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return line.substr(i, j + 1 - i);
    }
  }
  return {};
}

// The placements of a snapshot line, or none for a line that is no snapshot.
std::optional<Record> snapshot_of(const std::string& line) {
  try {
    Record rec = korlib::parse_json(line);
    if (!rec.is_object()) return std::nullopt;
    const auto it = rec.find("placements");
    if (it == rec.end() || !it->is_object()) return std::nullopt;
    if (const auto t = rec.find("t"); t == rec.end() || !t->is_number()) {
      return std::nullopt;
    }
    Record out = Record::object();
    out["t"] = rec["t"];
    out["placements"] = std::move(*it);
    return out;
  } catch (const korlib::Error&) {
    return std::nullopt;
  }
}

constexpr const char* kFields[] = {"type", "silo_minor", "substitution",
                                   "name", "name_long",  "subtype"};

// silo's record in `placements` with the six fields in the save's order,
// null where absent; an absent type is the one of the key.
Record record_of(const Record& placements, const std::string& silo) {
  const auto it = placements.find(silo);
  Record out = Record::object();
  for (const char* f : kFields) {
    Record v;
    if (it != placements.end() && it->is_object()) {
      if (const auto fv = it->find(f); fv != it->end()) v = *fv;
    }
    out[f] = std::move(v);
  }
  if (out["type"].is_null()) {
    if (auto type = korlib::get_material_type(silo)) out["type"] = *type;
  }
  return out;
}

// Appends the change of `silo` between two snapshots, if there is one.
void add_change(Record& out, const Record& older, const Record& newer,
                const std::string& silo) {
  Record before = record_of(older["placements"], silo);
  Record after = record_of(newer["placements"], silo);
  Record changes = Record::object();
  for (const char* f : kFields) {
    if (before[f] != after[f]) changes[f] = Record::array({before[f], after[f]});
  }
  if (changes.empty()) return;
  Record change = Record::object();
  change["t"] = newer["t"];
  change["silo"] = silo;
  change["changes"] = std::move(changes);
  change["_tag"] = placement_tag(after);
  change["before"] = std::move(before);
  change["after"] = std::move(after);
  out.push_back(std::move(change));
}

}  // namespace

Record latest_changes(const std::string& history_fn, const std::string& silo,
                      std::size_t limit) {
  Record out = Record::array();
  Fd fd(::open(history_fn.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return out;
    korlib::throw_errno(history_fn + ": cannot open");
  }
  ReverseLines lines(fd.get(), history_fn);

  // The newer line of the pair being compared, parsed only when needed.
  std::string newer_line, line;
  std::optional<Record> newer;
  bool have_newer = false;
  while (out.size() < limit && lines.next(line)) {
    if (have_newer && !silo.empty() &&
        raw_record(line, silo) == raw_record(newer_line, silo)) {
      newer_line.swap(line);
      newer.reset();
      continue;
    }
    std::optional<Record> older = snapshot_of(line);
    if (!older) continue;
    if (have_newer && !newer) newer = snapshot_of(newer_line);
    if (have_newer && newer) {
      const Record& placements = (*newer)["placements"];
      if (!silo.empty()) {
        add_change(out, *older, *newer, silo);
      } else {
        for (auto it = placements.begin(); it != placements.end(); ++it) {
          if (out.size() < limit) add_change(out, *older, *newer, it.key());
        }
        const Record& gone = (*older)["placements"];
        for (auto it = gone.begin(); it != gone.end(); ++it) {
          if (out.size() < limit && !placements.contains(it.key())) {
            add_change(out, *older, *newer, it.key());
          }
        }
      }
    }
    newer_line.swap(line);
    newer = std::move(older);
    have_newer = true;
  }
  return out;
}

}  // namespace kordosel
