/*
 * Builds the filter, progress and merge sequences as pull-driven sources that own their inputs. A
 * pull enters through next_into, draws from an input, reads t through time_of where it is needed
 * and leaves the record in the caller's own storage. Filter and merge order times with compare,
 * which does not round integers, while progress turns them into doubles. Counters and position
 * carry over from pull to pull.
 */
#include "korlib/utils/record_ops.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "korlib/error.h"

namespace korlib {
namespace {

// A record time as read: the files hold integers and doubles, and a time is
// compared exactly in its own kind (an integer above 2^53 is not rounded).
struct Time {
  // kind names the one of i, u and d that holds the value. A default Time is the integer 0, which
  // the merge relies on for records without t.
  enum Kind { kInt, kUint, kDouble } kind = kInt;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;

  // Rounds integers beyond 2^53, which is good enough for a progress fraction but not for
  // ordering.
  double as_double() const {
    return kind == kDouble ? d
           : kind == kInt  ? static_cast<double>(i)
                           : static_cast<double>(u);
  }
};

// The time of `r`: nothing when it has no `t` (or a null one); throws when
// `t` is not a number. `which()` names the record, made only for an error:
// most records pass, and the name would cost more than the look-up.
template <typename Name>
std::optional<Time> time_of(const Record& r, const Name& which) {
  if (!r.is_object()) {
    throw Error(ErrorKind::kInvalidArgument, which() + " is not a map");
  }
  const auto it = r.find("t");
  if (it == r.end() || it->is_null()) return std::nullopt;
  Time t;
  switch (it->type()) {
    case Record::value_t::number_integer:
      t.kind = Time::kInt;
      t.i = it->get<std::int64_t>();
      break;
    case Record::value_t::number_unsigned:
      t.kind = Time::kUint;
      t.u = it->get<std::uint64_t>();
      break;
    case Record::value_t::number_float:
      t.kind = Time::kDouble;
      t.d = it->get<double>();
      break;
    default:
      throw Error(ErrorKind::kInvalidArgument, which() + " has a t that is not a number");
  }
  return t;
}

// Compares without converting i to double: the whole part of d is compared as an integer, and the
// fraction decides when those are equal. For i = 2 and d = 2.5, 0.0 against 0.5 gives less; for i
// = -2 and d = -2.5, 0.0 against -0.5 gives greater.
std::partial_ordering compare_int_double(std::int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // The cast below is undefined outside the int64 range. 2^63 is one past the largest value and is
  // settled here, while -2^63 itself fits and goes on.
  if (d >= 9223372036854775808.0) return std::partial_ordering::less;
  if (d < -9223372036854775808.0) return std::partial_ordering::greater;
  const double whole = std::trunc(d);
  const auto wi = static_cast<std::int64_t>(whole);
  if (i != wi)
    return i < wi ? std::partial_ordering::less : std::partial_ordering::greater;
  return 0.0 <=> (d - whole);
}

std::partial_ordering compare_uint_double(std::uint64_t u, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  if (d >= 18446744073709551616.0) return std::partial_ordering::less;
  // Settled before the cast to unsigned, so that even -0.5, whose whole part is 0, ranks below u =
  // 0.
  if (d < 0) return std::partial_ordering::greater;
  const double whole = std::trunc(d);
  const auto wu = static_cast<std::uint64_t>(whole);
  if (u != wu)
    return u < wu ? std::partial_ordering::less : std::partial_ordering::greater;
  return 0.0 <=> (d - whole);
}

std::partial_ordering compare(const Time& a, const Time& b) {
  using K = Time::Kind;
  if (a.kind == K::kDouble && b.kind == K::kDouble) return a.d <=> b.d;
  if (a.kind == K::kDouble) return 0 <=> compare(b, a);  // swap and flip
  if (b.kind == K::kDouble) {
    return a.kind == K::kInt ? compare_int_double(a.i, b.d)
                             : compare_uint_double(a.u, b.d);
  }
  if (a.kind == K::kInt && b.kind == K::kInt) return a.i <=> b.i;
  if (a.kind == K::kUint && b.kind == K::kUint) return a.u <=> b.u;
  // A negative value must be settled first, since the cast would turn -1 into 2^64 - 1.
  if (a.kind == K::kInt)
    return a.i < 0 ? std::partial_ordering::less
                   : static_cast<std::uint64_t>(a.i) <=> b.u;
  return b.i < 0 ? std::partial_ordering::greater
                 : a.u <=> static_cast<std::uint64_t>(b.i);
}

Time double_time(double d) {
  Time t;
  t.kind = Time::kDouble;
  t.d = d;
  return t;
}

std::string record_name(std::uint64_t n) { return "record " + std::to_string(n); }

class FilterSource : public InPlaceRecordSource {
 public:
  FilterSource(RecordSeq in, std::optional<double> since, std::optional<double> till)
      : in_(std::move(in)), since_(since), till_(till) {}

