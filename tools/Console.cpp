#include "Console.h"

#include <cstdio>

#if defined(_WIN32)
    #include <fcntl.h>
    #include <io.h>
#else
    #include <unistd.h>
#endif

namespace Console
{
#if defined(_WIN32)
const char* const nullDevice = "NUL";

namespace
{
int duplicate (int fd) { return _dup (fd); }
int duplicateTo (int fd, int target) { return _dup2 (fd, target); }
int closeDescriptor (int fd) { return _close (fd); }
int descriptorOf (std::FILE* f) { return _fileno (f); }
} // namespace

bool stderrIsTerminal() { return _isatty (2) != 0; }

void useBinaryStdout() { _setmode (_fileno (stdout), _O_BINARY); }
#else
const char* const nullDevice = "/dev/null";

namespace
{
int duplicate (int fd) { return dup (fd); }
int duplicateTo (int fd, int target) { return dup2 (fd, target); }
int closeDescriptor (int fd) { return close (fd); }
int descriptorOf (std::FILE* f) { return fileno (f); }
} // namespace

bool stderrIsTerminal() { return isatty (2) != 0; }

void useBinaryStdout() {}
#endif

QuietStderr::QuietStderr()
{
    std::fflush (stderr);
    saved = duplicate (2);
    if (std::FILE* null = std::fopen (nullDevice, "w"))
    {
        duplicateTo (descriptorOf (null), 2);
        std::fclose (null);
    }
}

QuietStderr::~QuietStderr()
{
    std::fflush (stderr);
    if (saved >= 0)
    {
        duplicateTo (saved, 2);
        closeDescriptor (saved);
    }
}
} // namespace Console
