/*
 * Reads INI text into ordered sections of ordered entries, answers lookups on them and writes them
 * back. Bytes are first brought to UTF-8 by read_bytes, then parse splits them into lines and
 * fills the sections. Lookups pass through find_section, which turns a name into an index, and
 * find_value, which tries that section and then DEFAULT; the views keep such an index and use the
 * same helpers. Every append to a list of names must be followed by index_added, or the hash slots
 * lose track of the new position. Each read takes a new number from read_count_, and entries and
 * sections carry it, so a duplicate within one read can be told from a merge with older content.
 */
#include "korlib/ini.h"

#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <set>

#include <spdlog/spdlog.h>

#include "korlib/cp1250.h"
#include "korlib/file.h"
#include "korlib/platform/line_end.h"
#include "korlib/utils/helpers.h"
#include "korlib/utils/text_form.h"
#include "korlib/utils/utf8.h"

namespace korlib {
namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// ---- Blanks: every character Unicode calls white space, as in UTF-8 ----

constexpr std::array<bool, 128> make_ascii_blanks() {
  std::array<bool, 128> blanks{};
  // The separators 0x1C to 0x1F count as blanks too, as they do for Python's str.strip().
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e', '\x1f'}) {
    blanks[static_cast<unsigned char>(c)] = true;
  }
  return blanks;
}
constexpr std::array<bool, 128> kAsciiBlank = make_ascii_blanks();

// Length of the blank character that begins at p (p < e), or 0.
inline std::size_t blank_at(const char* p, const char* e) {
  // The cast keeps bytes from 0x80 up positive where char is signed; a negative value would miss
  // the comparisons below and index outside the table.
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) return kAsciiBlank[c] ? 1 : 0;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const std::size_t left = static_cast<std::size_t>(e - p);
  if (c == 0xC2) return left >= 2 && (u[1] == 0x85 || u[1] == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  switch (c) {
    case 0xE1:  // U+1680
      return u[1] == 0x9A && u[2] == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..200A, U+2028, U+2029, U+202F, U+205F
      if (u[1] == 0x80) {
        // In valid UTF-8 the third byte is at least 0x80, so the upper bound alone selects U+2000
        // to U+200A.
        return (u[2] <= 0x8A || u[2] == 0xA8 || u[2] == 0xA9 || u[2] == 0xAF) ? 3 : 0;
      }
      return u[1] == 0x81 && u[2] == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return u[1] == 0x80 && u[2] == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Length of the blank character that ends just before e (b < e), or 0.
inline std::size_t blank_before(const char* b, const char* e) {
  const auto c = static_cast<unsigned char>(e[-1]);
  if (c < 0x80) return kAsciiBlank[c] ? 1 : 0;
  // The result must equal the distance to e: a shorter blank starting at e - 2 would not reach the
  // end. The lead bytes 0xC2 and 0xE1 to 0xE3 cannot be continuation bytes, so in valid UTF-8 the
  // tail of another character does not match.
  if (e - b >= 2 && blank_at(e - 2, e) == 2) return 2;
  if (e - b >= 3 && blank_at(e - 3, e) == 3) return 3;
  return 0;
}

// The result is a view into the memory of s, so it lives no longer than that text. A text of
// blanks alone gives an empty view, because the first loop has then moved b up to e.
std::string_view strip(std::string_view s) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e) {
    const std::size_t n = blank_at(b, e);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    const std::size_t n = blank_before(b, e);
    if (n == 0) break;
    e -= n;
  }
  return std::string_view(b, static_cast<std::size_t>(e - b));
}

// ---- Name lookup: a linear scan for small lists, open addressing above ----

constexpr std::size_t kLinearLimit = 8;

// Slots hold a position plus one, with 0 for a free slot, and no names; name_at fetches the name,
// so the list may move its strings when it grows. An empty table means the list is still small and
// is scanned in order.
template <class NameAt>
std::size_t index_find(const std::vector<std::uint32_t>& slots, std::size_t count,
                       std::string_view name, NameAt name_at) {
  if (slots.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (name_at(i) == name) return i;
    }
    return kNotFound;
  }
  const std::size_t mask = slots.size() - 1;
  // The table size is a power of two, so the mask wraps the probe round to the start. The search
  // for an absent name ends at a free slot, which exists because index_added keeps the table at
  // most half full.
  for (std::size_t h = std::hash<std::string_view>{}(name)&mask;; h = (h + 1) & mask) {
    const std::uint32_t slot = slots[h];
    if (slot == 0) return kNotFound;
    if (name_at(slot - 1) == name) return slot - 1;
  }
}

