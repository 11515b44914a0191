#pragma once

// The tools' use of the operating system's console. The platform code is in Console.cpp.

namespace Console
{
/** The device that discards what is written to it: "/dev/null", or "NUL" on Windows. */
extern const char* const nullDevice;

bool stderrIsTerminal();

/** Standard output written byte for byte ("\n" line ends) on every platform, so that files made
    anywhere compare equal. */
void useBinaryStdout();

/** While it lives, what libraries write to the standard error stream is discarded (the MP3
    decoder prints warnings of its own about damaged files; the tool's one message says what
    matters). */
class QuietStderr
{
public:
    QuietStderr();
    ~QuietStderr();

    QuietStderr (const QuietStderr&) = delete;
    QuietStderr& operator= (const QuietStderr&) = delete;

private:
    int saved = -1;
};
} // namespace Console
