// Reading a cp1250 INI file of the plant's dialect (korlib/ini.h) as a
// stream of sections and entries, so that a program can write what it
// prints while it reads, without building the whole document: a plant
// recording of settings may hold hundreds of thousands of sections. The
// stream gives the same sections, keys and values, in the same order, as
// KorConfigParser reading the same bytes into a new document. Pure
// functions over bytes the caller holds; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace korlib {

// What the stream hands on, in file order. Every text is the file's own
// cp1250 bytes (no line ends, no blanks around), valid until the call
// returns.
class IniStreamHandler {
 public:
  virtual ~IniStreamHandler() = default;
  // A section begins; the one before it, if any, has ended.
  virtual void section(std::string_view name) = 0;
  // An entry of the current section begins with the first line of its value.
  virtual void entry(std::string_view key, std::string_view first_line) = 0;
  // A further line of the current entry's value, after `empty_lines` empty
  // lines of the value (never trailing ones: those the dialect drops).
  virtual void value_line(std::size_t empty_lines, std::string_view line) = 0;
  // The current entry's value is complete.
  virtual void entry_end() = 0;
  // The last section has ended (also called when the file has none).
  virtual void finish() = 0;
};

// Hands the sections and entries of the cp1250 `bytes` to `handler` and
// returns true, when a new KorConfigParser would read the same bytes
// without error and without a DEFAULT section. Otherwise returns false
// before anything is handed on: a byte that has no character in cp1250, a
// section or key seen twice, an entry before the first section, a line that
// is neither comment, section, entry nor continuation, or a DEFAULT section
// (whose entries would change every section's items). The caller then reads
// the whole document, which reports the error as it always does.
// The check takes a first pass over the bytes; the memory it needs grows
// with the number of sections, not with the size of their values.
// Throws what `handler` throws.
bool stream_ini_cp1250(std::string_view bytes, IniStreamHandler& handler);

}  // namespace korlib
