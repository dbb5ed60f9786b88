// Operator sign-in for the operator page: who may save, kept as sessions in
// memory, with a lock-out after wrong PINs and a bound on the PIN checks
// that run at once. The operators come from the plant's operators.ini,
// read again at every sign-in (an engineer's `kor operators` takes effect
// without a restart). Thread-safe: the connection threads call one SignIn
// at the same time; PIN checks run outside its lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kordosel {

struct SignInSettings {
  // The operators file; sign-in is off while it is empty.
  std::string operators_ini;
  // A session ends after this long without a sign-in or save.
  std::chrono::milliseconds session_idle{std::chrono::minutes(15)};
  // This many wrong PINs in a row lock the operator for lock_time.
  int wrong_pins_to_lock = 5;
  std::chrono::milliseconds lock_time{std::chrono::minutes(5)};
  // At most this many PIN checks run at once: each takes 64 MiB and most of
  // a second of one core, and the control PC also serves the page.
  int checks_at_once = 2;
  // How long a sign-in waits for a free check before it is answered "busy".
  // A waiting sign-in holds a connection thread, so the wait stays short: an
  // operator's attempt gets a check within one or two check times, a flood
  // of attempts is turned away quickly and frees its slots.
  std::chrono::milliseconds check_wait{1500};
  // Most sessions kept; the one idle longest makes room for a new one.
  std::size_t max_sessions = 64;
};

class SignIn {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is the time sessions and lock-outs are measured by (tests pass
  // their own).
  explicit SignIn(SignInSettings settings, Clock clock = std::chrono::steady_clock::now);

  bool enabled() const { return !settings_.operators_ini.empty(); }
  const SignInSettings& settings() const { return settings_; }

  struct Result {
    enum Outcome {
      kSignedIn,     // `session` holds the new session's identifier
      kWrongPin,     // no such operator, or another PIN
      kLocked,       // too many wrong PINs: `retry_after` until it may try again
      kBusy,         // no PIN check free in time: try again shortly
      kNoOperators,  // the operators file cannot be read (logged)
    } outcome = kWrongPin;
    std::string session;
    std::chrono::seconds retry_after{0};
  };

  // Checks `pin` of `operator_name` for a client at `client` (for the log)
  // and opens a session when it is right. Blocks for the PIN check and for
  // at most check_wait before it. The PIN is never logged.
  Result sign_in(const std::string& operator_name, const std::string& pin,
                 const std::string& client);

  // The operator of the live session `session`, or none for an unknown or
  // ended one. With `activity` the session's idle time starts again, and a
  // session of an operator no longer in the file ends.
  std::optional<std::string> operator_of(std::string_view session, bool activity);

  // Ends the session (nothing for an unknown one); returns its operator.
  std::optional<std::string> sign_out(std::string_view session);

  // The names of the operators file, in its order; empty when it cannot be
  // read.
  std::vector<std::string> operator_names() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Session {
    std::string id;
    std::string operator_name;
    TimePoint last_activity;
  };
  struct Attempts {
    int wrong = 0;    // wrong PINs in a row
    int pending = 0;  // checks under way
    TimePoint locked_until{};
  };

  // The session of `id`, dropping ended ones; the caller holds mutex_.
  std::vector<Session>::iterator find_session(std::string_view id, TimePoint now);
  void drop_ended(TimePoint now);
  // Takes one of the PIN checks; false when none came free in time.
  bool take_check();
  void give_back_check();

  SignInSettings settings_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable check_freed_;
  int checks_running_ = 0;
  std::vector<Session> sessions_;
  std::map<std::string, Attempts, std::less<>> attempts_;
};

}  // namespace kordosel
