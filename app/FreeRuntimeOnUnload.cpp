// Built into the Windows VST3 only (CMakeLists.txt). The plug-in's DLL carries its own copy of the
// C++ runtime, linked statically, and that runtime sets aside a pool for exceptions thrown when
// memory runs out (about 73 KB) when the DLL loads, and never gives it back: a host that loads and
// unloads the plug-in many times (a scanner, sessions opened and closed) would lose that much
// each time. The runtime frees the pool in __gnu_cxx::__freeres, called here as the module's last
// exit handler: it is registered among the C initialisers (.CRT$XIB), before the constructors of
// the module run, so it runs after every destructor. The Linux plug-ins share the system's runtime.

#include <cstdlib>

namespace __gnu_cxx
{
void __freeres();
}

namespace
{
void freeRuntimePool() { __gnu_cxx::__freeres(); }

int freeRuntimePoolAtExit() { return std::atexit (freeRuntimePool); }

__attribute__ ((used, section (".CRT$XIB"))) int (*registerFreeRuntimePool)() = freeRuntimePoolAtExit;
} // namespace
