// Loaded into a program with LD_PRELOAD: the program then finds no libpulse, as on a machine
// without it, while everything else it loads at run time loads as usual.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen (const char* file, int mode)
{
    using Open = void* (*)(const char*, int);
    static const auto real = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "dlopen"));
    if (file != nullptr && std::strstr (file, "libpulse.so") != nullptr)
        return nullptr;
    return real (file, mode);
}
