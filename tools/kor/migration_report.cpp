/*
 * Compares a plant's two silo mappings and plays the first web mode save through in memory to see
 * what it does to the placement file. migration_report walks the web mapping against the desktop
 * one, adds the silos found on one side alone, then has placement_changes sort the section names
 * before and after the save into lists. report_text turns that Record into lines for a person. The
 * two must therefore agree on the member names and on the two special forms of `placement`: null,
 * and an object that holds an error.
 */
#include "tools/kor/migration_report.h"

#include <set>
#include <vector>

#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/plant_names.h"

namespace kor {

namespace {

using korlib::Record;
using korlib::SiloToBin;

// Types go in by first appearance, silos one for each entry: the entries Aggregate 1, Cement 1,
// Aggregate 2 give two types and three silos. The mapping's own order must be kept, since
// report_text compares these lists with their order counted.
Record order_of(const SiloToBin& mapping) {
  Record types = Record::array();
  Record silos = Record::array();
  std::set<std::string> seen;
  for (const auto& e : mapping.entries()) {
    if (seen.insert(e.type).second) types.push_back(e.type);
    silos.push_back(Record{{"silo", korlib::silo_key(e.type, e.silo)}, {"bin", e.bin}});
  }
  return Record{{"types", types}, {"silos", silos}};
}

// The silo key of the legacy section `section` (<Type>_Bin<b>_Silo<s>), or ""
// when it is not of that form.
std::string silo_of_legacy(const std::string& section) {
  // The bin number falls away here, so two sections of one silo under different bins give the same
  // key; placement_changes pairs its renames by that.
  const auto legacy = korlib::parse_legacy_silo_section(section);
  return legacy ? korlib::silo_key(legacy->type, legacy->silo) : std::string();
}

// What the first save in web mode does to the file: it reads the table with
// the web mapping and writes it whole with the sections that name no silo
// kept as read, by the same call as dosel's save.
Record placement_changes(const std::string& fn, const SiloToBin& web) {
  const korlib::KorConfigParser before(fn);
  const Record table = korlib::placements_from_ini(before, fn, &web);
  // The result is parsed back from the bytes, so that section names are compared as a reader of
  // the saved file would see them.
  const auto after = korlib::KorConfigParser::from_bytes(
      korlib::placements_to_ini_bytes(table, web, &before), fn);
  // The same table written without `before` carries no old section over. A section that is in
  // `before` and `after` but not in this one was therefore kept as read.
  const auto silos_only = korlib::KorConfigParser::from_bytes(
      korlib::placements_to_ini_bytes(table, web), fn);
  const std::vector<std::string> old_sections = before.sections();
  const std::vector<std::string> new_sections = after.sections();
  const std::set<std::string> old_set(old_sections.begin(), old_sections.end());
  std::vector<std::string> added;
  Record kept = Record::array();
  // An old section that silos_only holds as well goes into no list: it simply stays. What lands in
  // `added` here is provisional, as the next loop takes the targets of renames out again.
  for (const auto& s : new_sections) {
    if (!old_set.contains(s))
      added.push_back(s);
    else if (!silos_only.has_section(s))
      kept.push_back(s);
  }
  Record renamed = Record::array();
  Record dropped = Record::array();
  Record lost = Record::array();
  for (const auto& s : old_sections) {
    if (after.has_section(s)) continue;
    const std::string silo = silo_of_legacy(s);
    // Example: the old Aggregate_Bin2_Silo3 and the new Aggregate_Bin1_Silo3 both give the silo
    // key AggregateSilo3, so they become one rename. A section that is not of the legacy form has
    // an empty key and must not be searched for, or it would match a new section that has an empty
    // key too.
    auto to = added.end();
    if (!silo.empty()) {
      for (auto it = added.begin(); it != added.end(); ++it) {
        if (silo_of_legacy(*it) == silo) to = it;
      }
    }
    if (to == added.end()) {
      dropped.push_back(s);
      // A silo known only by a legacy section of its old bin: web mode finds
      // no placement for it, and the save writes none.
      if (!silo.empty() && !after.has_section(silo) && !before.has_section(silo)) {
        lost.push_back(silo);
      }
    } else {
      renamed.push_back(Record{{"from", s}, {"to", *to}});
      // Taken out so that one new section is neither the target of two renames nor reported as
      // added as well. The erase makes `to` invalid, so the record above has to be built first.
      added.erase(to);
    }
  }
  return Record{{"file", fn},   {"renamed", renamed},     {"dropped", dropped},
                {"lost", lost}, {"added", Record(added)}, {"kept", kept}};
}

// The text of a node's sink for a silo: a node that is no bin by its kind.
std::string sink_kind(const std::string& type) {
  if (type == "Conveyer") return "a weighing conveyer";
  if (type == "Flowmeter") return "a flowmeter";
  if (type == "Lift") return "a lift";
  if (type == "Mixer") return "a mixer";
  return "a node of type " + type;
}

// The items must be strings. An empty list gives a word, so that a line of the report does not
// break off after its colon.
std::string joined(const Record& list) {
  if (list.empty()) return "none";
  std::string out;
  for (const auto& item : list) {
    out += (out.empty() ? "" : ", ") + item.get<std::string>();
  }
  return out;
}

// "AggregateSilo1 (bin 1), AggregateSilo3 (bin 2)".
std::string silos_text(const Record& silos) {
  if (silos.empty()) return "none";
  std::string out;
  for (const auto& s : silos) {
    out += (out.empty() ? "" : ", ") + s["silo"].get<std::string>() + " (bin " +
           std::to_string(s["bin"].get<int>()) + ")";
  }
  return out;
}

}  // namespace

Record migration_report(const SiloToBin& desktop, const Record& structure,
                        const SiloToBin& web,
                        const std::optional<std::string>& placement_ini) {
  Record bin_changes = Record::array();
  Record only_in_web = Record::array();
  Record only_in_desktop = Record::array();
  // The text `name` of the structure's node `key`, "" when either is missing.
  const auto text_of = [&structure](const std::string& key, const char* name) {
    // A node that is no object and a field that is no string count as missing too, so the caller
    // can pass an empty sink key straight into the next lookup.
    const auto it = structure.find(key);
    if (it == structure.end() || !it->is_object()) return std::string();
    const auto field = it->find(name);
    return field != it->end() && field->is_string() ? field->get<std::string>()
                                                    : std::string();
  };
  for (const auto& e : web.entries()) {
    const auto old_bin = desktop.bin(e.type, e.silo);
    if (!old_bin) {
      only_in_web.push_back(korlib::silo_key(e.type, e.silo));
      continue;
    }
    // The mapping numbers a silo's sink whatever it is: a lift or a
    // flowmeter in place of a removed bin must not pass for a bin.
    const std::string sink_key = text_of(korlib::silo_key(e.type, e.silo), "sink");
    const std::string sink_type = text_of(sink_key, "_type");
    // Skipped only when the number is the same and the sink is a bin or unknown. Bin 2 in both
    // modes with a sink of type Lift is still reported; a silo without a sink is judged by its
    // number alone.
    if (*old_bin == e.bin && (sink_type == "Bin" || sink_key.empty())) continue;
    // Made from the desktop number, as the question is whether the node of the old bin still
    // exists, not the one the silo discharges into now.
    const std::string desktop_key = korlib::bin_key(e.type, *old_bin);
    bin_changes.push_back(
        Record{{"silo", korlib::silo_key(e.type, e.silo)},
               {"desktop_bin", *old_bin},
               {"web_bin", e.bin},
               {"sink", sink_key},
               {"sink_type", sink_type},
               {"desktop_bin_removed", !structure.contains(desktop_key)}});
  }
  // The loop above went over the web entries, so silos known to the desktop mapping alone need a
  // pass of their own.
  for (const auto& e : desktop.entries()) {
    if (!web.contains(e.type, e.silo))
      only_in_desktop.push_back(korlib::silo_key(e.type, e.silo));
  }
  Record report = Record::object();
  report["bin_changes"] = bin_changes;
  report["only_in_web"] = only_in_web;
  report["only_in_desktop"] = only_in_desktop;
  report["web_order"] = order_of(web);
  report["desktop_order"] = order_of(desktop);
  // Null stays when no file is given; report_text tells that case by it.
  report["placement"] = Record();
  if (placement_ini) {
    try {
      report["placement"] = placement_changes(*placement_ini, web);
    } catch (const korlib::Error& e) {
      // The file reads, but dosel could not write it back: the operator's
      // first save would fail. The engineer needs to hear it now.
      if (e.kind() == korlib::ErrorKind::kIo) throw;
      // The error stands in place of the lists, so a reader must look for it before `renamed` and
      // the others.
      report["placement"] = Record{{"file", *placement_ini}, {"error", e.what()}};
    }
  }
  return report;
}

std::string report_text(const Record& report) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  // This member and `messages` are optional and so asked for first; those that migration_report
  // sets are read below without a test.
  if (report.contains("written")) {
    line("Wrote " + report["written"].get<std::string>() + ": " +
         std::to_string(report.value("nodes", 0)) + " nodes.");
  }
  if (report.contains("messages") && !report["messages"].empty()) {
    line("The derivation logged:");
    for (const auto& m : report["messages"]) line("  " + m.get<std::string>());
  }
  line("Silos whose bin changes (desktop mode -> web mode):");
  if (report["bin_changes"].empty()) line("  none");
  for (const auto& c : report["bin_changes"]) {
    const std::string from = "bin " + std::to_string(c["desktop_bin"].get<int>());
    const std::string web_bin = "bin " + std::to_string(c["web_bin"].get<int>());
    // Matches the skip rule in migration_report: an empty sink counts as a bin, and the bin number
    // is then printed instead of a node's name.
    const bool into_bin = c["sink_type"] == "Bin" || c["sink"] == "";
    std::vector<std::string> notes;
    if (c["desktop_bin_removed"].get<bool>()) notes.push_back(from + " is removed");
    if (!into_bin) notes.push_back("placemnt.ini names the silo under " + web_bin);
    // Example: desktop bin 1, web bin 2, sink Lift1 of type Lift and the old bin gone give
    // "AggregateSilo1: bin 1 -> Lift1, a lift (bin 1 is removed; placemnt.ini names the silo under
    // bin 2)".
    std::string text = "  " + c["silo"].get<std::string>() + ": " + from + " -> " +
                       (into_bin ? web_bin
                                 : c["sink"].get<std::string>() + ", " +
                                       sink_kind(c["sink_type"].get<std::string>()));
    for (std::size_t i = 0; i < notes.size(); ++i) {
      text += (i == 0 ? " (" : "; ") + notes[i];
    }
    // The first note opened the bracket, so it is closed only when there was a note.
    line(text + (notes.empty() ? "" : ")"));
  }
  line("Silos only in web mode: " + joined(report["only_in_web"]));
  line("Silos only in desktop mode: " + joined(report["only_in_desktop"]));
  const Record& web = report["web_order"];
  const Record& desktop = report["desktop_order"];
  // Lists are equal only in the same order, so the same types in another order print the desktop
  // list too.
  line("Material types in web mode: " + joined(web["types"]) +
       (web["types"] == desktop["types"]
            ? " (as in desktop mode)"
            : " (desktop mode: " + joined(desktop["types"]) + ")"));
  line("Silos in web mode, in the page's order: " + silos_text(web["silos"]));
  // Here the bin numbers count as well as the order: one silo with another bin is enough to print
  // the whole desktop list.
  line("Silos in desktop mode: " + (web["silos"] == desktop["silos"]
                                        ? std::string("the same")
                                        : silos_text(desktop["silos"])));
  const Record& placement = report["placement"];
  if (placement.is_null()) {
    line(
        "No placement file given: pass --placement-ini to see what the first save in "
        "web mode does to it.");
    return out;
  }
  if (placement.contains("error")) {
    line("The first save in web mode fails: " + placement["error"].get<std::string>());
    return out;
  }
  line("The first save in web mode rewrites " + placement["file"].get<std::string>() +
       ":");
  for (const auto& r : placement["renamed"]) {
    line("  [" + r["from"].get<std::string>() + "] becomes [" +
         r["to"].get<std::string>() + "]");
  }
  for (const auto& d : placement["dropped"]) {
    line("  [" + d.get<std::string>() + "] is dropped");
  }
  for (const auto& l : placement["lost"]) {
    line("  " + l.get<std::string>() +
         " loses its placement: it stood only under its old bin; enter it again in web "
         "mode");
  }
  for (const auto& a : placement["added"]) {
    line("  [" + a.get<std::string>() + "] is added");
  }
  for (const auto& k : placement["kept"]) {
    line("  [" + k.get<std::string>() + "] stays as read (it names no silo)");
  }
  // `lost` needs no test, as a lost silo is recorded only together with its dropped section. Kept
  // sections are no change.
  if (placement["renamed"].empty() && placement["dropped"].empty() &&
      placement["added"].empty()) {
    line("  every section stays");
  }
  return out;
}

}  // namespace kor
