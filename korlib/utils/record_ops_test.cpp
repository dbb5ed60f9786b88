/*
 * Checks the three operations by draining small in-memory sequences and comparing the times,
 * fractions or tagged records that come out. Some inputs throw when a chosen time is read, so the
 * tests also pin down how far an operation reads. Expected failures are mostly checked by message
 * text, and a last test chains merge, filter and progress.
 */
#include "korlib/utils/record_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korlib/error.h"
#include "korlib/utils/json_text.h"

namespace korlib {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Record at(Record t) { return Record{{"t", std::move(t)}}; }

// An input over records whose time `poison` must never be read: pulling it
// fails, which proves that an operation stops before it.
RecordSeq times(std::vector<Record> ts, std::optional<double> poison = std::nullopt) {
  std::size_t i = 0;
  return seq_from_function(
      [ts = std::move(ts), poison, i]() mutable -> std::optional<Record> {
        if (i == ts.size()) return std::nullopt;
        const Record& t = ts[i++];
        if (poison && t.is_number() && t.get<double>() == *poison) {
          throw std::logic_error("record with t " + to_json_text(t) + " was read");
        }
        return at(t);
      });
}

// Drains the sequence and renders each t as JSON text, so 2 and 2.0 stay apart. The contains test
// must come first, since reading an absent key of a const map is undefined.
std::vector<std::string> ts_of(RecordSeq seq) {
  std::vector<std::string> out;
  for (const auto& r : seq) out.push_back(r.contains("t") ? to_json_text(r["t"]) : "-");
  return out;
}

TEST(FilterSinceTill, CutsTheWindowAndStopsReadingAfterTill) {
  // 25 ends the sequence, so the 12 behind it is never read. It would lie inside the window, so a
  // filter that merely skipped late records would fail here. 10 and 20 come through because both
  // bounds are inclusive.
  EXPECT_THAT(ts_of(filter_since_till(times({5, 10, 15, 20, 25, 12}, 12), 10, 20)),
              ElementsAre("10", "15", "20"));
  const struct {
    const char* name;
    std::optional<double> since, till;
    std::vector<std::string> expected;
  } cases[] = {
      {"since only", 10.5, std::nullopt, {"15", "20.5", "25"}},
      {"till only", std::nullopt, 15, {"5", "10", "15"}},
      {"no bounds", std::nullopt, std::nullopt, {"5", "10", "15", "20.5", "25"}},
      {"empty window", 30, 40, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ts_of(filter_since_till(times({5, 10, 15, 20.5, 25}), c.since, c.till)),
              c.expected)
        << c.name;
  }
}

TEST(FilterSinceTill, MissingTimeIsAnErrorOnlyWithABound) {
  auto records = [] { return seq_from_records({at(1), Record{{"x", 1}}, at(3)}); };
  EXPECT_EQ(collect(filter_since_till(records())).size(), 3u);
  try {
    // Record 1 passes, since 1 is above 0, and the error comes at record 2.
    collect(filter_since_till(records(), 0));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument);
    EXPECT_THAT(e.what(), HasSubstr("record 2 has no time t"));
  }
  EXPECT_THROW(
      collect(filter_since_till(seq_from_records({at("noon")}), std::nullopt, 5)), Error);
}

TEST(FilterSinceTill, IntegerTimesCompareExactly) {
  // 2^53 + 1 as an integer lies above the double 2^53, though a cast to
  // double would make them equal.
  const std::int64_t above = (std::int64_t{1} << 53) + 1;
  // As a till bound, 2^53 ends the sequence at this record; as a since bound, below, it lets the
  // record through. With rounding, the two would be equal and this check would find one record.
  EXPECT_TRUE(collect(filter_since_till(seq_from_records({at(above)}), std::nullopt,
                                        9007199254740992.0))
                  .empty());
  EXPECT_EQ(collect(filter_since_till(seq_from_records({at(above)}), 9007199254740992.0))
                .size(),
            1u);
}

std::vector<double> reports(RecordSeq input, double since, double till,
                            double granularity = 0.01) {
  std::vector<double> got;
  collect(progress(
      std::move(input), since, till, [&](double p) { got.push_back(p); }, granularity));
  return got;
}

