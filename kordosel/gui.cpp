#include "kordosel/gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimerEvent>
#include <QTranslator>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <tuple>

#include "kordosel/dialog.h"
#include "kordosel/rules.h"
#include "kordosel/save.h"
#include "kordosel/state.h"
#include "kordosel/tr.h"
#include "korlib/comm/placement.h"
#include "korlib/plant_names.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/logging.h"

namespace kordosel {

using korlib::Record;

std::atomic<int> _gui_run{1};

void quit_callback_gui() {
  spdlog::info("quit file callback (gui)");
  _gui_run = 0;
}

namespace {

// Exceptions never cross the event loop: what an event handler throws is
// logged as unhandled and the loop goes on.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      korlib::log_unhandled_exception(std::current_exception());
      return false;
    }
  }
};

const Record& field(const Record& rec, const char* name) {
  static const Record null;
  const auto it = rec.find(name);
  return it == rec.end() ? null : *it;
}

QString error_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("neznámá chyba");
  }
}

// The names a silo's material must stay told apart from: the catalogue's
// materials of its type and the materials placed in its type's other silos.
QStringList names_of_type(const std::string& type, const std::string& name) {
  QStringList out;
  const auto add = [&](const Record& rec) {
    const Record& n = field(rec, "name");
    if (n.is_string() && n.get_ref<const std::string&>() != name &&
        !out.contains(QString::fromStdString(n.get<std::string>()))) {
      out << QString::fromStdString(n.get<std::string>());
    }
  };
  for (const auto& m : get_possible_materials(glo.materials, type)) add(m);
  for (auto it = glo.placements.begin(); it != glo.placements.end(); ++it) {
    if (korlib::get_material_type(it.key()).value_or("") == type) add(it.value());
  }
  return out;
}

}  // namespace

QString shorten_name(const QString& name, const QStringList& others,
                     const std::function<bool(const QString&)>& fits) {
  if (fits(name)) return name;
  const QString dots = QString::fromUtf8("…");
  const int n = static_cast<int>(name.size());
  const auto at_word_start = [&](int i) {
    return i == 0 || i == n || name[i - 1] == ' ';
  };
  const auto at_word_end = [&](int i) { return i == 0 || i == n || name[i] == ' '; };
  struct Best {
    QString text;
    // Told apart, fewer parts cut inside a word, more parts cut at word
    // bounds, more characters.
    std::tuple<bool, int, int, int> rank{false, -3, -1, -1};
  } best;
  const auto consider = [&](const QString& head, const QString& piece,
                            const QString& tail, bool whole_head, bool whole_piece,
                            bool whole_tail) {
    // The cut shows `head` at the start, `piece` somewhere, `tail` at the end.
    const QString shown = (head.isEmpty() ? QString() : head) + dots +
                          (piece.isEmpty() ? QString() : piece + dots) + tail;
    const int chars = static_cast<int>(head.size() + piece.size() + tail.size());
    if (chars == 0) return;
    const int parts = !head.isEmpty() + !piece.isEmpty() + !tail.isEmpty();
    const int words = (whole_head && !head.isEmpty()) +
                      (whole_piece && !piece.isEmpty()) + (whole_tail && !tail.isEmpty());
    if (std::tuple<bool, int, int, int>{true, words - parts, words, chars} <= best.rank) {
      return;
    }
    bool distinct = true;
    for (const QString& o : others) {
      if (o.size() >= head.size() + tail.size() && o.startsWith(head) &&
          o.endsWith(tail) && (piece.isEmpty() || o.indexOf(piece) >= 0)) {
        distinct = false;
        break;
      }
    }
    const std::tuple<bool, int, int, int> rank{distinct, words - parts, words, chars};
    if (rank <= best.rank || !fits(shown)) return;
    best.text = shown;
    best.rank = rank;
  };
  // A head and a tail: name[0, h) … name[t, n).
  // Longer heads first: of equal cuts, the one that reads from the start.
  for (int h = n - 1; h >= 0; --h) {
    for (int t = h + 1; t <= n; ++t) {
      consider(name.left(h).trimmed(), {}, name.mid(t).trimmed(), at_word_end(h), false,
               at_word_start(t));
    }
  }
  // A middle piece: … name[a, b) ….
  for (int a = 1; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      consider({}, name.mid(a, b - a).trimmed(), {}, false,
               at_word_start(a) && at_word_end(b), false);
    }
  }
  return best.text.isEmpty() ? dots : best.text;
}

PushButton::PushButton(QWidget* parent, std::string placement_ini_fn,
                       std::string placement_history_fn,
                       const korlib::SiloToBin& silo_to_bin, std::string k)
    : QPushButton(parent),
      placement_ini_fn_(std::move(placement_ini_fn)),
      placement_history_fn_(std::move(placement_history_fn)),
      silo_to_bin_(silo_to_bin),
      k_(std::move(k)) {
  const auto it = glo.placements.find(k_);
  set_text(it == glo.placements.end() ? Record::object() : *it);
  connect(this, &QPushButton::clicked, this, &PushButton::on_click);
}