// Needs a non-empty table with a free slot, and does not look for an equal name: callers search
// with index_find first and append a name only when it was not found.
template <class NameAt>
void index_insert(std::vector<std::uint32_t>& slots, std::size_t position,
                  NameAt name_at) {
  const std::size_t mask = slots.size() - 1;
  std::size_t h = std::hash<std::string_view>{}(name_at(position)) & mask;
  while (slots[h] != 0) h = (h + 1) & mask;
  slots[h] = static_cast<std::uint32_t>(position + 1);
}

// Called after the name at position count-1 was appended.
template <class NameAt>
void index_added(std::vector<std::uint32_t>& slots, std::size_t count, NameAt name_at) {
  // Up to eight names no table is built, and index_find scans the list.
  if (count <= kLinearLimit) return;
  // Building or growing the table enters every name again, because the home slot depends on the
  // mask. The ninth name builds 64 slots (64 is at least 9 * 4). The 33rd gives 66 > 64, and
  // doubling until the size reaches 132 makes 256.
  if (slots.empty() || count * 2 > slots.size()) {
    std::size_t size = 64;
    while (size < count * 4) size *= 2;
    slots.assign(size, 0);
    for (std::size_t i = 0; i < count; ++i) index_insert(slots, i, name_at);
  } else {
    index_insert(slots, count - 1, name_at);
  }
}

// ---- Encodings ----

enum class Encoding { kCp1250, kUtf8 };

// Case, hyphens and underscores do not count: "CP-1250", "windows_1250" and "UTF-8" are all
// accepted. Other names throw, so callers can use this to check an encoding before doing any work.
Encoding encoding_of(std::string_view name) {
  std::string norm;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    norm += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (norm == "cp1250" || norm == "windows1250") return Encoding::kCp1250;
  if (norm == "utf8") return Encoding::kUtf8;
  throw Error(ErrorKind::kInvalidArgument,
              "unknown encoding '" + std::string(name) + "' (cp1250 or utf-8)");
}

// A line as quoted in error messages: at most 60 bytes, cut at a character.
std::string quote_line(std::string_view line) {
  constexpr std::size_t kMax = 60;
  if (line.size() <= kMax) return "'" + std::string(line) + "'";
  // Reading line[60] is within bounds because the line is longer than 60 bytes here. If a two-byte
  // character fills bytes 59 and 60, line[60] is a continuation byte, so the cut moves to 59 and
  // the character is left out whole.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(line.substr(0, cut)) + "...'";
}

// ---- Numbers ----

std::optional<std::int64_t> parse_int(std::string_view text) {
  // The sign is taken off by hand, since std::from_chars does not accept "+" and the magnitude is
  // read unsigned. Requiring a digit right after it refuses "+-5", "- 5" and an empty text.
  std::string_view s = strip(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::uint64_t magnitude;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // A number that does not fit 64 unsigned bits sets ec; leftover characters, as in "12a", leave
  // ptr short of the end.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The negative range reaches one further: 9223372036854775808 is refused without a sign but
  // accepted after "-".
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The lowest value is returned directly because its magnitude has no positive int64 counterpart
  // that could be negated.
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
}

// A number as Python's float() reads it, also past the range of doubles
// (1e400 is infinity, 1e-400 zero).
std::optional<double> parse_float(std::string_view text) {
  return text_to_double(strip(text));
}

// ---- Values set from records ----

std::string value_text(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null:
      return "";
    case Record::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case Record::value_t::number_integer:
      return int_to_text(value.get<std::int64_t>());
    // Unsigned numbers have their own case so that values above the int64 maximum keep their
    // digits.
    case Record::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Record::value_t::number_float:
      return double_to_text(value.get<double>());
    case Record::value_t::string:
      return value.get<std::string>();
    default:
      throw Error(ErrorKind::kInvalidArgument,
                  std::string("an INI value cannot hold a ") + value.type_name());
  }
}

bool starts_blank(std::string_view s) {
  return !s.empty() && blank_at(s.data(), s.data() + s.size()) != 0;
}

bool ends_blank(std::string_view s) {
  return !s.empty() && blank_before(s.data(), s.data() + s.size()) != 0;
}

