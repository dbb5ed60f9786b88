// Checks of the files a plant engineer names on the kor command line. The
// library reads a missing INI file as an empty one; on the command line a
// mistyped path must be reported, not taken for an empty plant.
#pragma once

#include <string>
#include <string_view>

namespace korlib {
class KorConfigParser;
}

namespace kor {

// Throws korlib::Error (kNotFound, kIo) naming `path` when it cannot be
// read, and (kInvalidArgument) when it is a directory, saying so with
// `directory_note` after "is a directory".
void require_readable_file(const std::string& path, std::string_view directory_note = "");

// Throws korlib::Error (kNotFound) naming `path` when nothing of that name
// is there.
void require_existing(const std::string& path);

// Whether `section` names a silo as the placement file does: AggregateSilo3
// or Aggregate_Bin2_Silo3.
bool is_placement_section(std::string_view section);

// Throws korlib::Error (kInvalidArgument) naming `path` when `ini`, read
// from it, has sections but none of a silo: a catalogue or another INI file
// given in place of a placement file. A file without sections passes (a
// plant with nothing placed yet).
void require_placement_sections(const korlib::KorConfigParser& ini,
                                const std::string& path);

}  // namespace kor
