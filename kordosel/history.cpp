#include "kordosel/history.h"

#include <chrono>
#include <deque>
#include <iterator>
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

// The optional keys of a history line that its changes carry, in the
// line's layout: where the change came from, and who made it.
constexpr const char* kExtraKeys[] = {"source", "operator", "client"};

// The snapshot of a history line ({"t", "placements"} and those of
// kExtraKeys the line has as texts), or none for a line that is no snapshot.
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
    for (const char* key : kExtraKeys) {
      if (const auto s = rec.find(key); s != rec.end() && s->is_string()) out[key] = *s;
    }
    return out;
  } catch (const korlib::Error&) {
    return std::nullopt;
  }
}

constexpr const char* kFields[] = {"type", "silo_minor", "substitution",
                                   "name", "name_long",  "subtype"};

// A silo's record (null when the snapshot has none) with the six fields in
// the save's order, null where absent; an absent type is the one of the key.
Record fields_of(const Record* rec, std::string_view silo) {
  Record out = Record::object();
  for (const char* f : kFields) {
    Record v;
    if (rec && rec->is_object()) {
      if (const auto fv = rec->find(f); fv != rec->end()) v = *fv;
    }
    out[f] = std::move(v);
  }
  if (out["type"].is_null()) {
    if (auto type = korlib::get_material_type(std::string(silo))) out["type"] = *type;
  }
  return out;
}

using ChangeText = std::shared_ptr<const std::string>;

struct Change {
  std::string silo;
  ChangeText text;  // the change object's JSON text
};

// Appends to `out` the change of `silo` from `before` to `after` (records
// of fields_of) made at `t`, if any field differs; the change carries the
// members of `extras` (those of kExtraKeys its line has) last.
void add_change(std::vector<Change>& out, std::string_view silo, Record before,
                Record after, const Record& t, const Record& extras) {
  Record changes = Record::object();
  for (const char* f : kFields) {
    if (before[f] != after[f]) changes[f] = Record::array({before[f], after[f]});
  }
  if (changes.empty()) return;
  Record change = Record::object();
  change["t"] = t;
  change["silo"] = silo;
  change["changes"] = std::move(changes);
  change["_tag"] = placement_tag(after);
  change["before"] = std::move(before);
  change["after"] = std::move(after);
  for (auto it = extras.begin(); it != extras.end(); ++it) change[it.key()] = *it;
  out.push_back({std::string(silo),
                 std::make_shared<const std::string>(korlib::to_json_text(change))});
}

const Record* member(const Record& object, const std::string& key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The members of kExtraKeys that `snapshot` has, in that order.
Record extras_of(const Record& snapshot) {
  Record out = Record::object();
  for (const char* key : kExtraKeys) {
    if (const Record* v = member(snapshot, key)) out[key] = *v;
  }
  return out;
}

// The changes between two parsed snapshots, one per silo whose record
// differs: the newer table's silos in its order, then those it no longer
// has.
std::vector<Change> changes_between(const Record& older, const Record& newer) {
  std::vector<Change> out;
  const Record& was = older.at("placements");
  const Record& now = newer.at("placements");
  const Record extras = extras_of(newer);
  for (auto it = now.begin(); it != now.end(); ++it) {
    add_change(out, it.key(), fields_of(member(was, it.key()), it.key()),
               fields_of(&*it, it.key()), newer.at("t"), extras);
  }
  for (auto it = was.begin(); it != was.end(); ++it) {
    if (!now.contains(it.key())) {
      add_change(out, it.key(), fields_of(&*it, it.key()), fields_of(nullptr, it.key()),
                 newer.at("t"), extras);
    }
  }
  return out;
}

// Reading the tail at start parses only the records that changed: each
// line is split into its members' texts, and a silo whose record text is
// the same in two neighbouring lines did not change.
using Members = std::vector<std::pair<std::string_view, std::string_view>>;

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
    ++i;
  return i;
}

// The end of the JSON text starting at s[i] (a string, object, array or
// plain value), or npos.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t value_end(std::string_view s, std::size_t i) {
  constexpr auto npos = std::string_view::npos;
  if (i >= s.size()) return npos;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        i = string_end(s, i);
        if (i == npos) return npos;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return npos;
  }
  std::size_t j = i;
  while (j < s.size() && std::string_view(",}] \t\r\n").find(s[j]) == npos) ++j;
  return j == i ? npos : j;
}

// The members of the object `s` as key and value texts, in order; false
// when `s` is no object this quick reading can split (a key with an escape,
// for one). The values are checked only where they are parsed.
bool split_object(std::string_view s, Members& out) {
  constexpr auto npos = std::string_view::npos;
  out.clear();
  std::size_t i = skip_blanks(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  i = skip_blanks(s, i + 1);
  if (i < s.size() && s[i] == '}') return skip_blanks(s, i + 1) == s.size();
  for (;;) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t k = string_end(s, i);
    if (k == npos) return false;
    const std::string_view key = s.substr(i + 1, k - i - 2);
    if (key.find('\\') != npos) return false;
    i = skip_blanks(s, k);
    if (i >= s.size() || s[i] != ':') return false;
    i = skip_blanks(s, i + 1);
    const std::size_t e = value_end(s, i);
    if (e == npos) return false;
    out.emplace_back(key, s.substr(i, e - i));
    i = skip_blanks(s, e);
    if (i < s.size() && s[i] == ',') {
      i = skip_blanks(s, i + 1);
    } else {
      return i < s.size() && s[i] == '}' && skip_blanks(s, i + 1) == s.size();
    }
  }
}