// The closing 1 in each list is the report at exhaustion, which comes even after a record has
// reached 1.0. In the same-step case 1000.001 and 1000.002 truncate to step 0 and stay silent, and
// 1001 gives 0.01. For t = 29, 0.29 / 0.01 falls just under 29 in doubles, truncates to 28 and
// gives 0.28.
TEST(Progress, ReportsChangesThenOneAtTheEnd) {
  const struct {
    const char* name;
    std::vector<Record> ts;
    double since, till;
    std::vector<double> expected;
  } cases[] = {
      {"thirds", {0, 50, 100}, 0, 100, {0.0, 0.5, 1.0, 1}},
      {"below since, above till", {-5, 150}, 0, 100, {0.0, 1.0, 1}},
      {"same step reported once",
       {1000, 1000.001, 1000.002, 1001},
       1000,
       1100,
       {0.0, 0.01, 1}},
      {"double arithmetic: 0.29 gives 0.28", {29}, 0, 100, {0.28, 1}},
      {"double arithmetic: 0.57 gives 0.56", {57}, 0, 100, {0.56, 1}},
      {"empty input", {}, 0, 100, {1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reports(times(c.ts), c.since, c.till), c.expected) << c.name;
  }
  EXPECT_EQ(reports(times({0, 30, 60, 90}), 0, 100, 0.25),
            (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
}

TEST(Progress, ReportsBeforeHandingOnAndNotAfterAbandoning) {
  std::vector<std::string> events;
  {
    RecordSeq seq = progress(times({0, 50, 100}), 0, 100, [&](double p) {
      events.push_back("report " + std::to_string(p));
    });
    // Two of three records are pulled before the block destroys the sequence, so the input never
    // runs out and no closing 1 is reported.
    for (int i = 0; i < 2; ++i) {
      auto r = seq.next();
      events.push_back("record " + to_json_text((*r)["t"]));
    }
  }
  EXPECT_THAT(events,
              ElementsAre("report 0.000000", "record 0", "report 0.500000", "record 50"));
}

TEST(Progress, Errors) {
  const struct {
    const char* name;
    std::vector<Record> records;
    double since, till, granularity;
    const char* error;
  } cases[] = {
      {"till equal to since", {at(5)}, 5, 5, 0.01, "till = since"},
      {"no t", {at(1), Record{{"x", 1}}}, 0, 10, 0.01, "record 2 has no time t"},
      {"t not a number", {at("x")}, 0, 10, 0.01, "t that is not a number"},
      {"NaN t",
       {at(std::numeric_limits<double>::quiet_NaN())},
       0,
       10,
       0.01,
       "cannot be placed in the window"},
      {"zero granularity", {at(1)}, 0, 10, 0, "granularity must be above 0"},
  };
  for (const auto& c : cases) {
    try {
      reports(seq_from_records(c.records), c.since, c.till, c.granularity);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kInvalidArgument) << c.name;
      EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.name;
    }
  }
  EXPECT_EQ(reports(seq_from_records({}), 5, 5), std::vector<double>{1})
      << "an empty input never divides";
}

Record from(const char* input, Record t) {
  return Record{{"in", input}, {"t", std::move(t)}};
}

// Writes each record as its input tag followed by its t, so A1 is time 1 from input A, and - marks
// a missing t.
std::vector<std::string> merged(std::vector<std::vector<Record>> inputs) {
  std::vector<RecordSeq> seqs;
  for (auto& in : inputs) seqs.push_back(seq_from_records(std::move(in)));
  std::vector<std::string> out;
  for (const auto& r : merge_iterables_by_t(std::move(seqs))) {
    out.push_back(r["in"].get<std::string>() +
                  (r.contains("t") ? to_json_text(r["t"]) : "-"));
  }
  return out;
}

TEST(MergeIterablesByT, OrdersByTimeEarlierInputWinsTies) {
  EXPECT_THAT(merged({{from("A", 1), from("A", 3)}, {from("B", 1), from("B", 2)}}),
              ElementsAre("A1", "B1", "B2", "A3"));
  EXPECT_THAT(merged({{from("A", 0.5)}, {}, {Record{{"in", "C"}}, from("C", 0.25)}}),
              ElementsAre("C-", "C0.25", "A0.5"))
      << "no t counts as 0";
  // B's second record counts as 0, yet it follows B0.75: a record enters the comparison only once
  // the one before it in its input was handed on.
  EXPECT_THAT(merged({{from("A", 0.5)}, {from("B", 0.75), Record{{"in", "B"}}}}),
              ElementsAre("A0.5", "B0.75", "B-"))
      << "inputs are not sorted";
  // The integer 2 and the double 2.0 compare equal, so the tie goes to A.
  EXPECT_THAT(merged({{from("A", 2)}, {from("B", 2.0)}, {from("C", 1.5)}}),
              ElementsAre("C1.5", "A2", "B2.0"));
  EXPECT_TRUE(merged({}).empty());
  EXPECT_TRUE(merged({{}, {}}).empty());
}

TEST(MergeIterablesByT, PullsOnlyTheInputThatWasHandedOn) {
  // B's second record may only be read once B's first was handed on.
  std::vector<RecordSeq> inputs;
  inputs.push_back(times({1, 2, 3}));
  inputs.push_back(times({5, 7}, 7));
  RecordSeq seq = merge_iterables_by_t(std::move(inputs));
  std::vector<std::string> got;
  // The first input's 1, 2 and 3 all precede 5, which waits as pending. The fifth pull refills the
  // second input and meets the poisoned 7.
  for (int i = 0; i < 4; ++i) got.push_back(to_json_text((*seq.next())["t"]));
  EXPECT_THAT(got, ElementsAre("1", "2", "3", "5"));
  EXPECT_THROW(seq.next(), std::logic_error);
}

TEST(MergeIterablesByT, TimeThatIsNotANumberIsAnError) {
  try {
    // Both inputs are read at the first pull, so the error comes before A's record is handed out.
    merged({{from("A", 1)}, {from("B", "noon")}});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("record 1 of input 2 has a t that is not a number"));
  }
}

TEST(RecordOps, ComposeIntoOnePipeline) {
  std::vector<RecordSeq> inputs;
  inputs.push_back(times({1, 4, 7, 10}));
  inputs.push_back(times({2, 5, 8, 11}));
  std::vector<double> reported;
  RecordSeq seq = progress(
      filter_since_till(merge_iterables_by_t(std::move(inputs)), 2, 8), 2, 8,
      [&](double p) { reported.push_back(p); }, 0.5);
  // The filter drops 1 and ends at 10. With a span of 6, time 4 is 0.33 and stays at step 0, 5
  // gives 0.5, 7 is 0.83 and stays at 0.5, 8 gives 1.0, and the end adds the second 1.0.
  EXPECT_THAT(ts_of(std::move(seq)), ElementsAre("2", "4", "5", "7", "8"));
  EXPECT_THAT(reported, ElementsAre(0.0, 0.5, 1.0, 1.0));
}

}  // namespace
}  // namespace korlib
