// dosel_screenshots: draws the desktop window and the material dialog of an
// installation tree into PNG files, for the README. Run it from the tree's
// working directory (as dosel runs) under a real or virtual X display:
//   dosel_screenshots OUT_DIR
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
#include "korlib/utils/silo_to_bin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dosel_screenshots OUT_DIR\n");
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  using kordosel::glo;
  glo.silo_to_bin = korlib::load_silo_to_bin_mapping("../set/base.ini");
  glo.material_ini_fn = "../comm/material.ini";
  glo.placement_ini_fn = "../comm/placemnt.ini";
  glo.materials = korlib::load_materials(glo.material_ini_fn);
  glo.placements = kordosel::filter_out_wrong_placements(
      korlib::placements_from_ini_f(glo.placement_ini_fn, &glo.silo_to_bin),
      glo.materials);

  QApplication app(argc, argv);
  kordosel::install_czech_translation();
  kordosel::MainWindow window(glo.silo_to_bin, glo.placement_ini_fn, "history.jsons");
  kordosel::MaterialDialog dialog(&window, "AggregateSilo1", glo.silo_to_bin);
  dialog.show();
  // Drawn once the window system has shown both.
  QTimer::singleShot(500, [&] {
    const bool ok = window.grab().save(out + "/desktop-window.png") &&
                    dialog.grab().save(out + "/desktop-dialog.png");
    QApplication::exit(ok ? 0 : 1);
  });
  return QApplication::exec();
}
