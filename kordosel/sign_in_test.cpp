/*
 * Runs SignIn on a real operators file in a scratch folder, with cheap PIN hashes and a clock
 * moved by hand, so limits of minutes are tested without waiting. The fixture clears the captured
 * log and writes the file before each test; the tests then judge by outcomes and log records, as
 * the counts inside SignIn are private. Two tests start sign-ins together through at_once to reach
 * the limits on simultaneous checks. now_ has no lock, so it is moved only while no sign-in thread
 * runs.
 */
#include "kordosel/sign_in.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korlib/operators.h"
#include "testing/testing.h"

namespace kordosel {
namespace {

using korlib::testing::LogCapture;
using korlib::testing::ScratchDir;
using namespace std::chrono_literals;
using Outcome = SignIn::Result::Outcome;

// Far less work than the cost the overlap test sets, so the tests that need no slow check stay
// quick.
constexpr korlib::PinHashCost kCheap{1, 8192};

// Operators Novák (PIN 1234) and Svoboda (PIN 5678) in a scratch folder, and
// a clock the test moves by hand.
class SignInTest : public ::testing::Test {
 protected:
  // Also called a second time from within a test that changes cost_, so it has to work on a file
  // that already exists.
  void SetUp() override {
    LogCapture::get().clear();
    korlib::write_operators(file(), {{"Novák", korlib::hash_pin("1234", cost_)},
                                     {"Svoboda", korlib::hash_pin("5678", cost_)}});
  }

  std::string file() const { return dir_ / "operators.ini"; }

  SignInSettings settings() const {
    SignInSettings s;
    s.operators_ini = file();
    return s;
  }

  // The clock reads now_ through this at each call, so adding to now_ also moves time for a SignIn
  // already made. The object is built in place at the caller; its mutex could not be moved.
  SignIn make(SignInSettings s) {
    return SignIn(std::move(s), [this] { return now_; });
  }

  ScratchDir dir_;
  korlib::PinHashCost cost_ = kCheap;
  // Starts equal to the default locked_until. An operator is locked only while that is later than
  // now, so a fresh one is not.
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(SignInTest, FiveWrongPinsLockTheOperatorForFiveMinutes) {
  SignIn s = make(settings());
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(s.sign_in("Novák", "0000", "192.0.2.9").outcome, Outcome::kWrongPin) << i;
  }
  // The fifth wrong PIN is itself answered as locked, not the attempt after it.
  const SignIn::Result fifth = s.sign_in("Novák", "0000", "192.0.2.9");
  EXPECT_EQ(fifth.outcome, Outcome::kLocked);
  EXPECT_EQ(fifth.retry_after, 300s);
  EXPECT_TRUE(
      LogCapture::get().contains("operator Novák locked for 300 s after 5 wrong PINs"));
  EXPECT_FALSE(LogCapture::get().contains("0000")) << "a PIN reached the log";

  // Locked: even the right PIN is not checked; another operator may sign in.
  now_ += 299s;
  const SignIn::Result locked = s.sign_in("Novák", "1234", "192.0.2.9");
  EXPECT_EQ(locked.outcome, Outcome::kLocked);
  EXPECT_EQ(locked.retry_after, 1s);
  EXPECT_EQ(s.sign_in("Svoboda", "5678", "192.0.2.9").outcome, Outcome::kSignedIn);

