// Small operations on plant records, numbers, texts and files that the rest
// of the library builds on: deep merge, leaf walks, tolerant number
// conversion, the shared text form of scalar values and a copy that replaces
// its target in one step. No operation keeps state; all are safe from any
// thread (the callbacks run on the caller's thread).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "korlib/record.h"

namespace korlib {

// The keys from the outer map down to a leaf, the leaf's own key last.
using KeyPath = std::vector<std::string>;

// Calls `visit(path, value)` once per leaf of `map`: entries are walked in
// insertion order, depth first; an entry whose value is a map is entered,
// every other value (lists included) is a leaf. A nested map without entries
// gives no call. `path` is put before every key path. The walk is lazy: no
// list of leaves is built. Throws Error (kInvalidArgument) when `map` is not
// a map.
using LeafVisitor = std::function<void(const KeyPath& path, const Record& value)>;
void expand_dict(const Record& map, const LeafVisitor& visit, KeyPath path = {});

// Sets every leaf of `map` (in the order of expand_dict) at its key path in
// `result`, creating missing maps on the way; a leaf replaces whatever stood
// at its path, a sub-map included. Keys keep the position where they first
// entered `result`. Throws Error (kInvalidArgument) when `result` or `map`
// is not a map, or when a leaf of `map` lies below a key whose value in
// `result` is not a map; `result` may then hold part of the merge.
void merge_deep_into(Record& result, const Record& map);

// A new map, the deep merge of `maps` in order (see merge_deep_into): maps
// merge key by key at every depth, the later leaf wins, lists are replaced
// whole and keys with empty maps are not carried over. The arguments are not
// modified and share nothing with the result; no argument gives {}.
template <typename... Maps>
requires(std::same_as<Maps, Record>&&...) Record merge_deep(const Maps&... maps) {
  Record result = Record::object();
  (merge_deep_into(result, maps), ...);
  return result;
}

// Calls `visit` with every element of the list `seq` in order, lists among
// them opened to any depth (an empty list gives nothing); every other value,
// text and maps included, is handed on unchanged. Lazy and without recursion.
// Throws Error (kInvalidArgument) when `seq` is not a list.
void flatten(const Record& seq, const std::function<void(const Record&)>& visit);

// The first map of the list `seq` whose value under `key` equals `value`
// (numbers compare by value), or nullptr. The pointer stays valid while
// `seq` is unchanged. Throws Error (kNotFound) for an element, before the
// match, that lacks `key`, and (kInvalidArgument) when `seq` is not a list or
// an element is not a map.
const Record* find_by(const Record& seq, std::string_view key, const Record& value);

// A new map with the keys of `map` in the same order, each value replaced by
// `fn(value)`. Throws Error (kInvalidArgument) when `map` is not a map;
// what `fn` throws passes through.
Record map_dict_values(const std::function<Record(const Record&)>& fn, const Record& map);

// `v` clamped: `min_` when given and v is below it, else `max_` when given
// and v is above it, else v. The lower bound is tested first.
template <typename T>
requires std::is_arithmetic_v<T> T
limit(T v, std::type_identity_t<std::optional<T>> min_ = std::nullopt,
      std::type_identity_t<std::optional<T>> max_ = std::nullopt) {
  if (min_ && v < *min_) return *min_;
  if (max_ && v > *max_) return *max_;
  return v;
}

// The number written in `text`: blanks allowed around it, an optional sign,
// digits with an optional decimal point and exponent (1, -2.5, .5, 3., 1e-3),
// or inf, infinity and nan in any letter case. A decimal comma, hex and
// digit separators do not convert. Values beyond the double range become
// +-inf, values too small for it 0. Never throws.
std::optional<double> text_to_double(std::string_view text);

// The value as a double: numbers, booleans (true is 1.0) and texts as in
// text_to_double; anything else gives nothing (or `fallback`). Never throws.
std::optional<double> try_float(const Record& value);
double try_float(const Record& value, double fallback);

// The value as a 64-bit integer: integers, booleans, doubles cut toward zero
// (3.9 gives 3, -3.9 gives -3) and texts of an optional sign and decimal
// digits with blanks around them ("3.0" does not convert). NaN, the
// infinities and values outside the 64-bit range give nothing (or
// `fallback`), as does every other value. Never throws.
std::optional<std::int64_t> try_int(const Record& value);
std::int64_t try_int(const Record& value, std::int64_t fallback);

// The text form of a value, shared with the writers of the plant's section
// files: null gives "", a text itself, an integer in decimal, a double in
// the shortest form that reads back the same (2.0, 1e+16, nan, inf, -inf), a
// boolean "True" or "False". Lists and maps give their JSON text form.
// Throws Error (kEncoding) only for a list or map holding a text that is not
// UTF-8.
std::string str2(const Record& value);

// `text` without `prefix` (or `suffix`) when it begins (ends) with it, else
// `text` unchanged.
std::string removeprefix(std::string_view text, std::string_view prefix);
std::string removesuffix(std::string_view text, std::string_view suffix);

// A duration as "H:MM:SS.mmm" (3725.25 gives "1:02:05.250"; hours do not wrap
// at a day). Every part is cut, not rounded. A negative duration gives the
// text of its magnitude with "-" before it. Throws Error (kInvalidArgument)
// for NaN and the infinities.
std::string humanize_dt(double seconds);

// Replaces `dst` by a copy of the regular file `src` (content and
// permission bits) in one step, through a new temporary file beside `dst`
// (FileReplacement, korlib/file.h): flushed to disk, renamed over `dst`,
// the directory flushed. Readers see the old target or the new one, never
// a part. On failure the target is untouched, the temporary file is
// removed and Error (kIo; kNotFound for a missing source) is thrown.
// Throws Error (kInvalidArgument) for an empty `dst`.
void copy_safe(const std::string& src, const std::string& dst);

// A map from the name of every regular file in `dir` (symbolic links
// followed, subdirectories left out; in the order the system lists them) to
// its time in `known`, or to `t` for a name that `known` lacks. Names of
// `known` whose file is gone are dropped. Called again with its own result
// and the current time, it keeps each file's first-seen time. `known` may be
// null or a map. Throws Error (kNotFound) for a missing directory, (kIo)
// when it cannot be listed, (kInvalidArgument) when `known` is neither.
Record find_files_with_age(const std::string& dir, double t,
                           const Record& known = nullptr);

// The same operation under its older name.
inline Record find_files_with_t(const std::string& dir, double t,
                                const Record& known = nullptr) {
  return find_files_with_age(dir, t, known);
}

}  // namespace korlib
