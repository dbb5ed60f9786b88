// dosel_screenshots: draws the desktop window and the material dialog of an
// installation tree into PNG files, for the README. Run it from the tree's
// working directory (as dosel runs) under a real or virtual X display:
//   dosel_screenshots OUT_DIR [--long-names]
// With --long-names the tree's silos and catalogue are replaced by nine
// aggregate silos holding materials with 52-character names, the widest a
// window has to cope with; the pictures then end in "-long-names".
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>

#include "kordosel/dialog.h"
#include "kordosel/gui.h"
#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "korlib/comm/materials.h"
#include "korlib/comm/placement.h"
#include "korlib/silo_to_bin.h"

namespace {

// Nine aggregate silos, each with its own material of a 52-character short
// name; every other one allows substitution.
void use_long_names() {
  using kordosel::glo;
  using korlib::Record;
  glo.silo_to_bin = korlib::SiloToBin{};
  glo.materials = Record::object();
  glo.placements = Record::object();
  for (int n = 1; n <= 9; ++n) {
    const std::string name =
        "Kamenivo drcené frakce " + std::to_string(n) + "/8 mm z lomu Hrabůvka, třída";
    const std::string name_long = name + ", praná, certifikovaná";
    glo.silo_to_bin.set("Aggregate", n, 1);
    glo.materials["Aggregate" + std::to_string(n)] = Record::object(
        {{"name", name}, {"name_long", name_long}, {"subtype", "Aggregate"}});
    glo.placements["AggregateSilo" + std::to_string(n)] =
        Record::object({{"type", "Aggregate"},
                        {"silo_minor", Record()},
                        {"substitution", n % 2},
                        {"name", name},
                        {"name_long", name_long},
                        {"subtype", "Aggregate"}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool long_names = argc == 3 && std::string(argv[2]) == "--long-names";
  if (argc != 2 && !long_names) {
    std::fprintf(stderr, "usage: dosel_screenshots OUT_DIR [--long-names]\n");
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString suffix = long_names ? "-long-names" : "";
  using kordosel::glo;
  glo.silo_to_bin = korlib::load_silo_to_bin_mapping("../set/base.ini");
  glo.material_ini_fn = "../comm/material.ini";
  glo.placement_ini_fn = "../comm/placemnt.ini";
  glo.materials = korlib::load_materials(glo.material_ini_fn);
  glo.placements = kordosel::filter_out_wrong_placements(
      korlib::placements_from_ini_f(glo.placement_ini_fn, &glo.silo_to_bin),
      glo.materials);
  if (long_names) use_long_names();

  QApplication app(argc, argv);
  kordosel::install_czech_translation();
  kordosel::MainWindow window(glo.silo_to_bin, glo.placement_ini_fn, "history.jsons");
  kordosel::MaterialDialog dialog(&window, "AggregateSilo1", glo.silo_to_bin);
  dialog.show();
  // Drawn once the window system has shown both.
  QTimer::singleShot(500, [&] {
    const bool ok = window.grab().save(out + "/desktop-window" + suffix + ".png") &&
                    dialog.grab().save(out + "/desktop-dialog" + suffix + ".png");
    QApplication::exit(ok ? 0 : 1);
  });
  return QApplication::exec();
}
