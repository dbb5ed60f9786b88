// MessagePack record files (`.msgpack`, `.msgpack.xz`): values one after
// another, each top-level value one record (a map). Readers are lazy
// sequences that open their file at the first pull and close it when the
// sequence ends, fails or is dropped; they hold one value at a time. A
// sequence belongs to one consumer; not thread-safe.
#pragma once

#include <istream>
#include <string>

#include "korlib/utils/record_seq.h"

namespace korlib {

// The records of a MessagePack stream. Texts (the str family) must be UTF-8
// and become text; byte arrays (bin) become byte strings (Record::binary);
// an extension value becomes a byte string whose subtype is the extension's
// type byte (-1 as 255); arrays become lists and maps records. Integers above
// the signed 64-bit range stay unsigned. A key that occurs twice in one map
// keeps its last value. Errors end the sequence after every record before
// them was delivered, as Error (kParse, kEncoding for text that is not UTF-8)
// "NAME: record N at byte B: what at byte X" (byte offsets from 0 in the
// decompressed stream): a reserved type byte, a map key that is not text, a
// top-level value that is not a map, nesting deeper than 1000 levels, and a
// value cut short by the end of the stream. A stream that ends between two
// values ends the sequence cleanly. `in` must stay open and alive as long as
// the sequence; `name` stands for it in error messages.
RecordSeq read_msgpacks_raw(std::istream& in, std::string name = "<stream>");

// The records of the plain MessagePack file `fn`. A missing file fails at
// the first pull with Error (kNotFound) naming it.
RecordSeq read_msgpacks(std::string fn);

// The records of the xz-compressed MessagePack file `fn` (xz_stream.h).
RecordSeq read_msgpacks_xz(std::string fn);

}  // namespace korlib
