/*
 * Builds the surroundings a test needs and takes them down again: files and plant folders on disk,
 * a captured log, and an HTTP server with a raw client. Most of it works by object lifetime, with
 * destructors that delete folders, clear a file attribute, put a logger back or stop a thread. The
 * two log helpers share spdlog's default logger: LogCapture replaces it once for good, while
 * ScopedLogText swaps it and restores the one it found. The plant texts are plain strings that
 * with_line edits and LegacyPlantFiles writes out. TestClient keeps unread bytes in a buffer
 * between responses, so the order of reads matters.
 */
#include "testing/testing.h"

#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include "korlib/web/server.h"

namespace korlib::testing {

// ---- Errors and files ----

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const std::string& fn, const std::string& bytes) {
  std::ofstream out(fs::u8path(fn), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + fn);
}

// Compresses in one go: the whole input is handed over before the first lzma_code call, which is
// why LZMA_FINISH is passed from the start.
std::string xz_compress(const std::string& data, XzContainer container) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret;
  if (container == XzContainer::kXz) {
    ret = lzma_easy_encoder(&strm, 1, LZMA_CHECK_CRC64);
  } else {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    ret = lzma_alone_encoder(&strm, &opt);
  }
  if (ret != LZMA_OK) throw std::runtime_error("lzma encoder set-up failed");
  std::string out;
  strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  strm.avail_in = data.size();
  char buf[4096];
  // LZMA_OK means more output is to come, so the buffer is emptied and offered again. A result of
  // 5000 bytes comes out as 4096 and then 904, the second size being what avail_out leaves used.
  do {
    strm.next_out = reinterpret_cast<std::uint8_t*>(buf);
    strm.avail_out = sizeof buf;
    ret = lzma_code(&strm, LZMA_FINISH);
    out.append(buf, sizeof buf - strm.avail_out);
  } while (ret == LZMA_OK);
  // Freed before the check, so that the throw does not leak the encoder.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma compression failed");
  return out;
}

// ---- What the system offers ----

std::string no_symbolic_links() {
  // Tried once per process and remembered. The target need not exist, as a dangling link is enough
  // to show that links can be made.
  static const std::string why = [] {
    ScratchDir dir;
    std::error_code ec;
    fs::create_symlink(dir.path() / "target", dir.path() / "link", ec);
    return ec ? "the system makes no symbolic links here: " + ec.message()
              : std::string();
  }();
  return why;
}

// ---- Faults of the disk ----

ImmutableFile::ImmutableFile(std::string path) : path_(std::move(path)) {
  ok_ = set(true);
}

ImmutableFile::~ImmutableFile() {
  // Cleared only if this object set it; left on, the attribute would also stop the file's folder
  // from being deleted.
  if (ok_) set(false);
}

// ---- A plant installation ----

PlantTree::~PlantTree() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void PlantTree::write(const std::string& rel, const std::string& bytes) const {
  fs::create_directories(path(rel).parent_path());
  std::ofstream(path(rel), std::ios::binary) << bytes;
}

