// A legacy plant moved to web mode the README's way: kor migrate writes the
// structure file, and dosel --kor400 starts on it with the silos, in the
// order and under the bins, that kor's report names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korlib/ini.h"
#include "korlib/plant_names.h"
#include "korlib/record.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::testing::PlantTree;

// Sends one request over a fresh connection and returns its answer. The server logs that it will
// listen before it need be accepting, so a std::runtime_error from connecting, sending or reading
// starts the whole exchange again, and a request may go out more than once. Attempts 0 to 99 each
// sleep 20 ms on failure, about 2 s in all; the failure of attempt 100 reaches the caller.
korlib::testing::RawResponse ask_7783(const std::string& request) {
  for (int attempt = 0;; ++attempt) {
    try {
      korlib::testing::TestClient client("127.0.0.1", 7783);
      client.send(request);
      return client.read_response();
    } catch (const std::runtime_error&) {
      if (attempt == 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The demo installation of the repository.
void make_demo_plant(const PlantTree& tree) {
  const std::string demo = std::string(KOR_SOURCE_DIR) + "/demo/";
  for (const char* file :
       {"set/base.ini", "set/parameters.ini", "set/settings.ini", "comm/material.ini",
        "comm/placemnt.ini", "dosel/captions.json"}) {
    // Binary mode on reading keeps the line ends as they are in the repository.
    std::ifstream in(demo + file, std::ios::binary);
    tree.write(file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

// The structure tests' legacy plant, which warns (old probe keys), with a
// lift and a second aggregate bin without discharge output: the derivation
// removes that bin and its silos 3 and 4 go under bin 1.
void make_warning_plant(const PlantTree& tree) {
  using korlib::testing::with_line;
  // Comes first, so that the three set/ files written below stand in place of any this call made.
  tree.make_legacy_plant();
  std::string base = korlib::testing::kTestBaseIni;
  base = with_line(base, "WeighingConveyer=1", "WeighingConveyer=0");
  base = with_line(base, "Conveyers=1", "Conveyers=0");
  // Two bins of two silos each make the four silos; the section for bin 2 and the outputs of silos
  // 3 and 4 into it follow below and must agree with these counts.
  base = with_line(base, "Scales=1\nBins=1\nSilos=2", "Scales=1\nBins=2\nSilos=4");
  base = with_line(base, "[Aggregate_Bin1]",
                   "[Aggregate_Bin2]\nCorrespondingScale=1\nSilos=2\n\n[Aggregate_Bin1]");
  base = with_line(base, "O_Horn=x", "O_AGG3intoBin2=30\nO_AGG4intoBin2=31");
  tree.write("set/base.ini", base);
  tree.write("set/parameters.ini", korlib::testing::kTestParametersIni);
  tree.write("set/settings.ini", korlib::testing::kTestSettingsIni);
}

TEST(WebMode, AMigratedLegacyPlantStartsWithTheReportedSilosAndBins) {
  const struct {
    const char* name;
    void (*make)(const PlantTree&);
  } plants[] = {{"demo plant", make_demo_plant}, {"warning plant", make_warning_plant}};
  for (const auto& plant : plants) {
    PlantTree tree;
    plant.make(tree);
    // The paths start from the program's working directory beside set/ and comm/. With --json the
    // standard output is parsed whole as the report, against which dosel is checked below.
    const auto migrated = tree.run(
        KOR_EXE, {"migrate", "--base-ini", "../set/base.ini", "--parameters-ini",
                  "../set/parameters.ini", "--settings-ini", "../set/settings.ini",
                  "--placement-ini", "../comm/placemnt.ini", "--out",
                  "../set/structure.hjson", "--json"});
    ASSERT_EQ(migrated.status, 0) << plant.name << ": " << migrated.err;
    const korlib::Record report = korlib::Record::parse(migrated.out);
    const korlib::Record& silos = report["web_order"]["silos"];
    ASSERT_FALSE(silos.empty()) << plant.name;
    // A silo whose bin number changes where there is one, else the first.
    korlib::Record saved = silos[0];
    // There is no break, so the last silo that moves wins. In the warning plant silos 3 and 4 move
    // from bin 2 to bin 1, which makes the section check at the end tell the two numberings apart.
    for (const auto& s : silos) {
      for (const auto& c : report["bin_changes"]) {
        if (c["silo"] == s["silo"] && c["desktop_bin"] != c["web_bin"]) saved = s;
      }
    }
    const std::string key = saved["silo"].get<std::string>();

    korlib::Record fill;
    int save_code = 0;
    bool asked = false;
    const auto r = tree.run(
        DOSEL_EXE, {"--kor400", "--structure-hjson", "../set/structure.hjson"},
        std::chrono::seconds(20), [&](const std::string& err) {
          // The callback gets the whole error output so far and runs repeatedly, so `asked` limits
          // the requests to one round, after the listening line has appeared.
          if (asked || err.find("will listen on port 7783") == std::string::npos) return;
          asked = true;
          fill = korlib::Record::parse(
              ask_7783(korlib::testing::get_request("/get_fill_data")).body);
          korlib::Record material;
          // The material is taken from the choices the page itself offers for this silo, so the
          // save uses one that dosel knows from this plant's catalogue.
          for (const auto& f : fill) {
            if (f["k"] == key && !f["_possible_materials"].empty())
              material = f["_possible_materials"][0];
          }
          const korlib::Record body = {{"type", korlib::parse_silo_key(key)->type},
                                       {"silo_minor", nullptr},
                                       {"substitution", 0},
                                       {"name", material["name"]},
                                       {"name_long", material["name_long"]},
                                       {"subtype", material["subtype"]}};
          const std::string text = body.dump();
          save_code =
              ask_7783(
                  "POST /save_new_placement/" + key +
                  " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(text.size()) + "\r\n\r\n" + text)
                  .code;
          // Written only once the save has been answered, so that dosel does not stop before then;
          // it ends the run normally instead of by the 20 s timeout.
          tree.write("dosel/quit", "");
        });
    // Without the round of requests `fill` and `save_code` hold only their initial values, so the
    // checks below would say nothing about dosel.
    ASSERT_TRUE(asked) << plant.name << ": " << r.err;
    EXPECT_EQ(r.status, 0) << plant.name << ": " << r.err;
    std::vector<std::string> page, reported;
    for (const auto& f : fill) page.push_back(f["k"].get<std::string>());
    for (const auto& s : silos) reported.push_back(s["silo"].get<std::string>());
    // Comparing the vectors checks order and count as well as names.
    EXPECT_EQ(page, reported) << plant.name;
    // The save files the silo under the bin the report names.
    EXPECT_EQ(save_code, 200) << plant.name << ": " << r.err;
    const auto silo = korlib::parse_silo_key(key);
    ASSERT_TRUE(silo) << key;
    // The section name depends on the bin, so a save filed under the desktop bin number would not
    // be found here.
    const std::string section =
        korlib::legacy_silo_section(silo->type, saved["bin"].get<int>(), silo->number);
    EXPECT_TRUE(korlib::KorConfigParser(tree.path("comm/placemnt.ini").string())
                    .has_section(section))
        << plant.name << ": " << section;
  }
}

}  // namespace
}  // namespace kordosel
