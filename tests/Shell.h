#pragma once

// Running a built tool through the system's command interpreter, with its output redirected to
// files, the same way on every platform: sh on POSIX systems, cmd.exe on Windows.

#include "tools/Console.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#if defined(_WIN32)
    #ifndef NOMINMAX
        #define NOMINMAX
    #endif
    #include <windows.h>

    #include <tlhelp32.h>
#else
    #include <filesystem>
    #include <sys/wait.h>
#endif

namespace Shell
{
using Console::nullDevice;

#if defined(_WIN32)
/** One argument, quoted for cmd.exe (the tests' arguments hold no double quotes). */
inline juce::String quote (const juce::String& arg) { return "\"" + arg + "\""; }

/** Runs a command line; returns its exit status. cmd /c drops the outermost pair of quotes of a
    line that starts with one, so the whole line gets one more pair. */
inline int run (const juce::String& line) { return std::system (("\"" + line + "\"").toRawUTF8()); }

/** Runs `commandLine` with standard output a handle opened for reading only, so that every
    write fails, and standard error into `err`; returns the exit status. (cmd.exe has no
    redirection for that, so the process is started directly.) */
inline int runWithReadOnlyStdout (const juce::String& commandLine, const juce::File& readOnly, const juce::File& err)
{
    SECURITY_ATTRIBUTES inherit { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    const auto open = [&] (const juce::File& f, DWORD access, DWORD disposition)
    {
        return CreateFileW (f.getFullPathName().toWideCharPointer(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const auto in = CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    const auto out = open (readOnly, GENERIC_READ, OPEN_EXISTING);
    const auto errors = open (err, GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = errors;
    PROCESS_INFORMATION process {};
    std::wstring line (commandLine.toWideCharPointer());
    DWORD status = static_cast<DWORD> (-1);
    if (CreateProcessW (nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    {
        WaitForSingleObject (process.hProcess, INFINITE);
        GetExitCodeProcess (process.hProcess, &status);
        CloseHandle (process.hProcess);
        CloseHandle (process.hThread);
    }
    for (auto h : { in, out, errors })
        CloseHandle (h);
    return static_cast<int> (status);
}

/** Where writes fail for want of space, if the system has such a device. */
inline const char* const fullDevice = nullptr;

/** Threads of this process, as the system counts them. */
inline int threadsInProcess()
{
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof (entry);
    int n = 0;
    for (auto ok = Thread32First (snapshot, &entry); ok; ok = Thread32Next (snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle (snapshot);
    return n;
}
#else
inline juce::String quote (const juce::String& arg) { return "'" + arg.replace ("'", "'\\''") + "'"; }

inline int run (const juce::String& line)
{
    const int raw = std::system (line.toRawUTF8());
    return WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
}

inline int runWithReadOnlyStdout (const juce::String& commandLine, const juce::File& readOnly, const juce::File& err)
{
    return run (commandLine + " 1< " + quote (readOnly.getFullPathName()) + " 2> " + quote (err.getFullPathName()));
}

inline const char* const fullDevice = "/dev/full";

inline int threadsInProcess()
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator ("/proc/self/task", ec); ! ec && it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}
#endif

/** The command line that runs `program` with `args`. */
inline juce::String commandLine (const juce::String& program, const juce::StringArray& args)
{
    auto line = quote (juce::File (program).getFullPathName());
    for (const auto& a : args)
        line << " " << quote (a);
    return line;
}
} // namespace Shell
