// Start-up care of the placement file that dosel rewrites: temporary files
// that killed saves left beside it are removed, and a placement file that
// saves could not replace is warned of before an operator finds out. Run
// once on the main thread, before a front end saves.
#pragma once

#include <string>

namespace kordosel {

// Removes the temporary files of saves of `placement_ini_fn` that were
// killed before their rename (older than one minute, so that a save of
// another process under way keeps its file), logging each at warning
// level; then logs a warning naming the folder or file and the user dosel
// runs as when a save could not replace the file now (a folder without
// write access, a read-only file system, a read-only file). Throws nothing:
// what it cannot do is logged.
void prepare_placement_file(const std::string& placement_ini_fn);

// The name of the user this process runs as ("uid N" when it has none).
std::string current_user();

}  // namespace kordosel
