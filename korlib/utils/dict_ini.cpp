/*
 * Writes the entries of a map into one section of an INI file. The map is first flattened to a
 * list of key and value pairs, with keys beginning with "_" left out, and only the finished list
 * is applied to the parser, so malformed input is refused before the parser changes. The variants
 * that take a path put a load before this and a write after it; an exception on the way leaves the
 * write undone.
 */
#include "korlib/utils/dict_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korlib/error.h"
#include "korlib/utils/atomic_file.h"
#include "korlib/utils/helpers.h"

namespace korlib {

KorConfigParser load_ini_file(const std::string& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only a missing file counts as empty. Other failures throw, so the load and write pairs below
    // do not replace a file that exists but could not be read.
    if (errno == ENOENT) return KorConfigParser::from_bytes("", path);
    throw_errno(path + ": cannot read the file");
  }
  // Examines the open descriptor rather than the path, so the file checked is the one read.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close() may change errno, so the cause is kept and put back for throw_errno.
    const int e = errno;
    ::close(fd);
    errno = e;
    throw_errno(path + ": cannot read the file");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(ErrorKind::kIo, path + ": not a regular file, cannot read it as INI");
  }
  std::string bytes;
  // The size is only a hint; the loop reads to the end even if the file has grown since.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      errno = e;
      throw_errno(path + ": cannot read the file");
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return KorConfigParser::from_bytes(bytes, path);
}

void set_entries(KorConfigParser& ini, const std::string& section,
                 const std::vector<std::pair<std::string, Record>>& entries) {
  // Rehearses the entries on a separate parser. If set() throws there, the exception leaves before
  // `ini` has gained a section or a key.
  KorConfigParser scratch;
  if (!scratch.contains(section)) scratch.add_section(section);
  for (const auto& [key, value] : entries) scratch.set(section, key, value);
  if (!ini.contains(section)) ini.add_section(section);
  for (const auto& [key, value] : entries) ini.set(section, key, value);
}

namespace utils {
namespace {

using Entries = std::vector<std::pair<std::string, Record>>;

void require_map(const Record& d, const char* what) {
  if (!d.is_object()) {
    throw Error(ErrorKind::kInvalidArgument,
                std::string(what) + ": expected a map, got " + d.type_name());
  }
}

// Lists and maps have no form in the dialect's set(): their JSON text.
Record settable(const Record& value) {
  return value.is_structured() ? Record(str2(value)) : value;
}

void add_flat(const Record& d, const std::optional<std::string>& prefix, Entries& out) {
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (it.key().starts_with('_')) continue;
    // With the prefix K1 the key mass becomes K1_mass. A prefix that is present but empty still
    // adds the underscore.
    out.emplace_back(prefix ? *prefix + "_" + it.key() : it.key(), settable(it.value()));
  }
}

}  // namespace

void dict_to_ini(const Record& d, KorConfigParser& ini, const std::string& section,
                 const std::optional<std::string>& prefix) {
  require_map(d, "dict_to_ini");
  Entries entries;
  add_flat(d, prefix, entries);
  set_entries(ini, section, entries);
}

void nested_dict_to_ini(const Record& d, KorConfigParser& ini,
                        const std::string& section) {
  require_map(d, "nested_dict_to_ini");
  Entries entries;
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (it.key().starts_with('_')) continue;
    if (!it.value().is_array()) {
      entries.emplace_back(it.key(), settable(it.value()));
      continue;
    }
    // Each element goes in flat under its own origin and the list's key is dropped: "parts":
    // [{"_k_orig": "K1", "mass": 5}] gives K1_mass = 5, while add_flat skips _k_orig itself. An
    // empty list adds nothing.
    for (const Record& material : it.value()) {
      const auto origin =
          material.is_object() ? material.find("_k_orig") : material.end();
      if (!material.is_object() || origin == material.end() || !origin->is_string()) {
        throw Error(ErrorKind::kInvalidArgument,
                    "section [" + section + "], key " + it.key() +
                        ": a list element is no material entry with a _k_orig: " +
                        str2(material));
      }
      add_flat(material, origin->get<std::string>(), entries);
    }
  }
  set_entries(ini, section, entries);
}

void dict_to_ini_f(const Record& d, const std::string& path, const std::string& section,
                   const std::optional<std::string>& prefix) {
  KorConfigParser ini = load_ini_file(path);
  dict_to_ini(d, ini, section, prefix);
  write_ini_file(ini, path);
}

void nested_dict_to_ini_f(const Record& d, const std::string& path,
                          const std::string& section) {
  KorConfigParser ini = load_ini_file(path);
  nested_dict_to_ini(d, ini, section);
  write_ini_file(ini, path);
}

}  // namespace utils
}  // namespace korlib
