// `kor records`: reads the plant's signal recordings, merges them by time,
// cuts a time window, optionally saves the result as a new JSON-lines
// recording and writes the records as JSON lines to standard output.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korlib/error.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"
#include "korlib/utils/msgpacks.h"
#include "korlib/utils/record_ops.h"
#include "tools/kor/commands.h"

namespace kor {
namespace {

using korlib::Error;
using korlib::ErrorKind;
using korlib::Record;
using korlib::RecordSeq;

struct RecordsOptions {
  double since = 0;
  double till = 0;
  bool has_since = false;
  bool has_till = false;
  std::string save;
  std::vector<std::string> files;
};

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The reader for a recording, chosen by the file's ending.
RecordSeq read_recording(const std::string& fn) {
  if (ends_with(fn, ".jsons.xz")) return korlib::read_jsons_xz(fn);
  if (ends_with(fn, ".jsons")) return korlib::read_jsons(fn);
  if (ends_with(fn, ".msgpack.xz")) return korlib::read_msgpacks_xz(fn);
  if (ends_with(fn, ".msgpack")) return korlib::read_msgpacks(fn);
  throw Error(
      ErrorKind::kInvalidArgument,
      fn + ": not a record file (expected .jsons, .jsons.xz, .msgpack or .msgpack.xz)");
}

// Throws what the JSON text form throws for a byte string (a MessagePack
// bin or ext value), the one value of a record read from a recording that
// has no text form: every reader has refused texts that are not UTF-8.
void check_no_byte_string(const Record& r) {
  switch (r.type()) {
    case Record::value_t::binary:
      throw Error(ErrorKind::kInvalidArgument, "a byte string has no JSON text form");
    case Record::value_t::array:
      for (const auto& e : r.get_ref<const Record::array_t&>()) check_no_byte_string(e);
      break;
    case Record::value_t::object:
      for (const auto& member : r.get_ref<const Record::object_t&>()) {
        check_no_byte_string(member.second);
      }
      break;
    default:
      break;
  }
}

// Checks each record's time, and that it has a JSON text (a MessagePack
// byte string has none), where the file and record number are still known,
// so that an error downstream (merge, window, output) can name them. The
// text itself is written once, by the output. JSON lines hold no byte
// strings.
class CheckedTimes : public korlib::InPlaceRecordSource {
 public:
  CheckedTimes(RecordSeq in, std::string fn, bool needs_t)
      : in_(std::move(in)),
        fn_(std::move(fn)),
        needs_t_(needs_t),
        check_text_(!ends_with(fn_, ".jsons") && !ends_with(fn_, ".jsons.xz")) {}

  bool next_into(Record& into) override {
    if (!in_.next_into(into)) return false;
    ++n_;
    // The record's name is made only for an error: most records pass.
    const auto where = [this] { return fn_ + ": record " + std::to_string(n_); };
    if (!into.is_object()) throw Error(ErrorKind::kParse, where() + " is not a map");
    const auto it = into.find("t");
    if (it == into.end() || it->is_null()) {
      if (needs_t_) throw Error(ErrorKind::kInvalidArgument, where() + " has no time t");
    } else if (!it->is_number()) {
      throw Error(ErrorKind::kInvalidArgument, where() + " has a t that is not a number");
    }
    if (!check_text_) return true;
    try {
      check_no_byte_string(into);
    } catch (const Error& e) {
      throw Error(e.kind(), where() + " cannot be written as JSON: " + e.what());
    }
    return true;
  }

 private:
  RecordSeq in_;
  std::string fn_;
  bool needs_t_;
  bool check_text_;
  std::uint64_t n_ = 0;
};

class ProgressBar {
 public:
  void show(double p) {
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(p * kWidth);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(),
                 static_cast<int>(p * 100 + 0.5));
    std::fflush(stderr);
    shown_ = true;
  }
  ~ProgressBar() {
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  bool shown_ = false;
};

void write_out(std::string& buf) {
  if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) {
    throw Error(ErrorKind::kIo, "cannot write to standard output");
  }
  buf.clear();
}

void run_records(const RecordsOptions& opt) {
  const bool bounded = opt.has_since || opt.has_till;
  std::vector<RecordSeq> inputs;
  for (const auto& fn : opt.files) {
    inputs.emplace_back(std::make_unique<CheckedTimes>(read_recording(fn), fn, bounded));
  }
  RecordSeq seq = korlib::merge_iterables_by_t(std::move(inputs));
  if (bounded) {
    seq = korlib::filter_since_till(
        std::move(seq), opt.has_since ? std::optional(opt.since) : std::nullopt,
        opt.has_till ? std::optional(opt.till) : std::nullopt);
  }
  ProgressBar bar;
  if (opt.has_since && opt.has_till && isatty(STDERR_FILENO)) {
    seq = korlib::progress(std::move(seq), opt.since, opt.till,
                           [&bar](double p) { bar.show(p); });
  }
  if (!opt.save.empty()) seq = korlib::save_to_jsons(opt.save, std::move(seq));

  std::string buf;
  try {
    Record r;
    while (seq.next_into(r)) {
      // A line goes out whole or not at all.
      const std::size_t mark = buf.size();
      try {
        korlib::write_json_text(r, buf);
      } catch (...) {
        buf.resize(mark);
        throw;
      }
      buf += '\n';
      if (buf.size() >= 64 * 1024) write_out(buf);
    }
  } catch (...) {
    write_out(buf);  // the records before the error still go out
    std::fflush(stdout);
    throw;
  }
  write_out(buf);
  if (std::fflush(stdout) != 0)
    throw Error(ErrorKind::kIo, "cannot write to standard output");
}

}  // namespace

void add_records_command(CLI::App& app) {
  auto opt = std::make_shared<RecordsOptions>();
  auto* cmd = app.add_subcommand(
      "records",
      "Read recordings (.jsons, .jsons.xz, .msgpack, .msgpack.xz), merge them by time t, "
      "keep the window [since, till] and write the records as JSON lines");
  auto* since =
      cmd->add_option("--since", opt->since, "Earliest time t, seconds since 1970 UTC");
  auto* till =
      cmd->add_option("--till", opt->till, "Latest time t, seconds since 1970 UTC");
  cmd->add_option(
      "--save", opt->save,
      "Also save the records as a JSON-lines recording (written beside it under "
      "a temporary name, then renamed)");
  cmd->add_option("FILE", opt->files, "Recordings to read")->required();
  cmd->callback([opt, since, till] {
    opt->has_since = since->count() > 0;
    opt->has_till = till->count() > 0;
    run_records(*opt);
  });
}

}  // namespace kor
