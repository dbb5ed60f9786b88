/*
 * Drives the placement window, its silo buttons and the material dialog without a screen, and
 * checks what an operator sees against what reaches the shared state and the files. A fixture
 * resets the global state and writes a placement file before each test, so a test can compare
 * file, table and button text before and after a click. Because a click blocks inside the dialog's
 * own event loop, the tests queue a handler first and click second; the handler then acts on the
 * dialog from within. The later tests build the dialog directly and read its widgets, and the
 * name-shortening test needs no window at all.
 */
#include "kordosel/gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "kordosel/dialog.h"
#include "kordosel/state.h"
#include "korlib/comm/placement.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::Record;
using korlib::SiloToBin;

// One application object for all widget tests, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
 public:
  // The platform variable must be set before the QApplication is constructed, because the platform
  // plugin is chosen there.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and outlast this function.
    static int argc = 1;
    static char name[] = "kordosel_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  // Deletes the application after the last test, while main still runs, and not during the
  // destruction of static objects.
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it is not deleted here; the pointer exists only to have the call made.
const auto* const kQtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

Record material(const char* name, const char* name_long, const char* subtype) {
  return Record::object({{"name", name}, {"name_long", name_long}, {"subtype", subtype}});
}

// A null name stands for a silo without material and makes subtype and name_long null too.
// Otherwise name_long is the name plus " long", so "0/4" gives "0/4 long". That differs from the
// catalogue's "Pisek 0/4", and the dialog can then match such a record by its short name only.
Record placement(const char* type, Record name, Record minor, Record subst) {
  Record p = Record::object();
  p["type"] = type;
  p["subtype"] = name.is_null() ? Record() : Record(type);
  p["name"] = name;
  p["name_long"] = name.is_null() ? Record() : Record(name.get<std::string>() + " long");
  p["silo_minor"] = minor;
  p["substitution"] = subst;
  return p;
}

// Runs `action` on the modal dialog that the next event-loop turn shows.
void on_next_modal(std::function<void(QDialog*)> action) {
  // Call this before the click that opens the dialog: the click returns only when the dialog has
  // ended, so a later call would come too late. The action is captured by value because this
  // function has returned by the time it runs.
  QTimer::singleShot(0, [action] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    action(d);
  });
}

// Clicks `b`, picks entry `index` of the dialog's material list (-1: the
// last one), accepts, and returns the text of the message box the failed
// save shows.
QString save_and_read_message(PushButton* b, int index) {
  // Filled by reference from the inner handler. This works because click() returns only after both
  // the material dialog and the message box have been closed.
  QString shown;
  on_next_modal([&shown, index](QDialog* d) {
    auto* md = qobject_cast<MaterialDialog*>(d);
    // Row 0 is the empty entry. With three materials of the type the list has 4 rows, so -1
    // selects row 3, the material added last.
    md->material_combobox->setCurrentIndex(index < 0 ? md->material_combobox->count() - 1
                                                     : index);
    // Queued before accept(): accepting lets on_click go on to the save, whose failure opens the
    // message box, and that blocks until this handler rejects it.
    on_next_modal([&shown](QDialog* box) {
      shown = qobject_cast<QMessageBox*>(box)->text();
      box->reject();
    });
    md->accept();
  });
  b->click();
  return shown;
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quit test leaves the flag at 0. Without this reset, the next window would close itself
    // on its first timer tick.
    _gui_run = 1;
    glo = AppState{};
    glo.materials =
        Record::object({{"Aggregate1", material("0/4", "Pisek 0/4", "Aggregate")},
                        {"Aggregate2", material("4/8", "Sterk 4/8", "Aggregate")},
                        {"Cement1", material("CEM I", "CEM I 42,5", "Cement")}});
    // Each entry is type, silo, bin: {"Aggregate", 1, 2} becomes the section
    // [Aggregate_Bin2_Silo1] in the placement file.
    glo.silo_to_bin =
        SiloToBin{{"Aggregate", 1, 2}, {"Aggregate", 2, 2}, {"Cement", 1, 1}};
    glo.placement_ini_fn = tree_.path("comm/placemnt.ini").string();
    glo.material_ini_fn = tree_.path("comm/material.ini").string();
    history_ = tree_.path("dosel/placement_history.jsons").string();
    glo.placements["AggregateSilo1"] = placement("Aggregate", "0/4", Record(), 0);
    // Needs the table, the path and the silo map set above. It gives the tests a file to compare
    // with; the history file is deliberately not created, so its absence shows that nothing was
    // saved.
    korlib::placements_to_ini_f(glo.placements, glo.placement_ini_fn, glo.silo_to_bin);
  }

  // Returns null when the window shows no button for the key. The search is recursive, as the
  // buttons sit inside group boxes and not directly in the window.
  PushButton* button(MainWindow& w, const std::string& k) {
    for (auto* b : w.findChildren<PushButton*>()) {
      if (b->k() == k) return b;
    }
    return nullptr;
  }

  korlib::testing::PlantTree tree_;
  std::string history_;
};

