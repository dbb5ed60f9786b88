// Files of the web page served from their folders: the page template and
// the static files. A path from a request is resolved inside its folder and
// nothing outside that folder is ever served. Reads the file system only;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "korlib/web/gateway.h"
#include "korlib/web/router.h"

namespace korlib {

// The content type of a file by its extension (text types with
// "; charset=utf-8"); application/octet-stream for an unknown one.
std::string guess_content_type(std::string_view filename);

// The file `relative` below `folder` as a 200 answer with its content type
// and length. Throws HttpError (404) when the file does not exist, is no
// regular file, or when `relative` could lead outside `folder`: an absolute
// path, a ".." segment, a backslash, a NUL byte, or a symbolic link whose
// target lies outside.
Response send_from_directory(const std::string& folder, const std::string& relative);

// The page template `name` from `folder`, as text/html, given no values.
// Throws Error (kNotFound) when it is missing: an installation without its
// page is a fault of the installation, answered 500.
Response render_template(const std::string& folder, const std::string& name);

// Adds GET `prefix`/<path:filename> answering send_from_directory(folder).
void add_static_route(Router& router, const std::string& prefix,
                      const std::string& folder);

}  // namespace korlib