std::string PlantTree::read(const std::string& rel) const {
  std::ifstream in(path(rel), std::ios::binary);
  // A missing file reads as an empty string here; use exists() to tell it from an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> PlantTree::temporary_files(const std::string& rel) const {
  std::vector<std::string> out;
  // For comm/material.ini the prefix is "material.ini_", so the file itself does not match but
  // "material.ini_ab" does.
  const std::string prefix = path(rel).filename().string() + "_";
  for (const auto& e : fs::directory_iterator(path(rel).parent_path())) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

void PlantTree::make_legacy_plant() const {
  // The CRLF line ends are spelled out because write() opens the file in binary mode and adds
  // none.
  write("set/base.ini",
        "[BinaryOutput_Signals]\r\nO_AGG1intoBin1=1\r\nO_AGG2intoBin1=2\r\n"
        "O_CEM1intoBin2=3\r\nO_CEM1intoBin1=x\r\n");
  write("comm/material.ini",
        "[Aggregate1]\r\nName=0/4\r\nLongName=Pisek 0/4\r\n\r\n"
        "[Cement1]\r\nName=CEM I\r\nLongName=CEM I 42,5 R\r\n");
  write("comm/placemnt.ini",
        "[AggregateSilo1]\r\nName=0/4\r\nLongName=Pisek 0/4\r\nType=Aggregate\r\n"
        "Silo_Minor=\r\nSubstitution=0\r\n");
}

RunResult PlantTree::run_until_quit(const std::string& exe,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) const {
  const fs::path quit = workdir() / "quit";
  return run(exe, args, timeout, [&](const std::string& err) {
    // The callback sees all the standard error so far at each call, so the text keeps matching
    // once logged; the exists() check avoids writing the file again, yet replaces it if the
    // program removes it.
    if (err.find("starting dosel") != std::string::npos && !fs::exists(quit)) {
      std::ofstream(quit) << "";
    }
  });
}

// Some lines occur in several sections, and with_line changes the first one: "Silos=2" is the one
// under [Aggregate]. Mind this when adding or moving sections.
const char* const kTestBaseIni = R"([General]
Application=Test plant
WeighingConveyer=1
AdmixtureBinsOpenWithoutTension=1
WaitWithTop=1
ConsistencyIsDecimal=0

[Structure]
Mixers=1
Lifts=1
Conveyers=1
Reservoirs=0

[Aggregate]
HumidityProbes=2
Scales=1
Bins=1
Silos=2

[Aggregate_Bin1]
CorrespondingScale=1
Silos=2
FastSilo=2

[Admixture]
Scales=1
Bins=2
Silos=2

[Admixture_Bin1]
CorrespondingScale=1
Silos=1
Target=W1

[Admixture_Bin2]
CorrespondingScale=1
Silos=1
Target=M

[Cement]
Scales=1
Bins=1

[Cement_Bin1]
CorrespondingScale=1
Silos=2
Target=W1
VibrationSilo=2

[Water]
Scales=1
Bins=1
Silos=1

[Water_Bin1]
CorrespondingScale=1
Silos=1

[BinaryInput_Signals]
I_PC=1
I_FreePath=-2
I_CnvFuseOK=3
I_Mxr1on=4
I_Mxr1opened=5
I_Mxr1closed=6
I_Lft1bottom=7
I_Lft1top=8
I_Lft1zoneOK=-9
I_Lft1fuseOK=10
I_Cnv1AGGon=11
I_AGG1intoBin1closed=12
I_AGG2intoBin1closed=-13
I_Bin1AGGclosed=14
I_Bin1CEMclosed=-15
I_WeighingCnvMalfunction=16
I_CnvMalfunction=x
I_WTRadditional=17
I_ReductionOn=18
I_AggregateOn=19

[BinaryOutput_Signals]
O_Mxr1on=1
O_Mxr1open=2
O_Lft1up=3
O_Lft1down=4
O_Cnv1AGGon=5
O_AGG1intoBin1=6
O_AGG2intoBin1=7
O_ADM1intoBin1=8
O_ADM2intoBin2=9
O_CEM1intoBin1=10
O_CEM2intoBin1=11
O_WTR1intoBin1=12
O_Bin1AGGopen=13
O_Bin1AGGclose=14
O_Bin1AGGfast=15
O_Bin1ADMopen=16
O_Bin2ADMopen=17
O_Bin1CEMopen=18
O_Bin1WTRopen=x
O_AggregateRequirement=19
O_Semaphore=20
O_WTRadditional=21
O_Bin1CEMaid=22
O_FilterShakeOff=23
O_OpenDiffuser=24
O_Bin1CEMfast=25
O_Horn=x

[AnalogInput_Signals]
Humidity_Probe1=1
Humidity_Probe2=2
Aggregate_Scale1=3
Water_Scale1=4
Thermometer1=5
Consistency=6
)";

