// The Czech texts of the desktop front end, keyed by English words.
#pragma once

#include <QString>
#include <string>

namespace kordosel {

// The text of `key`; throws korlib::Error (kNotFound) for a key the table
// lacks.
QString tr(const std::string& key);

}  // namespace kordosel