// The window stops at the first gap in a type's silo numbers: Aggregate 1, 2, 4 shows 1 and 2,
// Admixture 1, 3 shows 1, and Cement 10 shows nothing because silo 1 is absent. A type without
// buttons still keeps its group, as Voda does here.
TEST_F(GuiTest, GroupsInFixedOrderWithUnbrokenRunsOfButtons) {
  glo.silo_to_bin =
      SiloToBin{{"Aggregate", 1, 1}, {"Aggregate", 2, 1}, {"Aggregate", 4, 1},
                {"Cement", 10, 1},   {"Admixture", 1, 1}, {"Admixture", 3, 1}};
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  EXPECT_EQ(w.windowTitle(), "Dosel");
  EXPECT_EQ(w.minimumSize(), w.maximumSize());

  QStringList titles;
  std::vector<std::vector<std::string>> keys;
  for (auto* g : w.findChildren<QGroupBox*>()) {
    titles << g->title();
    keys.emplace_back();
    for (auto* b : g->findChildren<PushButton*>()) keys.back().push_back(b->k());
  }
  EXPECT_EQ(titles,
            (QStringList{"Kamenivo", "Cement", "Voda", QString::fromUtf8("Přísada")}));
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{
                      {"AggregateSilo1", "AggregateSilo2"}, {}, {}, {"AdmixtureSilo1"}}));
  w.close();
}

// Only a null or absent minor silo leaves the brackets empty; 0 is a real value and is shown. An
// empty name counts as no material, and the substitution mark appears even then. The tooltip stays
// empty as long as nothing is cut.
TEST_F(GuiTest, ButtonTextShowsSiloMinorSiloMaterialAndSubstitution) {
  const struct {
    Record rec;
    const char* text;
  } cases[] = {
      {Record::object(), "Zásobník 1 ()\n---"},
      {placement("Aggregate", "0/4", 2, 1), "Zásobník 1 (2)\n0/4 (m.n.)"},
      {placement("Aggregate", "0/4", 0, 0), "Zásobník 1 (0)\n0/4"},
      {placement("Aggregate", "", Record(), Record()), "Zásobník 1 ()\n---"},
      {Record::object({{"type", "Aggregate"}, {"silo_minor", 3}, {"substitution", 1}}),
       "Zásobník 1 (3)\n--- (m.n.)"},
  };
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  PushButton* b = button(w, "AggregateSilo1");
  ASSERT_NE(b, nullptr);
  for (const auto& c : cases) {
    b->set_text(c.rec);
    EXPECT_EQ(b->text().toStdString(), c.text) << c.rec.dump();
    EXPECT_EQ(b->toolTip(), QString()) << c.rec.dump();
  }
  w.close();
}

// 52 characters, as long as a catalogue's short names get.
const char kLongName[] = "Kamenivo drcené frakce 0/4 mm z lomu Hrabůvka, třída";

