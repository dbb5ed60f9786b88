// kor as plant engineers' scripts call it: one JSON value on standard output,
// or one line on standard error and status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "korlib/utils/test_files.h"

namespace {

using korlib::testing::ScratchDir;
using korlib::testing::write_file;
using ::testing::HasSubstr;

struct KorRun {
  int status;
  std::string out;
  std::string err;
};

KorRun kor(const ScratchDir& dir, const std::string& args) {
  const std::string err_file = dir / "stderr.txt";
  const std::string cmd =
      "cd " + dir.path().string() + " && " KOR_EXE " " + args + " 2>" + err_file;
  KorRun r{};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = korlib::testing::read_file(err_file);
  return r;
}

class KorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "base.ini",
               "[BinaryOutput_Signals]\r\nO_AGG1intoBin2=1\r\nO_CEM1intoBin1=x\r\n"
               "O_CEM2intoBin1=3\r\n");
    write_file(dir_ / "material.ini",
               "[Aggregate1]\r\nName=0/4\r\nLongName=P\xEDsek 0/4\r\n\r\n"
               "[Addition1]\r\nName=Pop\r\nLongName=Pop\xEDlek\r\n");
    write_file(dir_ / "placemnt.ini",
               "; written by hand\r\n[AggregateSilo1]\r\nName=A\r\nSilo_Minor=2\r\n\r\n"
               "[Aggregate_Bin2_Silo1]\r\nName=B\r\nLongName=long\r\n\tsecond line\r\n");
    write_file(dir_ / "structure.hjson",
               "CementSilo2: {\n  _type: Silo\n  sink: CementBin1\n}\n");
  }
  ScratchDir dir_;
};

TEST_F(KorTest, IniAsJsonAndRewritten) {
  KorRun r = kor(dir_, "ini placemnt.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"AggregateSilo1\": {\"Name\": \"A\", \"Silo_Minor\": \"2\"}, "
            "\"Aggregate_Bin2_Silo1\": {\"Name\": \"B\", \"LongName\": \"long\\nsecond "
            "line\"}}\n");
  r = kor(dir_, "ini --rewrite material.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[Aggregate1]\nName=0/4\nLongName=P\xEDsek 0/4\n\n"
            "[Addition1]\nName=Pop\nLongName=Pop\xEDlek\n\n");
}

TEST_F(KorTest, MappingPlacementAndMaterials) {
  EXPECT_EQ(kor(dir_, "mapping --base-ini base.ini").out,
            "[[\"Aggregate\", 1, 2], [\"Cement\", 2, 1]]\n");
  EXPECT_EQ(kor(dir_, "mapping --structure-hjson structure.hjson").out,
            "[[\"Cement\", 2, 1]]\n");
  EXPECT_EQ(kor(dir_, "placement placemnt.ini --base-ini base.ini").out,
            "{\"AggregateSilo1\": {\"type\": \"Aggregate\", \"subtype\": null, \"name\": "
            "\"B\", \"name_long\": \"long\\nsecond line\", \"silo_minor\": null, "
            "\"substitution\": null}}\n");
  EXPECT_THAT(kor(dir_, "placement placemnt.ini").out, HasSubstr("\"name\": \"A\""));
  EXPECT_EQ(
      kor(dir_, "materials material.ini").out,
      "{\"Aggregate1\": {\"name\": \"0/4\", \"name_long\": \"P\\u00edsek 0/4\", "
      "\"subtype\": \"Aggregate\"}, \"Addition1\": {\"name\": \"Pop\", \"name_long\": "
      "\"Pop\\u00edlek\", \"subtype\": \"Addition\"}}\n");
}

TEST_F(KorTest, ErrorsAreOneLineAndStatus1) {
  write_file(dir_ / "dup.ini", "[A]\nk=1\nk=2\n");
  const struct {
    const char* args;
    const char* said;
  } cases[] = {
      {"ini dup.ini", "dup.ini"},
      {"ini missing.ini", "missing.ini"},
      {"materials missing.ini", "missing.ini"},
      {"mapping", "--base-ini or --structure-hjson"},
      {"mapping --base-ini material.ini", "BinaryOutput_Signals"},
      {"placement", "required"},
      {"nonsense", "nonsense"},
  };
  for (const auto& c : cases) {
    const KorRun r = kor(dir_, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.said)) << c.args;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << ": " << r.err;
  }
}

// A record with a byte string has no JSON text: the records before it are
// printed whole, nothing of it, and the error names the file and record.
TEST_F(KorTest, RecordsNeverPrintsAPartialLine) {
  // {"t": 1}, then {"t": 2, "b": <byte 7>}
  write_file(dir_ / "rec.msgpack", std::string("\x81\xa1t\x01\x82\xa1t\x02\xa1"
                                               "b\xc4\x01\x07",
                                               13));
  const KorRun r = kor(dir_, "records rec.msgpack");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"t\": 1}\n");
  EXPECT_THAT(r.err, HasSubstr("rec.msgpack: record 2 cannot be written as JSON"));
}

}  // namespace
