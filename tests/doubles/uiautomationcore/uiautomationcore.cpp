// A double of UIAutomationCore.dll for the tests under Wine, loaded in place of Wine's own with
// WINEDLLOVERRIDES=uiautomationcore=n from the program's folder. It has what JUCE loads
// at run time, plus UiaRaiseNotificationEvent, which Wine 8's own lacks. It serves no UI
// Automation client (there is none under Wine): providers are neither returned nor hosted, events
// go nowhere, and no client is said to listen. Each notification is written down instead, as one
// line of the file "notifications" in the folder that ORVANE_UIA_DOUBLE names (nothing without
// it), in UTF-8: its text, the name of the element raising it (its UIA_NamePropertyId), and its
// processing (NotificationProcessing: 3 is "most recent"), separated by tabs. Each process that
// loads it writes a line to the file "loaded" there, so that a test that sees no notification can
// tell that this double, not Wine's own, was asked for none.

#include "../DoubleSupport.h"

#include <ole2.h>
#include <uiautomationcore.h>

#include <string>

namespace
{
constexpr PROPERTYID namePropertyId = 30005; // UIA_NamePropertyId

std::string utf8 (const wchar_t* text)
{
    if (text == nullptr)
        return {};
    const int length = WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result (static_cast<size_t> (length > 0 ? length : 1), '\0');
    WideCharToMultiByte (CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize (result.size() - 1);
    return result;
}

std::string elementName (IRawElementProviderSimple* provider)
{
    if (provider == nullptr)
        return "(none)";
    VARIANT name;
    VariantInit (&name);
    std::string result = "(unnamed)";
    if (SUCCEEDED (provider->GetPropertyValue (namePropertyId, &name)) && name.vt == VT_BSTR)
        result = utf8 (name.bstrVal);
    VariantClear (&name);
    return result;
}

/** Appends `line` to the control folder's file `name`. */
void append (const wchar_t* name, const std::string& line)
{
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    DoubleSupport::controlFolder (L"ORVANE_UIA_DOUBLE", folder);
    if (folder[0] == 0)
        return;
    DoubleSupport::pathOf (folder, name, path);
    const auto file =
        CreateFileW (path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile (file, line.data(), static_cast<DWORD> (line.size()), &written, nullptr);
    CloseHandle (file);
}
} // namespace

extern "C"
{
    BOOL WINAPI DllMain (HINSTANCE, DWORD reason, LPVOID)
    {
        if (reason == DLL_PROCESS_ATTACH)
            append (L"loaded", "loaded\n");
        return TRUE;
    }

    LRESULT WINAPI UiaReturnRawElementProvider (HWND, WPARAM, LPARAM, IRawElementProviderSimple*) { return 0; }

    HRESULT WINAPI UiaHostProviderFromHwnd (HWND, IRawElementProviderSimple** provider)
    {
        if (provider != nullptr)
            *provider = nullptr;
        return E_NOTIMPL;
    }

    HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent (IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) { return S_OK; }

    HRESULT WINAPI UiaRaiseAutomationEvent (IRawElementProviderSimple*, EVENTID) { return S_OK; }

    BOOL WINAPI UiaClientsAreListening() { return FALSE; }

    HRESULT WINAPI UiaDisconnectProvider (IRawElementProviderSimple*) { return S_OK; }

    HRESULT WINAPI UiaDisconnectAllProviders() { return S_OK; }

    HRESULT WINAPI UiaRaiseNotificationEvent (IRawElementProviderSimple* provider, int /*kind*/, int processing, BSTR displayString,
                                              BSTR /*activityId*/)
    {
        append (L"notifications", utf8 (displayString) + "\t" + elementName (provider) + "\t" + std::to_string (processing) + "\n");
        return S_OK;
    }
}
