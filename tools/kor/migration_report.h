// What moving a legacy plant to its structure file changes for the operator
// and the plant control: the silos and bins dosel shows in web mode against
// desktop mode, and the sections of placemnt.ini that the first save in web
// mode renames or drops. Pure functions of the mappings and the placement
// file; used by `kor migrate`.
#pragma once

#include <optional>
#include <string>

#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace kor {

// The report as one JSON object:
//   bin_changes: [{silo, desktop_bin, web_bin, sink, sink_type,
//     desktop_bin_removed}] for silos in both modes whose bin differs or
//     whose sink in web mode is no bin (a lift, a flowmeter, a weighing
//     conveyer): `sink` is the node the silo discharges into, `sink_type`
//     its _type, `web_bin` the number placemnt.ini files the silo under, and
//     `desktop_bin_removed` whether the desktop bin's node is gone from the
//     structure;
//   only_in_web, only_in_desktop: silo keys;
//   web_order, desktop_order: {types: [...], silos: [{silo, bin}]}, the
//     order of the page's fill data and of the desktop buttons;
//   placement: null without a placement file, else {file, renamed: [{from,
//     to}], dropped: [...], lost: [silo keys whose placement stood only in a
//     dropped section], added: [...], kept: [sections that name no silo,
//     written back as read]} in section names, as dosel's first save writes
//     the file, or {file, error} when dosel could not write the table back
//     (the first save would fail).
// `desktop` is the mapping of base.ini, `web` that of the structure
// `structure`. Throws korlib::Error naming the placement file when it cannot
// be read.
korlib::Record migration_report(const korlib::SiloToBin& desktop,
                                const korlib::Record& structure,
                                const korlib::SiloToBin& web,
                                const std::optional<std::string>& placement_ini);

// The report (with the members kor migrate adds: written, nodes, messages)
// as lines of text for a person.
std::string report_text(const korlib::Record& report);

}  // namespace kor
