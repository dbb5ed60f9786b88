// The desktop front end: one window with a group of buttons per material
// type, one button per silo. A click opens the material dialog and saves the
// confirmed placement. Everything runs in the GUI thread except
// quit_callback_gui, which only clears the atomic quit flag.
#pragma once

#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <atomic>
#include <functional>
#include <string>

#include "kordosel/desktop.h"
#include "korlib/record.h"
#include "korlib/silo_to_bin.h"

namespace kordosel {

// Loads Qt's own Czech texts (the dialogs' OK and Cancel buttons) from Qt's
// translations folder, or from `folder`, into the running application, once.
// Without them the buttons read "OK" and "Cancel": that is logged once, at
// warning level.
void install_czech_translation();
void install_czech_translation(const QString& folder);

// A material name cut to what `fits` allows, so that it stays told apart
// from `others` (the names of the other materials the silo's type may
// hold): the whole name when it fits; else, of the cuts that fit, the
// longest that no other name also matches: a head and a tail around "…"
// ("…8/16 Luleč", "Štěrk…Luleč") or a middle piece between two
// ("…8/16…"), cuts at word bounds first; when no cut tells the name apart,
// the longest cut that fits ("…" when none does).
QString shorten_name(const QString& name, const QStringList& others,
                     const std::function<bool(const QString&)>& fits);

class PushButton : public QPushButton {
  Q_OBJECT

 public:
  PushButton(QWidget* parent, std::string placement_ini_fn,
             std::string placement_history_fn, const korlib::SiloToBin& silo_to_bin,
             std::string k);

  const std::string& k() const { return k_; }
  // The widest a button grows for its material line: nine buttons in a
  // group then fit a window on a 1,024 px wide screen. Short names as
  // plants use them ("0/4", "CEM II (m.n.)") stay below it, uncut.
  static constexpr int kMaxButtonWidth = 100;

  // The two-line text: "Zásobník n (m)" and the material's name or "---",
  // with " (m.n.)" when substitution is allowed. A name too wide for
  // kMaxButtonWidth is cut (shorten_name) so that it stays told apart from
  // the other names of the silo's type in the catalogue and the placement
  // table, and the whole line becomes the tooltip.
  void set_text(const korlib::Record& placement);
  void on_click();

 private:
  // The width in pixels that the material line may take.
  int material_line_room() const;

  std::string placement_ini_fn_;
  std::string placement_history_fn_;
  const korlib::SiloToBin& silo_to_bin_;
  std::string k_;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the groups and buttons, fixes the window's size and shows it.
  MainWindow(const korlib::SiloToBin& silo_to_bin, std::string placement_ini_fn,
             std::string placement_history_fn);

  int timer_id() const { return timer_id_; }

 protected:
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void fill();

  const korlib::SiloToBin& silo_to_bin_;
  std::string placement_ini_fn_;
  std::string placement_history_fn_;
  int timer_id_ = 0;
};

}  // namespace kordosel
