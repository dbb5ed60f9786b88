// The material dialog of the desktop window: the operator picks the minor
// silo, the substitution flag and the material of one silo. It reads the
// application state and the placement rules and changes nothing; the window
// saves what get_values returns after a confirmed run. GUI thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "korlib/record.h"
#include "korlib/silo_to_bin.h"
#include "ui_material_dialog.h"

namespace kordosel {

struct DialogValues {
  std::optional<korlib::Record> material;  // the chosen material record
  std::optional<int> silo_minor;
  int substitution = 0;  // 1 when ticked
};

class MaterialDialog : public QDialog, public Ui_MaterialDialog {
  Q_OBJECT

 public:
  // Builds and fills the dialog for silo `k`, a silo key of one of the four
  // material types.
  MaterialDialog(QWidget* parent, std::string k, const korlib::SiloToBin& silo_to_bin);

  // Fills the minor-silo list, the material list and the check box from the
  // application state.
  void fill();
  DialogValues get_values() const;

  // Not declared a slot: the form connects slots by name, and this handler
  // is connected by hand only after the preselection.
  void on_material_change();

 private:
  // Shows the chosen material's whole text below the list and as the list's
  // tooltip: the closed list cuts a text wider than the dialog.
  void show_material();
  // Makes the dialog tall enough for the longest material text, wrapped.
  void fit_material_label();

  std::string k_;
  const korlib::SiloToBin& silo_to_bin_;
};

}  // namespace kordosel
