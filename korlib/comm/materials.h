// The material catalogue material.ini: one section per material, named by
// its subtype and a number ([Aggregate3], [CleanWater1]), with the short name
// Name and the long name LongName. Pure function; safe from any thread.
#pragma once

#include <string>

#include "korlib/record.h"

namespace korlib {

class KorConfigParser;

// The catalogue of `fn`: section name to {name, name_long, subtype}, in file
// order; a missing file gives an empty catalogue. Throws Error naming the
// file and section for a section without Name or LongName (kNotFound) or
// whose name begins with no material subtype (kParse); INI errors pass
// through.
Record load_materials(const std::string& fn);
// The same from a document already read; `fn` names the file in errors.
Record materials_from_ini(const KorConfigParser& ini, const std::string& fn);

}  // namespace korlib