// Offsets and coefficients 1 to 6 match the six analog inputs in kTestBaseIni. Each number has a
// value of its own, so a mixed-up index shows in the result.
const char* const kTestSettingsIni = R"([AnalogInput_Offsets]
Offset1=1
Offset2=2
Offset3=3
Offset4=4
Offset5=5
Offset6=6

[AnalogInput_Coefficients]
Coefficient1=1.5
Coefficient2=2.5
Coefficient3=3.5
Coefficient4=4.5
Coefficient5=5.5
Coefficient6=6.5

[Counter_Coefficients]
Counter1=0.5
)";

// Silo values appear under two kinds of section name, Aggregate_Bin1_Silo1 and AggregateSilo2.
// Aggregate_Bin2_Silo2 names a second bin, while kTestBaseIni gives [Aggregate] only one.
const char* const kTestParametersIni = R"([General]
Changes=3

[Mixer]
Volume=1.5
Consistency_Maximum=100
Consistency_Minimum=10
Lubricating_Interval=24
Maintenance_Interval=500

[Lift]
Check_Run_Duration=30

[Aggregate_Bin1]
Capacity=2000
Filling_Delay=1.5
Close_Delay=2

[Aggregate_Scale1]
Range=3000
Check_Duration_Emptying_Weighing_Conveyer=20
Delay_After_Stop_Of_Weighing_Conveyer=3.5

[Water_Scale1]
Range=500
Quiet_Duration=2
Tolerance_Zero=1
Tolerance=0.5

[Aggregate_Bin1_Silo1]
HumidityProbe_Number=2
Thermometer_Number=0
TimeDistanceToConveyerEnd=3

[AggregateSilo2]
TimeDistanceToConveyerEnd=4
Batch_Fine=2.5

[Aggregate_Bin2_Silo2]
TimeDistanceToConveyerEnd=99

[Miscellaneous]
Conveyer_Empty_Duration=12
)";

std::string with_line(const std::string& text, const std::string& line,
                      const std::string& replacement) {
  // The newlines on both sides make only whole lines match, so "Bins=1" does not find "Bins=10".
  // The one put before the text lets its first line match too.
  const std::string needle = "\n" + line + "\n";
  const auto pos = ("\n" + text).find(needle);
  if (pos == std::string::npos) throw std::invalid_argument("no line " + line);
  // pos indexes "\n" + text: the line starts at pos in `text`.
  std::string out = text;
  // In "a\nb\n" the line "b" is found at 2, and two characters go: the line and its newline. An
  // empty replacement therefore leaves no blank line behind.
  out.replace(pos, line.size() + 1, replacement.empty() ? "" : replacement + "\n");
  return out;
}

void LegacyPlantFiles::write() const {
  write_file(base_fn(), base);
  write_file(settings_fn(), settings);
  write_file(parameters_fn(), parameters);
}

// ---- The log ----

LogCapture& LogCapture::get() {
  // Only the first call installs the logger; later calls return the capture without making it the
  // default again. The logger and this static pointer share ownership of the sink.
  static std::shared_ptr<LogCapture> capture = [] {
    auto c = std::make_shared<LogCapture>();
    auto logger = std::make_shared<spdlog::logger>("kor", c);
    // Trace is the lowest level, so the logger filters nothing out before the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    return c;
  }();
  return *capture;
}

