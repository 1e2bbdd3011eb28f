// Toasts through WinRT's toast notification manager, with our own declarations
// of the few interfaces used (their method order is the binary interface). The
// system's activation factories are looked up at once, so a system without
// toast notifications fails the call before anything is handed over; the toast
// itself is shown on a task of the task runtime.
#include "host/win32/toast.hpp"

#include "host/core/app.hpp"
#include "host/win32/wide.hpp"
#include "host/win32/win32_backend.hpp"

namespace perlo::host::win32 {

namespace {

struct HString {
    const WinRtEntries& w;
    HSTRING_ h = nullptr;
    HString(const WinRtEntries& entries, const std::wstring& s) : w(entries) {
        if (FAILED(w.create_string(s.c_str(), static_cast<UINT32>(s.size()), &h))) h = nullptr;
    }
    ~HString() {
        if (h) w.delete_string(h);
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
    const WinRtEntries& w = system_winrt();
    if (!w.ok) return err("WinRT is not available");
    w.init(1 /* RO_INIT_MULTITHREADED */);
    HString name(w, L"Windows.UI.Notifications.ToastNotificationManager");
    Ref<IToastNotificationManagerStatics_> statics;
    HRESULT hr = w.factory(name.h, kIidToastManagerStatics, statics.put());
    if (FAILED(hr)) return err(hresult_text("toast notifications are not available", hr));
    return {};
}

}  // namespace

const WinRtEntries& system_winrt() {
    static const WinRtEntries w = [] {
        WinRtEntries r;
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

Result<void> show_toast_through(const WinRtEntries& w, const std::string& app_id, const std::string& title,
                                const std::string& body) {
    if (!w.ok) return err("WinRT is not available");
    w.init(1 /* RO_INIT_MULTITHREADED */);
    HString manager_name(w, L"Windows.UI.Notifications.ToastNotificationManager");
    Ref<IToastNotificationManagerStatics_> statics;
    HRESULT hr = w.factory(manager_name.h, kIidToastManagerStatics, statics.put());
    if (FAILED(hr)) return err(hresult_text("toast notifications are not available", hr));
    HString id(w, widen(app_id));
    Ref<IToastNotifier_> notifier;
    if (FAILED(hr = statics.p->CreateToastNotifierWithId(id.h, &notifier.p))) return err(hresult_text("no notifier", hr));
    HString doc_name(w, L"Windows.Data.Xml.Dom.XmlDocument");
    Ref<IInspectable> doc;
    if (FAILED(hr = w.activate(doc_name.h, &doc.p))) return err(hresult_text("no XML document", hr));
    Ref<IXmlDocumentIO_> io;
    if (FAILED(hr = doc.p->QueryInterface(kIidXmlDocumentIO, io.put()))) return err(hresult_text("no XML loader", hr));
    HString xml(w, toast_xml(title, body));
    if (FAILED(hr = io.p->LoadXml(xml.h))) return err(hresult_text("the toast's XML was refused", hr));
    // The factory takes the document's IXmlDocument interface, which need not
    // be the pointer the activation gave.
    Ref<IXmlDocument_> document;
    if (FAILED(hr = doc.p->QueryInterface(kIidXmlDocument, document.put())))
        return err(hresult_text("no XML document interface", hr));
    HString toast_name(w, L"Windows.UI.Notifications.ToastNotification");
    Ref<IToastNotificationFactory_> factory;
    if (FAILED(hr = w.factory(toast_name.h, kIidToastNotificationFactory, factory.put())))
        return err(hresult_text("no toast factory", hr));
    Ref<IToastNotification_> toast;
    if (FAILED(hr = factory.p->CreateToastNotification(document.p, &toast.p))) return err(hresult_text("no toast", hr));
    if (FAILED(hr = notifier.p->Show(toast.p))) return err(hresult_text("the toast was not shown", hr));
    return {};
}

Result<void> show_toast(const std::string& app_id, const std::string& title, const std::string& body) {
    if (auto ok = check_toast_support(); !ok) return ok;
    // What fails from here on fails unseen: the call has already answered.
    tasks::spawn([app_id, title, body] { (void)show_toast_through(system_winrt(), app_id, title, body); });
    return {};
}

}  // namespace perlo::host::win32
