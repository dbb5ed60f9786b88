// The member map of korlib::Record's objects: members in insertion order in
// one vector, found through a HashIndex of their positions (hash_index.h),
// so that building or searching an object of n members costs O(n) however
// wide it is (a plant file turned into one object of 100,000 sections, a
// recording's record of thousands of signals).
// A const map may be read from several threads at once (lookups change
// nothing); changes need the caller's exclusion, as for std::vector.
//
// Keys are not const in the stored pairs, so the vector moves members when
// it grows instead of copying whole nested values. A caller must not change
// a key through an iterator: the index would no longer find it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "korlib/hash_index.h"

namespace korlib {

// The template's shape is the one nlohmann::basic_json asks of its object
// type; the comparison and allocator it passes are not used.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
class OrderedHashMap {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using Container = std::vector<value_type>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using reverse_iterator = typename Container::reverse_iterator;
  using const_reverse_iterator = typename Container::const_reverse_iterator;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = value_type*;
  using const_pointer = const value_type*;
  // Transparent, so that lookups by string_view or literal make no string.
  using key_compare = std::equal_to<>;

  OrderedHashMap() noexcept = default;
  template <class It>
  OrderedHashMap(It first, It last) {
    insert(first, last);
  }
  OrderedHashMap(std::initializer_list<value_type> init) {
    insert(init.begin(), init.end());
  }
  OrderedHashMap(const OrderedHashMap& other) = default;
  OrderedHashMap(OrderedHashMap&& other) noexcept
      : members_(std::move(other.members_)), index_(std::move(other.index_)) {
    other.members_.clear();
  }
  OrderedHashMap& operator=(const OrderedHashMap& other) {
    if (this != &other) *this = OrderedHashMap(other);
    return *this;
  }
  OrderedHashMap& operator=(OrderedHashMap&& other) noexcept {
    members_ = std::move(other.members_);
    other.members_.clear();
    index_ = std::move(other.index_);
    return *this;
  }

  iterator begin() noexcept { return members_.begin(); }
  iterator end() noexcept { return members_.end(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }
  const_iterator cbegin() const noexcept { return members_.cbegin(); }
  const_iterator cend() const noexcept { return members_.cend(); }
  reverse_iterator rbegin() noexcept { return members_.rbegin(); }
  reverse_iterator rend() noexcept { return members_.rend(); }
  const_reverse_iterator rbegin() const noexcept { return members_.rbegin(); }
  const_reverse_iterator rend() const noexcept { return members_.rend(); }

  size_type size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  size_type max_size() const noexcept {
    return std::min<size_type>(members_.max_size(), HashIndex::kNotFound - 1);
  }
  void reserve(size_type n) { members_.reserve(n); }
  void clear() noexcept {
    members_.clear();
    index_.clear();
  }
  value_type& front() { return members_.front(); }
  const value_type& front() const { return members_.front(); }
  value_type& back() { return members_.back(); }
  const value_type& back() const { return members_.back(); }

  template <class K>
  iterator find(const K& key) {
    const std::size_t at = position(key);
    return at == HashIndex::kNotFound ? end()
                                      : begin() + static_cast<difference_type>(at);
  }
  template <class K>
  const_iterator find(const K& key) const {
    const std::size_t at = position(key);
    return at == HashIndex::kNotFound ? end()
                                      : begin() + static_cast<difference_type>(at);
  }
  template <class K>
  size_type count(const K& key) const {
    return position(key) == HashIndex::kNotFound ? 0 : 1;
  }
  template <class K>
  bool contains(const K& key) const {
    return position(key) != HashIndex::kNotFound;
  }

  template <class K>
  T& at(const K& key) {
    const std::size_t at = position(key);
    if (at == HashIndex::kNotFound) throw std::out_of_range("key not found");
    return members_[at].second;
  }
  template <class K>
  const T& at(const K& key) const {
    const std::size_t at = position(key);
    if (at == HashIndex::kNotFound) throw std::out_of_range("key not found");
    return members_[at].second;
  }
  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }

  // Adds the member unless the key is there; returns the member of the key
  // and whether it was added. The value is not touched when the key exists.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    const std::string_view k = key;
    std::uint64_t hash = 0;
    std::size_t at;
    if (index_.hashed()) {
      hash = HashIndex::hash_of(k);
      at = index_.find_hashed(k, hash, name_at());
    } else {
      at = index_.find(k, members_.size(), name_at());
    }
    if (at != HashIndex::kNotFound)
      return {begin() + static_cast<difference_type>(at), false};
    append(hash, std::forward<K>(key), std::forward<V>(value));
    return {std::prev(end()), true};
  }
  std::pair<iterator, bool> insert(value_type&& member) {
    return emplace(std::move(member.first), std::move(member.second));
  }
  std::pair<iterator, bool> insert(const value_type& member) {
    return emplace(member.first, member.second);
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }

  // Sets the member of `key` to `value`: a new key is appended, an existing
  // one keeps its place and takes the new value (the last of duplicate keys
  // wins, where its first stood).
  template <class K, class V>
  T& insert_or_assign(K&& key, V&& value) {
    auto [it, added] = emplace(std::forward<K>(key), std::forward<V>(value));
    if (!added) it->second = std::forward<V>(value);
    return it->second;
  }

  // Appends a member whose key the caller knows is not in the map yet (the
  // sections of one INI document, fields written in a fixed order), without
  // the lookup. A duplicate appended this way leaves the map unusable.
  template <class K, class V>
  value_type& emplace_back(K&& key, V&& value) {
    const std::uint64_t hash = index_.hashed() ? HashIndex::hash_of(key) : 0;
    append(hash, std::forward<K>(key), std::forward<V>(value));
    return members_.back();
  }

  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
  size_type erase(const K& key) {
    const std::size_t at = position(key);
    if (at == HashIndex::kNotFound) return 0;
    erase(begin() + static_cast<difference_type>(at));
    return 1;
  }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto offset = first - cbegin();
    if (first == last) return begin() + offset;
    members_.erase(first, last);
    index_.rebuild(members_.size(), name_at());  // positions after the gap have moved
    return begin() + offset;
  }

  void swap(OrderedHashMap& other) noexcept {
    members_.swap(other.members_);
    index_.swap(other.index_);
  }

  // Members compare in order, as the ordered files they come from.
  friend bool operator==(const OrderedHashMap& a, const OrderedHashMap& b) {
    return a.members_ == b.members_;
  }
  friend bool operator!=(const OrderedHashMap& a, const OrderedHashMap& b) {
    return !(a == b);
  }
  friend bool operator<(const OrderedHashMap& a, const OrderedHashMap& b) {
    return a.members_ < b.members_;
  }

 private:
  // How the index reads the key at a position.
  auto name_at() const {
    return [this](std::size_t at) -> std::string_view { return members_[at].first; };
  }

  template <class K>
  std::size_t position(const K& key) const {
    return index_.find(std::string_view(key), members_.size(), name_at());
  }

  // Appends the member and enters it in the index; `hash` is the key's hash
  // while the index is hashed (unused otherwise).
  template <class K, class V>
  void append(std::uint64_t hash, K&& key, V&& value) {
    members_.emplace_back(std::forward<K>(key), std::forward<V>(value));
    index_.appended(members_.size(), hash, name_at());
  }

  Container members_;
  HashIndex index_;
};

}  // namespace korlib
