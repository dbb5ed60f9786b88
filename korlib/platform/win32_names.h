#pragma once
// Read before every source of a Windows build (the build passes it with
// -include): the C library's headers make `environ` a macro of its own,
// which would rename the request environment of the web layer. The header
// is read once here and the macro dropped; nothing else changes.

#ifdef _WIN32
#include <stdlib.h>
#undef environ
#endif
