// Finds a name among the members of a list in constant time: a table of
// positions into a list that its owner keeps (a record's members, an INI
// document's sections, a section's keys), so that building or searching a
// list of n names costs O(n) however long it is. Below a few members there
// is no table and a lookup scans the list, which beats hashing the name.
// The index holds no names: each call is told how many there are and how to
// read the one at a position. A const index may be read from several
// threads at once (lookups change nothing); changes need the owner's
// exclusion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace korlib {

class HashIndex {
 public:
  // What find() returns for a name that is not in the list; also one past
  // the largest position the index can hold.
  static constexpr std::size_t kNotFound = 0xffffffffu;

  HashIndex() noexcept = default;
  HashIndex(const HashIndex& other) : mask_(other.mask_) {
    if (other.slots_) {
      slots_ = std::make_unique<std::uint64_t[]>(mask_ + 1);
      std::memcpy(slots_.get(), other.slots_.get(), (mask_ + 1) * sizeof(std::uint64_t));
    }
  }
  HashIndex(HashIndex&& other) noexcept
      : slots_(std::move(other.slots_)), mask_(std::exchange(other.mask_, 0)) {}
  HashIndex& operator=(const HashIndex& other) {
    if (this != &other) *this = HashIndex(other);
    return *this;
  }
  HashIndex& operator=(HashIndex&& other) noexcept {
    slots_ = std::move(other.slots_);
    mask_ = std::exchange(other.mask_, 0);
    return *this;
  }

  static std::uint64_t hash_of(std::string_view name) {
    return std::hash<std::string_view>{}(name);
  }

  // Whether the table exists: lookups then hash the name, else they scan.
  bool hashed() const noexcept { return slots_ != nullptr; }

  // The position of `name` among the `count` names of the list, or
  // kNotFound; `name_at(i)` gives the name at position i.
  template <class NameAt>
  std::size_t find(std::string_view name, std::size_t count,
                   const NameAt& name_at) const {
    if (!slots_) {
      for (std::size_t i = 0; i < count; ++i) {
        if (name_at(i) == name) return i;
      }
      return kNotFound;
    }
    return find_hashed(name, hash_of(name), name_at);
  }

  // As find(), for a caller that has the name's hash already; only while
  // hashed().
  template <class NameAt>
  std::size_t find_hashed(std::string_view name, std::uint64_t hash,
                          const NameAt& name_at) const {
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return kNotFound;
      if ((slot & kTagBits) == tag) {
        const std::size_t at = (slot & ~kTagBits) - 1;
        if (name_at(at) == name) return at;
      }
    }
  }

  // Enters the name that was just appended to the list, at position
  // count - 1. `hash` is its hash where the caller has it from find_hashed;
  // the other form hashes it when needed.
  template <class NameAt>
  void appended(std::size_t count, std::uint64_t hash, const NameAt& name_at) {
    if (count <= kScanUpTo) return;
    if (!slots_ || count * 2 > mask_ + 1) {
      rebuild(count, name_at);
    } else {
      place(hash, count - 1);
    }
  }
  template <class NameAt>
  void appended(std::size_t count, const NameAt& name_at) {
    appended(count, slots_ ? hash_of(name_at(count - 1)) : 0, name_at);
  }

  // Builds the table afresh for the `count` names of the list, at a load of
  // at most one half, or drops it below a few names. Called when removals
  // have moved the names after them.
  template <class NameAt>
  void rebuild(std::size_t count, const NameAt& name_at) {
    if (count <= kScanUpTo) {
      clear();
      return;
    }
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (!slots_ || capacity != mask_ + 1) {
      slots_ = std::make_unique<std::uint64_t[]>(capacity);
      mask_ = capacity - 1;
    } else {
      std::memset(slots_.get(), 0, capacity * sizeof(std::uint64_t));
    }
    for (std::size_t at = 0; at < count; ++at) place(hash_of(name_at(at)), at);
  }

  void clear() noexcept {
    slots_.reset();
    mask_ = 0;
  }

  void swap(HashIndex& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(mask_, other.mask_);
  }

 private:
  // Up to this many names a scan beats hashing the name. A plant file's
  // silo section holds eight keys: it is read without a table.
  static constexpr std::size_t kScanUpTo = 8;

  // A slot holds the position + 1 in its low half (0: empty) and the high
  // half of the name's hash, which spares most name comparisons.
  static constexpr std::uint64_t kTagBits = ~std::uint64_t{0xffffffffu};
  static std::uint64_t tag_of(std::uint64_t hash) { return hash & kTagBits; }

  void place(std::uint64_t hash, std::size_t at) {
    std::size_t i = hash & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = tag_of(hash) | (at + 1);
  }

  std::unique_ptr<std::uint64_t[]> slots_;
  std::size_t mask_ = 0;
};

}  // namespace korlib
