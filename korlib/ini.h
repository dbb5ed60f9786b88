// KorConfigParser: the INI dialect of the plant's exchange and setting files
// (base.ini, material.ini, placemnt.ini, parameters.ini, communication
// records), read and written for every file of the library and the tool.
// A parser is a plain value: not thread-safe; share it only for reading
// (const members) or give each thread its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korlib/error.h"
#include "korlib/hash_index.h"
#include "korlib/record.h"

namespace korlib {

// A lookup named a section the document does not have (kNotFound).
class NoSectionError : public Error {
 public:
  using Error::Error;
};

// A lookup named a key that neither the section nor DEFAULT has (kNotFound).
class NoOptionError : public Error {
 public:
  using Error::Error;
};

// The dialect, as the plant's programs share it:
//  - a document is an ordered list of sections, a section an ordered list of
//    key=value entries; names and keys are case-sensitive and keep their case;
//  - the section "DEFAULT" is not listed among the sections; its entries are
//    seen in every section that lacks them;
//  - values are plain text ("%" and "$" mean nothing);
//  - files are cp1250 unless another encoding is named.
//
// Reading (LF, CR LF and CR all end a line):
//  - a line whose first non-blank character is "#" or ";" is a comment; a
//    "#" or ";" later in a line belongs to the value;
//  - a line indented deeper than the line that began the current entry
//    continues its value (even when it holds "="); a blank line inside such
//    a value is an empty line of it; trailing empty lines are dropped;
//  - "[name]" opens a section (the name lies between the first "[" and the
//    last "]"; what follows the "]" is ignored);
//  - otherwise "key=value" or "key: value", split at the first "=" or ":",
//    both sides stripped of blanks.
// "Blank" is every Unicode white-space character (space, tab, no-break space
// among them). What stops a read with Error:
//  - kEncoding: a byte the encoding has no character for (line and column;
//    the message adds that the file looks like UTF-8 when it does), and a
//    UTF-8 byte-order mark at the start of a cp1250 text;
//  - kParse, at once: a section name or a key seen twice in one read (line),
//    an entry before the first section header (line);
//  - kParse, after the whole text was read: every line that is neither
//    comment, section, entry nor continuation, all listed in one message.
// A read that fails leaves the document as it was before the read. A cp1250
// text that is valid UTF-8 with bytes beyond ASCII (a file an editor saved
// as UTF-8) is still read as cp1250, and a warning names it, once per name
// for as long as its reads look so (a name set shared by all threads,
// under a lock).
//
// Writing puts DEFAULT first (only when it holds entries), then every
// section in order: "[name]", one "key=value" line per entry (a line break
// in a value is written as a line break and a tab, so the further lines read
// back as continuation lines), then one empty line. Lines end with LF.
class KorConfigParser {
 public:
  static constexpr std::string_view kDefaultSection = "DEFAULT";
  class ConstSectionView;
  class SectionView;
  class ValueRef;

  KorConfigParser() = default;
  // Reads `file_name` at once when it is not empty. A missing file leaves
  // the document empty without error. A file that exists but cannot be read
  // (a directory, a FIFO or device, no permission, a read error) throws
  // Error(kIo) naming it, so that a writer never takes an existing file for
  // an empty one. Throws the read errors above, and
  // Error(kInvalidArgument) for an encoding other than cp1250 or utf-8.
  explicit KorConfigParser(const std::string& file_name,
                           std::string_view encoding = "cp1250");

  // A document read from file bytes held in memory; `source_name` names them
  // in error messages (left out when empty).
  static KorConfigParser from_bytes(std::string_view bytes,
                                    std::string_view source_name = {},
                                    std::string_view encoding = "cp1250");

  // Adds what the file or the bytes hold to this document. Sections and keys
  // already present from before this read are merged into and overwritten;
  // duplicates are counted within this read only.
  void read_file(const std::string& file_name, std::string_view encoding = "cp1250");
  void read_bytes(std::string_view bytes, std::string_view source_name = {},
                  std::string_view encoding = "cp1250");

