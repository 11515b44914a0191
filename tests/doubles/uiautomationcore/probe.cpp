// Loads UIAutomationCore.dll as JUCE does, by name at run time, and raises notifications
// from an element of its own.
//   probe which   which UIAutomationCore.dll was loaded, and whether it has UiaRaiseNotificationEvent
//   probe check   the double (run with WINEDLLOVERRIDES=uiautomationcore=n) writes down each
//                 notification's text, element and processing, as UTF-8, in ORVANE_UIA_DOUBLE's
//                 folder; exit status 0 when it does

#include "../DoubleSupport.h"
#include "../ProbeSupport.h"

#include <ole2.h>
#include <uiautomationcore.h>

#include <cstdio>
#include <cstring>

using ProbeSupport::expect;
using ProbeSupport::failures;

namespace
{
using RaiseNotification = HRESULT (WINAPI*) (IRawElementProviderSimple*, int, int, BSTR, BSTR);
using ClientsAreListening = BOOL (WINAPI*)();

/** An element named `name`, as JUCE's providers answer for UIA_NamePropertyId. */
class Element : public DoubleSupport::Unknown<IRawElementProviderSimple>
{
public:
    // Keeps the pointer, not a copy, so the text must outlive the element; check() passes a string
    // literal.
    explicit Element (const wchar_t* n) : name (n) {}

    HRESULT STDMETHODCALLTYPE get_ProviderOptions (ProviderOptions* options) override
    {
        *options = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider (PATTERNID, IUnknown** provider) override
    {
        *provider = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue (PROPERTYID id, VARIANT* value) override
    {
        // Any other property id leaves the variant VT_EMPTY and still gives S_OK, so a caller has
        // to look at vt before reading bstrVal.
        VariantInit (value);
        if (id == 30005) // UIA_NamePropertyId
        {
            value->vt = VT_BSTR;
            // The string passes to the caller, who frees it with VariantClear, as the double's
            // elementName does.
            value->bstrVal = SysAllocString (name);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider (IRawElementProviderSimple** provider) override
    {
        *provider = nullptr;
        return S_OK;
    }

private:
    const wchar_t* name;
};

template <typename Function>
Function find (HMODULE module, const char* name)
{
    // Null when the module has no export of that name, which is what which() reports and check()
    // tests before calling.
    return reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (module, name)));
}

int which (HMODULE module)
{
    wchar_t file[MAX_PATH];
    GetModuleFileNameW (module, file, MAX_PATH);
    std::printf ("module: %ls\nnotifications: %s\n", file,
                 find<RaiseNotification> (module, "UiaRaiseNotificationEvent") != nullptr ? "yes" : "no");
    return 0;
}

int check (HMODULE module)
{
    wchar_t folder[MAX_PATH];
    DoubleSupport::controlFolder (L"ORVANE_UIA_DOUBLE", folder);
    auto raise = find<RaiseNotification> (module, "UiaRaiseNotificationEvent");
    auto listening = find<ClientsAreListening> (module, "UiaClientsAreListening");
    expect (folder[0] != 0, "ORVANE_UIA_DOUBLE names a folder");
    expect (raise != nullptr && listening != nullptr, "the double is loaded");
    // Stops here because the calls below go through both pointers and the result is read from the
    // folder.
    if (folder[0] == 0 || raise == nullptr || listening == nullptr)
        return 1;
    expect (! listening(), "no client listens");

    auto* tuner = new Element (L"Tuner");
    const struct
    {
        IRawElementProviderSimple* element;
        const wchar_t* text;
        int processing;
    } raised[] = { { tuner, L"A4, 12 cents sharp", 3 }, { tuner, L"no note", 3 }, { nullptr, L"C\u266f3", 2 } };
    for (const auto& r : raised)
    {
        auto text = SysAllocString (r.text);
        auto activity = SysAllocString (L"probe");
        // The double has written its line by the time this returns, so both strings can be freed
        // straight after.
        expect (raise (r.element, 4, r.processing, text, activity) == S_OK, "a notification is taken");
        SysFreeString (activity);
        SysFreeString (text);
    }
    // The array holds plain pointers without references of their own, so the element is released
    // only after the last notification.
    tuner->Release();

    char written[512];
    // The double appends to this file, so lines left there by an earlier run would make the
    // comparison fail.
    expect (DoubleSupport::readFile (folder, L"notifications", written, sizeof (written)), "the notifications are written down");
    // The literal is split after \xaf because a hex escape takes every hex digit that follows:
    // unsplit, it would read \xaf3. The bytes e2 99 af are U+266F in UTF-8.
    const char* expected = "A4, 12 cents sharp\tTuner\t3\nno note\tTuner\t3\nC\xe2\x99\xaf"
                           "3\t(none)\t2";
    expect (std::strcmp (written, expected) == 0, "each as its text, element and processing, in order");
    if (std::strcmp (written, expected) != 0)
        std::printf ("written:\n%s\n", written);
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Checked before anything is loaded, so a wrong argument gives 2, apart from the 1 of a failed
    // load or check.
    if (argc != 2 || (std::strcmp (argv[1], "which") != 0 && std::strcmp (argv[1], "check") != 0))
    {
        std::fputs ("usage: probe which|check\n", stderr);
        return 2;
    }
    CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
    // With no path given, the loader's search and WINEDLLOVERRIDES decide which DLL this is.
    const auto module = LoadLibraryA ("UIAutomationCore.dll");
    if (module == nullptr)
    {
        std::puts ("FAIL UIAutomationCore.dll cannot be loaded");
        return 1;
    }
    return std::strcmp (argv[1], "which") == 0 ? which (module) : check (module);
}
