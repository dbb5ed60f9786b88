/*
 * Checks PINs against the operators file, locks an operator after too many wrong ones and keeps
 * the open sessions in memory. sign_in first reserves a pending attempt under mutex_, then hashes
 * with the lock released, then locks again to settle the count and open the session. Each way out
 * after the reservation therefore has to give back what it took: the pending attempt and, once
 * taken, the PIN check. No timer ends sessions; idle ones are dropped when a lookup or a
 * successful sign-in next goes through the list.
 */
#include "kordosel/sign_in.h"

#include <sodium.h>

#include <algorithm>

#include <spdlog/spdlog.h>

#include "korlib/error.h"
#include "korlib/operators.h"
#include "korlib/web/gateway.h"

namespace kordosel {

namespace {

constexpr std::size_t kSessionBytes = 32;

// Relies on the constructor having run sodium_init. The 32 bytes give 64 hex characters, and the
// extra place in hex is for the terminating zero that the conversion to std::string needs.
std::string new_session_id() {
  unsigned char bytes[kSessionBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[kSessionBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Whether two identifiers are equal, in time that does not tell how much of
// a guessed identifier was right.
bool same_id(std::string_view a, std::string_view b) {
  // The sizes must be compared first, as sodium_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string shown(std::string_view text) { return korlib::escape_controls(text); }

}  // namespace

SignIn::SignIn(SignInSettings settings, Clock clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {
  // A later SignIn in the same process passes too: sodium_init returns 1 when it has already been
  // done, and -1 only on failure.
  if (sodium_init() < 0) {
    throw korlib::Error(korlib::ErrorKind::kIo,
                        "the cryptography library cannot be initialised");
  }
}

// Takes no lock, since it uses only the file and settings_, which stay unchanged after
// construction. operator_of counts on this and calls it with mutex_ released.
std::vector<std::string> SignIn::operator_names() const {
  std::vector<std::string> names;
  if (!enabled()) return names;
  try {
    for (auto& o : korlib::read_operators(settings_.operators_ini)) {
      names.push_back(std::move(o.name));
    }
  } catch (const korlib::Error& e) {
    spdlog::error("operators cannot be read: {}", e.what());
  }
  return names;
}

// The caller holds mutex_. The limit itself counts as ended: at 15 minutes a session idle for
// exactly 15:00 goes, one at 14:59 stays.
void SignIn::drop_ended(TimePoint now) {
  std::erase_if(sessions_, [&](const Session& s) {
    if (now - s.last_activity < settings_.session_idle) return false;
    spdlog::info(
        "session of operator {} ended after {} minutes without activity",
        shown(s.operator_name),
        std::chrono::duration<double, std::ratio<60>>(settings_.session_idle).count());
    return true;
  });
}

std::vector<SignIn::Session>::iterator SignIn::find_session(std::string_view id,
                                                            TimePoint now) {
  // Done before the search, as erasing would invalidate the iterator found. For the same reason
  // callers use the result only while they still hold mutex_.
  drop_ended(now);
  // Every session is compared, so the time taken does not depend on which.
  auto found = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (same_id(it->id, id)) found = it;
  }
  return found;
}

bool SignIn::take_check() {
  std::unique_lock lock(mutex_);
  // The wait releases mutex_, which lets running checks give theirs back. A check_wait of 0 still
  // tests once, so a free check is taken and a full house is refused at once.
  if (!check_freed_.wait_for(lock, settings_.check_wait, [this] {
        return checks_running_ < settings_.checks_at_once;
      })) {
    return false;
  }
  ++checks_running_;
  return true;
}

// Locks mutex_ itself, so it must be called without it. One waiter is woken because one check came
// free.
void SignIn::give_back_check() {
  {
    std::lock_guard lock(mutex_);
    --checks_running_;
  }
  check_freed_.notify_one();
}

SignIn::Result SignIn::sign_in(const std::string& operator_name, const std::string& pin,
                               const std::string& client) {
  Result result;
  std::vector<korlib::Operator> operators;
  try {
    operators = korlib::read_operators(settings_.operators_ini);
  } catch (const korlib::Error& e) {
    spdlog::error("sign-in of {} from {} refused: operators cannot be read: {}",
                  shown(operator_name), shown(client), e.what());
    result.outcome = Result::kNoOperators;
    return result;
  }
  const auto op = std::find_if(operators.begin(), operators.end(),
                               [&](const auto& o) { return o.name == operator_name; });
  // Refused before attempts_ is touched: unknown names add no entries and malformed PINs do not
  // count towards the lock. The outcome is still its default, kWrongPin.
  if (op == operators.end() || !korlib::valid_pin(pin)) {
    spdlog::warn("sign-in refused: no operator {} or no PIN (from {})",
                 shown(operator_name), shown(client));
    return result;
  }

  {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_();
    Attempts& a = attempts_[operator_name];
    if (a.locked_until > now) {
      result.outcome = Result::kLocked;
      // Rounded up, so that 400 ms left is told as 1 s and not as 0.
      result.retry_after = std::chrono::ceil<std::chrono::seconds>(a.locked_until - now);
      return result;
    }
    // Checks under way count as wrong until they end, so that attempts sent
    // at once never get more than the allowed wrong PINs checked.
    if (a.wrong + a.pending >= settings_.wrong_pins_to_lock) {
      // With a limit of 5, three wrong and two pending are enough to get here. The answer is busy,
      // not locked, because the pending ones may still turn out right.
      result.outcome = Result::kBusy;
      return result;
    }
    ++a.pending;
  }
  // For exits where the PIN was not judged: the attempt is withdrawn without counting as wrong.
  // Needs mutex_ released.
  const auto forget_pending = [&] {
    std::lock_guard lock(mutex_);
    --attempts_[operator_name].pending;
  };
  if (!take_check()) {
    forget_pending();
    spdlog::warn("sign-in of {} from {} turned away: {} PIN checks already running",
                 shown(operator_name), shown(client), settings_.checks_at_once);
    result.outcome = Result::kBusy;
    return result;
  }
  bool right = false;
  try {
    right = korlib::pin_matches(op->pin_hash, pin);
  } catch (...) {
    // Without this a throw would keep its check taken for good, and checks_at_once of them would
    // turn away every later sign-in.
    give_back_check();
    forget_pending();
    throw;
  }
  give_back_check();

  std::lock_guard lock(mutex_);
  // Read again because waiting and hashing took time; with the earlier value the lock or the
  // session would end too soon.
  const TimePoint now = clock_();
  Attempts& a = attempts_[operator_name];
  --a.pending;
  if (!right) {
    ++a.wrong;
    spdlog::warn("wrong PIN for operator {} from {} ({} of {})", shown(operator_name),
                 shown(client), a.wrong, settings_.wrong_pins_to_lock);
    if (a.wrong >= settings_.wrong_pins_to_lock) {
      // From here locked_until alone holds the lock, and after it the operator has the full number
      // of tries again.
      a.wrong = 0;
      a.locked_until = now + settings_.lock_time;
      result.outcome = Result::kLocked;
      result.retry_after = std::chrono::ceil<std::chrono::seconds>(settings_.lock_time);
      spdlog::warn("operator {} locked for {} s after {} wrong PINs (the last from {})",
                   shown(operator_name), result.retry_after.count(),
                   settings_.wrong_pins_to_lock, shown(client));
    }
    return result;
  }
  a.wrong = 0;
  // Ended sessions go first, so a live one makes room only when live ones alone fill the list.
  drop_ended(now);
  if (sessions_.size() >= settings_.max_sessions) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                     [](const Session& x, const Session& y) {
                                       return x.last_activity < y.last_activity;
                                     }));
  }
  result.outcome = Result::kSignedIn;
  result.session = new_session_id();
  sessions_.push_back({result.session, operator_name, now});
  spdlog::info("operator {} signed in from {}", shown(operator_name), shown(client));
  return result;
}

// Without activity it stops after the first lookup and does not read the file, so a removed
// operator is still reported until the next save.
std::optional<std::string> SignIn::operator_of(std::string_view session, bool activity) {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    const auto it = find_session(session, clock_());
    if (it == sessions_.end()) return std::nullopt;
    name = it->operator_name;
  }
  if (!activity) return name;
  // A save: the operator must still be listed (an engineer may have removed
  // them since they signed in).
  const std::vector<std::string> names = operator_names();
  // An unreadable file gives no names, which counts as not listed.
  const bool listed = std::find(names.begin(), names.end(), name) != names.end();
  std::lock_guard lock(mutex_);
  // Searched again because the lock was released for reading the file: the session may have ended
  // meanwhile, and the old iterator may no longer be valid.
  const auto it = find_session(session, clock_());
  if (it == sessions_.end()) return std::nullopt;
  if (!listed) {
    spdlog::warn("session of operator {} ended: no longer in {}", shown(name),
                 settings_.operators_ini);
    sessions_.erase(it);
    return std::nullopt;
  }
  it->last_activity = clock_();
  return name;
}

std::optional<std::string> SignIn::sign_out(std::string_view session) {
  std::lock_guard lock(mutex_);
  const auto it = find_session(session, clock_());
  if (it == sessions_.end()) return std::nullopt;
  std::string name = std::move(it->operator_name);
  sessions_.erase(it);
  spdlog::info("operator {} signed out", shown(name));
  return name;
}

}  // namespace kordosel
