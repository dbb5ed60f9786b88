#include "kordosel/dialog.h"

#include <QProxyStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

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

// Draws a closed list's text cut with "…" where it is wider than the list,
// so that a cut name shows it is cut instead of ending at the arrow.
class ElidingComboStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (element != CE_ComboBoxLabel || combo == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QStyleOptionComboBox cut(*combo);
    const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
    // The label is drawn a pixel in from each side of the field.
    cut.currentText = combo->fontMetrics.elidedText(combo->currentText, Qt::ElideRight,
                                                    field.width() - 2);
    QProxyStyle::drawControl(element, &cut, painter, widget);
  }
};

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
  // The window manager may shorten the title; the silo is named inside too.
  silo_label->setText(kordosel::tr(type) + QString::fromUtf8(" - zásobník ") +
                      QString::number(index));
  QFont bold = silo_label->font();
  bold.setBold(true);
  silo_label->setFont(bold);
  auto* eliding = new ElidingComboStyle;
  eliding->setParent(this);
  material_combobox->setStyle(eliding);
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
    material_combobox->setItemData(row, text, Qt::ToolTipRole);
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
  connect(material_combobox, &QComboBox::currentIndexChanged, this,
          &MaterialDialog::show_material, Qt::UniqueConnection);
  fit_material_label();
  show_material();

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

void MaterialDialog::show_material() {
  const QString text = material_combobox->currentText();
  material_label->setText(text);
  material_combobox->setToolTip(text);
}

void MaterialDialog::fit_material_label() {
  // The width stays as fixed before filling; the height grows by what the
  // longest text of the list needs when wrapped, so the dialog does not
  // change its size while the operator goes through the list.
  const QMargins margins = layout()->contentsMargins();
  const int width = this->width() - margins.left() - margins.right();
  int height = 0;
  for (int row = 0; row < material_combobox->count(); ++row) {
    material_label->setText(material_combobox->itemText(row));
    height = std::max(height, material_label->heightForWidth(width));
  }
  material_label->setMinimumHeight(height);
  const int fitting = heightForWidth(this->width());
  setFixedHeight(fitting > 0 ? fitting : sizeHint().height());
}

}  // namespace kordosel
