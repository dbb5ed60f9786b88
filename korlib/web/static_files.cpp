/*
 * Turns files on disk into HTTP answers. The static route hands the captured file name to
 * send_from_directory, which refuses suspicious text first, then resolves links and checks that
 * the result still lies under the folder, and only then opens the file. Refusals there end in the
 * same 404, so a client cannot tell a forbidden path from an absent one. The page template takes a
 * separate path whose failures stay ordinary errors.
 */
#include "korlib/web/static_files.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace korlib {
namespace fs = std::filesystem;

namespace {

// Compares whole path components, not characters: /srv/static holds /srv/static/a.js but not
// /srv/static-old/a.js. Both paths must already be canonical, as ".." and links are not resolved
// here.
bool is_within(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

[[noreturn]] void not_found(const std::string& relative) {
  throw HttpError(404, "no such file: " + relative);
}

}  // namespace

std::string guess_content_type(std::string_view filename) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".pdf", "application/pdf"},
  };
  const std::size_t dot = filename.rfind('.');
  const std::size_t slash = filename.rfind('/');
  // A last dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(filename.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [e, type] : types) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

Response send_from_directory(const std::string& folder, const std::string& relative) {
  // The explicit length 2 keeps the NUL in the searched set; as a plain C string it would end
  // after the backslash.
  if (relative.empty() || relative.front() == '/' ||
      relative.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
    not_found(relative);
  }
  const fs::path rel(relative);
  for (const auto& part : rel) {
    if (part == "..") not_found(relative);
  }
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) not_found(relative);
  // Links are followed here, so one that points out of the folder is caught
  // by the containment test below.
  const fs::path target = fs::canonical(root / rel, ec);
  if (ec || !is_within(root, target) || !fs::is_regular_file(target, ec))
    not_found(relative);

  std::shared_ptr<FileBody> file;
  try {
    // The file can still vanish or prove unreadable after the checks above, so a failed open is
    // answered as a missing file.
    file = std::make_shared<FileBody>(target.string());
  } catch (const Error&) {
    not_found(relative);
  }
  // Braced initialisers run left to right, so the size is read before the pointer is moved away.
  Response r{status_text(200),
             {{"Content-Type", guess_content_type(relative)},
              {"Content-Length", std::to_string(file->size())}},
             {},
             std::move(file)};
  return r;
}

Response render_template(const std::string& folder, const std::string& name) {
  const fs::path path = fs::path(folder) / name;
  std::string text;
  try {
    text = read_whole_file(path.string());
  } catch (const Error& e) {
    throw Error(e.kind(), std::string("page template: ") + e.what());
  }
  return text_response(200, std::move(text), "text/html; charset=utf-8");
}

void add_static_route(Router& router, const std::string& prefix,
                      const std::string& folder) {
  // The folder is captured by copy because the handler outlives this call.
  router.route("GET", prefix + "/<path:filename>", [folder](Request& request) {
    return send_from_directory(folder, request.param("filename"));
  });
}

}  // namespace korlib
