// The check that every page call passes before it is routed. The core does not
// know the permission table: the application gives it the check in its
// context when it is built (the program's is ipc::CallChecker, host/ipc/acl.hpp),
// so the core includes nothing of the layers above it.
#pragma once

#include <string>
#include <string_view>

#include "host/core/local_origin.hpp"
#include "host/core/result.hpp"

namespace perlo::host {

class CallCheck {
public:
    virtual ~CallCheck() = default;
    // Whether the page at `page_url` in the window and web view so labelled may
    // call `key`: nothing, or the refusal text the page gets. The page is local
    // exactly when `local`, the origin the backend serves its pages at, holds
    // its address.
    virtual Result<void> allows(std::string_view key, std::string_view window_label, std::string_view webview_label,
                                std::string_view page_url, const LocalOrigin& local) const = 0;
};

// "Command " + key + " not allowed by ACL": the refusal of a call that the
// check does not let through, and of one whose sender is not the document the
// window shows.
std::string not_allowed_by_acl(std::string_view key);

}  // namespace perlo::host
