// The one step by which the record readers (JSON, MessagePack) read an
// object into the storage of the object they read before it: the records of
// one recording carry the same keys in the same order, so while the keys
// come in the order of the members held, each value goes into the member at
// the same place and no key is copied, hashed or looked up. At the first key
// that differs, the members from there on are dropped and the rest are
// added as for a new object. One object at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

#include "korlib/record.h"

namespace korlib {

class MembersInPlace {
 public:
  // `members` is the object being read into; `room` members are reserved
  // once the keys differ (the count a MessagePack map announces; 0: none).
  explicit MembersInPlace(Record::object_t& members, std::size_t room = 0)
      : members_(members), room_(room) {}

  // The member the next key's value goes into. `take_key(held)` moves past
  // the next key and returns true when it equals the std::string `held`,
  // else returns false and leaves it; `read_key()` then reads it and returns
  // it as a std::string. The last of duplicate keys wins, at the place of
  // the first.
  template <class TakeKey, class ReadKey>
  Record& next(TakeKey&& take_key, ReadKey&& read_key) {
    if (in_place_) {
      if (matched_ < members_.size()) {
        auto& member =
            *std::next(members_.begin(), static_cast<std::ptrdiff_t>(matched_));
        if (take_key(member.first)) {
          ++matched_;
          return member.second;
        }
      }
      drop_unmatched();
      members_.reserve(room_);
      in_place_ = false;
    }
    return members_.insert_or_assign(read_key(), nullptr);
  }

  // Drops the members held beyond those the object had; call after its
  // last member was read.
  void finish() {
    if (in_place_) drop_unmatched();
  }

 private:
  void drop_unmatched() {
    members_.erase(std::next(members_.begin(), static_cast<std::ptrdiff_t>(matched_)),
                   members_.end());
  }

  Record::object_t& members_;
  std::size_t room_;
  std::size_t matched_ = 0;
  bool in_place_ = true;
};

}  // namespace korlib
