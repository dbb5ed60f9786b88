/*
 * Supplies bytes from a file, from a caller's stream, or from another source read on a helper
 * thread. The threaded one is a producer and a consumer sharing four chunks: a chunk goes from
 * free_ to the producer, through filled_ to read(), and back to free_. The lists and flags change
 * hands under one mutex, while a chunk's bytes are filled and copied without it, because only one
 * side holds a given chunk at a time.
 */
#include "korlib/utils/byte_source.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "korlib/error.h"
#include "korlib/file.h"
#include "korlib/utils/logging.h"

namespace korlib {
namespace {

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& fn) : name_(fn), fd_(open_for_reading(fn)) {
    advise_sequential(fd_.get());
  }

  std::size_t read(char* buf, std::size_t n) override {
    return read_some(fd_.get(), buf, n, name_);
  }
  const std::string& name() const override { return name_; }

 private:
  std::string name_;
  UniqueFd fd_;
};

class StreamSource : public ByteSource {
 public:
  StreamSource(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
  std::size_t read(char* buf, std::size_t n) override {
    // A short last read sets eof and fail but not bad, so its bytes are still returned and the
    // next call gives 0.
    if (!in_.good()) {
      if (in_.bad()) throw Error(ErrorKind::kIo, name_ + ": read failed");
      return 0;
    }
    in_.read(buf, static_cast<std::streamsize>(n));
    if (in_.bad()) throw Error(ErrorKind::kIo, name_ + ": read failed");
    return static_cast<std::size_t>(in_.gcount());
  }
  const std::string& name() const override { return name_; }

 private:
  std::istream& in_;
  std::string name_;
};

class ReadAheadSource : public ByteSource {
 public:
  explicit ReadAheadSource(std::unique_ptr<ByteSource> in) : in_(std::move(in)) {
    for (auto& c : chunks_) free_.push_back(&c);
  }
  ~ReadAheadSource() override {
    {
      // Setting stop_ under the lock keeps the producer from missing it between testing its
      // condition and going to sleep. The join then waits for any read of in_ still in progress.
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  std::size_t read(char* buf, std::size_t n) override {
    if (!thread_.joinable()) thread_ = start_thread("read-ahead", [this] { produce(); });
    while (!current_ || pos_ == current_->size) {
      std::unique_lock<std::mutex> lock(m_);
      if (current_) {
        free_.push_back(current_);
        current_ = nullptr;
        cv_.notify_all();
      }
      cv_.wait(lock, [this] { return !filled_.empty() || ended_; });
      // Ending only once filled_ is empty lets the bytes read before an error come out first.
      // current_ is null here, so a later call reaches the same flags and ends the same way.
      if (filled_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return 0;
      }
      current_ = filled_.front();
      filled_.pop_front();
      pos_ = 0;
    }
    // One call never spans two chunks: with 10 bytes left and n at 100 it returns 10.
    const std::size_t take = std::min(n, current_->size - pos_);
    std::memcpy(buf, current_->data.data() + pos_, take);
    pos_ += take;
    return take;
  }
  const std::string& name() const override { return in_->name(); }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;
  struct Chunk {
    std::vector<char> data = std::vector<char>(kChunk);
    std::size_t size = 0;
  };

  void produce() {
    for (;;) {
      Chunk* c;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        c = free_.back();
        free_.pop_back();
      }
      std::exception_ptr error;
      try {
        c->size = in_->read(c->data.data(), c->data.size());
      } catch (...) {
        // An exception leaving the thread's function would end the program, so it is kept for
        // read() to rethrow.
        error = std::current_exception();
        c->size = 0;
      }
      std::lock_guard<std::mutex> lock(m_);
      if (c->size > 0) filled_.push_back(c);
      if (c->size == 0) {
        error_ = error;
        ended_ = true;
      }
      cv_.notify_all();
      if (ended_) return;
    }
  }

  std::unique_ptr<ByteSource> in_;
  Chunk chunks_[4];
  // Guards free_, filled_, ended_, stop_ and error_ once the helper thread runs.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Chunk*> free_;
  std::deque<Chunk*> filled_;
  bool ended_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
  Chunk* current_ = nullptr;  // being handed out by read(), on the reader's thread
  std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> read_ahead_source(std::unique_ptr<ByteSource> in) {
  return std::make_unique<ReadAheadSource>(std::move(in));
}

std::unique_ptr<ByteSource> open_file_source(const std::string& fn) {
  return std::make_unique<FileSource>(fn);
}

std::unique_ptr<ByteSource> stream_source(std::istream& in, std::string name) {
  return std::make_unique<StreamSource>(in, std::move(name));
}

}  // namespace korlib
