#include "korlib/comm/timestamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "korlib/error.h"
#include "testing/testing.h"

namespace korlib::comm {
namespace {

using ::testing::HasSubstr;

TEST(DateTimeToT, PlantWallClockInPrague) {
  struct Case {
    const char* date;
    const char* time;
    double t;
  };
  const Case cases[] = {
      {"05.03.2024", "9:05", 1709625900.0},  // winter time, UTC+1
      {"05.03.2024", "09:05", 1709625900.0},
      {"15.07.2024", "14:30:15", 1721046615.0},  // summer time, UTC+2
      {"05.03.2024", "09:05:30", 1709625930.0},
      {"05.03.2024", "9:05:30", 1709625930.0},
      {"29.02.2024", "0:00", 1709161200.0},
      {"31.12.2024", "24:00", 1735686000.0},  // the midnight that ends the day
      {"01.01.2025", "0:00", 1735686000.0},
      {"31.03.2024", "1:59", 1711846740.0},  // last minute of winter time
      {"31.03.2024", "2:30", 1711848600.0},  // skipped hour: read in winter time
      {"31.03.2024", "3:00", 1711846800.0},  // first minute of summer time
      {"27.10.2024", "2:30", 1729989000.0},  // repeated hour: its first pass
      {"27.10.2024", "3:00", 1729994400.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_time_to_t(c.date, c.time), c.t) << c.date << " " << c.time;
  }
}

// Every year from 1970 to 2100, with the changes of the years before 1996
// (April and September) and those after the last transition the zone data
// lists (2037): wall-clock times around the changes, every half hour, and
// the middle of each month, agree with Python's zoneinfo over the same zone
// data (fold=0: a skipped time in winter time, a repeated one in its first
// pass, as date_time_to_t reads them).
TEST(DateTimeToT, AgreesWithPythonZoneinfoFrom1970To2100) {
  if (const std::string why = testing::no_python_zoneinfo(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Point {
    int year, month, day, hour, minute;
  };
  std::vector<Point> points;
  for (int year = 1970; year <= 2100; ++year) {
    for (int month = 1; month <= 12; ++month) points.push_back({year, month, 15, 12, 0});
    // Last Sundays lie between the 24th and the 31st, first ones within the
    // first week.
    for (const auto& [month, first_day] : {std::pair{3, 24}, {9, 24}, {10, 24}, {4, 1}}) {
      for (int day = first_day; day < first_day + 8 && day <= 31; ++day) {
        if (month == 9 && day == 31) continue;
        for (int m = 0; m < 24 * 60; m += 30)
          points.push_back({year, month, day, m / 60, m % 60});
      }
    }
  }
  testing::ScratchDir dir;
  std::ostringstream input;
  for (const Point& p : points) {
    input << p.year << " " << p.month << " " << p.day << " " << p.hour << " " << p.minute
          << "\n";
  }
  testing::write_file(dir / "points", input.str());
  testing::write_file(
      dir / "prague_times.py",
      "import sys, datetime, zoneinfo\n"
      "z = zoneinfo.ZoneInfo('Europe/Prague')\n"
      "for line in open(sys.argv[1]):\n"
      "    y, mo, d, h, mi = map(int, line.split())\n"
      "    print(int(datetime.datetime(y, mo, d, h, mi, tzinfo=z).timestamp()))\n");
  const std::string command =
      "python3 " + (dir / "prague_times.py") + " " + (dir / "points");
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<long long> expected;
  long long t;
  while (std::fscanf(out, "%lld", &t) == 1) expected.push_back(t);
  ASSERT_EQ(::pclose(out), 0) << command;
  ASSERT_EQ(expected.size(), points.size());

  int wrong = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    char date[16], time[8];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", p.day, p.month, p.year);
    std::snprintf(time, sizeof time, "%d:%02d", p.hour, p.minute);
    if (date_time_to_t(date, time) != static_cast<double>(expected[i]) && ++wrong <= 10) {
      ADD_FAILURE() << date << " " << time << ": "
                    << static_cast<long long>(date_time_to_t(date, time)) << ", zoneinfo "
                    << expected[i];
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << points.size() << " points";
}

TEST(DateTimeToT, TextsOffThePatternOrOffTheCalendarFail) {
  struct Case {
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {"05.03.2024", "9:5"},  // three characters: read with seconds
      {"05.03.2024", "9:05:3"},    {"05.03.2024", "123:05"},     {"5.3.2024", "9:05"},
      {"05.03.24", "9:05"},        {"05-03-2024", "9:05"},       {"05.03.2024", "9.05"},
      {"05.03.2024 ", "9:05"},     {"Datum 05.03.2024", "9:05"}, {"05.03.2024", "9:05h"},
      {"05.03.2024", "09:05:30!"}, {"31.02.2024", "9:05"},       {"29.02.2023", "9:05"},
      {"00.03.2024", "9:05"},      {"05.13.2024", "9:05"},       {"05.03.0000", "9:05"},
      {"05.03.2024", "25:00"},     {"05.03.2024", "24:01"},      {"05.03.2024", "9:60"},
      {"05.03.2024", "9:05:60"},   {"05.03.2024", "+9:05"},
  };
  for (const Case& c : cases) {
    try {
      date_time_to_t(c.date, c.time);
      ADD_FAILURE() << c.date << " " << c.time;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kParse) << c.date << " " << c.time;
      EXPECT_THAT(e.what(), HasSubstr(std::string(c.date) + " " + c.time));
    }
  }
}

TEST(AddTimestampIfNotPresent, AddsTLastOrLeavesTheRecord) {
  const Record order = {{"Date", "05.03.2024"}, {"Time", "9:05"}, {"ID", 1}};
  const Record stamped = add_timestamp_if_not_present(order);
  EXPECT_EQ(
      stamped.dump(),
      Record({{"Date", "05.03.2024"}, {"Time", "9:05"}, {"ID", 1}, {"t", 1709625900.0}})
          .dump());

  // A `t` of any value, null included, is kept and nothing is computed.
  for (const Record& t : {Record(nullptr), Record(5.0), Record("x")}) {
    Record with_t = {{"t", t}, {"Date", "31.02.2024"}, {"Time", "9:05"}};
    EXPECT_EQ(add_timestamp_if_not_present(with_t), with_t);
  }
  for (const Record& d :
       {Record{{"Date", "05.03.2024"}}, Record{{"Date", "05.03.2024"}, {"Time", nullptr}},
        Record{{"Date", nullptr}, {"Time", "9:05"}}}) {
    EXPECT_EQ(add_timestamp_if_not_present(d)["t"], nullptr) << d.dump();
  }
}

TEST(AddTimestampIfNotPresent, ABadDateNamesBothKeysAndTheText) {
  try {
    add_timestamp_if_not_present({{"Date", "31.02.2024"}, {"Time", "9:05"}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kParse);
    EXPECT_THAT(e.what(), HasSubstr("Date and Time"));
    EXPECT_THAT(e.what(), HasSubstr("\"31.02.2024 9:05\""));
  }
}

}  // namespace
}  // namespace korlib::comm