// Every byte of UTF-8 has a character in cp1250, so a plant file that an
// editor saved as UTF-8 reads without a fault, its accented letters garbled
// ("Betonárna" as "BetonĂˇrna"). A UTF-8 byte-order mark is refused; a text
// that is valid UTF-8 with letters beyond ASCII is read as cp1250 still (it
// may be cp1250 that happens to be valid UTF-8), but the log names it, once
// for as long as the file stays so: the catalogue is read at every refresh.
// Says whether the text looks like UTF-8.
bool check_not_utf8(std::string_view bytes, std::string_view source_name) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    throw Error(ErrorKind::kEncoding,
                (source_name.empty() ? std::string() : std::string(source_name) + ": ") +
                    "starts with a UTF-8 byte-order mark, but the file must be in cp1250 "
                    "(Windows Central European); save it as cp1250");
  }
  const char* const end = bytes.data() + bytes.size();
  const char* p = bytes.data();
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  // Pure ASCII leaves p at end and does not count as looking like UTF-8, since it reads the same
  // in both encodings.
  const bool looks_utf8 = p < end && find_invalid_utf8(p, end) == end;
  // Texts without a source name share one entry in the set, so they also share one warning until
  // such a text no longer looks like UTF-8.
  const std::string name = source_name.empty() ? "INI text" : std::string(source_name);
  static std::mutex mutex;
  static std::set<std::string, std::less<>> named;  // the files logged so far
  const std::lock_guard lock(mutex);
  if (!looks_utf8) {
    // Forgetting the name lets the warning appear again if the file later turns back to UTF-8.
    if (!named.empty()) named.erase(name);
    return false;
  }
  if (named.insert(name).second) {
    spdlog::warn(
        "{} looks like UTF-8 but is read as cp1250 (Windows Central European): letters "
        "outside ASCII come out garbled; save it as cp1250",
        name);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reading

KorConfigParser::KorConfigParser(const std::string& file_name,
                                 std::string_view encoding) {
  if (!file_name.empty()) read_file(file_name, encoding);
}

KorConfigParser KorConfigParser::from_bytes(std::string_view bytes,
                                            std::string_view source_name,
                                            std::string_view encoding) {
  KorConfigParser ini;
  ini.read_bytes(bytes, source_name, encoding);
  return ini;
}

// Adds to the document rather than replacing it. A missing file changes nothing but the source
// name.
void KorConfigParser::read_file(const std::string& file_name, std::string_view encoding) {
  encoding_of(encoding);  // refuse an unknown encoding even for a missing file
  const std::optional<std::string> bytes = read_file_if_exists(file_name);
  if (bytes) {
    read_bytes(*bytes, file_name, encoding);
  } else {
    source_name_ = file_name;  // later lookup errors name the file that was missing
  }
}

void KorConfigParser::read_bytes(std::string_view bytes, std::string_view source_name,
                                 std::string_view encoding) {
  std::string text;
  if (encoding_of(encoding) == Encoding::kCp1250) {
    const bool looks_utf8 = check_not_utf8(bytes, source_name);
    try {
      cp1250_to_utf8(bytes, text, source_name);
    } catch (const Error& e) {
      // UTF-8 letters such as "Ř" hold bytes that cp1250 leaves unassigned.
      if (!looks_utf8) throw;
      // The new error keeps the kind and the text of the first one and adds the likely cause.
      throw Error(e.kind(), std::string(e.what()) +
                                " (the file looks like UTF-8; save it as cp1250)");
    }
  } else {
    // The parser's blank detection and the cut in quote_line work on UTF-8 sequences, so the bytes
    // are checked before they are taken over as they are.
    check_utf8(bytes, source_name);
    text.assign(bytes);
  }
  // With no sections and no DEFAULT entries, parsing can fill this object directly and save a
  // copy; on failure, resetting it drops whatever was half read.
  if (sections_.empty() && defaults_.entries.empty()) {
    try {
      parse(std::move(text), source_name);
    } catch (...) {
      *this = KorConfigParser();
      throw;
    }
  } else {
    // Parsing works on a copy, which replaces this document after success, so an error halfway
    // leaves the earlier sections and values untouched.
    KorConfigParser next = *this;
    next.parse(std::move(text), source_name);
    *this = std::move(next);
  }
}

void KorConfigParser::parse(std::string text, std::string_view source_name) {
  // CR LF and lone CR end lines as LF does.
  if (std::memchr(text.data(), '\r', text.size()) != nullptr) {
    // The text is compacted in place: out never passes i, so no unread byte is overwritten.
    // "a\r\n\rb" becomes "a\n\nb", the CR LF pair giving one line end and the lone CR another.
    // After this the loop below has to look for LF alone.
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        text[out++] = '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        text[out++] = text[i];
      }
    }
    text.resize(out);
  }

  // Must come before where(), which builds the message prefix from it. A throw from here on leaves
  // the object partly filled; read_bytes takes care of that.
  source_name_ = source_name;
  // Counting up before use makes the first read number 1, so 0 stays free for sections and entries
  // made by add_section() and set().
  const std::uint32_t read_id = ++read_count_;
  const std::string file = where();
  auto fail = [&](std::size_t lineno, const std::string& what) {
    throw Error(ErrorKind::kParse, file + "line " + std::to_string(lineno) + ": " + what);
  };

  // This starts afresh with each read: even when merging into a filled document, a text must open
  // a section before its first entry.
  std::size_t cur = kNone;           // the section entries go to
  std::string* cur_value = nullptr;  // the value continuation lines go to
  std::size_t indent_level = 0;      // indent of the line that began it
  std::size_t bad_count = 0;
  std::string bad_lines;  // the first few, for the message

  // Trailing empty lines of a value are dropped when it is complete.
  auto finish_value = [&] {
    // Dropping the line feeds here, and not as they arrive, is what lets a blank line in the
    // middle of a value survive.
    if (cur_value == nullptr) return;
    while (!cur_value->empty() && cur_value->back() == '\n') cur_value->pop_back();
    cur_value = nullptr;
  };
  auto bad_line = [&](std::size_t lineno, std::string_view line) {
    // The message code after the loop uses the same 10 to work out how many lines were left
    // unquoted; change both together.
    constexpr std::size_t kListed = 10;
    if (++bad_count <= kListed) {
      if (!bad_lines.empty()) bad_lines += ", ";
      bad_lines += "line " + std::to_string(lineno) + " " + quote_line(line);
    }
  };

  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t lineno = 0;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* e = nl != nullptr ? nl : end;
    const char* const next = nl != nullptr ? nl + 1 : end;
    ++lineno;

    const char* s = p;
    // Indent counts blank characters, not bytes or screen columns: a tab is 1, and so is a
    // no-break space, though it takes two bytes.
    std::size_t indent = 0;
    while (s < e) {
      const std::size_t n = blank_at(s, e);
      if (n == 0) break;
      s += n;
      ++indent;
    }
    p = next;
    // A continuation line adds its own line feed in front, so the lines "k=a", "" and a tab with
    // "b" give "a\n\nb".
    if (s == e) {  // a blank line: an empty line of the value, if one goes on
      if (cur_value != nullptr) cur_value->push_back('\n');
      continue;
    }
    // Tested before the indent, so a comment between the lines of a value neither ends the value
    // nor becomes part of it, however deep it is indented.
    if (*s == '#' || *s == ';') continue;
    while (e > s) {
      const std::size_t n = blank_before(s, e);
      if (n == 0) break;
      e -= n;
    }
    // The line holds at least the non-blank character at s, so line[0] below can be read.
    const std::string_view line(s, static_cast<std::size_t>(e - s));

    // This comes before the header and entry tests, so a deeper "b=2" or "[x]" under an open value
    // is text of that value. A line at the same indent or less starts something new.
    if (cur_value != nullptr && indent > indent_level) {
      cur_value->push_back('\n');
      cur_value->append(line);
      continue;
    }
    indent_level = indent;

    if (line[0] == '[') {
      // The last "]" closes the name: "[a]b]" opens "a]b", and "[a] note" opens "a". With "[]" the
      // closing bracket is at 1, so it is no header and falls through to the entry rules, as does
      // a line without "]".
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos && close >= 2) {
        // The value has to be closed before sections_ grows, because cur_value points into an
        // entry owned by one of its sections.
        finish_value();
        const std::string_view name = line.substr(1, close - 1);
        cur = find_section(name);
        if (cur == kNone) {
          sections_.push_back(Section{std::string(name), {}, {}, read_id});
          cur = sections_.size() - 1;
          // Plant files' sections hold a few keys: room for them at once.
          sections_.back().entries.reserve(4);
          index_added(
              section_slots_, sections_.size(),
              [this](std::size_t i) -> std::string_view { return sections_[i].name; });
        } else if (cur != kDefaults) {
          // An older number means the section came from an earlier read or from add_section(), and
          // its entries are merged. DEFAULT is exempt from this check and may be opened repeatedly
          // in one read, though a repeated key in it is still refused.
          if (sections_[cur].read_id == read_id) {
            fail(lineno, "section [" + std::string(name) + "] appears twice");
          }
          sections_[cur].read_id = read_id;
        }
        continue;
      }
    }
    if (cur == kNone)
      fail(lineno, "text before the first section header: " + quote_line(line));

    // The first of the two characters splits the line, so "a:b=c" has the key "a" and the value
    // "b=c".
    std::size_t delimiter = 0;
    while (delimiter < line.size() && line[delimiter] != '=' && line[delimiter] != ':') {
      ++delimiter;
    }
    if (delimiter == line.size()) {
      bad_line(lineno, line);  // the value above may still go on, as before
      continue;
    }
    // The old value is completed before entries can grow below, which could move the string
    // cur_value points to.
    finish_value();
    const std::string_view key = strip(line.substr(0, delimiter));
    const std::string_view value = strip(line.substr(delimiter + 1));
    // A line such as "=x" has a delimiter but no key. It goes on the list of bad lines, and the
    // value above it is already closed.
    if (key.empty()) {
      bad_line(lineno, line);
      continue;
    }
    Section& section = section_at(cur);
    const auto key_at = [&section](std::size_t i) -> std::string_view {
      return section.entries[i].key;
    };
    std::size_t at = index_find(section.slots, section.entries.size(), key, key_at);
    if (at == kNotFound) {
      section.entries.push_back(Entry{std::string(key), std::string(value), read_id});
      at = section.entries.size() - 1;
      index_added(section.slots, section.entries.size(), key_at);
    } else {
      Entry& entry = section.entries[at];
      // The same number means this read has already stored the key. Otherwise the new value
      // replaces the older one, and the entry keeps its place in the order.
      if (entry.read_id == read_id) {
        fail(lineno, "key '" + std::string(key) + "' appears twice in section [" +
                         section.name + "]");
      }
      entry.value.assign(value);
      entry.read_id = read_id;
    }
    // Set for an empty value too, so "k=" followed by a deeper line "a" gives "\na".
    cur_value = &section.entries[at].value;
  }
  finish_value();

  // Reporting after the loop lets one message cover every such line. With 12 of them, ten are
  // quoted and the text ends in "and 2 more".
  if (bad_count > 0) {
    std::string message =
        file + std::to_string(bad_count) + (bad_count == 1 ? " line is" : " lines are") +
        " neither comment, section, entry nor continuation: " + bad_lines;
    if (bad_count > 10) message += " and " + std::to_string(bad_count - 10) + " more";
    throw Error(ErrorKind::kParse, message);
  }
}

