/*
 * Each pull on a sequence is forwarded to the source it owns, and the first empty answer or
 * exception destroys that source, so later pulls stop at the null check. The two base classes each
 * define one pull method through the other, so a source has to write just one of them. Vectors and
 * functions are wrapped as sources here, and collect drains a sequence back into a vector.
 */
#include "korlib/utils/record_seq.h"

#include <utility>

namespace korlib {

RecordSeq::RecordSeq(std::unique_ptr<RecordSource> source) : source_(std::move(source)) {}

std::optional<Record> RecordSeq::next() {
  if (!source_) return std::nullopt;
  std::optional<Record> r;
  try {
    r = source_->next();
  } catch (...) {
    source_.reset();  // a failed sequence closes its file at once
    throw;
  }
  if (!r) source_.reset();
  return r;
}

bool RecordSeq::next_into(Record& into) {
  if (!source_) return false;
  bool got;
  try {
    got = source_->next_into(into);
  } catch (...) {
    source_.reset();
    throw;
  }
  if (!got) source_.reset();
  return got;
}

bool RecordSource::next_into(Record& into) {
  std::optional<Record> r = next();
  if (!r) return false;
  into = std::move(*r);
  return true;
}

std::optional<Record> InPlaceRecordSource::next() {
  Record r;
  if (!next_into(r)) return std::nullopt;
  return r;
}

RecordSeq::iterator& RecordSeq::iterator::operator++() {
  // A null seq_ is what end() holds, so clearing it makes this iterator equal to end(). The
  // constructor steps through here too, so begin() already holds the first record, or equals end()
  // for an empty sequence.
  if (!seq_->next_into(current_)) seq_ = nullptr;
  return *this;
}

namespace {

class VectorSource : public RecordSource {
 public:
  explicit VectorSource(std::vector<Record> records) : records_(std::move(records)) {}
  std::optional<Record> next() override {
    if (i_ == records_.size()) return std::nullopt;
    // i_ moves past the slot as its record is moved out, so no emptied slot is handed out again.
    return std::move(records_[i_++]);
  }

 private:
  std::vector<Record> records_;
  std::size_t i_ = 0;
};

class FunctionSource : public RecordSource {
 public:
  explicit FunctionSource(std::function<std::optional<Record>()> pull)
      : pull_(std::move(pull)) {}
  std::optional<Record> next() override { return pull_(); }

 private:
  std::function<std::optional<Record>()> pull_;
};

}  // namespace

RecordSeq seq_from_records(std::vector<Record> records) {
  return RecordSeq(std::make_unique<VectorSource>(std::move(records)));
}

RecordSeq seq_from_function(std::function<std::optional<Record>()> pull) {
  return RecordSeq(std::make_unique<FunctionSource>(std::move(pull)));
}

std::vector<Record> collect(RecordSeq seq) {
  std::vector<Record> out;
  while (auto r = seq.next()) out.push_back(std::move(*r));
  return out;
}

}  // namespace korlib
