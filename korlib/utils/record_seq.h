// The lazy record sequence that the record-file readers, the sequence
// operations and `kor records` pass between them: single-pass, pulled one
// record at a time, so long recordings never sit in memory. A sequence
// belongs to one consumer at a time; it is not safe to pull from two threads.
#pragma once

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "korlib/record.h"

namespace korlib {

// The producing side of a sequence. next() gives the next record or nothing
// at the end; it may throw. next_into() puts the next record into `into`
// and says whether there was one; a source that can build a record in the
// room of the one before (its members, its texts) derives from
// InPlaceRecordSource, the others move the record of next() there. A
// source owns what it reads from (a file, the sequences it pulls from) and
// releases it in its destructor.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual std::optional<Record> next() = 0;
  virtual bool next_into(Record& into);
};

// A source that builds each record in the room of the one before: it
// implements next_into, and next() builds a new record through it.
class InPlaceRecordSource : public RecordSource {
 public:
  std::optional<Record> next() final;
  bool next_into(Record& into) override = 0;
};

// A movable handle on a source. The source, and with it any file it holds
// open, is destroyed as soon as the sequence ends, fails or is dropped: when
// next() returns nothing, when it throws (the error reaches the caller, and
// every later next() returns nothing), or when the RecordSeq goes away.
class RecordSeq {
 public:
  RecordSeq() = default;  // an empty sequence
  explicit RecordSeq(std::unique_ptr<RecordSource> source);
  RecordSeq(RecordSeq&&) noexcept = default;
  RecordSeq& operator=(RecordSeq&&) noexcept = default;
  RecordSeq(const RecordSeq&) = delete;
  RecordSeq& operator=(const RecordSeq&) = delete;

  // Pulls the next record. Throws what the source throws.
  std::optional<Record> next();

  // Pulls the next record into `into` and says whether there was one. A
  // consumer that looks at one record at a time passes the same record each
  // time: a reader builds the next record in its room, which spares the
  // allocations of a new one (a recording's records share their keys). At
  // the end, and after a throw, `into` holds some valid value of no meaning.
  bool next_into(Record& into);

  // True once the sequence has ended or failed (the source is released).
  bool done() const { return source_ == nullptr; }

  // Single-pass input iteration, for range-for over a sequence.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = Record*;
    using reference = Record&;

    iterator() = default;
    explicit iterator(RecordSeq* seq) : seq_(seq) { ++*this; }
    Record& operator*() { return current_; }
    Record* operator->() { return &current_; }
    // The next record is built in the room of the current one.
    iterator& operator++();
    bool operator==(const iterator& other) const { return seq_ == other.seq_; }

   private:
    RecordSeq* seq_ = nullptr;
    Record current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  std::unique_ptr<RecordSource> source_;
};

// A sequence over records held in memory (for tests and small inputs).
RecordSeq seq_from_records(std::vector<Record> records);

// A sequence whose records come from `pull`, called once per record until
// it returns nothing. Whatever `pull` captures lives as long as the sequence.
RecordSeq seq_from_function(std::function<std::optional<Record>()> pull);

// Pulls the whole sequence into memory.
std::vector<Record> collect(RecordSeq seq);

}  // namespace korlib
