// Operations on lazy record sequences: cutting a time window, reporting
// progress over it and merging recordings by time. Each returns a sequence
// that pulls from its inputs only as far as its consumer pulls from it. A
// sequence belongs to one consumer; not thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "korlib/utils/record_seq.h"

namespace korlib {

// The records of `records` whose `t` lies in [since, till]. A record with
// `t` below `since` is skipped; the first record with `t` above `till` ends
// the sequence without reading further (the input is taken to be in time
// order). Without bounds every record passes and `t` is not looked at. With
// a bound, a record without `t`, or whose `t` is not a number, ends the
// sequence with Error (kInvalidArgument) naming the record's number in the
// input. Integer and double times compare exactly.
RecordSeq filter_since_till(RecordSeq records, std::optional<double> since = std::nullopt,
                            std::optional<double> till = std::nullopt);

// Passes `records` on unchanged and calls `progress_callback` with the
// fraction p of the window [since, till] that each record's `t` has reached:
// p = (t - since) / (till - since), clamped to 0..1, brought down to a
// multiple of `granularity` (trunc(p / granularity) * granularity, in
// doubles), reported whenever it differs from the value reported last and
// before the record is handed on. Once the input is exhausted 1 is reported
// once more. Errors end the sequence (Error kInvalidArgument): a record
// without a numeric `t`, `till` equal to `since` (at the first record), a
// `granularity` that is not above 0, and a `t` that makes p not a number.
RecordSeq progress(RecordSeq records, double since, double till,
                   std::function<void(double)> progress_callback,
                   double granularity = 0.01);

// All records of `inputs` in one sequence, ordered by `t`: each input holds
// one pending record and the smallest pending `t` goes next (a record
// without `t` counts as 0; on equal `t` the earlier input wins). Inputs are
// pulled lazily, the first time at the first pull, and then only the input
// whose record was handed on. A `t` that is not a number ends the sequence
// with Error (kInvalidArgument).
RecordSeq merge_iterables_by_t(std::vector<RecordSeq> inputs);

}  // namespace korlib