  // Now 301 s after the lock began, just past its 300 s.
  now_ += 2s;
  EXPECT_EQ(s.sign_in("Novák", "1234", "192.0.2.9").outcome, Outcome::kSignedIn);
  // A right PIN starts the count again.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(s.sign_in("Novák", "1111", "x").outcome, Outcome::kWrongPin) << i;
  }
  EXPECT_EQ(s.sign_in("Novák", "1234", "x").outcome, Outcome::kSignedIn);
  // Had the right PIN not cleared the count, this would be the fifth wrong one in a row and answer
  // kLocked.
  EXPECT_EQ(s.sign_in("Novák", "1111", "x").outcome, Outcome::kWrongPin);
}

TEST_F(SignInTest, UnknownOperatorsAndMalformedPinsAreWrongWithoutACheck) {
  SignIn s = make(settings());
  // Empty, too short, too long and not all digits: valid_pin rejects these before any hash is
  // computed.
  for (const char* pin : {"", "123", "123456789", "12a4"}) {
    EXPECT_EQ(s.sign_in("Novák", pin, "x").outcome, Outcome::kWrongPin) << pin;
  }
  EXPECT_EQ(s.sign_in("Nikdo", "1234", "x").outcome, Outcome::kWrongPin);
  // None of them counted towards the lock-out.
  EXPECT_EQ(s.sign_in("Novák", "1234", "x").outcome, Outcome::kSignedIn);
}

TEST_F(SignInTest, SessionEndsAfterIdleTimeWhichSavesRestart) {
  SignInSettings set = settings();
  set.session_idle = 15min;
  SignIn s = make(set);
  const std::string id = s.sign_in("Novák", "1234", "x").session;
  // 32 random bytes written as hex.
  ASSERT_EQ(id.size(), 64u);
  EXPECT_NE(s.sign_in("Novák", "1234", "x").session, id) << "identifiers must be random";

  now_ += 14min;
  EXPECT_EQ(s.operator_of(id, true), "Novák");  // a save: activity
  now_ += 14min;
  EXPECT_EQ(s.operator_of(id, false), "Novák");  // a look: no activity
  // The save came at minute 14, so the session ends at 29:00 and this is 29:01. Had the look at
  // minute 28 counted as activity, it would still be live.
  now_ += 1min + 1s;
  EXPECT_EQ(s.operator_of(id, false), std::nullopt);
  EXPECT_TRUE(
      LogCapture::get().contains("session of operator Novák ended after 15 minutes"));
}

TEST_F(SignInTest, SignOutRemovalAndForgedIdentifiersEndNothingElse) {
  SignIn s = make(settings());
  const std::string novak = s.sign_in("Novák", "1234", "x").session;
  const std::string svoboda = s.sign_in("Svoboda", "5678", "x").session;

  std::string forged = novak;
  // Swaps the last character for another hex digit, giving an identifier of the right length that
  // differs in one place. The list below adds one character short, empty and one character long.
  forged.back() = forged.back() == '0' ? '1' : '0';
  for (const std::string& id :
       {forged, novak.substr(0, 63), std::string(), novak + "0"}) {
    EXPECT_EQ(s.operator_of(id, true), std::nullopt) << id;
    EXPECT_EQ(s.sign_out(id), std::nullopt) << id;
  }

  EXPECT_EQ(s.sign_out(novak), "Novák");
  EXPECT_EQ(s.operator_of(novak, false), std::nullopt);
  EXPECT_EQ(s.operator_of(svoboda, false), "Svoboda");

  // An operator the engineer removed saves no more.
  korlib::write_operators(file(), {{"Novák", korlib::hash_pin("1234", cost_)}});
  // The order of these three matters: a look does not read the file, the save does and ends the
  // session, and after that a look finds nothing either.
  EXPECT_EQ(s.operator_of(svoboda, false), "Svoboda");
  EXPECT_EQ(s.operator_of(svoboda, true), std::nullopt);
  EXPECT_EQ(s.operator_of(svoboda, false), std::nullopt);
  EXPECT_EQ(s.operator_names(), std::vector<std::string>{"Novák"});
}

// Sign-ins of `names` started at one moment on threads of their own.
std::vector<Outcome> at_once(
    SignIn& s, const std::vector<std::pair<std::string, std::string>>& who) {
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated under them.
  std::vector<Outcome> out(who.size());
  // A gate of a mutex and a condition variable: std::barrier waits without a
  // futex in the Windows build's C++ library, and it once hung a run there.
  std::mutex m;
  std::condition_variable all_there;
  std::size_t arrived = 0;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < who.size(); ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(m);
        // The last thread to arrive opens the gate. Waiting on the count as well keeps a stray
        // wake-up, or a notice sent before a wait began, from doing harm.
        if (++arrived == who.size()) all_there.notify_all();
        all_there.wait(lock, [&] { return arrived == who.size(); });
      }
      // Outside the block that holds m; inside it the sign-ins would run one after another and
      // never overlap.
      out[i] = s.sign_in(who[i].first, who[i].second, "x").outcome;
    });
  }
  // The threads use locals of this function by reference, so they must end before it returns.
  for (auto& t : threads) t.join();
  return out;
}

TEST_F(SignInTest, AtMostTwoChecksRunTheRestWaitOrAreTurnedAway) {
  // Checks slow enough that three attempts started together overlap.
  cost_ = {3, 32u << 20};
  // Writes the hashes again at the new cost; setting cost_ alone would leave the cheap ones in the
  // file.
  SetUp();
  const std::vector<std::pair<std::string, std::string>> three = {
      {"Novák", "1234"}, {"Svoboda", "5678"}, {"Novák", "1234"}};

  SignInSettings turn_away = settings();
  turn_away.check_wait = 0ms;
  // With no waiting, two attempts take the two checks and the third is turned away at once,
  // whichever it is.
  SignIn impatient = make(turn_away);
  const auto outcomes = at_once(impatient, three);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::kSignedIn), 2);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::kBusy), 1);
  EXPECT_TRUE(LogCapture::get().contains("2 PIN checks already running"));

  SignInSettings wait = settings();
  // Long enough for a check to come free, so the third attempt waits its turn and all three sign
  // in, two of them as the same operator.
  wait.check_wait = 20s;
  SignIn patient = make(wait);
  for (const Outcome o : at_once(patient, three)) EXPECT_EQ(o, Outcome::kSignedIn);
}

TEST_F(SignInTest, WrongPinsSentAtOnceNeverGetMoreThanFiveChecks) {
  SignInSettings set = settings();
  // More checks than the 12 threads need, so the bound of five comes from the wrong and pending
  // counts alone.
  set.checks_at_once = 20;
  SignIn s = make(set);
  at_once(s, std::vector<std::pair<std::string, std::string>>(12, {"Novák", "0000"}));
  const auto records = LogCapture::get().records();
  const auto checked = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.find("wrong PIN for operator Novák") != std::string::npos;
  });
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 5);
  // Five wrong PINs have locked the operator. With fewer, the count is below the limit and nothing
  // is pending any more, so the right PIN gets in.
  EXPECT_EQ(s.sign_in("Novák", "1234", "x").outcome,
            checked == 5 ? Outcome::kLocked : Outcome::kSignedIn);
}

TEST_F(SignInTest, UnreadableOperatorsFileRefusesEverySignIn) {
  SignIn s = make(settings());
  // A section with nothing in it makes read_operators throw. sign_in reports that as an outcome of
  // its own, while operator_names logs it and returns an empty list.
  korlib::testing::write_file(file(), "[Novák]\r\n");
  EXPECT_EQ(s.sign_in("Novák", "1234", "x").outcome, Outcome::kNoOperators);
  EXPECT_TRUE(s.operator_names().empty());
}

}  // namespace
}  // namespace kordosel