// A snapshot line split into its silos' record texts, its time and the
// texts of kExtraKeys parsed. Never moved once made: the texts point into
// `line`.
struct SplitSnapshot {
  std::string line;
  Record t;
  Record extras = Record::object();
  Members silos;
};

// The split snapshot of a line, or null for a line that is no snapshot.
std::unique_ptr<SplitSnapshot> split_snapshot(std::string line) {
  auto out = std::make_unique<SplitSnapshot>();
  out->line = std::move(line);
  Members top;
  if (!split_object(out->line, top)) {
    // Written some other way: parsed whole, then split as written anew.
    const std::optional<Record> parsed = snapshot_of(out->line);
    if (!parsed) return nullptr;
    out->line = korlib::to_json_text(*parsed);
    if (!split_object(out->line, top)) return nullptr;
  }
  std::string_view t, placements;
  std::string_view extras[std::size(kExtraKeys)];
  for (const auto& [key, value] : top) {
    if (key == "t") t = value;
    if (key == "placements") placements = value;
    for (std::size_t i = 0; i < std::size(kExtraKeys); ++i) {
      if (key == kExtraKeys[i]) extras[i] = value;
    }
  }
  if (t.empty() || !split_object(placements, out->silos)) return nullptr;
  try {
    out->t = korlib::parse_json(t);
    for (std::size_t i = 0; i < std::size(kExtraKeys); ++i) {
      if (extras[i].empty()) continue;
      Record s = korlib::parse_json(extras[i]);
      if (s.is_string()) out->extras[kExtraKeys[i]] = std::move(s);
    }
  } catch (const korlib::Error&) {
    return nullptr;
  }
  if (!out->t.is_number()) return nullptr;
  return out;
}

// The changes between two neighbouring split snapshots of the silos
// `wanted` takes, as changes_between finds them; false when a changed
// record of `older` does not parse (the line is then no snapshot).
template <typename Wanted>
bool split_changes(const SplitSnapshot& older, const SplitSnapshot& newer,
                   const Wanted& wanted, std::vector<Change>& out) {
  out.clear();
  const auto find = [](const Members& in, std::string_view key, std::size_t hint) {
    if (hint < in.size() && in[hint].first == key) return &in[hint];
    for (const auto& m : in) {
      if (m.first == key) return &m;
    }
    return static_cast<const std::pair<std::string_view, std::string_view>*>(nullptr);
  };
  const Record& extras = newer.extras;
  try {
    for (std::size_t i = 0; i < newer.silos.size(); ++i) {
      const auto& [key, now] = newer.silos[i];
      const auto* was = find(older.silos, key, i);
      if ((was && was->second == now) || !wanted(key)) continue;
      const Record before = was ? korlib::parse_json(was->second) : Record();
      const Record after = korlib::parse_json(now);
      add_change(out, key, fields_of(was ? &before : nullptr, key),
                 fields_of(&after, key), newer.t, extras);
    }
    for (const auto& [key, was] : older.silos) {
      if (find(newer.silos, key, newer.silos.size()) || !wanted(key)) continue;
      const Record before = korlib::parse_json(was);
      add_change(out, key, fields_of(&before, key), fields_of(nullptr, key), newer.t,
                 extras);
    }
  } catch (const korlib::Error&) {
    return false;
  }
  return true;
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

  // Whether the changes of `silo` found further back are still kept.
  bool wants(std::string_view silo) const {
    if (plant.size() < kKeptChanges) return true;
    const auto it = silos.find(silo);
    return it == silos.end() || it->second.size() < kKeptChanges;
  }

  // Takes in changes older than every one taken so far, newest first.
  void add_older(std::vector<Change>& changes) {
    for (auto& c : changes) {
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
    std::unique_ptr<SplitSnapshot> oldest;
    std::vector<Change> changes;
    std::string line;
    const auto wanted = [this](std::string_view silo) { return wants(silo); };
    while (!full() && lines.read_bytes(end) < kHistoryTailBytes && lines.next(line)) {
      if (!oldest) {
        // The newest snapshot, parsed whole: the base of the lines to come.
        last = snapshot_of(line);
        if (last) oldest = split_snapshot(line);
        if (!oldest) last.reset();
        continue;
      }
      std::unique_ptr<SplitSnapshot> older = split_snapshot(std::move(line));
      if (!older || !split_changes(*older, *oldest, wanted, changes)) continue;
      add_older(changes);
      oldest = std::move(older);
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

// Brings what is kept up to the file; the caller holds `mutex`. A history
// that cannot be read forgets what was kept, so the next question starts
// from the file's tail again.
void refresh_kept(const std::string& history_fn) {
  try {
    kept.refresh(history_fn);
  } catch (...) {
    kept = Kept{};
    throw;
  }
}

}  // namespace

std::string latest_changes_json(const std::string& history_fn, const std::string& silo,
                                std::size_t limit) {
  std::lock_guard lock(mutex);
  refresh_kept(history_fn);
  return kept.answer(silo, limit);
}

Record latest_changes(const std::string& history_fn, const std::string& silo,
                      std::size_t limit) {
  return korlib::parse_json(latest_changes_json(history_fn, silo, limit));
}

std::optional<Record> last_placements(const std::string& history_fn) {
  std::lock_guard lock(mutex);
  refresh_kept(history_fn);
  if (!kept.last) return std::nullopt;
  return kept.last->at("placements");
}

Record history_record(const Record& placements, const char* source,
                      const ChangeAuthor& by) {
  Record rec = Record::object();
  rec["t"] = now_seconds();
  rec["placements"] = placements;
  if (source) rec["source"] = source;
  if (!by.operator_name.empty()) rec["operator"] = by.operator_name;
  if (!by.client.empty()) rec["client"] = by.client;
  return rec;
}

}  // namespace kordosel
