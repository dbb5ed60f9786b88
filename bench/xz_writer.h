// Writes an .xz file for the benchmarks' recordings: the bytes handed to
// write() are compressed at the given preset and the stream is ended by
// finish(). Not safe across threads; throws std::runtime_error when the
// compressor fails.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {

class XzWriter {
 public:
  XzWriter(const std::string& fn, std::uint32_t preset) : out_(fn, std::ios::binary) {
    if (lzma_easy_encoder(&strm_, preset, LZMA_CHECK_CRC64) != LZMA_OK) {
      throw std::runtime_error("lzma encoder");
    }
  }
  ~XzWriter() { lzma_end(&strm_); }
  XzWriter(const XzWriter&) = delete;
  XzWriter& operator=(const XzWriter&) = delete;

  void write(const std::uint8_t* data, std::size_t n) { code(data, n, LZMA_RUN); }
  void finish() { code(nullptr, 0, LZMA_FINISH); }

 private:
  void code(const std::uint8_t* data, std::size_t n, lzma_action action) {
    strm_.next_in = data;
    strm_.avail_in = n;
    for (;;) {
      std::uint8_t buf[1 << 16];
      strm_.next_out = buf;
      strm_.avail_out = sizeof buf;
      const lzma_ret ret = lzma_code(&strm_, action);
      out_.write(reinterpret_cast<const char*>(buf), sizeof buf - strm_.avail_out);
      if (ret == LZMA_STREAM_END) return;
      if (ret != LZMA_OK) throw std::runtime_error("lzma compression");
      if (action == LZMA_RUN && strm_.avail_in == 0) return;
    }
  }

  std::ofstream out_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

}  // namespace bench
