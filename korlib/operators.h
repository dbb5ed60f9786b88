// The plant's operators file (operators.ini): who may change the plant from
// the operator page, one cp1250 INI section per operator whose key
// "pin_hash" holds the operator's PIN as an Argon2id hash string (never the
// PIN itself). Reading, writing and checking PINs; plain values and free
// functions, safe from any thread (a PIN check takes tens of megabytes and
// a good part of a second of one core: callers bound how many run at once).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korlib {

// The key of an operator's section that holds the PIN's hash.
inline constexpr std::string_view kPinHashKey = "pin_hash";

// Longest operator name, in characters.
inline constexpr std::size_t kMaxOperatorName = 40;

// One operator: the name (the section's) and the hash string of the PIN.
struct Operator {
  std::string name;
  std::string pin_hash;
};

// Whether `pin` is 4 to 8 ASCII digits.
bool valid_pin(std::string_view pin);

// Why `name` cannot name an operator, or empty: it must be 1 to
// kMaxOperatorName characters of UTF-8 without control characters, without
// "[" or "]" (the section header) and without blanks around it, and not
// "DEFAULT".
std::string operator_name_fault(std::string_view name);

// How much work a PIN hash takes. The defaults are libsodium's interactive
// limits (2 passes over 64 MiB); the hash string records them, so a check
// takes the cost the hash was made with.
struct PinHashCost {
  unsigned long long passes = 2;   // crypto_pwhash_OPSLIMIT_INTERACTIVE
  std::size_t memory = 64u << 20;  // crypto_pwhash_MEMLIMIT_INTERACTIVE
};

// The Argon2id hash string of `pin` with a fresh random salt. Throws Error
// (kInvalidArgument) for a PIN that is not valid_pin, (kIo) when the memory
// for the hash cannot be had.
std::string hash_pin(std::string_view pin, PinHashCost cost = {});

// Whether `pin` is the PIN hashed in `pin_hash`, in time independent of
// where they differ. False for a malformed hash string.
bool pin_matches(const std::string& pin_hash, std::string_view pin);

// The operators of the file `path`, in file order. Throws Error (kNotFound)
// when the file does not exist, (kIo) when it cannot be read, (kEncoding,
// kParse) as the INI reader does, and (kParse) naming the file and the
// section for an operator without "pin_hash", with a hash that is no
// Argon2id hash string, or with a name that operator_name_fault refuses.
std::vector<Operator> read_operators(const std::string& path);

// Writes `operators` to `path` through a temporary file beside it that then
// replaces it (file.h), so that dosel reads the old list or the new one. A
// new file is made readable by its owner and group only (the hashes must
// not be open to every user of the control PC); an existing file keeps its
// permissions. Throws Error as KorConfigParser::to_bytes and
// FileReplacement do; the file is then left as it was.
void write_operators(const std::string& path, const std::vector<Operator>& operators);

}  // namespace korlib
