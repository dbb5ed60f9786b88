// Helpers shared by the fuzz targets: every target feeds one reader of
// outside input with arbitrary bytes and lets only the reader's documented
// failure (korlib::Error) pass; any other exception, a crash or a sanitizer
// report is a finding. Used by one thread per process.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "korlib/error.h"
#include "korlib/ini.h"
#include "korlib/utils/record_seq.h"

namespace korfuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The INI document in `data` read as a file named `name`, or nothing when
// the dialect refuses the bytes (its documented failure).
inline std::optional<korlib::KorConfigParser> read_ini(const std::uint8_t* data,
                                                       std::size_t size,
                                                       const char* name) {
  try {
    return korlib::KorConfigParser::from_bytes(as_text(data, size), name);
  } catch (const korlib::Error&) {
    return std::nullopt;
  }
}

// Silences the library's log once per process: readers log nothing per
// record, but the HTTP server logs every request.
inline void quiet_log() {
  static const bool once = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)once;
}

// Pulls every record of `seq`; the reader's Error ends the pull as it ends a
// read in the product. Returns the number of records delivered.
inline std::size_t drain(korlib::RecordSeq seq) {
  std::size_t n = 0;
  try {
    while (seq.next()) ++n;
  } catch (const korlib::Error&) {
  }
  return n;
}

}  // namespace korfuzz

// The libFuzzer entry point every target defines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
