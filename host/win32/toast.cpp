// Toasts through WinRT's toast notification manager, with our own declarations
// of the few interfaces used (their method order is the binary interface). The
// system's activation factories are looked up at once, so a system without
// toast notifications fails the call before anything is handed over; the toast
// itself is shown on a task of the task runtime.
#include <windows.h>
#include <inspectable.h>

#include "host/core/app.hpp"
#include "host/win32/wide.hpp"
#include "host/win32/win32_backend.hpp"

namespace perlo::host::win32 {

namespace {

using HSTRING_ = struct HSTRING__*;

struct IXmlDocumentIO_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING_ xml) = 0;
};
struct IToastNotification_ : IInspectable {};
struct IToastNotifier_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification_* notification) = 0;
};
struct IToastNotificationManagerStatics_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier_** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING_ id, IToastNotifier_** notifier) = 0;
};
struct IToastNotificationFactory_ : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* xml, IToastNotification_** toast) = 0;
};

constexpr GUID kIidManagerStatics = {0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};
constexpr GUID kIidNotificationFactory = {0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};
constexpr GUID kIidXmlDocumentIO = {0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};

// The WinRT entry points of combase.dll, found at run time.
struct WinRt {
    HRESULT(WINAPI* init)(int) = nullptr;
    HRESULT(WINAPI* factory)(HSTRING_, REFIID, void**) = nullptr;
    HRESULT(WINAPI* activate)(HSTRING_, IInspectable**) = nullptr;
    HRESULT(WINAPI* create_string)(PCWSTR, UINT32, HSTRING_*) = nullptr;
    HRESULT(WINAPI* delete_string)(HSTRING_) = nullptr;
    bool ok = false;
};

const WinRt& winrt() {
    static const WinRt w = [] {
        WinRt r;
        HMODULE m = LoadLibraryW(L"combase.dll");
        if (!m) return r;
        auto get = [m](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
            return fn != nullptr;
        };
        r.ok = get(r.init, "RoInitialize") && get(r.factory, "RoGetActivationFactory") &&
               get(r.activate, "RoActivateInstance") && get(r.create_string, "WindowsCreateString") &&
               get(r.delete_string, "WindowsDeleteString");
        return r;
    }();
    return w;
}

struct HString {
    HSTRING_ h = nullptr;
    explicit HString(const std::wstring& s) { winrt().create_string(s.c_str(), static_cast<UINT32>(s.size()), &h); }
    ~HString() {
        if (h) winrt().delete_string(h);
    }
};

template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    void** put() { return reinterpret_cast<void**>(&p); }
};

std::string hresult_text(const char* what, HRESULT hr) {
    return std::string(what) + ": " + system_message(static_cast<unsigned long>(hr));
}

std::wstring xml_escape(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            case L'\'': out += L"&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The generic template: the title, the body, no sound, the short duration.
std::wstring toast_xml(const std::string& title, const std::string& body) {
    return L"<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>" + xml_escape(widen(title)) +
           L"</text><text>" + xml_escape(widen(body)) + L"</text></binding></visual><audio silent=\"true\"/></toast>";
}

// Looks up the manager's factory on the calling thread.
Result<void> check_toast_support() {
    const WinRt& w = winrt();
    if (!w.ok) return err("WinRT is not available");
    w.init(1 /* RO_INIT_MULTITHREADED */);
    HString name(L"Windows.UI.Notifications.ToastNotificationManager");
    Ref<IToastNotificationManagerStatics_> statics;
    HRESULT hr = w.factory(name.h, kIidManagerStatics, statics.put());
    if (FAILED(hr)) return err(hresult_text("toast notifications are not available", hr));
    return {};
}

void show_now(const std::string& app_id, const std::string& title, const std::string& body) {
    const WinRt& w = winrt();
    w.init(1);
    HString manager_name(L"Windows.UI.Notifications.ToastNotificationManager");
    Ref<IToastNotificationManagerStatics_> statics;
    if (FAILED(w.factory(manager_name.h, kIidManagerStatics, statics.put()))) return;
    HString id(widen(app_id));
    Ref<IToastNotifier_> notifier;
    if (FAILED(statics.p->CreateToastNotifierWithId(id.h, &notifier.p))) return;
    HString doc_name(L"Windows.Data.Xml.Dom.XmlDocument");
    Ref<IInspectable> doc;
    if (FAILED(w.activate(doc_name.h, &doc.p))) return;
    Ref<IXmlDocumentIO_> io;
    if (FAILED(doc.p->QueryInterface(kIidXmlDocumentIO, io.put()))) return;
    HString xml(toast_xml(title, body));
    if (FAILED(io.p->LoadXml(xml.h))) return;
    HString toast_name(L"Windows.UI.Notifications.ToastNotification");
    Ref<IToastNotificationFactory_> factory;
    if (FAILED(w.factory(toast_name.h, kIidNotificationFactory, factory.put()))) return;
    Ref<IToastNotification_> toast;
    if (FAILED(factory.p->CreateToastNotification(doc.p, &toast.p))) return;
    notifier.p->Show(toast.p);
}

}  // namespace

Result<void> show_toast(const std::string& app_id, const std::string& title, const std::string& body) {
    if (auto ok = check_toast_support(); !ok) return ok;
    tasks::spawn([app_id, title, body] { show_now(app_id, title, body); });
    return {};
}

}  // namespace perlo::host::win32
