// The version of dosel: in the start-up log line and the answer to --version.
#pragma once

namespace kordosel {

inline constexpr char VERSION[] = "7.2";

}  // namespace kordosel
