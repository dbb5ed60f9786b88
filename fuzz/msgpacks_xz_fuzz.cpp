// The MessagePack reader of xz-compressed recordings, through the product's
// own file path: the bytes lie in an anonymous memory file that the reader
// opens by name, decompresses on its helper thread and parses.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "korlib/utils/msgpacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("fuzz.msgpack.xz", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  korfuzz::drain(korlib::read_msgpacks_xz("/proc/self/fd/" + std::to_string(fd)));
  return 0;
}
