#include "kordosel/outside_change.h"

#include <chrono>
#include <vector>

#include <spdlog/spdlog.h>

#include "kordosel/history.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/utils/jsons.h"

namespace kordosel {

using korlib::Record;

namespace {

// A placement record as the placement file carries it: the six fields,
// missing ones as null, a true/false substitution as 1/0. Records saved by a
// front end carry fewer fields or another order than those read back.
std::vector<Record> as_in_file(const Record& rec) {
  std::vector<Record> out;
  for (const char* field :
       {"type", "subtype", "name", "name_long", "silo_minor", "substitution"}) {
    const auto it = rec.is_object() ? rec.find(field) : rec.end();
    Record v = it == rec.end() ? Record() : *it;
    if (v.is_boolean()) v = v.get<bool>() ? 1 : 0;
    out.push_back(std::move(v));
  }
  return out;
}

// A stamp younger than this may not tell a rewrite in the same clock tick
// (same size) from the version read: such a file is read again next time.
constexpr std::int64_t kSettledNs = 2'000'000'000;

std::int64_t now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool same_placements(const Record& a, const Record& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (const auto& [k, rec] : a.items()) {
    const auto other = b.find(k);
    if (other == b.end() || as_in_file(rec) != as_in_file(*other)) return false;
  }
  return true;
}

bool take_outside_change(const std::string& placement_ini_fn,
                         const korlib::SiloToBin& silo_to_bin,
                         const std::optional<std::string>& on_disk,
                         const korlib::KorConfigParser& parsed,
                         const std::string& history_fn) {
  if (!glo.placement_file_seen || *glo.placement_file_seen == on_disk) return false;
  Record table = korlib::placements_from_ini(parsed, placement_ini_fn, &silo_to_bin);
  spdlog::warn("{} was changed by another program; taking its placements",
               placement_ini_fn);
  const bool differs = !same_placements(table, glo.placements);
  glo.placements = std::move(table);
  glo.placement_file_seen = on_disk;
  glo.placement_file_stamp.reset();
  if (differs) {
    korlib::append_to_jsons(history_fn, history_record(glo.placements, kSourceFile));
  }
  return true;
}

void follow_placement_file(const std::string& history_fn) {
  if (!glo.placement_file_seen || glo.placement_ini_fn.empty()) return;
  korlib::UniqueFd fd;
  try {
    fd = korlib::open_for_reading(glo.placement_ini_fn);
  } catch (const korlib::Error& e) {
    if (e.kind() != korlib::ErrorKind::kNotFound) throw;
  }
  std::optional<korlib::FileStamp> stamp;
  if (fd) stamp = korlib::stamp_of(fd.get(), glo.placement_ini_fn);
  if (stamp && glo.placement_file_stamp == stamp) return;
  std::optional<std::string> on_disk;
  if (fd) on_disk = korlib::read_to_end(fd.get(), glo.placement_ini_fn);
  if (*glo.placement_file_seen != on_disk) {
    const auto parsed =
        on_disk ? korlib::KorConfigParser::from_bytes(*on_disk, glo.placement_ini_fn)
                : korlib::KorConfigParser();
    try {
      take_outside_change(glo.placement_ini_fn, glo.silo_to_bin, on_disk, parsed,
                          history_fn);
    } catch (const korlib::Error& e) {
      if (*glo.placement_file_seen != on_disk) throw;  // the file did not read
      spdlog::error("the change of {} found in the file has no history line: {}",
                    glo.placement_ini_fn, e.what());
    }
  }
  // A stamp that may still change within its clock tick is not trusted.
  if (stamp && now_ns() - stamp->modified_ns > kSettledNs &&
      now_ns() - stamp->changed_ns > kSettledNs) {
    glo.placement_file_stamp = stamp;
  } else {
    glo.placement_file_stamp.reset();
  }
}

}  // namespace kordosel
