// A library loaded by the module tests: it exports a function and registers its own
// string table under its own module handle.
#include "win/module.h"
#include "win/resources.h"

namespace {
const win::StringTable kStrings{
    {101, u"Text of the library"},
    {7, u"seven"},
};
} // namespace

extern "C" int test_module_answer() { return 42; }
extern "C" HMODULE test_module_self() { return ThisModuleHandle(); }
