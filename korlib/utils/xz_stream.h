// Decompression of the plant's xz-compressed recordings as a byte source:
// xz containers, several of them concatenated (read as one), and the older
// LZMA-alone container. A source belongs to one reader; not thread-safe.
#pragma once

#include <memory>

#include "korlib/utils/byte_source.h"

namespace korlib {

// The decompressed bytes of `compressed`, read in fixed-size chunks. The
// container's integrity checks are verified. Damaged data, data that is cut
// short, a header that asks for more than 256 MiB of decoder memory, data
// in no known container and bytes after an LZMA-alone stream
// make read() throw Error (kParse) naming the source and the compressed byte
// offset; the bytes decompressed before the damage are all returned first.
// Decompression runs ahead on a helper thread (read_ahead_source).
std::unique_ptr<ByteSource> xz_source(std::unique_ptr<ByteSource> compressed);

}  // namespace korlib
