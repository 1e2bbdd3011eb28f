// The application on the real Windows backend for the Win32 tests: built and
// run on a thread of its own, which becomes its main thread (every window and
// message window belongs to it), with the real configuration.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arayuz/varliklar.hpp"
#include "config/yapilandirma.hpp"
#include "host/core/app.hpp"
#include "host/core/platform.hpp"
#include "host/win32/wide.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo::test {

// Polls `ok` every 20 ms until it holds or `limit` passes.
inline bool bekle(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto son = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < son) {
        if (ok()) return true;
        Sleep(20);
    }
    return ok();
}

// A file's whole content (empty when it cannot be read).
inline std::string dosya_oku(const std::string& yol) {
    std::ifstream f(std::filesystem::path(host::win32::widen(yol)), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A process of the test's own: started with its arguments quoted, ended at the
// end of the test when it still runs. With `cikti`, its standard output and
// error go to that file.
struct Surec {
    PROCESS_INFORMATION pi{};
    bool basladi = false;
    Surec(const std::vector<std::string>& argumanlar, const std::string& klasor = {}, const std::string& cikti = {}) {
        std::wstring satir;
        for (const auto& a : argumanlar) satir += L"\"" + host::win32::widen(a) + L"\" ";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        HANDLE dosya = INVALID_HANDLE_VALUE;
        if (!cikti.empty()) {
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            dosya = CreateFileW(host::win32::widen(cikti).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                0, nullptr);
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdOutput = dosya;
            si.hStdError = dosya;
        }
        std::wstring k = host::win32::widen(klasor);
        basladi = CreateProcessW(nullptr, satir.data(), nullptr, nullptr, dosya != INVALID_HANDLE_VALUE, 0, nullptr,
                                 klasor.empty() ? nullptr : k.c_str(), &si, &pi);
        if (dosya != INVALID_HANDLE_VALUE) CloseHandle(dosya);
    }
    ~Surec() {
        if (!basladi) return;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 99);
            // Gone before the next test starts a process of the same single instance.
            WaitForSingleObject(pi.hProcess, 30000);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // The exit code, or -1 when it did not end within the time.
    long bitis(DWORD ms = 60000) {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD kod = 0;
        GetExitCodeProcess(pi.hProcess, &kod);
        return static_cast<long>(kod);
    }
};

inline std::string ortam_degiskeni(const wchar_t* ad) {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableW(ad, buf, ARRAYSIZE(buf));
    return n ? host::win32::narrow(std::wstring(buf, n)) : std::string();
}

// The top-level window of class `sinif` and title `baslik` that the process `pid` owns.
inline HWND sureç_penceresi(const wchar_t* sinif, const wchar_t* baslik, DWORD pid) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, sinif, baslik))) {
        DWORD sahip = 0;
        GetWindowThreadProcessId(w, &sahip);
        if (sahip == pid) return w;
    }
    return nullptr;
}


class Win32Uygulama {
public:
    using Kurulum = std::function<void(host::Builder&)>;

    explicit Win32Uygulama(Kurulum kur, std::vector<std::string> argumanlar = {"Perlo.exe"}) {
        std::promise<std::shared_ptr<host::App>> hazir;
        auto gelecek = hazir.get_future();
        thread_ = std::thread([&hazir, kur = std::move(kur), argumanlar = std::move(argumanlar), this]() mutable {
            static const UygulamaYapilandirmasi yapilandirma = baglam_olustur(GOMULU_VARLIKLAR);
            host::Builder b;
            b.manage(BildirimDurumu{});
            b.manage(GunlukDurumu{});
            b.invoke_handler(komut_dagitici);
            if (kur) kur(b);
            host::Context baglam = host_baglami(yapilandirma);
            host::BackendOptions secenekler;
            secenekler.identifier = baglam.identifier;
            secenekler.product_name = baglam.product_name;
            secenekler.default_icon = baglam.default_icon;
            auto app = b.build(host::make_backend(secenekler), std::move(baglam), std::move(argumanlar));
            if (!app) {
                hazir.set_value(nullptr);
                return;
            }
            std::shared_ptr<host::App> a = app.value();
            hazir.set_value(a);
            kod_ = host::run_app(a);
            a->cleanup();
        });
        app = gelecek.get();
    }
    ~Win32Uygulama() {
        if (app) app->exit(0);
        thread_.join();
    }
    // Runs fn on the application's main thread and waits for it.
    void ana_is_parcaciginda(const std::function<void()>& fn) { app->run_on_main(fn); }

    std::shared_ptr<host::App> app;

private:
    std::thread thread_;
    int kod_ = 0;
};

}  // namespace perlo::test