  bool next_into(Record& into) override {
    while (in_.next_into(into)) {
      // Counted before any test, so skipped records count too and an error gives the position in
      // the input.
      ++n_;
      if (!since_ && !till_) return true;
      const auto t = time_of(into, [this] { return record_name(n_); });
      if (!t) {
        throw Error(ErrorKind::kInvalidArgument,
                    record_name(n_) + " has no time t to compare with the window");
      }
      if (since_ && compare(*t, double_time(*since_)) < 0) continue;
      // The record that ends the window has already been read from the input and stays in `into`,
      // though it is not handed on.
      if (till_ && compare(*t, double_time(*till_)) > 0) return false;
      return true;
    }
    return false;
  }

 private:
  RecordSeq in_;
  std::optional<double> since_;
  std::optional<double> till_;
  std::uint64_t n_ = 0;
};

class ProgressSource : public InPlaceRecordSource {
 public:
  ProgressSource(RecordSeq in, double since, double till, std::function<void(double)> cb,
                 double granularity)
      : in_(std::move(in)),
        since_(since),
        till_(till),
        cb_(std::move(cb)),
        granularity_(granularity) {}

  bool next_into(Record& into) override {
    if (!in_.next_into(into)) {
      // last_ is not consulted, so 1 is reported even if a record had already reached it. The
      // checks on window and granularity sit below, so an empty input never meets them.
      cb_(1.0);
      return false;
    }
    ++n_;
    const auto t = time_of(into, [this] { return record_name(n_); });
    if (!t) throw Error(ErrorKind::kInvalidArgument, record_name(n_) + " has no time t");
    const double span = till_ - since_;
    if (span == 0) {
      throw Error(ErrorKind::kInvalidArgument,
                  "progress over an empty window (till = since)");
    }
    // Negated so that a NaN granularity is refused as well.
    if (!(granularity_ > 0)) {
      throw Error(ErrorKind::kInvalidArgument, "progress granularity must be above 0");
    }
    double p = (t->as_double() - since_) / span;
    // Has to come before the clamping, which a NaN would slip through because both comparisons are
    // false.
    if (std::isnan(p)) {
      throw Error(ErrorKind::kInvalidArgument,
                  record_name(n_) + ": its time cannot be placed in the window");
    }
    if (p < 0) p = 0;
    if (p > 1) p = 1;
    p = std::trunc(p / granularity_) * granularity_;
    // Equal steps come out of the same multiplication, so an exact comparison of doubles detects a
    // change.
    if (!last_ || p != *last_) {
      cb_(p);
      last_ = p;
    }
    return true;
  }

 private:
  RecordSeq in_;
  double since_;
  double till_;
  std::function<void(double)> cb_;
  double granularity_;
  std::optional<double> last_;
  std::uint64_t n_ = 0;
};

class MergeSource : public InPlaceRecordSource {
 public:
  explicit MergeSource(std::vector<RecordSeq> inputs) {
    inputs_.reserve(inputs.size());
    for (auto& s : inputs) inputs_.push_back(Input{std::move(s), Record(), false, {}, 0});
  }

  // The record handed out swaps places with the consumer's previous one,
  // which its input then fills with its next record.
  bool next_into(Record& into) override {
    if (!started_) {
      started_ = true;
      for (std::size_t i = 0; i < inputs_.size(); ++i) pull(i);
    } else if (last_ < inputs_.size()) {
      // The input that supplied the last record is refilled only now, when another record is asked
      // for. After the end last_ equals the number of inputs, so no input is pulled again.
      pull(last_);
    }
    std::size_t best = inputs_.size();
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (!inputs_[i].has_pending) continue;
      if (best == inputs_.size() || compare(inputs_[i].t, inputs_[best].t) < 0) best = i;
    }
    last_ = best;
    if (best == inputs_.size()) return false;
    Input& in = inputs_[best];
    std::swap(into, in.pending);
    in.has_pending = false;
    return true;
  }

 private:
  struct Input {
    RecordSeq seq;
    Record pending;
    bool has_pending;
    Time t;
    std::uint64_t n;
  };

  void pull(std::size_t i) {
    Input& in = inputs_[i];
    in.has_pending = in.seq.next_into(in.pending);
    if (!in.has_pending) return;
    ++in.n;
    const auto t = time_of(in.pending, [&in, i] {
      return record_name(in.n) + " of input " + std::to_string(i + 1);
    });
    in.t = t ? *t : Time{};  // no t counts as 0
  }

  std::vector<Input> inputs_;
  bool started_ = false;
  std::size_t last_ = 0;
};

}  // namespace

RecordSeq filter_since_till(RecordSeq records, std::optional<double> since,
                            std::optional<double> till) {
  return RecordSeq(std::make_unique<FilterSource>(std::move(records), since, till));
}

RecordSeq progress(RecordSeq records, double since, double till,
                   std::function<void(double)> progress_callback, double granularity) {
  return RecordSeq(std::make_unique<ProgressSource>(
      std::move(records), since, till, std::move(progress_callback), granularity));
}

RecordSeq merge_iterables_by_t(std::vector<RecordSeq> inputs) {
  return RecordSeq(std::make_unique<MergeSource>(std::move(inputs)));
}

}  // namespace korlib
