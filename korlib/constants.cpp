/*
 * Lists the places where the plant's settings, material, caption, signal and exchange files may
 * lie. Most entries come in two forms, one relative through ".." and one under the fixed root
 * /kor300, so what a relative entry reaches depends on the directory it is resolved from. The
 * lists are plain data: nothing here checks that a path exists.
 */
#include "korlib/constants.h"

namespace korlib {

// The file may lie directly in set or in a subdirectory that bears its name.
const Locations BASE_INI_LOCATIONS = {
    "../set/base.ini",
    "../set/base/base.ini",
    "/kor300/set/base.ini",
    "/kor300/set/base/base.ini",
};

// Five places, given first relative and then under the root: directly in comm, in a directory of
// its own, and in the cs, sk and en language directories.
const Locations MATERIAL_INI_LOCATIONS = {
    "../comm/material.ini",
    "../comm/material/material.ini",
    "../comm/cs/material/material.ini",
    "../comm/sk/material/material.ini",
    "../comm/en/material/material.ini",
    "/kor300/comm/material.ini",
    "/kor300/comm/material/material.ini",
    "/kor300/comm/cs/material/material.ini",
    "/kor300/comm/sk/material/material.ini",
    "/kor300/comm/en/material/material.ini",
};

// Same layout as the material list. The path spelling placemnt differs from the constant's name,
// and has to match the names on disk.
const Locations PLACEMENT_INI_LOCATIONS = {
    "../comm/placemnt.ini",
    "../comm/placemnt/placemnt.ini",
    "../comm/cs/placemnt/placemnt.ini",
    "../comm/sk/placemnt/placemnt.ini",
    "../comm/en/placemnt/placemnt.ini",
    "/kor300/comm/placemnt.ini",
    "/kor300/comm/placemnt/placemnt.ini",
    "/kor300/comm/cs/placemnt/placemnt.ini",
    "/kor300/comm/sk/placemnt/placemnt.ini",
    "/kor300/comm/en/placemnt/placemnt.ini",
};

// Files under set have no language directories, unlike those under comm.
const Locations PARAMETERS_INI_LOCATIONS = {
    "../set/parameters.ini",
    "../set/parameters/parameters.ini",
    "/kor300/set/parameters.ini",
    "/kor300/set/parameters/parameters.ini",
};

const Locations SETTINGS_INI_LOCATIONS = {
    "../set/settings.ini",
    "../set/settings/settings.ini",
    "/kor300/set/settings.ini",
    "/kor300/set/settings/settings.ini",
};

// One place per root, with no subdirectory named after the file.
const Locations OPERATORS_INI_LOCATIONS = {
    "../set/operators.ini",
    "/kor300/set/operators.ini",
};

// The plain param.ini has no place under the root.
const Locations PARAM_CAPTIONS_LOCATIONS = {
    "../lingual/data/param.ini",        "../lingual/data/cs/param.cs",
    "/kor300/lingual/data/cs/param.cs", "../lingual/data/sk/param.sk",
    "/kor300/lingual/data/sk/param.sk",
};

// The history directory has no relative place.
const Locations SIGNALS_DAT_LOCATIONS = {
    "../signalsrecorder/signals*.dat",
    "../signalsrecorder/signals*.jsons",
    "../signalsrecorder/signals*.jsons.xz",
    "../signalsrecorder/signals*.msgpack",
    "../signalsrecorder/signals*.msgpack.xz",
    "/kor300/signalsrecorder/signals*.dat",
    "/kor300/signalsrecorder/signals*.jsons",
    "/kor300/signalsrecorder/signals*.jsons.xz",
    "/kor300/signalsrecorder/signals*.msgpack",
    "/kor300/signalsrecorder/signals*.msgpack.xz",
    "/kor300/history/signals/signals*.dat",
    "/kor300/history/signals/signals*.jsons",
    "/kor300/history/signals/signals*.jsons.xz",
    "/kor300/history/signals/signals*.msgpack",
    "/kor300/history/signals/signals*.msgpack.xz",
};

// This list and the three after it share one layout: comm itself, then cs and sk, with no en entry
// and no file extension.
const Locations CTR_MAN_LOCATIONS = {
    "../comm/ctr_man",      "../comm/cs/ctr_man",      "../comm/sk/ctr_man",
    "/kor300/comm/ctr_man", "/kor300/comm/cs/ctr_man", "/kor300/comm/sk/ctr_man",
};

const Locations DIS_MAN_LOCATIONS = {
    "../comm/dis_man",      "../comm/cs/dis_man",      "../comm/sk/dis_man",
    "/kor300/comm/dis_man", "/kor300/comm/cs/dis_man", "/kor300/comm/sk/dis_man",
};

// Differs from CTR_MAN_LOCATIONS just in the order of the two name parts, so the two are easy to
// swap by mistake.
const Locations MAN_CTR_LOCATIONS = {
    "../comm/man_ctr",      "../comm/cs/man_ctr",      "../comm/sk/man_ctr",
    "/kor300/comm/man_ctr", "/kor300/comm/cs/man_ctr", "/kor300/comm/sk/man_ctr",
};

const Locations MAN_DIS_LOCATIONS = {
    "../comm/man_dis",      "../comm/cs/man_dis",      "../comm/sk/man_dis",
    "/kor300/comm/man_dis", "/kor300/comm/cs/man_dis", "/kor300/comm/sk/man_dis",
};

}  // namespace korlib
