// Plain records written as INI sections (booleans as 1/0, keys beginning
// with "_" left out, material lists spread into prefixed keys), and the
// loading and all-or-nothing storing that every section writer of the
// library shares. The communication records have writers of their own with
// other rules (korlib/comm/record_writers.h); the two families share names,
// so these live in korlib::utils. Not thread-safe for one parser or file:
// the caller serialises writers of one target.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korlib/ini.h"
#include "korlib/record.h"

namespace korlib {

// Stores every (key, value) pair into `section` of `ini` through set(),
// adding the section when `ini` lacks it. All or nothing: the pairs are
// checked on a scratch document first, so when set() would refuse one of
// them (a key or value that would not read back) nothing is stored and its
// Error passes on.
void set_entries(KorConfigParser& ini, const std::string& section,
                 const std::vector<std::pair<std::string, Record>>& entries);

namespace utils {

// Writes the entries of the map `d` into `section` (added when missing):
// keys beginning with "_" are skipped; the INI key is the key, or `prefix`,
// "_" and the key when a prefix is given; the value is stored by the
// dialect's set() (true/false as 1/0, null as empty, numbers in the shared
// text form). A list or a map is not expanded: it is written as its JSON
// text. All or nothing (see set_entries). Throws Error(kInvalidArgument)
// when `d` is not a map, and what set() throws.
void dict_to_ini(const Record& d, KorConfigParser& ini, const std::string& section,
                 const std::optional<std::string>& prefix = std::nullopt);

// As dict_to_ini, but a list value is taken as a list of material entries,
// each written with its `_k_orig` as the prefix (Aggregate3 gives
// Aggregate3_Weight). Throws Error(kInvalidArgument) for a list element
// that is not a map or has no text `_k_orig`; nothing is stored then.
void nested_dict_to_ini(const Record& d, KorConfigParser& ini,
                        const std::string& section);

// The same on the file `path`: it is read (a missing file is empty, one that
// exists but cannot be read throws Error kIo), the section is written, and
// the whole document replaces the file in cp1250 through a temporary file
// (KorConfigParser::write_file), every other section and key kept. On any
// failure, a text cp1250 cannot carry included, the file is left as it was.
void dict_to_ini_f(const Record& d, const std::string& path, const std::string& section,
                   const std::optional<std::string>& prefix = std::nullopt);
void nested_dict_to_ini_f(const Record& d, const std::string& path,
                          const std::string& section);

}  // namespace utils
}  // namespace korlib