TEST_F(GuiTest, LongNamesAreCutSoNineSilosFitA1024PxScreen) {
  // Starts from an empty map, as the two aggregate silos of the fixture lie in another bin.
  glo.silo_to_bin = SiloToBin{};
  for (int n = 1; n <= 9; ++n) {
    glo.silo_to_bin.set("Aggregate", n, 1);
    // Odd silos allow substitution, so both widths of the material line are tested: the mark takes
    // its room away from the name. All nine names are equal, and a button leaves its own name out
    // of the names it must differ from.
    glo.placements["AggregateSilo" + std::to_string(n)] =
        placement("Aggregate", kLongName, Record(), n % 2);
  }
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  w.move(0, 0);
  const QRect screen(0, 0, 1024, 768);
  EXPECT_LE(w.frameGeometry().width(), screen.width());
  EXPECT_EQ(w.minimumSize(), w.maximumSize());

  const auto buttons = w.findChildren<PushButton*>();
  ASSERT_EQ(buttons.size(), 9);
  const QString name = QString::fromUtf8(kLongName);
  for (PushButton* b : buttons) {
    SCOPED_TRACE(b->k());
    // geometry() excludes the window frame, so adding its top left corner to the button's position
    // inside the window gives screen coordinates.
    const QRect on_screen(b->mapTo(&w, QPoint(0, 0)) + w.geometry().topLeft(), b->size());
    EXPECT_TRUE(screen.contains(on_screen)) << on_screen.x() << "+" << on_screen.width();
    EXPECT_LE(b->width(), PushButton::kMaxButtonWidth);
    // The cut keeps the silo line and the substitution mark; the tooltip
    // holds the whole material line.
    const bool subst = korlib::get_index(b->k()).value() % 2 == 1;
    const QString suffix = subst ? " (m.n.)" : "";
    EXPECT_TRUE(b->text().startsWith("Zásobník ")) << b->text().toStdString();
    EXPECT_TRUE(b->text().endsWith(suffix)) << b->text().toStdString();
    EXPECT_TRUE(b->text().contains(QString::fromUtf8("…"))) << b->text().toStdString();
    EXPECT_EQ(b->toolTip(), name + suffix);
  }
  w.close();
}

// Shows how the cuts are ranked. In 7 characters "…Bílčice" (8) does not fit, so "…16/22…" (7)
// wins. In 12, "Štěrk…Luleč" is refused where "Štěrk 4/8 Luleč" also matches it; "Štěrk 8/16…" and
// "…8/16 Luleč" then tie, and the one with the longer head, tried first, stays. Where both ends
// together are unique, two whole parts beat one longer part.
TEST(ShortenName, KeepsWhatTellsSimilarNamesApart) {
  struct Case {
    const char* name;
    std::vector<const char*> others;
    int room;  // characters, "…" included
    const char* shown;
  } cases[] = {
      {"Štěrk 8/16 Luleč", {"Štěrk 16/22 Bílčice"}, 7, "…Luleč"},
      {"Štěrk 16/22 Bílčice", {"Štěrk 8/16 Luleč"}, 7, "…16/22…"},
      {"Štěrk 8/16 Luleč", {"Štěrk 16/22 Bílčice", "Štěrk 4/8 Luleč"}, 12, "Štěrk 8/16…"},
      {"Štěrk 8/16 Luleč", {"Štěrk 8/16 Bílčice", "Písek 0/4 Luleč"}, 12, "Štěrk…Luleč"},
      // Fits whole, or nothing tells it apart: cut at word bounds anyway.
      {"Štěrk 8/16", {"Štěrk 16/22"}, 12, "Štěrk 8/16"},
      {"Štěrk 8/16 Luleč", {"Štěrk 8/16 Luleč / Štěrk 8/16 Luleč"}, 12, "Štěrk…Luleč"},
      {"Cementárna", {}, 4, "Cem…"},
  };
  for (const auto& c : cases) {
    QStringList others;
    for (const char* o : c.others) others << QString::fromUtf8(o);
    const int room = c.room;
    // Counting characters in place of pixels makes the expected cuts independent of the font.
    const QString shown =
        shorten_name(QString::fromUtf8(c.name), others,
                     [room](const QString& t) { return t.size() <= room; });
    EXPECT_EQ(shown.toStdString(), c.shown) << c.name << " in " << c.room;
  }
}

TEST_F(GuiTest, SimilarLongNamesStayToldApartOnTheButtons) {
  glo.silo_to_bin = SiloToBin{};
  glo.silo_to_bin.set("Aggregate", 1, 1);
  glo.silo_to_bin.set("Aggregate", 2, 1);
  glo.placements["AggregateSilo1"] =
      placement("Aggregate", "Štěrk 8/16 Luleč", Record(), 1);
  glo.placements["AggregateSilo2"] =
      placement("Aggregate", "Štěrk 16/22 Bílčice", Record(), 1);
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  // Takes the text after the first line break, which is the material line without the silo line.
  const QString one = button(w, "AggregateSilo1")->text().section('\n', 1);
  const QString two = button(w, "AggregateSilo2")->text().section('\n', 1);
  EXPECT_NE(one.toStdString(), two.toStdString());
  for (const QString& line : {one, two}) {
    EXPECT_TRUE(line.endsWith(" (m.n.)")) << line.toStdString();
    EXPECT_TRUE(line.contains(QString::fromUtf8("…"))) << line.toStdString();
  }
  // Where the cut falls depends on the font, so either distinguishing part is accepted. "Štěrk"
  // alone would not do, as both names begin with it.
  EXPECT_TRUE(one.contains("Luleč") || one.contains("8/16")) << one.toStdString();
  EXPECT_TRUE(two.contains("Bílčice") || two.contains("16/22")) << two.toStdString();
  w.close();
}

