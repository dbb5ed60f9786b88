// The material catalogue and the placement rules both front ends apply:
// which materials a silo may hold, which silos may back it as its minor
// silo, whether a silo backs another, and the fill data of the web page.
// The rules take no lock: callers run them under the placement lock or on
// the desktop's main thread. get_fill_data takes the lock itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korlib/comm/materials.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace kordosel {

using korlib::load_materials;
using korlib::materials_from_ini;

// The table without the placements whose name is neither null nor empty and
// matches no catalogue record's name; each dropped one is logged at warning.
korlib::Record filter_out_wrong_placements(const korlib::Record& placements,
                                           const korlib::Record& materials);

// The catalogue's material records of the subtypes of `material_type`, in
// catalogue order.
korlib::Record get_possible_materials(const korlib::Record& materials,
                                      const std::string& material_type);

// Whether some placement of silo k's type names k's number as its minor silo.
bool is_minor_silo(const std::string& k, const korlib::Record& placements);
bool is_minor_silo(const std::string& k);  // over glo.placements

// The silo numbers that may back silo k, ascending.
std::vector<int> get_possible_minor_silos(const std::string& k,
                                          const korlib::SiloToBin& silo_to_bin,
                                          const korlib::Record& placements);
std::vector<int> get_possible_minor_silos(const std::string& k,
                                          const korlib::SiloToBin& silo_to_bin);

// A short tag of a placement record's content ("9f86d081884c7d65"): the same
// for records with the same type, material, minor silo and substitution,
// whatever their field order and whether absent fields are missing or null.
// The page sends it back with a save so that a silo changed meanwhile is not
// overwritten unseen.
std::string placement_tag(const korlib::Record& placement);

// The fill data: one fill record per silo of glo's mapping, with the
// catalogue and the silos' values read afresh from their files, under the
// placement lock. Each record also carries "_bin", the silo's bin, and "_tag", the
// placement_tag of the silo's record in glo's table (the record a save would replace).
// Throws when start-up has not set the state, or when a file cannot be read.
korlib::Record get_fill_data();

// The same fill data as the JSON text the page receives (GET
// /get_fill_data), worked out by the same code. The files are read on every
// call; while their bytes, glo's table and mapping and the two paths are as
// they were for the last answer, that answer is returned again. Each type's
// material list is written once and its text repeated for the type's silos.
// Takes the placement lock; throws as get_fill_data.
std::shared_ptr<const std::string> get_fill_data_json();

// The fill data of glo's mapping and table for the catalogue `materials` and
// the placement file's table `current` (read without a mapping), as records
// and as the JSON text of those records. The caller holds the placement lock.
korlib::Record fill_data_of(const korlib::Record& materials,
                            const korlib::Record& current);
std::string fill_data_json_of(const korlib::Record& materials,
                              const korlib::Record& current);

}  // namespace kordosel
