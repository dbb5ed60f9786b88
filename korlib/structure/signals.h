// I/O signal names of the plant (IORSH_DI_001, !IORSH_DI_002, IORSH_AI_03):
// reading them from the numbered keys of base.ini, and the two tables of
// signal names, by structure field and by base.ini key. Pure functions;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "korlib/record.h"

namespace korlib {

class KorConfigParser;

using Signal = std::optional<std::string>;

// The signal at `key` of section `sec` (case-sensitive), as a digital input
// (IORSH_DI_), a digital output (IORSH_DO_), both with at least three
// digits, or an analog input (IORSH_AI_, at least two digits). A missing
// section or key, an empty value and the texts "x" and "255" give none. A
// value beginning with "-" is a negated digital signal: "!" is put before
// the name (-5 gives !IORSH_DI_005). Throws Error (kParse) naming the file,
// the section and the key when the value is no whole number, and for a
// negated analog input (-3), which has no inverted sense.
Signal get_di_sig(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key);
Signal get_do_sig(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key);
Signal get_ai_sig(const KorConfigParser& ini, const std::string& sec,
                  const std::string& key);

// (positive, negative): none gives (none, none); "!NAME" gives (none, NAME);
// any other name gives (name, none).
std::pair<Signal, Signal> sig_to_pos_and_neg(const Signal& sig);

// A map from signal name to its symbolic names joined by single spaces, in
// the order met: "<node>.<field>" for a text field named sig* holding a name
// that begins with IORSH_, "<node>.<field>.<i>" for each item of a list
// field named sigs* whose items all are such names. Negated references
// (!IORSH_...) are not signal names here. Signals stand in the order they
// were first met. Values of any other shape are passed over.
Record find_signal_symbolic_names(const Record& stru);

// The base.ini keys of [BinaryInput_Signals] (DI), [BinaryOutput_Signals]
// (DO), [AnalogInput_Signals] (AI) and [AnalogOutput_Signals] (AO), in this
// order and file order, against I/O signal names (negation dropped): the
// first map goes from key to name, the second from name to key (where two
// keys share a number, the later key). An analog input also gives
// "<key>_val" <-> "<name>_VAL". The values "x" and "255" are passed over. A
// missing file or section gives nothing. Throws Error (kParse) naming file,
// section and key for any other value that is no whole number, an empty
// value included; INI read errors pass through.
struct SignalMaps {
  Record base_to_ior = Record::object();
  Record ior_to_base = Record::object();
};
SignalMaps build_signal_maps(const std::string& base_ini_fn);

}  // namespace korlib