// ---------------------------------------------------------------- lookups

std::string KorConfigParser::where() const {
  return source_name_.empty() ? std::string() : source_name_ + ": ";
}

// Returns an index rather than a pointer, so the result stays usable when sections_ grows and
// moves its elements.
std::size_t KorConfigParser::find_section(std::string_view section) const {
  if (section == kDefaultSection) return kDefaults;
  const std::size_t at =
      index_find(section_slots_, sections_.size(), section,
                 [this](std::size_t i) -> std::string_view { return sections_[i].name; });
  // The translation is essential: kNotFound has the same value as kDefaults, so passing it on
  // would make a missing section look like DEFAULT.
  return at == kNotFound ? kNone : at;
}

std::size_t KorConfigParser::require_section(std::string_view section) const {
  const std::size_t index = find_section(section);
  if (index == kNone) {
    throw NoSectionError(ErrorKind::kNotFound,
                         where() + "no section [" + std::string(section) + "]");
  }
  return index;
}

// The index must be kDefaults or a position in sections_; kNone has to be ruled out before the
// call, as it would index far outside the vector.
const KorConfigParser::Section& KorConfigParser::section_at(std::size_t index) const {
  return index == kDefaults ? defaults_ : sections_[index];
}

KorConfigParser::Section& KorConfigParser::section_at(std::size_t index) {
  return index == kDefaults ? defaults_ : sections_[index];
}

