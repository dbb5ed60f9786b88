// The checks of a request head before Beast parses it: where the head ends
// in the bytes read so far and whether it stays within the line and head
// limits, and whether its framing is one that every client and proxy reads
// the same way. Pure functions over text: safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korlib {

// Where the request head at the front of the bytes read so far stands.
struct HeadScan {
  enum Kind {
    kNeedMore,      // no end yet, and within the limits
    kComplete,      // the request line and header lines up to the blank line
    kLineTooLong,   // request line over `max_line`
    kFieldTooLong,  // a header line over `max_line`
    kTooLarge,      // the head over `max_head`
  } kind;
  std::size_t size = 0;  // kComplete: bytes of the head, blank line included
};

// Scans `data` for the end of the head. `line_start` is the first line not
// yet found whole: 0 at first; the scan updates it, so that a call on more
// data resumes there. A blank request line is a head of its own (no answer
// is given to it).
HeadScan scan_head(std::string_view data, std::size_t& line_start, std::size_t max_line,
                   std::size_t max_head);

// Whether `s` holds only blanks and line ends.
bool is_blank(std::string_view s);

// Whether the request line names HTTP/2 or later, which this server does
// not speak (the parser takes only 1.x and would call it malformed).
bool version_too_new(std::string_view request_line);

// The status of a head whose framing standard clients and proxies would read
// differently (a folded header line: 400; a transfer coding in an HTTP/1.0
// request, `http10`, which has none: 400; a transfer coding other than one
// "chunked": 501), with its reason in `why`; 0 for a sound head. `fields`
// starts with the header line after the request line.
int check_fields(std::string_view fields, bool http10, std::string& why);

}  // namespace korlib
