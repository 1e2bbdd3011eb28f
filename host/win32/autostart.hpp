// The start-at-login registration in the per-user registry.
#pragma once

#include <string>
#include <vector>

#include "host/core/result.hpp"

namespace perlo::host::win32 {

inline constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kApprovedKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The value `name` under both keys: the Run value is the quoted program path
// and the launch arguments; the approval value marks the entry switched on.
class RegistryAutostart {
public:
    RegistryAutostart(std::wstring name, std::wstring exe, std::vector<std::wstring> args)
        : name_(std::move(name)), exe_(std::move(exe)), args_(std::move(args)) {}
    Result<bool> query() const;   // present in Run and not switched off
    Result<void> write() const;   // Run, then the approval when its key opens
    Result<void> remove() const;  // Run only; absence is success
    std::wstring command_line() const;

private:
    std::wstring name_, exe_;
    std::vector<std::wstring> args_;
};

}  // namespace perlo::host::win32