namespace {
// Looks in the one section given, without the step to DEFAULT. As a template it deduces its type,
// so this free function can work on the parser's private Section without naming it.
template <class S>
const std::string* own_value(const S& section, std::string_view key) {
  const std::size_t at = index_find(
      section.slots, section.entries.size(), key,
      [&section](std::size_t i) -> std::string_view { return section.entries[i].key; });
  return at == kNotFound ? nullptr : &section.entries[at].value;
}
}  // namespace

// The pointer leads into the document itself, so it must be used or copied before the document
// changes. Null means that neither the section nor DEFAULT has the key.
const std::string* KorConfigParser::find_value(std::size_t index,
                                               std::string_view key) const {
  const std::string* value = own_value(section_at(index), key);
  if (value == nullptr && index != kDefaults) value = own_value(defaults_, key);
  return value;
}

const std::string& KorConfigParser::require_value(std::size_t index,
                                                  std::string_view key) const {
  const std::string* value = find_value(index, key);
  if (value == nullptr) {
    throw NoOptionError(ErrorKind::kNotFound, where() + "no key '" + std::string(key) +
                                                  "' in section [" +
                                                  section_at(index).name + "]");
  }
  return *value;
}

std::vector<std::string> KorConfigParser::sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

// The kDefaults test is needed because find_section reports DEFAULT as found even when it has no
// entries.
bool KorConfigParser::has_section(std::string_view section) const {
  const std::size_t index = find_section(section);
  return index != kNone && index != kDefaults;
}

