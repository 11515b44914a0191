#pragma once

// What the doubles of Windows DLLs and their probes share, each built on its own with no library
// between them: the folder through which a test drives a double and reads what it counted, and
// COM's reference counting.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <type_traits>

namespace DoubleSupport
{
/** The folder named by the environment variable `variable` as a Windows path (a Unix path is
    reached through Wine's Z: drive), in `folder` (MAX_PATH characters); empty when it is unset. */
inline void controlFolder (const wchar_t* variable, wchar_t* folder)
{
    wchar_t value[MAX_PATH - 16];
    const auto length = GetEnvironmentVariableW (variable, value, MAX_PATH - 16);
    folder[0] = 0;
    if (length > 0 && length < MAX_PATH - 16)
        _snwprintf (folder, MAX_PATH, L"%ls%ls", value[0] == L'/' ? L"Z:" : L"", value);
    folder[MAX_PATH - 1] = 0;
}

/** `folder`\`name`, in `path` (MAX_PATH characters). */
inline void pathOf (const wchar_t* folder, const wchar_t* name, wchar_t* path)
{
    _snwprintf (path, MAX_PATH, L"%ls\\%ls", folder, name);
    path[MAX_PATH - 1] = 0;
}

/** Up to size - 1 bytes of the folder's file `name`, without the white space around them, as a
    C string; false when the file cannot be opened. */
inline bool readFile (const wchar_t* folder, const wchar_t* name, char* text, DWORD size)
{
    wchar_t path[MAX_PATH];
    pathOf (folder, name, path);
    const auto file = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;

    DWORD length = 0;
    if (! ReadFile (file, text, size - 1, &length, nullptr))
        length = 0;
    CloseHandle (file);

    while (length > 0 && strchr (" \t\r\n", text[length - 1]) != nullptr)
        --length;
    text[length] = 0;
    const auto start = strspn (text, " \t\r\n");
    memmove (text, text + start, length - start + 1);
    return true;
}

/** Writes `text` as the folder's file `name`, whole: a new file renamed over the old one, so
    that a reader never finds half of it. */
inline void writeFile (const wchar_t* folder, const wchar_t* name, const char* text)
{
    wchar_t path[MAX_PATH], temporary[MAX_PATH];
    pathOf (folder, name, path);
    _snwprintf (temporary, MAX_PATH, L"%ls.new", path);
    temporary[MAX_PATH - 1] = 0;
    const auto file = CreateFileW (temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;

    const auto length = static_cast<DWORD> (strlen (text));
    DWORD written = 0;
    const auto complete = WriteFile (file, text, length, &written, nullptr) && written == length;
    CloseHandle (file);
    if (complete)
        MoveFileExW (temporary, path, MOVEFILE_REPLACE_EXISTING);
}

/** A double's stats file, lines of "name value", as name -> value; empty while there is none. */
inline std::map<std::string, std::string> readStats (const wchar_t* folder)
{
    std::map<std::string, std::string> values;
    char text[1024];
    if (! readFile (folder, L"stats", text, sizeof (text)))
        return values;
    for (auto* line = strtok (text, "\r\n"); line != nullptr; line = strtok (nullptr, "\r\n"))
        if (char name[32], value[64]; sscanf (line, "%31s %63s", name, value) == 2)
            values[name] = value;
    return values;
}

// A base of Unknown: the interface itself, or nothing when another of `All` derives from it (the
// object is then that interface through the other, as IAudioClient3 is an IAudioClient).
template <class Interface>
struct NotABase
{
};

template <class Interface, class... All>
using BaseFor =
    std::conditional_t<((std::is_base_of_v<Interface, All> && ! std::is_same_v<Interface, All>) || ...), NotABase<Interface>, Interface>;

/** IUnknown for an object that answers as each of `Interfaces`, the first for IUnknown: counted
    references, deleted with the last. It derives from each of them that no other of them derives
    from, as JUCE's ComBaseClassHelper does, so that one object can be two unrelated interfaces (an
    endpoint's IMMDevice and IMMEndpoint) or one interface and those it extends. */
template <class First, class... Others>
class Unknown : public BaseFor<First, First, Others...>, public BaseFor<Others, First, Others...>...
{
public:
    Unknown() = default;
    virtual ~Unknown() = default;
    Unknown (const Unknown&) = delete;
    Unknown& operator= (const Unknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;

        *result = nullptr;
        if (iid == __uuidof(IUnknown))
            *result = static_cast<First*> (this);
        else if (! answer<First> (iid, result) && ! (answer<Others> (iid, result) || ...))
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    template <class Interface>
    bool answer (REFIID iid, void** result)
    {
        if (iid != __uuidof(Interface))
            return false;
        *result = static_cast<Interface*> (this);
        return true;
    }

    std::atomic<ULONG> references { 1 };
};

/** COM's class factory of a double's one class: each object made is a new `Made`, handed out as
    the interface asked for, after `beforeMaking` (if any) has run. One factory for the process,
    never deleted; the server locks it is given are counted for DllCanUnloadNow. */
template <class Made, void (*beforeMaking)() = nullptr>
class ClassFactory final : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;

        if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory))
        {
            *result = static_cast<IClassFactory*> (this);
            return S_OK;
        }

        *result = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance (IUnknown* outer, REFIID iid, void** result) override
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;

        if constexpr (beforeMaking != nullptr)
            beforeMaking();

        auto* made = new Made();
        const auto status = made->QueryInterface (iid, result);
        made->Release();
        return status;
    }

    HRESULT STDMETHODCALLTYPE LockServer (BOOL lock) override
    {
        serverLocks += lock ? 1 : -1;
        return S_OK;
    }

    /** What DllGetClassObject answers for the class `served`. */
    HRESULT classObject (REFCLSID served, REFCLSID asked, REFIID iid, void** result)
    {
        if (result == nullptr)
            return E_POINTER;
        *result = nullptr;
        if (asked != served)
            return CLASS_E_CLASSNOTAVAILABLE;
        return QueryInterface (iid, result);
    }

    std::atomic<long> serverLocks { 0 };
};
} // namespace DoubleSupport
