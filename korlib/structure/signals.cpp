/*
 * Turns the numbered values of an ini file into signal names, and tabulates such names by
 * structure field and by ini key. The single readers pass a value through connected_value, which
 * drops unconnected ones, and then through parse_signal, which accepts nothing but a whole number.
 * build_signal_maps filters for itself and calls parse_signal directly, so an empty value is an
 * error there but gives none in the readers. find_signal_symbolic_names needs no ini file and
 * works on the structure record alone.
 */
#include "korlib/structure/signals.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "korlib/error.h"
#include "korlib/ini.h"

namespace korlib {

namespace {

// The sign is kept apart from the number because callers treat it differently: digital signals put
// "!" before the name, analog inputs refuse it, and build_signal_maps drops it.
struct SignalNumber {
  bool negated = false;
  std::uint64_t n = 0;
};

// The place named in error messages, such as "base.ini: [S] neg". The file part falls away when
// the parser has no source name.
std::string where(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key) {
  const std::string& fn = ini.source_name();
  return (fn.empty() ? std::string() : fn + ": ") + "[" + sec + "] " + key;
}

// The number of a signal value: an optional sign and decimal digits.
SignalNumber parse_signal(std::string_view value, const KorConfigParser& ini,
                          const std::string& sec, const std::string& key) {
  SignalNumber out;
  std::string_view digits = value;
  // The sign is taken off by hand, since std::from_chars accepts no "+" and, for an unsigned type,
  // no "-". Just one is removed, so "--5" fails below.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    out.negated = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out.n);
  // Three failures meet here: no digits left after the sign ("-"), no leading digit or a number
  // beyond 64 bits (res.ec), and text after the digits. For "1.5" from_chars succeeds with 1 and
  // stops at the point, which only the end check notices.
  if (digits.empty() || res.ec != std::errc() ||
      res.ptr != digits.data() + digits.size()) {
    throw Error(ErrorKind::kParse, where(ini, sec, key) + ": signal number '" +
                                       std::string(value) + "' is not a whole number");
  }
  return out;
}

// The value of a signal key, or nothing when it is absent, empty, x or 255.
std::optional<std::string> connected_value(const KorConfigParser& ini,
                                           const std::string& sec,
                                           const std::string& key) {
  if (!ini.has_section(sec)) return std::nullopt;
  auto value = ini.get(sec, key, std::nullopt);
  // The comparison is by text, not by number: "0255" passes and becomes signal 255, and "X" passes
  // and is then refused by parse_signal.
  if (!value || value->empty() || *value == "x" || *value == "255") return std::nullopt;
  return value;
}

Signal digital(const KorConfigParser& ini, const std::string& sec, const std::string& key,
               std::string_view prefix) {
  const auto value = connected_value(ini, sec, key);
  if (!value) return std::nullopt;
  const SignalNumber s = parse_signal(*value, ini, sec, key);
  // The width is a minimum, so -2 with the DI prefix gives "!IORSH_DI_002" and 1234 keeps its four
  // digits.
  return fmt::format("{}{}{:03}", s.negated ? "!" : "", prefix, s.n);
}

}  // namespace

Signal get_di_sig(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key) {
  return digital(ini, sec, key, "IORSH_DI_");
}

Signal get_do_sig(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key) {
  return digital(ini, sec, key, "IORSH_DO_");
}

Signal get_ai_sig(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key) {
  const auto value = connected_value(ini, sec, key);
  if (!value) return std::nullopt;
  const SignalNumber s = parse_signal(*value, ini, sec, key);
  // An analog input has no inverted sense: a "-" is a typing error, and
  // taking it as the plain input would wire the device to it unnoticed.
  if (s.negated) {
    throw Error(ErrorKind::kParse, where(ini, sec, key) + ": analog input '" + *value +
                                       "' cannot be negated");
  }
  return fmt::format("IORSH_AI_{:02}", s.n);
}

std::pair<Signal, Signal> sig_to_pos_and_neg(const Signal& sig) {
  if (!sig) return {std::nullopt, std::nullopt};
  // The empty test must come first, as front() may not be called on an empty string. Just one "!"
  // is removed.
  if (!sig->empty() && sig->front() == '!') return {std::nullopt, sig->substr(1)};
  return {sig, std::nullopt};
}

Record find_signal_symbolic_names(const Record& stru) {
  // The type test guards get_ref, which needs a text. A name with "!" in front fails the prefix
  // test.
  auto is_signal = [](const Record& v) {
    return v.is_string() && v.get_ref<const std::string&>().starts_with("IORSH_");
  };
  // Signal name -> its symbolic names; joined when the walk is done.
  Record names = Record::object();
  if (!stru.is_object()) return names;
  for (const auto& [node, record] : stru.items()) {
    if (!record.is_object()) continue;
    for (const auto& [field, value] : record.items()) {
      // "sigs" also begins with "sig", so a sigs* field that holds a single text is taken here and
      // gets no index; its list form goes to the branch below.
      if (field.starts_with("sig") && is_signal(value)) {
        names[value.get<std::string>()].push_back(node + "." + field);
      } else if (field.starts_with("sigs") && value.is_array()) {
        // The list is checked to its end before anything is entered, so one foreign item leaves
        // out the whole list and not just itself. An empty list passes and adds nothing.
        bool all = true;
        for (const auto& item : value) all = all && is_signal(item);
        if (!all) continue;
        for (std::size_t i = 0; i < value.size(); ++i) {
          names[value[i].get<std::string>()].push_back(node + "." + field + "." +
                                                       std::to_string(i));
        }
      }
    }
  }
  Record out = Record::object();
  for (const auto& [sig, list] : names.items()) {
    std::string joined;
    for (const auto& name : list) {
      if (!joined.empty()) joined += ' ';
      joined += name.get_ref<const std::string&>();
    }
    out[sig] = joined;
  }
  return out;
}

SignalMaps build_signal_maps(const std::string& base_ini_fn) {
  // The widths must match those of the single readers (3 for digital, 2 for analog), or the same
  // number would get two different names.
  static const struct {
    const char* section;
    const char* kind;
    int width;
  } kSections[] = {{"BinaryInput_Signals", "DI", 3},
                   {"BinaryOutput_Signals", "DO", 3},
                   {"AnalogInput_Signals", "AI", 2},
                   {"AnalogOutput_Signals", "AO", 2}};
  const KorConfigParser ini(base_ini_fn);
  SignalMaps maps;
  for (const auto& s : kSections) {
    if (!ini.has_section(s.section)) continue;
    for (const auto& [key, value] : ini[s.section].items()) {
      if (value == "x" || value == "255") continue;
      const SignalNumber number = parse_signal(value, ini, s.section, key);
      // The inner braces take the width from the table: AO with number 1 and width 2 gives
      // IORSH_AO_01.
      const std::string name = fmt::format("IORSH_{}_{:0{}}", s.kind, number.n, s.width);
      // Wrapped in a string_view so that the characters are compared, not the pointers. The _val
      // pair is entered before the plain pair and so stands first in both maps.
      if (std::string_view(s.kind) == "AI") {
        maps.base_to_ior[key + "_val"] = name + "_VAL";
        maps.ior_to_base[name + "_VAL"] = key + "_val";
      }
      maps.base_to_ior[key] = name;
      // Assignment overwrites: with O_Horn=17 and then O_Other=17, both keys lead to IORSH_DO_017,
      // but that name leads back to O_Other alone.
      maps.ior_to_base[name] = key;
    }
  }
  return maps;
}

}  // namespace korlib