  // The names of the sections in order, without DEFAULT.
  std::vector<std::string> sections() const;
  // Whether the section exists; false for DEFAULT.
  bool has_section(std::string_view section) const;
  // Membership as `name in ini`: any existing section, and DEFAULT.
  bool contains(std::string_view section) const;
  // Whether get(section, key) would find a value (DEFAULT included).
  bool has_option(std::string_view section, std::string_view key) const;

  // A view of the section (or of DEFAULT). Throws NoSectionError when there
  // is no such section. The view stays valid while the document lives.
  SectionView operator[](std::string_view section);
  ConstSectionView operator[](std::string_view section) const;

  // Appends an empty section. Throws Error(kInvalidArgument) when it exists,
  // for "DEFAULT", and for a name the file could not carry (empty, or with
  // a line break).
  void add_section(std::string_view section);

  // The value of the key, looked up in the section and then in DEFAULT.
  // Without a fallback a missing section throws NoSectionError and a missing
  // key NoOptionError; with one (std::nullopt standing for null) the
  // fallback is returned instead.
  std::string get(std::string_view section, std::string_view key) const;
  std::optional<std::string> get(std::string_view section, std::string_view key,
                                 std::optional<std::string> fallback) const;

  // The value as an optionally signed decimal integer (blanks around it
  // allowed; an empty value is not an integer). Without a fallback a value
  // that is not an integer (or does not fit 64 bits) throws Error(kParse);
  // with one, that case returns the fallback as a missing key does.
  std::int64_t getint(std::string_view section, std::string_view key) const;
  std::optional<std::int64_t> getint(std::string_view section, std::string_view key,
                                     std::optional<std::int64_t> fallback) const;

  // The value as a decimal number with "." as the decimal point and an
  // optional exponent ("1.5", "-2", ".5", "1e-05"), or "inf", "infinity" or
  // "nan" in any case, as the writer puts non-finite numbers. "1,5" is not
  // a number. Failure and fallback as for getint.
  double getfloat(std::string_view section, std::string_view key) const;
  std::optional<double> getfloat(std::string_view section, std::string_view key,
                                 std::optional<double> fallback) const;

  // Stores the value as text: true/false as "1"/"0", null as "", integers
  // in decimal, floating numbers in the shared shortest form (2.0, 1e-05),
  // text as it is. The section (or DEFAULT) must exist, else NoSectionError.
  // Throws Error(kInvalidArgument) for arrays, objects and binary values, and
  // for a key or value that would not read back as written: a key that is
  // empty, has blanks around it, holds "=", ":" or a line break, or begins
  // with "#", ";" or "["; a value that holds a carriage return or a further
  // line beginning with "#" or ";" (it would read back as a comment).
  void set(std::string_view section, std::string_view key, const Record& value);

  // The key/value pairs of the section with those of DEFAULT: DEFAULT's keys
  // first, in their order (with the section's value where it has the key),
  // then the section's own keys. Throws NoSectionError.
  std::vector<std::pair<std::string, std::string>> items(std::string_view section) const;

  // Writes the document as UTF-8 text in the layout above; with
  // `space_around_delimiters` "=" is written as " = ".
  void write(std::ostream& out, bool space_around_delimiters = false) const;
  std::string to_text(bool space_around_delimiters = false) const;

  // The written document in `encoding`, as the bytes of a file. Throws
  // Error(kEncoding) naming `target_name`, the line and the column when a
  // text cannot be represented, before any byte is handed out.
  std::string to_bytes(std::string_view encoding = "cp1250",
                       std::string_view target_name = {},
                       bool space_around_delimiters = false) const;

  // Replaces the file `target` with to_bytes(encoding, target) through a
  // temporary file beside it (korlib/file.h), so that a reader sees the old
  // file or the new one, never a cut one. Throws as to_bytes (before any
  // file is touched) and Error(kIo) naming the file; the target is then
  // left as it was.
  void write_file(const std::string& target, std::string_view encoding = "cp1250") const;

