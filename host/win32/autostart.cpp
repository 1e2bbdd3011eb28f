// Start at login: the per-user Run value and its approval in the system's
// start-up settings (StartupApproved\Run), under the package name.
#include "host/win32/autostart.hpp"

#include <windows.h>

#include <memory>

#include "host/core/platform.hpp"
#include "host/core/system.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host {

namespace win32 {

namespace {

// Closes the held key when it leaves scope, so every early return below releases the keys it
// opened.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

std::string reg_error(LSTATUS rc) { return system_message(static_cast<unsigned long>(rc)); }

}  // namespace

// Enabled means a string-typed value under Run plus approval. Approval defaults to true: a missing
// approval key or value, or data shorter than 8 bytes, counts as approved. Otherwise the entry is
// approved only when its last 8 bytes are all zero.
Result<bool> RegistryAutostart::query() const {
    Key run;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &run.h);
    if (rc != ERROR_SUCCESS) return err(reg_error(rc));
    DWORD type = 0, size = 0;
    rc = RegQueryValueExW(run.h, name_.c_str(), nullptr, &type, nullptr, &size);
    bool present = rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ);

    bool approved = true;
    Key approval;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_READ, &approval.h) == ERROR_SUCCESS) {
        DWORD len = 0;
        // The first query only learns the size; the second reads into a buffer of that size.
        if (RegQueryValueExW(approval.h, name_.c_str(), nullptr, nullptr, nullptr, &len) == ERROR_SUCCESS && len >= 8) {
            std::vector<BYTE> bytes(len);
            if (RegQueryValueExW(approval.h, name_.c_str(), nullptr, nullptr, bytes.data(), &len) == ERROR_SUCCESS &&
                len >= 8) {
                for (DWORD i = len - 8; i < len; ++i)
                    if (bytes[i] != 0) approved = false;
            }
        }
    }
    return present && approved;
}

// Only the program path is quoted; each argument is appended as given, so one containing spaces
// must carry its own quotes.
std::wstring RegistryAutostart::command_line() const {
    std::wstring line = L"\"" + exe_ + L"\"";
    for (const auto& a : args_) line += L" " + a;
    return line;
}

// A Run failure is an error, and a missing approval key is not, but a failed write to an opened
// approval key is. The stored size counts the terminating wide NUL.
Result<void> RegistryAutostart::write() const {
    Key run;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run.h);
    if (rc != ERROR_SUCCESS) return err(reg_error(rc));
    std::wstring line = command_line();
    rc = RegSetValueExW(run.h, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                        static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return err(reg_error(rc));
    Key approval;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_SET_VALUE, &approval.h) != ERROR_SUCCESS) return {};
    const BYTE enabled[12] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    rc = RegSetValueExW(approval.h, name_.c_str(), 0, REG_BINARY, enabled, sizeof enabled);
    if (rc != ERROR_SUCCESS) return err(reg_error(rc));
    return {};
}

// A missing key or value counts as already removed. The approval value is left in place.
Result<void> RegistryAutostart::remove() const {
    Key run;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run.h);
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return err(reg_error(rc));
    rc = RegDeleteValueW(run.h, name_.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return err(reg_error(rc));
    return {};
}

}  // namespace win32

namespace {

// Keeps narrow strings and builds a widened RegistryAutostart for each call, so init must run
// first to fill the name and program path.
class Win32Autostart final : public Autostart {
public:
    Win32Autostart(std::vector<std::string> args, std::string name) : args_(std::move(args)), name_(std::move(name)) {}

    Result<void> init(App& app) override {
        // An empty name falls back to the app's package name.
        if (name_.empty()) name_ = app.context().package_name;
        exe_ = sys::executable_path();
        if (exe_.empty()) return err("the program's own path could not be found");
        return {};
    }
    Result<bool> is_enabled() override { return reg().query(); }
    Result<void> enable() override { return reg().write(); }
    Result<void> disable() override { return reg().remove(); }

private:
    win32::RegistryAutostart reg() const {
        std::vector<std::wstring> wargs;
        for (const auto& a : args_) wargs.push_back(win32::widen(a));
        return win32::RegistryAutostart(win32::widen(name_), win32::widen(exe_), std::move(wargs));
    }
    std::vector<std::string> args_;
    std::string name_, exe_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::vector<std::string> launch_args, std::string app_name) {
    return std::make_unique<Win32Autostart>(std::move(launch_args), std::move(app_name));
}

}  // namespace perlo::host
