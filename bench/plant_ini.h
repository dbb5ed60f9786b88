// Generated plant files for the INI benchmarks: silo sections of a
// placement-like file in UTF-8, encoded to cp1250 by the caller.
#pragma once

#include <string>

namespace bench {

// Appends silo section `n`. A `hand_edited` section (about 400 bytes) also
// has what engineers leave in files: a comment every tenth section, blanks
// around "=", a value continued over several lines with an empty line in
// it; a plain one is about 200 bytes of single-line entries.
inline void append_silo_section(std::string& out, long n, bool hand_edited) {
  static const char* const kNames[] = {"Písek 0/4", "Štěrk 8/16", "Cement CEM I 42,5 R",
                                       "Drť 4/8 žlutá", "Přísada plastifikační"};
  const std::string num = std::to_string(n);
  const std::string name = kNames[n % 5];
  if (hand_edited && n % 10 == 0) {
    out += "; silo group " + num + ", checked by the plant engineer\n";
  }
  out += "[AggregateSilo" + num + "]\n";
  out += "Type=Aggregate\n";
  out += "Name=" + name + "\n";
  if (hand_edited) {
    out += "LongName = " + name + " – těžené kamenivo, lom č. " + num + "\n";
  } else {
    out += "LongName=" + name + " – lom č. " + num + "\n";
  }
  out += "Silo_Minor=" + std::to_string(n % 7) + "\n";
  out += "Substitution=" + std::to_string(n % 2) + "\n";
  out += "Moisture=" + std::to_string(n % 100) + ".25\n";
  out += "Note=Dodávka ověřena: vlhkost změřena ráno\n";
  if (hand_edited) {
    out += "    druhý řádek poznámky = se znakem rovná se\n";
    out += "\n";
    out += "    třetí řádek po prázdném řádku; konec\n";
    out += "Bin=" + std::to_string(n % 4 + 1) + "\n";
  }
  out += "\n";
}

}  // namespace bench
