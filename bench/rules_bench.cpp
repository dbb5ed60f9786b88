// get_fill_data on a plant of 4 material types x 9 silos with a catalogue of
// 200 materials, per call, against a Python script doing the same work with
// configparser and json on the same files, in the same run: the JSON text
// the page receives worked out afresh, and get_fill_data's records with
// their text.
//   rules_bench [calls per round]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kordosel/rules.h"
#include "kordosel/startup.h"
#include "kordosel/state.h"
#include "korlib/comm/materials.h"
#include "korlib/comm/placement.h"
#include "korlib/utils/json_text.h"

namespace {

namespace fs = std::filesystem;
using korlib::Record;

const char* const kTypes[] = {"Aggregate", "Cement", "Water", "Admixture"};
const char* const kSubtypes[] = {"Aggregate",  "Cement",        "Addition", "Water",
                                 "CleanWater", "RecycledWater", "Admixture"};

// The work of get_fill_data in Python, as a plant script would write it.
const char kPython[] = R"PY(
import configparser, json, sys, time
SUB = [("Addition","Cement"),("Admixture","Admixture"),("Aggregate","Aggregate"),
       ("Cement","Cement"),("CleanWater","Water"),("RecycledWater","Water"),("Water","Water")]
MAPPING = [(t, s, 1 + s % 3) for t in ("Aggregate","Cement","Water","Admixture") for s in range(1, 10)]
def read(fn):
    c = configparser.ConfigParser(interpolation=None)
    c.optionxform = str
    c.read(fn, encoding="cp1250")
    return c
def num(v):
    try: return int(v)
    except ValueError: return None
def fill(mat_fn, pl_fn, table):
    cat = read(mat_fn); materials = {}
    for s in cat.sections():
        sub = next(x for x, _ in SUB if s.startswith(x))
        materials[s] = {"name": cat[s]["Name"], "name_long": cat[s]["LongName"], "subtype": sub}
    pl = read(pl_fn); cur = {}
    for s in pl.sections():
        if "_Bin" in s: continue
        g = lambda k: pl[s].get(k) or None
        cur[s] = {"subtype": g("Type"), "name": g("Name"), "name_long": g("LongName"),
                  "silo_minor": num(pl[s].get("Silo_Minor", "")), "substitution": num(pl[s].get("Substitution", ""))}
    def is_minor(t, i):
        return any(r.get("type") == t and r.get("silo_minor") == i for r in table.values())
    out = []
    for t, n, _ in MAPPING:
        k = "%sSilo%d" % (t, n); r = cur.get(k, {})
        own = (table.get(k) or {}).get("silo_minor")
        cands = sorted(s for tt, s, _ in MAPPING if tt == t and s != n
                       and not (table.get("%sSilo%d" % (tt, s)) or {}).get("name")
                       and (not is_minor(tt, s) or own == s))
        out.append({"k": k, "title": "{%s} %d" % (t, n), "material_type": t,
                    "_possible_materials": [m for m in materials.values() if dict(SUB)[m["subtype"]] == t],
                    "_possible_minor_silos": cands, "silo_minor": r.get("silo_minor"),
                    "substitution": r.get("substitution"), "_is_minor_silo": is_minor(t, n),
                    "_mat_name": r.get("name"), "_mat_name_long": r.get("name_long"), "_mat_subtype": r.get("subtype")})
    return json.dumps(out)
table = json.loads(open(sys.argv[3]).read())
calls = int(sys.argv[4])
fill(sys.argv[1], sys.argv[2], table)
t0 = time.perf_counter()
for _ in range(calls): fill(sys.argv[1], sys.argv[2], table)
print((time.perf_counter() - t0) / calls)
)PY";