TEST_F(GuiTest, ConfirmedDialogSavesRecordWithoutMaterialFieldsForEmptyEntry) {
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  PushButton* b = button(w, "AggregateSilo1");
  on_next_modal([](QDialog* d) {
    auto* md = qobject_cast<MaterialDialog*>(d);
    // Row 0 yields no material, so on_click leaves name, name_long and subtype out of the record
    // instead of setting them to null. The minor silo is still stored, as null.
    md->material_combobox->setCurrentIndex(0);
    md->substitution_checkbox->setChecked(true);
    md->accept();
  });
  b->click();
  const Record saved = glo.placements["AggregateSilo1"];
  EXPECT_EQ(saved.dump(), R"({"type":"Aggregate","silo_minor":null,"substitution":1})");
  EXPECT_EQ(b->text().toStdString(), "Zásobník 1 ()\n--- (m.n.)");
  // The placement file writes the absent fields as empty values, whereas the history line below
  // omits them.
  EXPECT_THAT(tree_.read("comm/placemnt.ini"),
              ::testing::HasSubstr("[Aggregate_Bin2_Silo1]\nName=\nLongName=\nType=\n"
                                   "Silo_Minor=\nSubstitution=1\n"));
  EXPECT_THAT(tree_.read("dosel/placement_history.jsons"),
              ::testing::HasSubstr(R"("AggregateSilo1": {"type": "Aggregate", )"
                                   R"("silo_minor": null, "substitution": 1}})"));
  w.close();
}

// on_click returns before it builds a record, so neither the placement file nor the history is
// touched.
TEST_F(GuiTest, CancelledDialogChangesNothing) {
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  const std::string before = tree_.read("comm/placemnt.ini");
  on_next_modal([](QDialog* d) { d->reject(); });
  button(w, "AggregateSilo2")->click();
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), before);
  EXPECT_FALSE(tree_.exists("dosel/placement_history.jsons"));
  w.close();
}

TEST_F(GuiTest, FailedSaveIsShownAndLosesNothing) {
  // This name cannot be written in the placement file's encoding, so the save fails on the value
  // itself while the file stays writable. It is added last and is therefore the row that -1
  // selects.
  glo.materials["Aggregate3"] = material("\xE5\x90\x8D", "not in cp1250", "Aggregate");
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  PushButton* b = button(w, "AggregateSilo2");
  const QString text_before = b->text();
  const std::string file_before = tree_.read("comm/placemnt.ini");
  const Record table_before = glo.placements;
  const QString shown = save_and_read_message(b, -1);
  EXPECT_THAT(shown.toStdString(), ::testing::StartsWith("Změna nebyla uložena."));
  EXPECT_THAT(
      shown.toStdString(),
      ::testing::HasSubstr("Hodnoty nelze uložit do souboru s umístěním materiálů."));
  // The button text changes only after a successful save, so it must still agree with the
  // unchanged file and table.
  EXPECT_EQ(b->text(), text_before);
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), file_before);
  EXPECT_EQ(glo.placements, table_before);
  EXPECT_FALSE(tree_.exists("dosel/placement_history.jsons"));
  w.close();
}

