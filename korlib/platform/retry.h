#pragma once
// A step that another program may refuse for a moment, tried again a few
// times within a bounded time. On Windows a rename over a file fails while
// the plant control or a virus scanner holds it open for reading; they hold
// it for milliseconds, so ten tries 50 ms apart (half a second at most, well
// within an operator's wait for a save) outlast them, and a file that is
// still refused after that is held on purpose. Safe from any thread.

#include <chrono>
#include <thread>

namespace korlib {

struct RetrySettings {
  int attempts = 10;                    // tries in all, the first included
  std::chrono::milliseconds pause{50};  // between two tries
};

// Calls `attempt` until it returns true or `settings.attempts` calls have
// returned false; whatever it throws goes to the caller at once. Returns
// whether a call succeeded.
template <typename Attempt>
bool retry_while_refused(Attempt&& attempt, RetrySettings settings = {}) {
  for (int i = 0; i < settings.attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(settings.pause);
    if (attempt()) return true;
  }
  return false;
}

}  // namespace korlib
