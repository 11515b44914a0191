#pragma once

// The one place the tools touch the operating system's console.

#include <cstdio>

#if defined(_WIN32)
    #include <fcntl.h>
    #include <io.h>
    #define ORVANE_DUP _dup
    #define ORVANE_DUP2 _dup2
    #define ORVANE_CLOSE _close
    #define ORVANE_ISATTY _isatty
    #define ORVANE_FILENO _fileno
#else
    #include <unistd.h>
    #define ORVANE_DUP dup
    #define ORVANE_DUP2 dup2
    #define ORVANE_CLOSE close
    #define ORVANE_ISATTY isatty
    #define ORVANE_FILENO fileno
#endif

inline bool stderrIsTerminal() { return ORVANE_ISATTY (2) != 0; }

/** Standard output written byte for byte ("\n" line ends) on every platform, so that files made
    anywhere compare equal. */
inline void useBinaryStdout()
{
#if defined(_WIN32)
    _setmode (_fileno (stdout), _O_BINARY);
#endif
}

/** While it lives, what libraries write to the standard error stream is discarded (the MP3
    decoder prints warnings of its own about damaged files; the tool's one message says what
    matters). */
class QuietStderr
{
public:
    QuietStderr()
    {
        std::fflush (stderr);
        saved = ORVANE_DUP (2);
        if (std::FILE* null = std::fopen (nullDevice, "w"))
        {
            ORVANE_DUP2 (ORVANE_FILENO (null), 2);
            std::fclose (null);
        }
    }

    ~QuietStderr()
    {
        std::fflush (stderr);
        if (saved >= 0)
        {
            ORVANE_DUP2 (saved, 2);
            ORVANE_CLOSE (saved);
        }
    }

    QuietStderr (const QuietStderr&) = delete;
    QuietStderr& operator= (const QuietStderr&) = delete;

private:
#if defined(_WIN32)
    static constexpr const char* nullDevice = "NUL";
#else
    static constexpr const char* nullDevice = "/dev/null";
#endif
    int saved = -1;
};