TEST_F(GuiTest, LockedPlacementFileIsShownAndLosesNothing) {
  MainWindow w(glo.silo_to_bin, glo.placement_ini_fn, history_);
  PushButton* b = button(w, "AggregateSilo2");
  const QString text_before = b->text();
  const std::string file_before = tree_.read("comm/placemnt.ini");
  const Record table_before = glo.placements;
  QString shown;
  {
    // The inner block ends the lock before the checks below and before the fixture's folder tree
    // is removed.
    korlib::testing::ImmutableFile lock(glo.placement_ini_fn);
    if (!lock.ok()) GTEST_SKIP() << lock.why();
    // Row 1 is "0/4", a material that can be saved normally, so the failure can only come from the
    // locked file.
    shown = save_and_read_message(b, 1);
  }
  EXPECT_THAT(shown.toStdString(), ::testing::StartsWith("Změna nebyla uložena."));
  // The Czech reason, then the technical detail that names the file.
  EXPECT_THAT(
      shown.toStdString(),
      ::testing::HasSubstr("Soubor s umístěním materiálů nebo historie je uzamčen "
                           "nebo jen pro čtení.\n\nPodrobnosti: "));
  EXPECT_THAT(shown.toStdString(), ::testing::HasSubstr(glo.placement_ini_fn));
  EXPECT_EQ(b->text(), text_before);
  EXPECT_EQ(tree_.read("comm/placemnt.ini"), file_before);
  EXPECT_EQ(glo.placements, table_before);
  EXPECT_FALSE(tree_.exists("dosel/placement_history.jsons"));
  w.close();
}

TEST_F(GuiTest, QuitFlagClosesWindowAlsoWithDialogOpen) {
  // The window lives on the heap because closing it also deletes it. The test must not touch or
  // delete it once the event loop has ended.
  auto* w = new MainWindow(glo.silo_to_bin, glo.placement_ini_fn, history_);
  w->setAttribute(Qt::WA_DeleteOnClose);
  bool dialog_ended = false;
  // The click runs inside the outer event loop, so the dialog's loop is nested in it. The callback
  // only clears the flag; the window's 100 ms timer, still served by the nested loop, then rejects
  // the dialog and closes the window.
  QTimer::singleShot(0, [&] {
    on_next_modal([](QDialog*) { quit_callback_gui(); });
    button(*w, "AggregateSilo1")->click();
    dialog_ended = true;
  });
  // Keeps a failure from hanging the run: if the window does not close within 5 seconds, the loop
  // ends with 7 and the check for 0 fails. Closing the last window ends it with 0.
  QTimer::singleShot(5000, [] { QApplication::exit(7); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(dialog_ended);
}

TEST_F(GuiTest, MissingCzechTranslationIsLoggedOnceThenQtsOwnIsLoaded) {
  {
    korlib::testing::ScopedLogText log;
    // The missing folder must be tried before the real one: the translator is static, and once it
    // holds texts the function returns without looking at the folder.
    install_czech_translation("/nonexistent");
    install_czech_translation("/nonexistent");
    const std::string text = log.text();
    const std::string warning = "warning: Qt's Czech translation";
    const auto first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
  }
  install_czech_translation();
  // Built after the translation is installed, since the button takes its text when it is created.
  // The '&' that marks the keyboard shortcut is removed before comparing.
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), "Zrušit");
}

// Reuses the fixture's state under a suite name of its own.
class DialogTest : public GuiTest {};