double python_per_call(const fs::path& dir, int calls) {
  const fs::path script = dir / "fill.py";
  std::ofstream(script) << kPython;
  const std::string cmd = "python3 " + script.string() + " " +
                          (dir / "material.ini").string() + " " +
                          (dir / "placemnt.ini").string() + " " +
                          (dir / "table.json").string() + " " + std::to_string(calls);
  FILE* p = popen(cmd.c_str(), "r");
  double seconds = 0;
  if (!p || std::fscanf(p, "%lf", &seconds) != 1) {
    std::fprintf(stderr, "python3 run failed\n");
    std::exit(1);
  }
  pclose(p);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  kordosel::keep_heap_between_requests();  // as dosel runs
  char tmpl[] = "/tmp/rules-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);

  // 200 materials spread over the subtypes, Czech letters in cp1250.
  std::ofstream mat(dir / "material.ini", std::ios::binary);
  for (int i = 0; i < 200; ++i) {
    mat << "[" << kSubtypes[i % 7] << i << "]\r\nName=M" << i
        << "\r\nLongName=Materi\xE1l " << i << " \x9A\xE8\r\n\r\n";
  }
  mat.close();

  using kordosel::glo;
  for (const char* t : kTypes) {
    for (int s = 1; s <= 9; ++s) glo.silo_to_bin.set(t, s, 1 + s % 3);
  }
  // Silos 1..6 of each type hold a material, silo 1 backed by silo 7.
  Record table = Record::object();
  for (const char* t : kTypes) {
    for (int s = 1; s <= 6; ++s) {
      table[std::string(t) + "Silo" + std::to_string(s)] =
          Record::object({{"type", t},
                          {"subtype", t},
                          {"name", "M" + std::to_string(s)},
                          {"name_long", "long"},
                          {"silo_minor", s == 1 ? Record(7) : Record()},
                          {"substitution", 0}});
    }
  }
  korlib::placements_to_ini_f(table, (dir / "placemnt.ini").string(), glo.silo_to_bin);
  std::ofstream(dir / "table.json") << korlib::to_json_text(table);
  glo.placements = table;
  glo.placement_ini_fn = (dir / "placemnt.ini").string();
  glo.material_ini_fn = (dir / "material.ini").string();

  std::size_t sink = kordosel::get_fill_data().size();
  const auto round_per_call = [&](const auto& step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sink += step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
               .count() /
           calls;
  };
  const auto per_call = [&](const auto& step) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) best = std::min(best, round_per_call(step));
    return best;
  };
  // Each side's best of five rounds, the rounds of the two sides taking
  // turns, so a busy moment of the machine decides neither the times nor
  // the ratio.
  // The page's answer worked out afresh, as after every change of a file:
  // both files read and parsed, the fill data written as JSON text.
  const auto cold_answer = [] {
    return kordosel::fill_data_json_of(
               korlib::load_materials(glo.material_ini_fn),
               korlib::placements_from_ini_f(glo.placement_ini_fn))
        .size();
  };
  double ours = 1e9;
  double records = 1e9;
  double python = 1e9;
  for (int round = 0; round < 5; ++round) {
    ours = std::min(ours, round_per_call(cold_answer));
    records = std::min(records, round_per_call([] {
                         return korlib::to_json_text(kordosel::get_fill_data()).size();
                       }));
    python = std::min(python, python_per_call(dir, std::max(20, calls / 10)));
  }
  // What GET /get_fill_data costs while neither file changes: both read and
  // compared with the last answer's.
  const double unchanged =
      per_call([] { return kordosel::get_fill_data_json()->size(); });
  // Where the time goes: each step alone.
  const Record materials = korlib::load_materials(glo.material_ini_fn);
  const Record current = korlib::placements_from_ini_f(glo.placement_ini_fn);
  const Record fill = kordosel::fill_data_of(materials, current);
  const double t_materials =
      per_call([&] { return korlib::load_materials(glo.material_ini_fn).size(); });
  const double t_placements = per_call(
      [&] { return korlib::placements_from_ini_f(glo.placement_ini_fn).size(); });
  const double t_fill =
      per_call([&] { return kordosel::fill_data_of(materials, current).size(); });
  const double t_json = per_call([&] { return korlib::to_json_text(fill).size(); });
  fs::remove_all(dir);

  std::printf("get_fill_data (4 types x 9 silos, 200 materials), per call:\n");
  std::printf("  dosel, JSON text afresh   %9.1f us\n", ours * 1e6);
  std::printf(
      "    catalogue %.1f us, placement file %.1f us, fill records %.1f us, "
      "JSON text of the records %.1f us\n",
      t_materials * 1e6, t_placements * 1e6, t_fill * 1e6, t_json * 1e6);
  std::printf(
      "  dosel, records + text     %9.1f us (get_fill_data, then its JSON text)\n",
      records * 1e6);
  std::printf("  dosel, files unchanged    %9.1f us (the last answer again)\n",
              unchanged * 1e6);
  std::printf("  python3                   %9.1f us (configparser + json)\n",
              python * 1e6);
  std::printf("  ratio afresh              %9.1fx faster (target >= 20x, goal 30x)\n",
              python / ours);
  std::printf("  ratio records + text      %9.1fx faster   [%zu]\n", python / records,
              sink % 10);
  return 0;
}