void PushButton::set_text(const Record& placement) {
  const Record& minor = field(placement, "silo_minor");
  const Record& name = field(placement, "name");
  const Record& subst = field(placement, "substitution");
  QString line1 = QString::fromUtf8("Zásobník ") +
                  QString::number(korlib::get_index(k_).value_or(0)) + " (";
  if (!minor.is_null()) {
    line1 += QString::fromStdString(minor.is_string() ? minor.get<std::string>()
                                                      : korlib::to_json_text(minor));
  }
  line1 += ")";
  QString material = QStringLiteral("---");
  const bool named = name.is_string() && !name.get_ref<const std::string&>().empty();
  if (named) material = QString::fromStdString(name.get<std::string>());
  const bool allowed = (subst.is_number() && subst.get<double>() != 0) ||
                       (subst.is_boolean() && subst.get<bool>());
  const QString suffix = allowed ? QStringLiteral(" (m.n.)") : QString();
  // A long name is cut so that the button stays within its width and the
  // name stays told apart from its type's other names; the substitution
  // mark stays visible and the whole line is the tooltip.
  const QFontMetrics fm = fontMetrics();
  const int room = std::max(0, material_line_room() - fm.horizontalAdvance(suffix));
  const QString shown =
      !named ? material
             : shorten_name(material,
                            names_of_type(korlib::get_material_type(k_).value_or(""),
                                          name.get<std::string>()),
                            [&fm, room](const QString& t) {
                              return fm.horizontalAdvance(t) <= room;
                            });
  setToolTip(shown == material ? QString() : material + suffix);
  setText(line1 + "\n" + shown + suffix);
}

int PushButton::material_line_room() const {
  // The style's padding around a button's text, measured on a text wide
  // enough that no minimum width of the style hides it.
  QStyleOptionButton opt;
  initStyleOption(&opt);
  constexpr int kProbe = 1000;
  const int padding = style()
                          ->sizeFromContents(QStyle::CT_PushButton, &opt,
                                             QSize(kProbe, fontMetrics().height()), this)
                          .width() -
                      kProbe;
  return kMaxButtonWidth - padding;
}

void PushButton::on_click() {
  spdlog::debug("button pushed - {}", k_);
  MaterialDialog dialog(this, k_, silo_to_bin_);
  if (dialog.exec() != QDialog::Accepted) return;
  const DialogValues v = dialog.get_values();

  Record placement = Record::object();
  placement["type"] = korlib::get_material_type(k_).value_or("");
  placement["silo_minor"] = v.silo_minor ? Record(*v.silo_minor) : Record();
  placement["substitution"] = v.substitution;
  if (v.material) {
    placement["name"] = field(*v.material, "name");
    placement["name_long"] = field(*v.material, "name_long");
    placement["subtype"] = field(*v.material, "subtype");
  }
  try {
    save_new_placement(k_, placement, placement_ini_fn_, placement_history_fn_,
                       silo_to_bin_);
  } catch (...) {
    // The operator must know the change did not reach the plant.
    korlib::log_unhandled_exception(std::current_exception());
    const std::exception_ptr e = std::current_exception();
    QMessageBox::critical(this, QStringLiteral("Dosel"),
                          kordosel::tr("Save failed") + "\n\n" +
                              kordosel::tr(save_failure_reason(e)) + "\n\n" +
                              kordosel::tr("Details") + ": " + error_text(e));
    return;
  }
  set_text(placement);
}

MainWindow::MainWindow(const korlib::SiloToBin& silo_to_bin, std::string placement_ini_fn,
                       std::string placement_history_fn)
    : silo_to_bin_(silo_to_bin),
      placement_ini_fn_(std::move(placement_ini_fn)),
      placement_history_fn_(std::move(placement_history_fn)) {
  fill();
  setWindowTitle(QStringLiteral("Dosel"));
  setFixedSize(sizeHint());
  show();
}

void MainWindow::fill() {
  auto* central = new QWidget(this);
  auto* vbox = new QVBoxLayout(central);
  for (const char* type : korlib::kSiloTypes) {
    auto* group = new QGroupBox(kordosel::tr(type), central);
    auto* hbox = new QHBoxLayout(group);
    for (int n = 1; n <= 9; ++n) {
      // A type shows the unbroken run of its silos from 1.
      if (!silo_to_bin_.contains(type, n)) break;
      hbox->addWidget(new PushButton(group, placement_ini_fn_, placement_history_fn_,
                                     silo_to_bin_, korlib::silo_key(type, n)));
    }
    hbox->addStretch();
    vbox->addWidget(group);
  }
  setCentralWidget(central);
  timer_id_ = startTimer(100);
}

void MainWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_id_ || _gui_run != 0) return;
  // An open material dialog is cancelled first: nothing is saved, and the
  // window's close then ends the event loop.
  if (auto* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  }
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  spdlog::debug("Frame: closeEvent");
  if (timer_id_ != 0) {
    killTimer(timer_id_);
    timer_id_ = 0;
  }
  QMainWindow::closeEvent(event);
}

void install_czech_translation(const QString& folder) {
  static QTranslator qt_cs;
  static bool warned = false;
  if (!qt_cs.isEmpty()) return;
  if (qt_cs.load(QLocale(QLocale::Czech), "qtbase", "_", folder)) {
    QCoreApplication::installTranslator(&qt_cs);
  } else if (!warned) {
    warned = true;
    spdlog::warn(
        "Qt's Czech translation (qtbase_cs.qm) not found in {}; the dialogs' "
        "buttons show English texts",
        folder.toStdString());
  }
}

void install_czech_translation() {
  install_czech_translation(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool has_desktop() { return true; }

int run_gui(int& argc, char** argv, const korlib::SiloToBin& silo_to_bin,
            const std::string& placement_ini_fn,
            const std::string& placement_history_fn) {
  Application app(argc, argv);
  // The dialogs' standard buttons in Czech, as the operators read them.
  install_czech_translation();
  MainWindow window(silo_to_bin, placement_ini_fn, placement_history_fn);
  const int code = app.exec();
  spdlog::info("exit");
  return code;
}

}  // namespace kordosel