TEST_F(DialogTest, TitleSizeAndCzechTexts) {
  glo.silo_to_bin.set("Admixture", 2, 1);
  MaterialDialog d(nullptr, "AdmixtureSilo2", glo.silo_to_bin);
  EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Přísada - zás. 2"));
  EXPECT_EQ(d.silo_minor_label->text(), QString::fromUtf8("Pomocný zásobník"));
  EXPECT_EQ(d.substitution_checkbox->text(), QString::fromUtf8("Možnost náhrady"));
  EXPECT_EQ(d.objectName(), "MaterialDialog");
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_FALSE(d.windowFlags() & Qt::WindowContextHelpButtonHint);
  EXPECT_TRUE(d.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(DialogTest, LongMaterialShownWholeInsideADialogOfUsualWidth) {
  // Built while the catalogue holds only short names, so its width is the measure for the dialog
  // with the long one.
  MaterialDialog usual(nullptr, "AggregateSilo1", glo.silo_to_bin);
  const std::string name_long = std::string(kLongName) + ", praná, certifikovaná";
  glo.materials["Aggregate3"] = material(kLongName, name_long.c_str(), "Aggregate");
  Record p = placement("Aggregate", kLongName, Record(), 0);
  // Replaces the " long" form that placement() made, so that both names match the catalogue entry.
  p["name_long"] = name_long;
  glo.placements["AggregateSilo1"] = p;
  const QString whole =
      QString::fromUtf8(kLongName) + " (" + QString::fromStdString(name_long) + ")";

  MaterialDialog d(nullptr, "AggregateSilo1", glo.silo_to_bin);
  d.show();
  EXPECT_EQ(d.silo_label->text(), QString::fromUtf8("Kamenivo - zásobník 1"));
  EXPECT_EQ(d.width(), usual.width());
  EXPECT_EQ(d.minimumSize(), d.maximumSize());

  // The rows are the empty entry and the three aggregates in catalogue order; the cement is not
  // listed. The new material is therefore row 3.
  ASSERT_EQ(d.material_combobox->currentIndex(), 3);
  EXPECT_EQ(d.material_label->text(), whole);
  EXPECT_EQ(d.material_combobox->toolTip(), whole);
  EXPECT_EQ(d.material_combobox->itemData(3, Qt::ToolTipRole).toString(), whole);
  // The wrapped text has the room it needs inside the dialog.
  QLabel* label = d.material_label;
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_TRUE(d.rect().contains(label->geometry()));
  EXPECT_TRUE(d.rect().contains(d.buttonBox->geometry()));

  d.material_combobox->setCurrentIndex(1);
  EXPECT_EQ(label->text(), "0/4 (Pisek 0/4)");
  EXPECT_EQ(d.material_combobox->toolTip(), "0/4 (Pisek 0/4)");
}

// The row is the material's position plus one. For "A" with "A long", row 1 matches the short name
// only and row 2 both, so 2 wins. For "A" with "B long", rows 1, 2 and 3 each match one name, so
// the last, 3, wins.
TEST_F(DialogTest, PreselectsBothNamesThenEitherNameThenLastOfEither) {
  const struct {
    const char* name;
    const char* name_long;
    int want;  // row in the material list; 0 is the empty entry
  } cases[] = {
      {"A", "A long", 2},  // both names beat an earlier short-name match
      {"X", "B long", 3},  // long name only
      {"A", "B long", 3},  // one name each in two entries: the later one
      {"Z", "Z long", 0},  // no match: the empty entry
  };
  glo.materials = Record::object({{"Aggregate1", material("A", "other", "Aggregate")},
                                  {"Aggregate2", material("A", "A long", "Aggregate")},
                                  {"Aggregate3", material("B", "B long", "Aggregate")}});
  for (const auto& c : cases) {
    Record p = placement("Aggregate", c.name, 2, 0);
    p["name_long"] = c.name_long;
    glo.placements["AggregateSilo1"] = p;
    MaterialDialog d(nullptr, "AggregateSilo1", glo.silo_to_bin);
    EXPECT_EQ(d.material_combobox->currentIndex(), c.want)
        << c.name << " " << c.name_long;
    EXPECT_EQ(d.material_combobox->itemText(1).toStdString(), "A (other)");
    // Preselection keeps the minor silo; the operator's change clears it.
    EXPECT_EQ(d.silo_minor_combobox->currentText(), "2") << c.name;
    // The new row must differ from the preselected one, because a combo box signals only a real
    // change of index. For the cases above this is row 1.
    d.material_combobox->setCurrentIndex(c.want == 1 ? 2 : 1);
    EXPECT_EQ(d.silo_minor_combobox->currentIndex(), 0) << c.name;
  }
}

TEST_F(DialogTest, MinorSiloOpensWithMaterialDisabledAndValuesAreTyped) {
  // Silo 1 names silo 2 as its minor silo. The dialog of silo 2 therefore may not choose a
  // material, and its values come back unset, not as 0 or an empty record.
  glo.placements["AggregateSilo1"] = placement("Aggregate", "0/4", 2, 0);
  MaterialDialog d(nullptr, "AggregateSilo2", glo.silo_to_bin);
  EXPECT_FALSE(d.material_combobox->isEnabled());
  const DialogValues v = d.get_values();
  EXPECT_FALSE(v.material);
  EXPECT_FALSE(v.silo_minor);
  EXPECT_EQ(v.substitution, 0);

  MaterialDialog d1(nullptr, "AggregateSilo1", glo.silo_to_bin);
  EXPECT_TRUE(d1.material_combobox->isEnabled());
  const DialogValues v1 = d1.get_values();
  ASSERT_TRUE(v1.material);
  EXPECT_EQ((*v1.material)["name"], "0/4");
  // Holds only if the optional is set and contains the number 2, so it also checks that the list's
  // text was turned into an int.
  EXPECT_EQ(v1.silo_minor, 2);
}

}  // namespace
}  // namespace kordosel
