#include "kordosel/dialog.h"

#include "kordosel/rules.h"
#include "kordosel/state.h"
#include "kordosel/tr.h"
#include "korlib/comm/placement.h"

namespace kordosel {

using korlib::Record;

namespace {

// The placement record of silo k in the state's table, or an empty record.
Record placement_of(const std::string& k) {
  const auto it = glo.placements.find(k);
  return it == glo.placements.end() ? Record::object() : *it;
}

const Record& field(const Record& rec, const char* name) {
  static const Record null;
  const auto it = rec.find(name);
  return it == rec.end() ? null : *it;
}

// Material records travel as their JSON text in the entries' item data.
QVariant to_item_data(const Record& material) {
  return QVariant(QString::fromStdString(material.dump()));
}

}  // namespace

MaterialDialog::MaterialDialog(QWidget* parent, std::string k,
                               const korlib::SiloToBin& silo_to_bin)
    : QDialog(parent), k_(std::move(k)), silo_to_bin_(silo_to_bin) {
  setupUi(this);
  silo_minor_label->setText(kordosel::tr("Minor silo"));
  substitution_checkbox->setText(kordosel::tr("Allow substitution"));
  const auto type = korlib::get_material_type(k_).value_or("");
  const auto index = korlib::get_index(k_).value_or(0);
  setWindowTitle(kordosel::tr(type) + QString::fromUtf8(" - zás. ") +
                 QString::number(index));
  // Fixed before filling, so long material names do not widen the dialog.
  setFixedSize(sizeHint());
  setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                 Qt::WindowCloseButtonHint);
  fill();
}

void MaterialDialog::fill() {
  const Record p = placement_of(k_);
  const Record& p_minor = field(p, "silo_minor");

  silo_minor_combobox->clear();
  silo_minor_combobox->addItem(QString());
  for (int s : get_possible_minor_silos(k_, silo_to_bin_)) {
    silo_minor_combobox->addItem(QString::number(s), s);
    if (p_minor.is_number_integer() && p_minor.get<long long>() == s) {
      silo_minor_combobox->setCurrentIndex(silo_minor_combobox->count() - 1);
    }
  }

  material_combobox->clear();
  material_combobox->addItem(QString());
  const Record& p_name = field(p, "name");
  const Record& p_long = field(p, "name_long");
  int both = -1;
  int either = -1;
  const auto type = korlib::get_material_type(k_).value_or("");
  for (const auto& m : get_possible_materials(glo.materials, type)) {
    const Record& name = field(m, "name");
    const Record& name_long = field(m, "name_long");
    const QString text = QString::fromStdString(name.get<std::string>()) + " (" +
                         QString::fromStdString(name_long.get<std::string>()) + ")";
    material_combobox->addItem(text, to_item_data(m));
    const int row = material_combobox->count() - 1;
    // A missing name in the placement equals no catalogue name.
    const bool same_name = !p_name.is_null() && p_name == name;
    const bool same_long = !p_long.is_null() && p_long == name_long;
    if (same_name && same_long) both = row;
    if (same_name || same_long) either = row;
  }
  if (both >= 0) {
    material_combobox->setCurrentIndex(both);
  } else if (either >= 0) {
    material_combobox->setCurrentIndex(either);
  }
  // Connected only now, so the preselection above keeps the minor silo.
  connect(material_combobox, &QComboBox::currentIndexChanged, this,
          &MaterialDialog::on_material_change, Qt::UniqueConnection);

  if (is_minor_silo(k_)) material_combobox->setEnabled(false);

  const Record& subst = field(p, "substitution");
  const bool ticked = (subst.is_number() && subst.get<double>() != 0) ||
                      (subst.is_boolean() && subst.get<bool>());
  substitution_checkbox->setChecked(ticked);
}

DialogValues MaterialDialog::get_values() const {
  DialogValues v;
  const QVariant data = material_combobox->currentData();
  if (data.isValid()) v.material = Record::parse(data.toString().toStdString());
  const QVariant minor = silo_minor_combobox->currentData();
  if (minor.isValid()) v.silo_minor = minor.toInt();
  v.substitution = substitution_checkbox->isChecked() ? 1 : 0;
  return v;
}

void MaterialDialog::on_material_change() { silo_minor_combobox->setCurrentIndex(0); }

}  // namespace kordosel
