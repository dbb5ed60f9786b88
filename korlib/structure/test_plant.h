// A small legacy plant for the structure tests: a mixer with a lift and a
// conveyer, a weighing conveyer, admixture bins with targets, a water bin
// without discharge output, a chute, additional water with a meter, and
// moisture probes under the old key names. Tests change it line by line
// (with_line) to make the variants they need. Test code only.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "korlib/utils/test_files.h"

namespace korlib::testing {

inline const char* const kTestBaseIni = R"([General]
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

inline const char* const kTestSettingsIni = R"([AnalogInput_Offsets]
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

inline const char* const kTestParametersIni = R"([General]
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

// `text` with the line `line` replaced by `replacement` (an empty
// replacement removes the line). Throws when `text` lacks the line, so a
// test never changes nothing without noticing.
inline std::string with_line(const std::string& text, const std::string& line,
                             const std::string& replacement) {
  const std::string needle = "\n" + line + "\n";
  const auto pos = ("\n" + text).find(needle);
  if (pos == std::string::npos) throw std::invalid_argument("no line " + line);
  // pos indexes "\n" + text: the line starts at pos in `text`.
  std::string out = text;
  out.replace(pos, line.size() + 1, replacement.empty() ? "" : replacement + "\n");
  return out;
}

// The three files of a legacy plant in a scratch directory.
struct LegacyPlantFiles {
  std::string base = kTestBaseIni;
  std::string settings = kTestSettingsIni;
  std::string parameters = kTestParametersIni;

  ScratchDir dir;
  std::string base_fn() const { return dir / "base.ini"; }
  std::string settings_fn() const { return dir / "settings.ini"; }
  std::string parameters_fn() const { return dir / "parameters.ini"; }

  // Writes the three texts to their files.
  void write() const {
    write_file(base_fn(), base);
    write_file(settings_fn(), settings);
    write_file(parameters_fn(), parameters);
  }
};

// Routes the process log to a string while it lives, at debug level, each
// record as "LEVEL: message" on its own line.
class ScopedLogText {
 public:
  ScopedLogText() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l: %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~ScopedLogText() { spdlog::set_default_logger(previous_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace korlib::testing