void LogCapture::clear() {
  // This is the base sink's mutex, which is also held while a record is added, so tests may read
  // and clear while other threads log.
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

std::vector<std::string> LogCapture::records() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // The records are searched before the time is checked, so a wait of 0, as contains() uses, still
  // looks once. Older records count as well; call clear() first to wait for a new one.
  do {
    for (const auto& r : records()) {
      if (r.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void LogCapture::sink_it_(const spdlog::details::log_msg& msg) {
  // Indexed by spdlog's level number, where 0 is trace and 1 is debug; both are recorded as DEBUG,
  // and 3 gives WARNING.
  static const char* names[] = {"DEBUG", "DEBUG",    "INFO", "WARNING",
                                "ERROR", "CRITICAL", "OFF"};
  // The base sink already holds mutex_ here; locking it again would deadlock.
  records_.push_back(std::string(names[msg.level]) + " " +
                     std::string(msg.payload.data(), msg.payload.size()));
}

ScopedLogText::ScopedLogText() : previous_(spdlog::default_logger()) {
  // Lines end in LF on every system: the text is the tests' own, no file.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
  // %l writes spdlog's own level names, so a warning reads "warning: text", not "WARNING text" as
  // in LogCapture.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%l: %v", spdlog::pattern_time_type::local, "\n"));
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
}

// The sink writes into out_, so the logger must stop being the default before that member is
// destroyed. Nested objects have to end in reverse order to restore the right logger.
ScopedLogText::~ScopedLogText() { spdlog::set_default_logger(previous_); }

// ---- HTTP ----

RawResponse TestClient::read_response(bool head) {
  for (;;) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill_or_throw();
    RawResponse r;
    const std::string head_text = buf_.substr(0, end);
    // Bytes after the blank line stay in buf_: they begin the body or the next response.
    buf_.erase(0, end + 4);
    std::size_t pos = head_text.find("\r\n");
    r.status_line = head_text.substr(0, pos);
    // In "HTTP/1.1 200 OK" the code is the three characters from index 9.
    r.code = std::stoi(r.status_line.substr(9, 3));
    // pos stands on the line break before the next header. On the last header next is npos, and
    // substr cuts the huge length at the end of the text.
    while (pos != std::string::npos) {
      const std::size_t next = head_text.find("\r\n", pos + 2);
      const std::string line = head_text.substr(pos + 2, next - pos - 2);
      const std::size_t colon = line.find(':');
      // Skips the colon and the one space after it.
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      pos = next;
    }
    if (r.code == 100) continue;
    // A reply to HEAD may give a Content-Length with no body behind it, so reading on would wait
    // for bytes that do not come.
    if (head) return r;
    if (const auto cl = r.header("Content-Length")) {
      const std::size_t n = std::stoul(*cl);
      while (buf_.size() < n) fill_or_throw();
      r.body = buf_.substr(0, n);
      // Anything beyond the body is kept for the next call on the same connection.
      buf_.erase(0, n);
    } else {
      // Without a length the body runs until the connection ends, so this client gets no further
      // response afterwards.
      while (fill()) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }
}

void TestClient::fill_or_throw() {
  if (!fill()) throw std::runtime_error("the connection ended inside a response");
}

ServerSettings quick_settings() {
  ServerSettings s;
  s.timeout = std::chrono::milliseconds(50);
  return s;
}

// The process log is made before the serving thread starts, as dosel and
// kor make theirs before any thread: the logging library's registry is
// created on first use, and the sanitizer for threads cannot see the guard
// of that creation inside the uninstrumented library.
RunningServer::RunningServer(Application app, ServerSettings settings) {
  spdlog::default_logger();
  server_ = std::make_unique<KorWSGIServer>("::", 0, std::move(app), std::move(settings));
  thread_ = std::thread([this] { server_->serve_forever(); });
}

RunningServer::~RunningServer() {
  // The stop must come before the join, which would otherwise wait for a loop that nobody ends.
  // The join in turn comes before server_ is destroyed, as the thread still uses it.
  server_->stop();
  thread_.join();
}

std::uint16_t RunningServer::port() const { return server_->port(); }

std::string get_request(const std::string& path, const std::string& extra) {
  // The last line break ends the request head, so `extra` must hold whole header lines, each with
  // its own ending, such as "X-A: 1\r\n".
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

}  // namespace korlib::testing
