// The WinRT interfaces the toast path calls, declared by their published
// method order (the binary interface), and the path itself over a table of
// the WinRT entry points, so that it can be driven with objects of our own.
#pragma once

#include <windows.h>
#include <inspectable.h>

#include <string>

#include "host/core/result.hpp"

namespace perlo::host::win32 {

using HSTRING_ = struct HSTRING__*;

// Windows.Data.Xml.Dom.IXmlDocumentIO: LoadXml is its first method.
struct IXmlDocumentIO_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING_ xml) = 0;
};
// Windows.Data.Xml.Dom.IXmlDocument: only passed on, never called.
struct IXmlDocument_ : IInspectable {};
struct IToastNotification_ : IInspectable {};
struct IToastNotifier_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification_* notification) = 0;
};
struct IToastNotificationManagerStatics_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier_** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING_ id, IToastNotifier_** notifier) = 0;
};
struct IToastNotificationFactory_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument_* xml, IToastNotification_** toast) = 0;
};

inline constexpr GUID kIidToastManagerStatics = {0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};
inline constexpr GUID kIidToastNotificationFactory = {0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};
inline constexpr GUID kIidXmlDocumentIO = {0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};
inline constexpr GUID kIidXmlDocument = {0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};

// The WinRT entry points of combase.dll the toast path uses.
struct WinRtEntries {
    HRESULT(WINAPI* init)(int) = nullptr;
    HRESULT(WINAPI* factory)(HSTRING_, REFIID, void**) = nullptr;
    HRESULT(WINAPI* activate)(HSTRING_, IInspectable**) = nullptr;
    HRESULT(WINAPI* create_string)(PCWSTR, UINT32, HSTRING_*) = nullptr;
    HRESULT(WINAPI* delete_string)(HSTRING_) = nullptr;
    bool ok = false;
};

// The system's entry points, looked up once; `ok` is false where there are none.
const WinRtEntries& system_winrt();

// Builds the toast's document, the toast and the notifier under `app_id` and
// shows it, on the calling thread; the error names the step that failed.
Result<void> show_toast_through(const WinRtEntries& w, const std::string& app_id, const std::string& title,
                                const std::string& body);

}  // namespace perlo::host::win32
