// The quit-file watcher: a plant tool is asked to stop by the appearance of
// a file of an agreed name. While watching, a background thread polls for
// the file, deletes it and calls the tool's callback on that thread. The
// watcher is driven from one thread (start, stop, destruction); the
// callback runs concurrently with it and must only touch thread-safe state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korlib {

class QuitFile {
 public:
  // Stores the path; a relative one is resolved against the working
  // directory at every poll. Starts nothing, touches no file.
  explicit QuitFile(std::string fn);
  // A watcher that is still watching is stopped first.
  ~QuitFile();
  QuitFile(const QuitFile&) = delete;
  QuitFile& operator=(const QuitFile&) = delete;

  // If `fn` names an existing regular file (a link to one counts, a
  // directory does not), deletes it and returns true; otherwise false (also
  // when the file vanished before it could be deleted). Throws
  // std::filesystem::filesystem_error when the file cannot be deleted. May
  // be called whether or not the watcher is watching.
  bool check_and_delete();

  // Starts the polling thread ("quitfile") and returns at once. The thread
  // polls at once and then every `interval` seconds: whenever
  // check_and_delete() reports true it calls `callback` (which carries its
  // own arguments), so the file is always gone before the callback runs. An
  // error in a poll or in the callback ends the thread and is logged as an
  // unhandled exception in thread "quitfile"; the watcher stays watching and
  // can still be stopped. Throws Error (kInvalidArgument) "quit file
  // checking thread already running" when watching (nothing changes then),
  // and for an interval below 0 or not a number.
  void start_checking(std::function<void()> callback, double interval = 1.0);

  // Stops the polling thread and waits for it: a poll or callback under way
  // is finished, a pause between polls is cut short. Drops the callback; the
  // watcher can be started again. Not to be called from the callback.
  // Throws Error (kInvalidArgument) "no quit file checking thread running"
  // when idle.
  void stop_checking();

  const std::string& fn() const { return fn_; }

 private:
  void poll_loop();

  std::string fn_;
  std::thread _thread;
  std::function<void()> _callback;
  double _interval = 1.0;
  std::atomic<bool> _run{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

}  // namespace korlib
