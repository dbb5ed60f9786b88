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
  };
  for (const auto& [k, text] : kTexts) {
    if (key == k) return QString::fromUtf8(text);
  }
  throw korlib::Error(korlib::ErrorKind::kNotFound, "no desktop text for " + key);
}

}  // namespace kordosel
