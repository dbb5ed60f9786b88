// What the file layer does the same on every system; the system
// calls are in korlib/platform/file_posix.cpp and file_windows.cpp.
#include "korlib/file.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "korlib/platform/file_names.h"
#include "korlib/platform/file_support.h"
#include "korlib/platform/path.h"

namespace korlib {

// release() empties `other` before reset() takes the descriptor over, so it never has two owners;
// the one held before is closed.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

std::string read_to_end(int fd, const std::string& name) {
  std::string data;
  // One byte more than the file holds sees its end in the first read.
  const std::optional<std::uint64_t> left = bytes_to_end(fd);
  data.resize(left ? static_cast<std::size_t>(*left) + 1 : 4096);
  std::size_t size = 0;
  for (;;) {
    // A read with no room left would return 0 and look like the end of the file, so the buffer
    // grows first. The size found at the start is only a first guess: a file that grows meanwhile
    // is still read to its end.
    if (size == data.size()) data.resize(data.size() * 2);
    const std::size_t n = read_some(fd, data.data() + size, data.size() - size, name);
    if (n == 0) break;
    size += n;
  }
  data.resize(size);
  return data;
}

// Marks the replacement as finished, so the temporary file is not removed later. Errors of the
// close are not reported.
void FileReplacement::keep_temporary() {
  done_ = true;
  fd_.reset();
}

std::string replaced_file_name(const std::string& file, const std::string& target) {
  return file == target ? file : file + " (linked from " + target + ")";
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
  UniqueFd fd;
  try {
    fd = open_for_reading(path);
  } catch (const Error& e) {
    // Only a missing file gives nothing. The reading itself stands outside the try, so its errors
    // always reach the caller.
    if (e.kind() == ErrorKind::kNotFound) return std::nullopt;
    throw;
  }
  return read_to_end(fd.get(), path);
}

std::string read_whole_file(const std::string& path) {
  auto data = read_file_if_exists(path);
  if (!data) throw Error(ErrorKind::kNotFound, path + ": no such file");
  return std::move(*data);
}

// When append() or commit() throws, the destructor of `file` removes the temporary file.
void replace_file(const std::string& target, std::string_view bytes) {
  FileReplacement file(target);
  file.append(bytes);
  file.commit();
}

std::vector<LeftTemporary> remove_left_temporaries(const std::string& target,
                                                   double min_age_seconds) {
  std::vector<std::string> places = {target};
  // Without a link both names are equal, and the place is searched once, so no file is reported
  // twice.
  if (const std::string file = file_behind_links(target); file != target) {
    places.push_back(file);
  }
  std::vector<LeftTemporary> found;
  for (const std::string& place : places) {
    const std::string base = base_name(place);
    const auto temporary = [&](std::string_view name) {
      return is_temporary_name(name, base);
    };
    for (const AgedFile& f : aged_files_in(directory_of(place), temporary)) {
      // A file of exactly the minimum age is kept.
      if (f.age_seconds <= min_age_seconds) continue;
      LeftTemporary left{f.path, f.age_seconds, ""};
      try {
        // A file that cannot be removed is reported with its reason, and the search goes on with
        // the next.
        remove_file(f.path);
      } catch (const Error& e) {
        left.error = e.what();
      }
      found.push_back(std::move(left));
    }
  }
  return found;
}

namespace {

// Shared by the function that makes the names and the one that recognises them; if they differed,
// left files would not be found.
constexpr std::size_t kSuffixLength = 6;

}  // namespace

std::string temporary_name_for(const std::string& file) {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Seeded apart in every thread and process: the system's random source
  // and the clock.
  thread_local std::mt19937_64 rng{
      std::random_device{}() ^
      static_cast<std::uint64_t>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count())};
  std::string s(kSuffixLength, ' ');
  // sizeof counts the closing zero byte, so 1 is taken off to leave the 62 characters. Equal names
  // stay possible, if unlikely.
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return file + "_" + s;
}

// With base "a.ini" a name must have 5 + 1 + 6 = 12 characters, as "a.ini_Xy12Zq" has. The length
// is tested first, which keeps the look at name[base.size()] within the name.
bool is_temporary_name(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + kSuffixLength || !name.starts_with(base) ||
      name[base.size()] != '_')
    return false;
  return std::all_of(name.end() - kSuffixLength, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace korlib