bool KorConfigParser::contains(std::string_view section) const {
  return find_section(section) != kNone;
}

bool KorConfigParser::has_option(std::string_view section, std::string_view key) const {
  const std::size_t index = find_section(section);
  return index != kNone && find_value(index, key) != nullptr;
}

KorConfigParser::SectionView KorConfigParser::operator[](std::string_view section) {
  const std::size_t index = require_section(section);
  return SectionView(this, index, section_at(index).name);
}

KorConfigParser::ConstSectionView KorConfigParser::operator[](
    std::string_view section) const {
  const std::size_t index = require_section(section);
  return ConstSectionView(this, index, section_at(index).name);
}

std::string KorConfigParser::get(std::string_view section, std::string_view key) const {
  return require_value(require_section(section), key);
}

// A missing section is treated like a missing key and gives the fallback. A key that is present
// with an empty value gives the empty text, not the fallback.
std::optional<std::string> KorConfigParser::get(
    std::string_view section, std::string_view key,
    std::optional<std::string> fallback) const {
  const std::size_t index = find_section(section);
  const std::string* value = index == kNone ? nullptr : find_value(index, key);
  return value != nullptr ? std::optional<std::string>(*value) : fallback;
}

std::int64_t KorConfigParser::getint(std::string_view section,
                                     std::string_view key) const {
  const std::string& value = require_value(require_section(section), key);
  const std::optional<std::int64_t> number = parse_int(value);
  if (!number) {
    throw Error(ErrorKind::kParse, where() + "section [" + std::string(section) +
                                       "], key '" + std::string(key) +
                                       "': " + quote_line(value) + " is not an integer");
  }
  return *number;
}

// The fallback stands in for a missing section, a missing key and a text that parse_int refuses,
// so a caller cannot tell these cases apart.
std::optional<std::int64_t> KorConfigParser::getint(
    std::string_view section, std::string_view key,
    std::optional<std::int64_t> fallback) const {
  const std::size_t index = find_section(section);
  const std::string* value = index == kNone ? nullptr : find_value(index, key);
  if (value == nullptr) return fallback;
  const std::optional<std::int64_t> number = parse_int(*value);
  return number ? number : fallback;
}

// The value may come from DEFAULT, yet the message names the section that was asked for.
double KorConfigParser::getfloat(std::string_view section, std::string_view key) const {
  const std::string& value = require_value(require_section(section), key);
  const std::optional<double> number = parse_float(value);
  if (!number) {
    throw Error(ErrorKind::kParse, where() + "section [" + std::string(section) +
                                       "], key '" + std::string(key) +
                                       "': " + quote_line(value) + " is not a number");
  }
  return *number;
}

std::optional<double> KorConfigParser::getfloat(std::string_view section,
                                                std::string_view key,
                                                std::optional<double> fallback) const {
  const std::size_t index = find_section(section);
  const std::string* value = index == kNone ? nullptr : find_value(index, key);
  if (value == nullptr) return fallback;
  const std::optional<double> number = parse_float(*value);
  return number ? number : fallback;
}

// The section's own keys come first here, unlike in items_of. With a and b in DEFAULT and b and c
// in the section, this gives b, c, a.
std::vector<std::string> KorConfigParser::keys_of(std::size_t index) const {
  std::vector<std::string> keys;
  const Section& section = section_at(index);
  for (const Entry& e : section.entries) keys.push_back(e.key);
  if (index != kDefaults) {
    for (const Entry& e : defaults_.entries) {
      if (own_value(section, e.key) == nullptr) keys.push_back(e.key);
    }
  }
  return keys;
}

