// Read before every C++ source of the Windows build. mingw-w64's <stdlib.h>
// defines `environ` as a macro for the C runtime's environment block, which
// would rewrite every request environment of the web layer named so; nothing
// here uses the C runtime's variable. <stdlib.h> is included once, so the
// macro does not come back.
#pragma once
#include <stdlib.h>
#undef environ
