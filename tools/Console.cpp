/*
 * Gives both platforms' descriptor calls one set of names, so that the code below them needs no
 * platform tests. QuietStderr redirects descriptor 2 itself, which also silences code that does
 * not go through this program's stderr stream. Its constructor keeps a duplicate of the old target
 * and its destructor puts that back.
 */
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
namespace
{
// The system's names for the file-descriptor calls used here.
#if defined(_WIN32)
constexpr auto duplicate = _dup;
constexpr auto duplicateTo = _dup2;
constexpr auto closeDescriptor = _close;
constexpr auto descriptorOf = _fileno;
constexpr auto isTerminal = _isatty;
#else
constexpr auto duplicate = ::dup;
constexpr auto duplicateTo = ::dup2;
constexpr auto closeDescriptor = ::close;
constexpr auto descriptorOf = ::fileno;
constexpr auto isTerminal = ::isatty;
#endif
} // namespace

#if defined(_WIN32)
const char* const nullDevice = "NUL";
void useBinaryStdout() { _setmode (_fileno (stdout), _O_BINARY); }
#else
const char* const nullDevice = "/dev/null";
void useBinaryStdout() {}
#endif

bool stderrIsTerminal() { return isTerminal (2) != 0; }

QuietStderr::QuietStderr()
{
    // Text still buffered belongs to the old target, so it goes out before the switch.
    std::fflush (stderr);
    saved = duplicate (2);
    if (std::FILE* null = std::fopen (nullDevice, "w"))
    {
        duplicateTo (descriptorOf (null), 2);
        // Descriptor 2 now refers to the device by itself, so this stream is no longer needed.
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