// DEFAULT's order leads: with a and b in DEFAULT and b and c in the section, the result is a, b,
// c, where b carries the section's value.
std::vector<std::pair<std::string, std::string>> KorConfigParser::items_of(
    std::size_t index) const {
  std::vector<std::pair<std::string, std::string>> items;
  const Section& section = section_at(index);
  if (index != kDefaults) {
    for (const Entry& e : defaults_.entries) {
      const std::string* own = own_value(section, e.key);
      items.emplace_back(e.key, own != nullptr ? *own : e.value);
    }
  }
  for (const Entry& e : section.entries) {
    // Keys that DEFAULT also has were added by the loop above. When DEFAULT itself is listed that
    // loop is skipped, so the first test is needed to let its entries through.
    if (index == kDefaults || own_value(defaults_, e.key) == nullptr) {
      items.emplace_back(e.key, e.value);
    }
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> KorConfigParser::items(
    std::string_view section) const {
  return items_of(require_section(section));
}

// ---------------------------------------------------------------- changes

void KorConfigParser::add_section(std::string_view section) {
  if (section == kDefaultSection) {
    throw Error(ErrorKind::kInvalidArgument, "cannot add the section [DEFAULT]");
  }
  // A line break would split the header when written, and "[]" would not read back as a header.
  if (section.empty() || section.find_first_of("\r\n") != std::string_view::npos) {
    throw Error(ErrorKind::kInvalidArgument,
                "a section name must not be empty or hold a line break: [" +
                    std::string(section) + "]");
  }
  if (find_section(section) != kNone) {
    throw Error(ErrorKind::kInvalidArgument,
                where() + "section [" + std::string(section) + "] already exists");
  }
  // Read number 0 matches no read, so a text read later may open this section without being taken
  // for a duplicate.
  sections_.push_back(Section{std::string(section), {}, {}, 0});
  index_added(section_slots_, sections_.size(),
              [this](std::size_t i) -> std::string_view { return sections_[i].name; });
}

void KorConfigParser::set(std::string_view section, std::string_view key,
                          const Record& value) {
  // The section lookup and the conversion both finish before store runs, so a failure in either
  // leaves the document unchanged.
  store(require_section(section), key, value_text(value));
}

// Every check comes before the first change, so a refused key or value leaves the section as it
// was. Both set() and assignment through a ValueRef end here.
void KorConfigParser::store(std::size_t index, std::string_view key, std::string value) {
  Section& section = section_at(index);
  auto refuse = [&](const std::string& why) {
    throw Error(ErrorKind::kInvalidArgument, "cannot store key '" + std::string(key) +
                                                 "' in section [" + section.name +
                                                 "]: " + why);
  };
  // Each condition matches a step of parse: it strips blanks around keys, skips lines that begin
  // with "#" or ";", takes "[" for a possible header, and splits at the first "=" or ":".
  if (key.empty() || starts_blank(key) || ends_blank(key) || key[0] == '#' ||
      key[0] == ';' || key[0] == '[' ||
      key.find_first_of("=:\r\n") != std::string_view::npos) {
    refuse(
        "a key must not be empty, have blanks around it, hold '=', ':' or a line "
        "break, or begin with '#', ';' or '['");
  }
  if (value.find('\r') != std::string::npos) {
    refuse("the value holds a carriage return, which would split the line");
  }
  for (std::size_t nl = value.find('\n'); nl != std::string::npos;
       nl = value.find('\n', nl + 1)) {
    // The reader skips blanks before it looks for a comment sign, so they are stripped here too:
    // "a\n  #b" is refused. The first line is not tested because it follows the key and delimiter,
    // so "#b" alone is accepted.
    const std::string_view rest = strip(std::string_view(value).substr(nl + 1));
    if (!rest.empty() && (rest[0] == '#' || rest[0] == ';')) {
      refuse(
          "a further line of the value begins with '#' or ';' and would read back as a "
          "comment");
    }
  }
  const auto key_at = [&section](std::size_t i) -> std::string_view {
    return section.entries[i].key;
  };
  const std::size_t at = index_find(section.slots, section.entries.size(), key, key_at);
  if (at != kNotFound) {
    // The entry keeps its place and its old read number; a later read has a higher one, so it can
    // still overwrite the value.
    section.entries[at].value = std::move(value);
    return;
  }
  section.entries.push_back(Entry{std::string(key), std::move(value), 0});
  index_added(section.slots, section.entries.size(), key_at);
}

// ---------------------------------------------------------------- writing

std::string KorConfigParser::to_text(bool space_around_delimiters) const {
  const std::string_view delimiter = space_around_delimiters ? " = " : "=";
  std::string out;
  auto write_section = [&](const Section& section) {
    out += '[';
    out += section.name;
    out += ']';
    out += kLineEnd;
    for (const Entry& e : section.entries) {
      out += e.key;
      out += delimiter;
      std::size_t from = 0;
      // Each line feed in the value becomes a line end and a tab. The key stands at indent 0 and
      // the tab makes 1, so "a\nb" under k is written as "k=a" and a tabbed "b", which parse joins
      // again. An empty inner line becomes a lone tab, which reads as blank.
      for (std::size_t nl; (nl = e.value.find('\n', from)) != std::string::npos;
           from = nl + 1) {
        out.append(e.value, from, nl - from);
        out += kLineEnd;
        out += '\t';
      }
      out.append(e.value, from);
      out += kLineEnd;
    }
    // When read back, this empty line first joins the last value and is then dropped as a trailing
    // one.
    out += kLineEnd;
  };
  if (!defaults_.entries.empty()) write_section(defaults_);
  for (const Section& section : sections_) write_section(section);
  return out;
}

void KorConfigParser::write(std::ostream& out, bool space_around_delimiters) const {
  const std::string text = to_text(space_around_delimiters);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string KorConfigParser::to_bytes(std::string_view encoding,
                                      std::string_view target_name,
                                      bool space_around_delimiters) const {
  // Resolved first, so an unknown encoding is refused before the document is laid out.
  const Encoding enc = encoding_of(encoding);
  std::string text = to_text(space_around_delimiters);
  if (enc == Encoding::kCp1250) return utf8_to_cp1250(text, target_name);
  // Setting a value does not check its encoding, so malformed UTF-8 given to set() would come to
  // light here.
  check_utf8(text, target_name);
  return text;
}

void KorConfigParser::write_file(const std::string& target,
                                 std::string_view encoding) const {
  // The bytes are complete before replace_file is called, so a text that cannot be encoded throws
  // while the target is still untouched.
  replace_file(target, to_bytes(encoding, target));
}

// ---------------------------------------------------------------- views

std::string KorConfigParser::ConstSectionView::operator[](std::string_view key) const {
  return doc_->require_value(index_, key);
}

// Uses the stored index directly, so the section name is not looked up again; DEFAULT is still
// consulted for a key the section lacks.
std::optional<std::string> KorConfigParser::ConstSectionView::get(
    std::string_view key, std::optional<std::string> fallback) const {
  const std::string* value = doc_->find_value(index_, key);
  return value != nullptr ? std::optional<std::string>(*value) : fallback;
}

std::optional<std::int64_t> KorConfigParser::ConstSectionView::getint(
    std::string_view key, std::optional<std::int64_t> fallback) const {
  const std::string* value = doc_->find_value(index_, key);
  if (value == nullptr) return fallback;
  const std::optional<std::int64_t> number = parse_int(*value);
  return number ? number : fallback;
}

bool KorConfigParser::ConstSectionView::contains(std::string_view key) const {
  return doc_->find_value(index_, key) != nullptr;
}

std::vector<std::string> KorConfigParser::ConstSectionView::keys() const {
  return doc_->keys_of(index_);
}

// Follows the order of keys(), the section's own keys first, and so differs from items() of the
// document, where DEFAULT's keys lead.
std::vector<std::pair<std::string, std::string>>
KorConfigParser::ConstSectionView::items() const {
  std::vector<std::pair<std::string, std::string>> items;
  for (std::string& key : keys()) {
    // The pointer cannot be null, since keys() lists what find_value can find at the same index.
    // The value is copied before the key is moved away, as the lookup still needs the key.
    std::string value = *doc_->find_value(index_, key);
    items.emplace_back(std::move(key), std::move(value));
  }
  return items;
}

// Looks the key up at each call, so it gives the current value and not the one from when the
// reference was made.
std::string KorConfigParser::ValueRef::str() const {
  return doc_->require_value(index_, key_);
}

KorConfigParser::ValueRef& KorConfigParser::ValueRef::operator=(std::string_view text) {
  // The text is copied before store changes anything, so it may be a view into the value being
  // replaced. A key that does not exist yet is added.
  doc_->store(index_, key_, std::string(text));
  return *this;
}

std::ostream& operator<<(std::ostream& out, const KorConfigParser::ValueRef& ref) {
  return out << ref.str();
}

}  // namespace korlib
