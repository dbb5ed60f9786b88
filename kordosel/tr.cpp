/*
 * Looks up a Czech desktop text by scanning one fixed table for the English key; a miss throws.
 */
#include "kordosel/tr.h"

#include <utility>

#include "korlib/error.h"

namespace kordosel {

QString tr(const std::string& key) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"Aggregate", "Kamenivo"},
      {"Admixture", "Přísada"},
      {"Cement", "Cement"},
      {"Water", "Voda"},
      {"Minor silo", "Pomocný zásobník"},
      {"Allow substitution", "Možnost náhrady"},
      // A failed save: the heading, then the explanation of its reason
      // (save_failure_reason) and the technical detail.
      {"Save failed", "Změna nebyla uložena."},
      {"Details", "Podrobnosti"},
      {"conflict", "Zásobník mezitím změnil někdo jiný."},
      {"invalid_value", "Hodnoty nelze uložit do souboru s umístěním materiálů."},
      {"locked",
       "Soubor s umístěním materiálů nebo historie je uzamčen nebo jen pro čtení."},
      {"disk_full", "Na disku není volné místo."},
      {"internal", "Při ukládání nastala chyba."},
  };
  // The comparison is by content and case-sensitive: "conflict" finds its text, "Conflict" runs
  // through to the throw. The accented literals must reach fromUtf8 as UTF-8 bytes, or the letters
  // come out garbled.
  for (const auto& [k, text] : kTexts) {
    if (key == k) return QString::fromUtf8(text);
  }
  throw korlib::Error(korlib::ErrorKind::kNotFound, "no desktop text for " + key);
}

}  // namespace kordosel
