#include "korlib/web/request_head.h"

#include <cstring>

#include "korlib/web/gateway.h"

namespace korlib {

HeadScan scan_head(std::string_view data, std::size_t& line_start, std::size_t max_line,
                   std::size_t max_head) {
  const char* p = data.data();
  const std::size_t have = data.size();
  // An empty buffer has no data pointer at all: memchr must not see it.
  while (const void* nl = have > line_start
                              ? std::memchr(p + line_start, '\n', have - line_start)
                              : nullptr) {
    const std::size_t line_end =
        static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
    const std::size_t length = line_end - line_start;
    if (length > max_line)
      return {line_start == 0 ? HeadScan::kLineTooLong : HeadScan::kFieldTooLong};
    if (line_end > max_head) return {HeadScan::kTooLarge};
    // The request line alone when it is blank (no answer is given then),
    // else everything up to the blank line that ends the head.
    const bool blank = length == 1 || (length == 2 && p[line_start] == '\r');
    if (blank || (line_start == 0 && is_blank(std::string_view(p, line_end))))
      return {HeadScan::kComplete, line_end};
    line_start = line_end;
  }
  if (have - line_start > max_line)
    return {line_start == 0 ? HeadScan::kLineTooLong : HeadScan::kFieldTooLong};
  if (have > max_head) return {HeadScan::kTooLarge};
  return {HeadScan::kNeedMore};
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\f\v\r\n") == std::string_view::npos;
}

bool version_too_new(std::string_view line) {
  const std::size_t blank = line.find_last_of(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view version = line.substr(blank + 1);
  return version.size() >= 6 && version.substr(0, 5) == "HTTP/" && version[5] >= '2' &&
         version[5] <= '9';
}

int check_fields(std::string_view head, bool http10, std::string& why) {
  std::string codings;
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      why = "Folded header lines are not accepted.";
      return 400;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        iequals(line.substr(0, colon), "Transfer-Encoding")) {
      if (!codings.empty()) codings += ",";
      codings += std::string(line.substr(colon + 1));
    }
  }
  if (codings.empty()) return 0;
  if (http10) {
    // HTTP/1.0 has no transfer codings: a proxy of that version would read
    // the chunked body as the next request.
    why = "An HTTP/1.0 request cannot have a Transfer-Encoding.";
    return 400;
  }
  // Only "chunked" is decoded; a body in any other coding would be read as
  // the next request.
  std::string_view rest = codings;
  int chunked = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view token = trim_blanks(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (token.empty()) continue;
    if (!iequals(token, "chunked") || ++chunked > 1) {
      why = "Only the chunked transfer coding is supported.";
      return 501;
    }
  }
  return 0;
}

}  // namespace korlib
