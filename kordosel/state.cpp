/*
 * Defines the one state object and lock that state.h declares.
 */
#include "kordosel/state.h"

namespace kordosel {

AppState glo;
std::mutex placement_lock;

}  // namespace kordosel
