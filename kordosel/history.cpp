#include "kordosel/history.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "kordosel/rules.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/utils/json_parse.h"
#include "korlib/utils/json_text.h"

namespace kordosel {

using korlib::Record;

namespace {

// The lines of a file from the last to the first, read backwards in blocks.
// Line ends (LF, CR LF) are cut off; empty lines are left out.
class ReverseLines {
 public:
  ReverseLines(int fd, std::uint64_t end, const std::string& name)
      : fd_(fd), name_(name), start_(end) {}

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

  // How many bytes from the end have been read so far.
  std::uint64_t read_bytes(std::uint64_t end) const { return end - start_; }

 private:
  // Puts the block before start_ in front of what is left of the buffer.
  void read_block() {
    const std::uint64_t size = start_ < kBlock ? start_ : kBlock;
    std::string block(static_cast<std::size_t>(size), '\0');
    // A file cut short meanwhile reads as empty from there on.
    block.resize(korlib::read_at(fd_, start_ - size, block.data(), block.size(), name_));
    start_ -= size;
    buf_.insert(0, block);
  }

  static constexpr std::uint64_t kBlock = 64 * 1024;
  int fd_;
  const std::string& name_;
  std::uint64_t start_;  // file offset of buf_'s first byte
  std::string buf_;
};

// The snapshot of a history line ({"t", "placements"} and "source" where
// the line has one), or none for a line that is no snapshot.
std::optional<Record> snapshot_of(std::string_view line) {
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
    if (const auto s = rec.find("source"); s != rec.end() && s->is_string()) {
      out["source"] = *s;
    }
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

using ChangeText = std::shared_ptr<const std::string>;

struct Change {
  std::string silo;
  ChangeText text;  // the change object's JSON text
};

// The changes between two snapshots, one per silo whose record differs:
// the newer table's silos in its order, then those it no longer has.
std::vector<Change> changes_between(const Record& older, const Record& newer) {
  std::vector<Change> out;
  const auto add = [&](const std::string& silo) {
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
    if (const auto s = newer.find("source"); s != newer.end()) change["source"] = *s;
    out.push_back(
        {silo, std::make_shared<const std::string>(korlib::to_json_text(change))});
  };
  const Record& now = newer["placements"];
  for (auto it = now.begin(); it != now.end(); ++it) add(it.key());
  const Record& gone = older["placements"];
  for (auto it = gone.begin(); it != gone.end(); ++it) {
    if (!now.contains(it.key())) add(it.key());
  }
  return out;
}

// The latest changes of one history file, newest first, and where reading
// it stopped. Guarded by `mutex`.
struct Kept {
  std::string fn;
  korlib::FileStamp stamp;  // device and inode tell the file
  bool exists = false;
  std::uint64_t end = 0;       // offset after the last whole line taken in
  std::optional<Record> last;  // the newest snapshot
  std::deque<ChangeText> plant;
  std::map<std::string, std::deque<ChangeText>, std::less<>> silos;

  // Whether every list is full, so that older lines add nothing.
  bool full() const {
    if (plant.size() < kKeptChanges || !last) return false;
    for (auto it = last->at("placements").begin(); it != last->at("placements").end();
         ++it) {
      const auto s = silos.find(it.key());
      if (s == silos.end() || s->second.size() < kKeptChanges) return false;
    }
    return true;
  }

  // Takes in the changes of a snapshot older than every one taken so far.
  void add_older(const Record& older, const Record& oldest) {
    for (auto& c : changes_between(older, oldest)) {
      if (plant.size() < kKeptChanges) plant.push_back(c.text);
      auto& list = silos[c.silo];
      if (list.size() < kKeptChanges) list.push_back(std::move(c.text));
    }
  }

  // Takes in a snapshot newer than every one taken so far.
  void add_newer(Record newer) {
    if (last) {
      auto changes = changes_between(*last, newer);
      for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
        plant.push_front(c->text);
        if (plant.size() > kKeptChanges) plant.pop_back();
        auto& list = silos[c->silo];
        list.push_front(std::move(c->text));
        if (list.size() > kKeptChanges) list.pop_back();
      }
    }
    last = std::move(newer);
  }

  // Reads the tail of the file anew.
  void load(int fd, const std::string& name, std::uint64_t size) {
    plant.clear();
    silos.clear();
    last.reset();
    // A last line not yet ended is left for the next question.
    end = size;
    char c = '\n';
    while (end > 0 && korlib::read_at(fd, end - 1, &c, 1, name) == 1 && c != '\n') --end;
    ReverseLines lines(fd, end, name);
    std::optional<Record> oldest;
    std::string line;
    while (!full() && lines.read_bytes(end) < kHistoryTailBytes && lines.next(line)) {
      std::optional<Record> snapshot = snapshot_of(line);
      if (!snapshot) continue;
      if (oldest) {
        add_older(*snapshot, *oldest);
      } else {
        last = *snapshot;
      }
      oldest = std::move(snapshot);
    }
  }

  // Takes in the whole lines appended after `end`.
  void follow(int fd, const std::string& name, std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size - end), '\0');
    text.resize(korlib::read_at(fd, end, text.data(), text.size(), name));
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos;
         from = nl + 1) {
      if (auto snapshot = snapshot_of(std::string_view(text).substr(from, nl - from))) {
        add_newer(std::move(*snapshot));
      }
    }
    end += from;
  }

  // Brings the memory up to the file `history_fn` as it is now.
  void refresh(const std::string& history_fn) {
    korlib::UniqueFd fd;
    try {
      fd = korlib::open_for_reading(history_fn);
    } catch (const korlib::Error& e) {
      if (e.kind() != korlib::ErrorKind::kNotFound) throw;
      *this = Kept{};
      fn = history_fn;
      return;
    }
    const korlib::FileStamp now = korlib::stamp_of(fd.get(), history_fn);
    const bool same_file = exists && fn == history_fn && stamp.device == now.device &&
                           stamp.inode == now.inode && now.size >= end;
    if (!same_file) {
      *this = Kept{};
      fn = history_fn;
      exists = true;
      stamp = now;
      load(fd.get(), history_fn, now.size);
    } else if (now.size > end) {
      follow(fd.get(), history_fn, now.size);
    }
  }

  std::string answer(std::string_view silo, std::size_t limit) const {
    const std::deque<ChangeText>* list = &plant;
    if (!silo.empty()) {
      const auto it = silos.find(silo);
      if (it == silos.end()) return "[]";
      list = &it->second;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < list->size() && i < limit; ++i) {
      if (i > 0) out += ", ";
      out += *(*list)[i];
    }
    return out + "]";
  }
};

std::mutex mutex;
Kept kept;

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string latest_changes_json(const std::string& history_fn, const std::string& silo,
                                std::size_t limit) {
  std::lock_guard lock(mutex);
  try {
    kept.refresh(history_fn);
  } catch (...) {
    kept = Kept{};
    throw;
  }
  return kept.answer(silo, limit);
}

Record latest_changes(const std::string& history_fn, const std::string& silo,
                      std::size_t limit) {
  return korlib::parse_json(latest_changes_json(history_fn, silo, limit));
}

std::optional<Record> last_placements(const std::string& history_fn) {
  std::lock_guard lock(mutex);
  try {
    kept.refresh(history_fn);
  } catch (...) {
    kept = Kept{};
    throw;
  }
  if (!kept.last) return std::nullopt;
  return kept.last->at("placements");
}

Record history_record(const Record& placements, const char* source) {
  Record rec = Record::object();
  rec["t"] = now_seconds();
  rec["placements"] = placements;
  if (source) rec["source"] = source;
  return rec;
}

}  // namespace kordosel
