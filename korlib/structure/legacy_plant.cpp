/*
 * Reads typed values from the legacy INI files and turns a missing or malformed one into an error
 * that names the place to look. Required values go through one template, which tells a missing key
 * from an unreadable value; the calibration readers first build their key from the number in a
 * signal name. LegacyPlant parses base.ini and settings.ini once, in its constructor, and its
 * readers work on those parsed copies. It keeps only the path of parameters.ini and parses that
 * file when parameters_where needs a section name.
 */
#include "korlib/structure/legacy_plant.h"

#include <charconv>

#include "korlib/comm/parameters.h"
#include "korlib/error.h"

namespace korlib {

namespace {

const std::string kDi = "BinaryInput_Signals";
const std::string kDo = "BinaryOutput_Signals";
const std::string kAi = "AnalogInput_Signals";

// A parser without a source name gives just "[section] key", with no empty file prefix.
std::string where_in(const KorConfigParser& ini, const std::string& section,
                     const std::string& key) {
  const std::string& fn = ini.source_name();
  return (fn.empty() ? std::string() : fn + ": ") + "[" + section + "] " + key;
}

// The value of a key that must be there, as getter() reads it; the errors
// name the file, the section and the key, and `what` says why it is needed.
template <typename T, typename Getter>
T required(const KorConfigParser& ini, const std::string& section, const std::string& key,
           const char* kind, const std::string& what, Getter getter) {
  const std::string place = where_in(ini, section, key);
  // This check has to come first: the getters return nothing both for a missing key and for an
  // unreadable value, and only here can the two be told apart as kNotFound and kParse.
  if (!ini.has_option(section, key)) {
    throw Error(ErrorKind::kNotFound,
                place + " is missing" + (what.empty() ? "" : " (" + what + ")"));
  }
  const std::optional<T> v = getter(ini, section, key);
  if (!v) {
    // The raw text is quoted so that the wrong value can be found in the file, as in
    // "Coefficient5: 'abc' is not a number".
    throw Error(ErrorKind::kParse, place + ": '" + ini.get(section, key) + "' is not " +
                                       kind + (what.empty() ? "" : " (" + what + ")"));
  }
  return *v;
}

std::int64_t required_whole(const KorConfigParser& ini, const std::string& section,
                            const std::string& key, const std::string& what = {}) {
  return required<std::int64_t>(
      ini, section, key, "a whole number", what,
      [](const KorConfigParser& i, const std::string& s, const std::string& k) {
        // The nullopt default makes a value that is not whole come back as nothing, which
        // required() then reports with its place.
        return i.getint(s, k, std::nullopt);
      });
}

double required_real(const KorConfigParser& ini, const std::string& section,
                     const std::string& key, const std::string& what) {
  return required<double>(
      ini, section, key, "a number", what,
      [](const KorConfigParser& i, const std::string& s, const std::string& k) {
        return i.getfloat(s, k, std::nullopt);
      });
}

// The digits that end a signal name, which must begin with `prefix`
// (after an optional "!").
std::string_view signal_digits(const std::string& sig, std::string_view prefix) {
  // The result is a view into `sig`, so it must not outlive that string. For "!IORSH_DI_009" and
  // the prefix IORSH_DI_ it is "009". A name that ends right after the prefix is refused, so the
  // result has at least one digit.
  std::string_view name = sig;
  if (name.starts_with('!')) name.remove_prefix(1);
  if (!name.starts_with(prefix) || name.size() == prefix.size() ||
      name.substr(prefix.size()).find_first_not_of("0123456789") !=
          std::string_view::npos) {
    throw Error(
        ErrorKind::kInvalidArgument,
        "'" + sig + "' is not a signal name of the form " + std::string(prefix) + "<n>");
  }
  return name.substr(prefix.size());
}

// `digits` comes from signal_digits and holds decimal digits only, so the one way to fail is a
// number too large for long long. Leading zeros are dropped: "03" gives 3.
long long to_number(std::string_view digits, const std::string& sig) {
  long long n = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (res.ec != std::errc()) {
    throw Error(ErrorKind::kInvalidArgument,
                "signal number of '" + sig + "' is out of range");
  }
  return n;
}

}  // namespace

std::pair<std::int64_t, double> get_ai_offset_coeff(const KorConfigParser& settings_ini,
                                                    const std::string& sig) {
  // The whole number of the input: two characters are not enough from
  // IORSH_AI_100 on, and would read another input's calibration.
  const std::string n = std::to_string(to_number(signal_digits(sig, "IORSH_AI_"), sig));
  const std::string what = "calibration of " + sig;
  // The offset is read before the coefficient, so when both are missing the error names the
  // offset.
  const std::int64_t offset =
      required_whole(settings_ini, "AnalogInput_Offsets", "Offset" + n, what);
  const double coefficient =
      required_real(settings_ini, "AnalogInput_Coefficients", "Coefficient" + n, what);
  return {offset, coefficient};
}

// The number is read in base ten despite its leading zero: 017 is 17, and 17 % 8 = 1. For 117 the
// remainder is 5, while its last two digits alone would give 1.
double get_counter_coeff(const KorConfigParser& settings_ini, const std::string& sig) {
  // The whole number of the input, as for analog inputs: its last two
  // characters would give IORSH_DI_117 the counter of IORSH_DI_017.
  const long long n = to_number(signal_digits(sig, "IORSH_DI_"), sig) % 8;
  return required_real(settings_ini, "Counter_Coefficients",
                       "Counter" + std::to_string(n), "pulse counter " + sig);
}

// Members are initialized in the order the class declares them, not in the order of this list. The
// paths must stay declared before the parsers, and base_ before mapping_, because each is built
// from the earlier ones.
LegacyPlant::LegacyPlant(std::string base_ini_fn, std::string parameters_ini_fn,
                         std::string settings_ini_fn)
    : base_fn_(std::move(base_ini_fn)),
      parameters_fn_(std::move(parameters_ini_fn)),
      settings_fn_(std::move(settings_ini_fn)),
      base_(base_fn_),
      settings_(settings_fn_),
      mapping_(load_silo_to_bin_mapping(base_, base_fn_)) {}

Signal LegacyPlant::di(const std::string& key) const {
  return get_di_sig(base_, kDi, key);
}
Signal LegacyPlant::do_(const std::string& key) const {
  return get_do_sig(base_, kDo, key);
}
Signal LegacyPlant::ai(const std::string& key) const {
  return get_ai_sig(base_, kAi, key);
}

// A missing key and a value that is not whole look the same to the caller. Use required_int where
// the difference matters.
std::optional<std::int64_t> LegacyPlant::number(const std::string& key) const {
  return base_.getint("General", key, std::nullopt);
}

std::int64_t LegacyPlant::required_int(const std::string& section,
                                       const std::string& key) const {
  // A missing section is reported as such, with the key it was needed for; required_whole alone
  // would say only that the key is missing.
  if (!base_.has_section(section)) {
    throw Error(ErrorKind::kNotFound,
                base_fn_ + ": [" + section + "] is missing (needed for " + key + ")");
  }
  return required_whole(base_, section, key);
}

// Both bounds are allowed: 0 and 1000 pass, -1 and 1001 throw. The value is passed in, so a caller
// can also check a number it has already read; the section and key serve only for the message.
std::int64_t LegacyPlant::checked_count(const std::string& section,
                                        const std::string& key,
                                        std::int64_t value) const {
  // Taken as zero, a negative count would fail later on a device that seems
  // to be there, far from the key that is wrong.
  if (value < 0) {
    throw Error(ErrorKind::kInvalidArgument,
                where(section, key) + "=" + std::to_string(value) +
                    ": a count of devices cannot be negative");
  }
  if (value > kMaxCount) {
    throw Error(ErrorKind::kInvalidArgument,
                where(section, key) + "=" + std::to_string(value) +
                    ": more than a plant can have (at most " + std::to_string(kMaxCount) +
                    ")");
  }
  return value;
}

std::int64_t LegacyPlant::required_count(const std::string& section,
                                         const std::string& key) const {
  return checked_count(section, key, required_int(section, key));
}

std::string LegacyPlant::where(const std::string& section, const std::string& key) const {
  return base_fn_ + ": [" + section + "] " + key;
}

std::string LegacyPlant::parameters_where(const std::string& node,
                                          const std::string& key) const {
  // The file is parsed again on each call, which suits building an error message but not a loop. A
  // reading error thrown here replaces the message the caller was building.
  const KorConfigParser ini(parameters_fn_);
  std::string section;
  if (const auto found = parameters_section_of(ini, parameters_fn_, node, &mapping_)) {
    section = "[" + *found + "]";
  } else {
    // With no section in the file to name, the message offers the names it could have. A node
    // without a legacy form gets only its own key in brackets.
    const auto legacy = calc_legacy_section(node, &mapping_);
    section = (legacy ? "[" + *legacy + "] or " : std::string()) + "[" + node + "]";
  }
  return parameters_fn_ + ": " + section + " " + key;
}

}  // namespace korlib