  // The file the document was last read from, or tried to be ("" if none);
  // lookup errors name it.
  const std::string& source_name() const { return source_name_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
    std::uint32_t read_id = 0;  // the read that last stored it (0: set())
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    HashIndex keys;             // finds entries by key
    std::uint32_t read_id = 0;  // the read that last opened it

    auto key_at() const {
      return [this](std::size_t i) -> std::string_view { return entries[i].key; };
    }
    // The position of the entry of `key`, or HashIndex::kNotFound.
    std::size_t find(std::string_view key) const {
      return keys.find(key, entries.size(), key_at());
    }
  };
  static constexpr std::size_t kDefaults = static_cast<std::size_t>(-1);
  static constexpr std::size_t kNone = static_cast<std::size_t>(-2);

  // Index of the section, kDefaults for DEFAULT, kNone when missing.
  std::size_t find_section(std::string_view section) const;
  std::size_t require_section(std::string_view section) const;
  const Section& section_at(std::size_t index) const;
  Section& section_at(std::size_t index);
  const std::string* find_value(std::size_t index, std::string_view key) const;
  const std::string& require_value(std::size_t index, std::string_view key) const;
  void store(std::size_t index, std::string_view key, std::string value);
  std::vector<std::string> keys_of(std::size_t index) const;
  std::vector<std::pair<std::string, std::string>> items_of(std::size_t index) const;
  void parse(std::string text, std::string_view source_name);
  std::string where() const;
  auto section_name_at() const {
    return [this](std::size_t i) -> std::string_view { return sections_[i].name; };
  }

  Section defaults_{std::string(kDefaultSection), {}, {}, 0};
  std::vector<Section> sections_;
  HashIndex section_index_;  // finds sections by name
  std::string source_name_;
  std::uint32_t read_count_ = 0;

  friend class ConstSectionView;
  friend class SectionView;
  friend class ValueRef;
};

// A read-only view of one section of a document.
class KorConfigParser::ConstSectionView {
 public:
  const std::string& name() const { return name_; }
  // The value; throws NoOptionError when neither the section nor DEFAULT
  // has the key.
  std::string operator[](std::string_view key) const;
  // The document's getters with the fallback, null unless given: a view's
  // getters never throw for a missing key.
  std::optional<std::string> get(
      std::string_view key, std::optional<std::string> fallback = std::nullopt) const;
  std::optional<std::int64_t> getint(
      std::string_view key, std::optional<std::int64_t> fallback = std::nullopt) const;
  bool contains(std::string_view key) const;
  // The keys in order: the section's own, then those of DEFAULT it lacks.
  std::vector<std::string> keys() const;
  std::vector<std::pair<std::string, std::string>> items() const;

 protected:
  ConstSectionView(const KorConfigParser* doc, std::size_t index, std::string name)
      : doc_(doc), index_(index), name_(std::move(name)) {}
  const KorConfigParser* doc_;
  std::size_t index_;
  std::string name_;
  friend class KorConfigParser;
};

// Reads as the value and takes a text by assignment: `view["Name"] = "0/4"`.
class KorConfigParser::ValueRef {
 public:
  operator std::string() const { return str(); }
  // Throws NoOptionError when the key is missing.
  std::string str() const;
  // Stores the text as set() does (and throws as it does).
  ValueRef& operator=(std::string_view text);
  friend bool operator==(const ValueRef& ref, std::string_view text) {
    return ref.str() == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const ValueRef& ref);

 private:
  ValueRef(KorConfigParser* doc, std::size_t index, std::string_view key)
      : doc_(doc), index_(index), key_(key) {}
  KorConfigParser* doc_;
  std::size_t index_;
  std::string key_;
  friend class SectionView;
};

// A view of one section that can also store values.
class KorConfigParser::SectionView : public KorConfigParser::ConstSectionView {
 public:
  ValueRef operator[](std::string_view key) const {
    return ValueRef(doc_mut_, index_, key);
  }

 private:
  SectionView(KorConfigParser* doc, std::size_t index, std::string name)
      : ConstSectionView(doc, index, std::move(name)), doc_mut_(doc) {}
  KorConfigParser* doc_mut_;
  friend class KorConfigParser;
};

}  // namespace korlib
