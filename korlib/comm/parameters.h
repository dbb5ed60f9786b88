// The parameters file parameters.ini: the process parameters of the plant's
// devices, one section per device, under the legacy section names (Mixer,
// Aggregate_Bin1, Aggregate_Bin2_Silo3) and the node keys (Mixer1,
// AggregateBin1, AggregateSilo3), with the write counter [General] Changes.
// Pure functions over records and files; the caller serialises writers of
// one file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace korlib {

class KorConfigParser;

// The first of Bin, Scale, Silo, Lift, Miscellaneous, Mixer that occurs
// anywhere in the node key (LiftedMixer1 is a Lift), or nothing.
std::optional<std::string> get_node_type(std::string_view k);

// The first of Aggregate, Admixture, Cement, Lift, Miscellaneous, Mixer,
// Water that the node key begins with, or nothing.
std::optional<std::string> get_material(std::string_view k);

// The legacy section of a node key: <material>_Bin<n>, <material>_Scale<n>,
// <material>_Bin<bin>_Silo<n> (only when `silo_to_bin` is given, non-empty
// and holds the silo), Lift, Miscellaneous or Mixer (every lift and every
// mixer key); nothing for any other key, and for a bin or scale key that
// does not begin with a material or end in a number.
std::optional<std::string> calc_legacy_section(std::string_view k,
                                               const SiloToBin* silo_to_bin = nullptr);

// The parameters map of `fn` (node key -> parameter key -> value), sections
// in file order, [General] passed over:
//  - a legacy silo section <Material>_Bin<b>_Silo<s> gives <Material>Silo<s>;
//    with a non-empty mapping it is passed over unless b is the silo's bin;
//  - [Lift] and [Mixer] give Lift1 and Mixer1;
//  - any other section gives its name without underscores (Aggregate_Bin1
//    gives AggregateBin1; Miscellaneous and node keys stay as they are).
// A later section with the same node key replaces the earlier map whole; the
// node key keeps its first position. Values: empty gives null, a whole
// number an integer, a number with a decimal point or an exponent (2.5, 3.0,
// 1e-05, as the writer puts them) a finite double.
// A missing file gives an empty map. Throws Error (kParse) naming the file,
// the section and the key for a value that is none of these ("abc", "1,5"),
// and naming the section for a legacy silo section whose name does not
// split at its underscores into three parts with whole bin and silo
// numbers; INI read errors pass through.
// The node key that `section` of a parameters file stands for under the
// rules above, or nothing for [General] and a legacy silo section that the
// mapping puts under another bin. Throws as parameters_from_ini for a legacy
// silo section whose name does not split.
std::optional<std::string> parameters_node_key(const std::string& section,
                                               const std::string& fn,
                                               const SiloToBin* silo_to_bin = nullptr);

// The section of `ini` whose values parameters_from_ini gives `node_key`
// (the last one that stands for it), as it is named in the file, or nothing.
// Errors name the section as the engineer finds it: [Aggregate_Bin1_Silo3],
// not [AggregateSilo3]. Throws as parameters_node_key.
std::optional<std::string> parameters_section_of(const KorConfigParser& ini,
                                                 const std::string& fn,
                                                 std::string_view node_key,
                                                 const SiloToBin* silo_to_bin = nullptr);

Record parameters_from_ini_f(const std::string& fn,
                             const SiloToBin* silo_to_bin = nullptr);
Record parameters_from_ini(const KorConfigParser& ini, const std::string& fn,
                           const SiloToBin* silo_to_bin = nullptr);

// The parameters file for the map `d`: [General] with Changes = `changes`,
// then per node key in order its legacy section (when it has one) and the
// section named by the key, each holding the node's parameters in the
// dialect's value forms; where node keys share a legacy section the later
// values win key by key. Throws Error (kInvalidArgument) for a node entry
// that is not a map, a value the reader would refuse (a list, a map, a
// number that is not finite, a text that is not a number) or a key the file
// could not carry.
KorConfigParser parameters_to_ini(const Record& d, long long changes,
                                  const SiloToBin* silo_to_bin = nullptr);

// Rewrites `fn` with parameters_to_ini(d, old Changes + 1): the old counter
// is [General] Changes of the existing file, 0 when the file, section or key
// is missing, the value is not a whole number, or the old file cannot be
// read (logged as a warning). Everything of the old file not in `d` is
// dropped. The file is replaced in one step through `fn` + "_", so readers
// see the old file or the new one, never a cut one. Throws as
// parameters_to_ini, Error (kEncoding) for a text cp1250 cannot carry
// (nothing is written then), and Error (kIo) when the temporary file cannot
// be written or renamed (`fn` is then untouched).
void parameters_to_ini_f(const Record& d, const std::string& fn,
                         const SiloToBin* silo_to_bin = nullptr);

}  // namespace korlib
