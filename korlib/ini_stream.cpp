#include "korlib/ini_stream.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace korlib {
namespace {

// The bytes whose cp1250 character Unicode calls white space: the ASCII
// blanks the dialect strips and the no-break space (0xA0). Line ends never
// reach the tests below: lines are split at them first.
constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> blank{};
  for (unsigned char c :
       {' ', '\t', '\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e', '\x1f'}) {
    blank[c] = true;
  }
  blank[0xA0] = true;
  return blank;
}();

// The five bytes cp1250 leaves without a character.
constexpr std::array<bool, 256> kUnassigned = [] {
  std::array<bool, 256> bad{};
  for (unsigned c : {0x81u, 0x83u, 0x88u, 0x90u, 0x98u}) bad[c] = true;
  return bad;
}();

inline bool blank(char c) { return kBlank[static_cast<unsigned char>(c)]; }

bool all_assigned(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & kHighBits) == 0) {
      p += 8;
      continue;
    }
    for (int i = 0; i < 8; ++i) {
      if (kUnassigned[p[i]]) return false;
    }
    p += 8;
  }
  for (; p < end; ++p) {
    if (kUnassigned[*p]) return false;
  }
  return true;
}

// A set of names (views into the file) that says whether a name was seen:
// a list for the few keys of a plant section, open addressing beyond.
class SeenNames {
 public:
  // False when `name` was already there.
  bool insert(std::string_view name) {
    if (slots_.empty()) {
      for (const std::string_view n : names_) {
        if (n == name) return false;
      }
      names_.push_back(name);
      if (names_.size() > kLinear) rebuild(64);
      return true;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = std::hash<std::string_view>{}(name)&mask;
    for (; slots_[h] != 0; h = (h + 1) & mask) {
      if (names_[slots_[h] - 1] == name) return false;
    }
    names_.push_back(name);
    slots_[h] = static_cast<std::uint32_t>(names_.size());
    if (names_.size() * 2 > slots_.size()) rebuild(slots_.size() * 2);
    return true;
  }

  void clear() {
    names_.clear();
    // A large table is let go rather than wiped for each small section.
    std::vector<std::uint32_t>().swap(slots_);
  }

 private:
  static constexpr std::size_t kLinear = 16;

  void rebuild(std::size_t size) {
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      std::size_t h = std::hash<std::string_view>{}(names_[i]) & mask;
      while (slots_[h] != 0) h = (h + 1) & mask;
      slots_[h] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<std::string_view> names_;
  std::vector<std::uint32_t> slots_;
};

// The first pass: says whether the bytes read as a document without error
// and without DEFAULT, and hands nothing on.
class Checker final : public IniStreamHandler {
 public:
  bool ok = true;
  void section(std::string_view name) override {
    keys_.clear();
    ok = ok && sections_.insert(name);
  }
  void entry(std::string_view key, std::string_view) override {
    ok = ok && keys_.insert(key);
  }
  void value_line(std::size_t, std::string_view) override {}
  void entry_end() override {}
  void finish() override {}

 private:
  SeenNames sections_;
  SeenNames keys_;
};

std::string_view strip(const char* b, const char* e) {
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
  return std::string_view(b, static_cast<std::size_t>(e - b));
}

// The dialect's reading rules, line by line (korlib/ini.h), over cp1250
// bytes, where every character is one byte. Returns false at the first line
// that the stream cannot hand on as the document would read it.
template <class Handler>
bool scan(std::string_view text, Handler& handler) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool in_section = false;
  bool in_value = false;         // continuation lines may follow
  std::size_t indent_level = 0;  // indent of the line that began the entry
  std::size_t empty_lines = 0;   // blank lines seen inside the value so far
  const auto end_value = [&] {
    if (in_value) handler.entry_end();
    in_value = false;
    empty_lines = 0;
  };
  while (p < end) {
    // LF, CR LF and a lone CR end a line.
    const char* e = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (e == nullptr) e = end;
    const char* next = e < end ? e + 1 : end;
    if (const char* cr = static_cast<const char*>(std::memchr(p, '\r', e - p))) {
      e = cr;
      next = cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1;
    }
    const char* s = p;
    while (s < e && blank(*s)) ++s;
    // The indent in characters, which in cp1250 are bytes.
    const std::size_t indent = static_cast<std::size_t>(s - p);
    p = next;
    if (s == e) {
      if (in_value) ++empty_lines;
      continue;
    }
    if (*s == '#' || *s == ';') continue;
    while (e > s && blank(e[-1])) --e;
    const std::string_view line(s, static_cast<std::size_t>(e - s));

    if (in_value && indent > indent_level) {
      handler.value_line(empty_lines, line);
      empty_lines = 0;
      continue;
    }
    indent_level = indent;

    if (line[0] == '[') {
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos && close >= 2) {
        end_value();
        const std::string_view name = line.substr(1, close - 1);
        if (name == "DEFAULT") return false;
        handler.section(name);
        in_section = true;
        continue;
      }
    }
    if (!in_section) return false;
    std::size_t delimiter = 0;
    while (delimiter < line.size() && line[delimiter] != '=' && line[delimiter] != ':') {
      ++delimiter;
    }
    if (delimiter == line.size()) return false;
    const std::string_view key = strip(s, s + delimiter);
    if (key.empty()) return false;
    end_value();
    handler.entry(key, strip(s + delimiter + 1, e));
    in_value = true;
  }
  end_value();
  handler.finish();
  return true;
}

}  // namespace

bool stream_ini_cp1250(std::string_view bytes, IniStreamHandler& handler) {
  if (!all_assigned(bytes)) return false;
  Checker checker;
  if (!scan(bytes, checker) || !checker.ok) return false;
  return scan(bytes, handler);
}

}  // namespace korlib
