/*
 * Judges operator names and PINs, hashes PINs with libsodium, and carries the operator list
 * between memory and a cp1250 INI file. The reader and the writer share one name check, and the
 * reader and the PIN check share one look at a hash's shape. A hash of the wrong shape is an Error
 * to the reader but a plain false to pin_matches. Both functions that call libsodium's hashing set
 * the library up first.
 */
#include "korlib/operators.h"

#include <sodium.h>

#include <optional>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/ini.h"
#include "korlib/utils/utf8.h"

namespace korlib {

namespace {

// libsodium must be set up once before its first use; later calls are
// cheap and thread-safe.
void sodium_ready() {
  if (sodium_init() < 0) {
    throw Error(ErrorKind::kIo, "the cryptography library cannot be initialised");
  }
}

// Looks at prefix and length only, so "$argon2id$broken" passes here and libsodium's verification
// has to turn it down. The size must stay below crypto_pwhash_STRBYTES because that constant
// counts the closing NUL.
bool is_argon2id_hash(std::string_view hash) {
  return hash.substr(0, 10) == "$argon2id$" && hash.size() < crypto_pwhash_STRBYTES;
}

}  // namespace

bool valid_pin(std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 8) return false;
  for (const char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string operator_name_fault(std::string_view name) {
  if (name.empty()) return "is empty";
  const char* end = name.data() + name.size();
  if (find_invalid_utf8(name.data(), end) != end) {
    return "is no UTF-8 text";
  }
  std::size_t characters = 0;
  for (const char ch : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without the cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "holds a control character";
    if (c == '[' || c == ']') return "holds \"[\" or \"]\"";
    // Continuation bytes (10xxxxxx) are not counted, so "Nová" has 5 bytes but 4 characters. This
    // relies on the UTF-8 check above.
    if ((c & 0xC0) != 0x80) ++characters;
  }
  if (characters > kMaxOperatorName) {
    return "is longer than " + std::to_string(kMaxOperatorName) + " characters";
  }
  // The name is not empty here, so front() and back() exist; tabs were already refused as control
  // characters.
  if (name.front() == ' ' || name.back() == ' ') return "has blanks around it";
  if (name == KorConfigParser::kDefaultSection) return "is reserved";
  return {};
}

std::string hash_pin(std::string_view pin, PinHashCost cost) {
  if (!valid_pin(pin)) {
    throw Error(ErrorKind::kInvalidArgument, "a PIN is 4 to 8 digits");
  }
  sodium_ready();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, pin.data(), pin.size(), cost.passes, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw Error(ErrorKind::kIo, "not enough memory to hash the PIN");
  }
  return out;
}

bool pin_matches(const std::string& pin_hash, std::string_view pin) {
  if (!is_argon2id_hash(pin_hash)) return false;
  sodium_ready();
  return crypto_pwhash_str_verify(pin_hash.c_str(), pin.data(), pin.size()) == 0;
}

std::vector<Operator> read_operators(const std::string& path) {
  const std::string bytes = read_whole_file(path);
  const KorConfigParser ini = KorConfigParser::from_bytes(bytes, path);
  std::vector<Operator> out;
  for (const std::string& name : ini.sections()) {
    const std::string where = path + ": [" + name + "]";
    if (const std::string fault = operator_name_fault(name); !fault.empty()) {
      throw Error(ErrorKind::kParse, where + ": the operator's name " + fault);
    }
    const std::optional<std::string> hash = ini.get(name, kPinHashKey, std::nullopt);
    if (!hash) {
      throw Error(ErrorKind::kParse, where + " has no " + std::string(kPinHashKey));
    }
    if (!is_argon2id_hash(*hash)) {
      throw Error(ErrorKind::kParse,
                  where + ": " + std::string(kPinHashKey) + " is no Argon2id hash");
    }
    out.push_back({name, *hash});
  }
  return out;
}

void write_operators(const std::string& path, const std::vector<Operator>& operators) {
  KorConfigParser ini;
  for (const Operator& o : operators) {
    if (const std::string fault = operator_name_fault(o.name); !fault.empty()) {
      throw Error(ErrorKind::kInvalidArgument, "the operator's name " + fault);
    }
    ini.add_section(o.name);
    ini.set(o.name, kPinHashKey, o.pin_hash);
  }
  // The text is encoded before the replacement starts, so a name that cp1250 cannot hold throws
  // while the old file is untouched.
  const std::string bytes = ini.to_bytes("cp1250", path);
  // Asked before the commit, after which the file would exist either way; the answer decides
  // between keeping the old mode and setting 0640.
  const bool exists = read_file_if_exists(path).has_value();
  FileReplacement file(path);
  file.append(bytes);
  file.commit(exists ? std::nullopt : std::optional<mode_t>(0640));
}

}  // namespace korlib
