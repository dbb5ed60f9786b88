#include "korlib/utils/xz_stream.h"

#include <lzma.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "korlib/error.h"

namespace korlib {
namespace {

constexpr std::size_t kInChunk = 64 * 1024;

// The most memory the decoder may take. xz's strongest preset needs about
// 65 MiB to decompress; a header that asks for more (an LZMA-alone header
// may declare a dictionary of up to 4 GiB) is taken as damage instead of
// being allocated.
constexpr std::uint64_t kMemLimit = 256ull << 20;

const char* lzma_problem(lzma_ret ret) {
  switch (ret) {
    case LZMA_FORMAT_ERROR:
      return "not xz or LZMA data";
    case LZMA_OPTIONS_ERROR:
      return "unsupported compression options";
    case LZMA_DATA_ERROR:
      return "compressed data damaged";
    case LZMA_BUF_ERROR:
      return "compressed data cut short";
    case LZMA_MEM_ERROR:
      return "out of memory while decompressing";
    case LZMA_MEMLIMIT_ERROR:
      return "compressed data damaged or needing more than 256 MiB to decompress";
    default:
      return "decompression failed";
  }
}

class XzSource : public ByteSource {
 public:
  explicit XzSource(std::unique_ptr<ByteSource> compressed)
      : in_(std::move(compressed)), in_buf_(kInChunk) {
    const lzma_ret ret = lzma_auto_decoder(&strm_, kMemLimit, LZMA_CONCATENATED);
    if (ret != LZMA_OK) {
      throw Error(ErrorKind::kIo,
                  in_->name() + ": cannot start decompression: " + lzma_problem(ret));
    }
  }
  ~XzSource() override { lzma_end(&strm_); }
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  std::size_t read(char* buf, std::size_t n) override {
    if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
    if (finished_ || n == 0) return 0;
    strm_.next_out = reinterpret_cast<std::uint8_t*>(buf);
    strm_.avail_out = n;
    while (strm_.avail_out > 0) {
      if (strm_.avail_in == 0 && !in_eof_) {
        const std::size_t got = in_->read(in_buf_.data(), in_buf_.size());
        if (got == 0) in_eof_ = true;
        strm_.next_in = reinterpret_cast<const std::uint8_t*>(in_buf_.data());
        strm_.avail_in = got;
      }
      // LZMA_FINISH once the input is exhausted: only then does the decoder
      // tell a clean end from data cut short, after the last of several
      // concatenated streams.
      const lzma_ret ret = lzma_code(&strm_, in_eof_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        finished_ = true;
        check_nothing_follows();
        break;
      }
      if (ret != LZMA_OK) {
        fail(ret);
        break;
      }
    }
    const std::size_t produced = n - strm_.avail_out;
    if (produced == 0 && pending_error_) {
      std::rethrow_exception(std::exchange(pending_error_, nullptr));
    }
    return produced;
  }
  const std::string& name() const override { return in_->name(); }

 private:
  // The auto decoder ends an LZMA-alone stream at its end marker; bytes after
  // it are not part of the recording.
  void check_nothing_follows() {
    bool more = strm_.avail_in > 0;
    if (!more && !in_eof_) {
      char probe;
      more = in_->read(&probe, 1) > 0;
    }
    if (more) {
      pending_error_ = std::make_exception_ptr(
          Error(ErrorKind::kParse, in_->name() +
                                       ": unexpected data after the compressed "
                                       "stream at compressed byte " +
                                       std::to_string(strm_.total_in)));
    }
  }

  void fail(lzma_ret ret) {
    finished_ = true;
    pending_error_ = std::make_exception_ptr(Error(
        ErrorKind::kParse, in_->name() + ": " + lzma_problem(ret) +
                               " at compressed byte " + std::to_string(strm_.total_in)));
  }

  std::unique_ptr<ByteSource> in_;
  std::vector<char> in_buf_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool in_eof_ = false;
  bool finished_ = false;
  std::exception_ptr pending_error_;
};

}  // namespace

std::unique_ptr<ByteSource> xz_source(std::unique_ptr<ByteSource> compressed) {
  // Decompression takes most of the time of reading a compressed recording;
  // on its own core it runs beside the parsing of the records.
  return read_ahead_source(std::make_unique<XzSource>(std::move(compressed)));
}

}  // namespace korlib
