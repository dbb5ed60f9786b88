// Byte sources under the record-file readers: a file read in fixed-size
// chunks, a caller's open stream, or (xz_stream.h) decompressed data. A
// source belongs to one reader at a time; none is safe to share between
// threads.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace korlib {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `buf` and returns how many; 0 only at the end
  // of the data. Throws Error (kIo, kParse for damaged compressed data) with
  // the source's name in the message.
  virtual std::size_t read(char* buf, std::size_t n) = 0;
  // The name used in error messages (the file's path).
  virtual const std::string& name() const = 0;
};

// Opens `fn` for reading now; the file is closed when the source goes away.
// Throws Error (kNotFound for a missing file, kIo otherwise) naming `fn`.
std::unique_ptr<ByteSource> open_file_source(const std::string& fn);

// Reads from a stream the caller keeps open for as long as the source lives.
std::unique_ptr<ByteSource> stream_source(std::istream& in, std::string name);

// Reads `in` ahead on a helper thread (started at the first read, ended and
// joined when the source goes away) into a few fixed-size chunks, so that
// producing the bytes (decompressing them) and parsing them use two cores.
// Returns the same bytes in the same order; an error of `in` is thrown by
// read() after every byte before it was returned. `in` is used only by the
// helper thread from the first read on.
std::unique_ptr<ByteSource> read_ahead_source(std::unique_ptr<ByteSource> in);

}  // namespace korlib
