// Helpers for the record-file tests: a scratch directory, whole-file reads
// and writes, and xz compression through liblzma's encoders (the plant's
// recordings in both containers). Test code only.
#pragma once

#include <lzma.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "korlib/error.h"

namespace korlib::testing {

// The error that `f` throws; a test failure when it throws none.
template <class F>
Error error_of(F f) {
  // Only Error is caught: an exception of another type passes through to the calling test.
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  // ADD_FAILURE records the failure but does not leave the function, so a placeholder still has to
  // be returned.
  ADD_FAILURE() << "no error thrown";
  return Error(ErrorKind::kIo, "");
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "korlib-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of tmpl, and path_
    // can be set only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports file system errors through ec; one thrown out of a
    // destructor would end the program.
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& fn, const std::string& bytes) {
  std::ofstream out(fn, std::ios::binary | std::ios::trunc);
  out << bytes;
  // One test covers a failed open and a failed write, as either leaves the stream in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + fn);
}

inline std::string read_file(const std::string& fn) {
  std::ifstream in(fn, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string, not an error.
  s << in.rdbuf();
  return s.str();
}

enum class XzContainer { kXz, kLzmaAlone };

inline std::string xz_compress(const std::string& data,
                               XzContainer container = XzContainer::kXz) {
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
  // All the input is set before the loop, so LZMA_FINISH is right from the first call. Each round
  // appends just the filled part of buf: with avail_out left at 1000, that is 4096 - 1000 = 3096
  // bytes. LZMA_OK means more output may follow.
  do {
    strm.next_out = reinterpret_cast<std::uint8_t*>(buf);
    strm.avail_out = sizeof buf;
    ret = lzma_code(&strm, LZMA_FINISH);
    out.append(buf, sizeof buf - strm.avail_out);
  } while (ret == LZMA_OK);
  // Frees the encoder before the result is tested, so the throw below does not leak it.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma compression failed");
  return out;
}

}  // namespace korlib::testing
