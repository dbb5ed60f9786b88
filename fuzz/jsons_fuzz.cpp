// The JSON-lines reader over a stream, as recordings and the placement
// history are read. The input is read twice, once as new records and once
// with each record built in the room of the one before, as consumers that
// look at one record at a time read it: both must give the same records,
// down to the kind of every number (a signed and an unsigned 5 print alike).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "korlib/utils/json_text.h"
#include "korlib/utils/jsons.h"

namespace {

// The record's text and the kind of each of its values, in document order.
std::string exact(const korlib::Record& r) {
  std::string kinds;
  const auto walk = [&kinds](const korlib::Record& v, const auto& self) -> void {
    kinds += static_cast<char>('0' + static_cast<int>(v.type()));
    if (v.is_structured()) {
      for (const auto& e : v) self(e, self);
    }
  };
  walk(r, walk);
  return korlib::to_json_text(r) + " " + kinds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(korfuzz::as_text(data, size));
  std::vector<std::string> fresh;
  std::vector<std::string> reused;
  {
    std::istringstream in(text);
    korlib::RecordSeq seq = korlib::read_jsons_raw(in, "fuzz.jsons");
    try {
      while (auto r = seq.next()) fresh.push_back(exact(*r));
    } catch (const korlib::Error&) {
    }
  }
  {
    std::istringstream in(text);
    korlib::RecordSeq seq = korlib::read_jsons_raw(in, "fuzz.jsons");
    korlib::Record r;
    try {
      while (seq.next_into(r)) reused.push_back(exact(r));
    } catch (const korlib::Error&) {
    }
  }
  if (fresh != reused) std::abort();
  return 0;
}
