// Start at login on XDG desktops: an autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop that runs this executable with the
// launch arguments. An entry marked hidden or disabled counts as switched off.
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/core/platform.hpp"
#include "host/core/system.hpp"
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host {

namespace gtk {

std::string exec_argument(const std::string& arg, bool always_quote) {
    // Characters that the Exec rules reserve outside of quoting.
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = always_quote || arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    std::string out;
    if (quote) out.push_back('"');
    for (char c : arg) {
        // Inside quotes, these four are escaped with a backslash.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        // A literal percent sign is doubled: "%" starts a field code.
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

namespace {

// The escapes of a desktop entry's string values (applied after the Exec quoting).
std::string entry_value(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string autostart_entry_text(const std::string& app_name, const std::string& exe,
                                 const std::vector<std::string>& launch_args) {
    // Readers look the program up as it stands in the line, before field codes
    // are expanded (GLib's entry reader, the systemd autostart generator), so a
    // program path with a "%" in it, doubled by the quoting, would name no
    // program: such a path is started through env, which takes it as an
    // argument, where the "%%" is read as "%".
    std::string exec = exe.find('%') == std::string::npos ? std::string() : std::string("env ");
    exec += exec_argument(exe, true);
    for (const auto& a : launch_args) {
        exec += ' ';
        exec += exec_argument(a, false);
    }
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + entry_value(app_name) + "\n";
    out += "Exec=" + entry_value(exec) + "\n";
    // The session starts the entry only while the program's file is there, so
    // a removed program leaves no failing start at every login.
    out += "TryExec=" + entry_value(exe) + "\n";
    return out;
}

Result<std::string> autostart_entry_path(const std::string& app_name) {
    auto home = xdg_config_home();
    if (!home) return home;
    return home.value() + "/autostart/" + app_name + ".desktop";
}

Result<bool> autostart_entry_enabled(const std::string& path) {
    std::string dir = path.substr(0, path.rfind('/'));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return err("cannot read " + dir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return err("cannot read " + dir + ": " + std::strerror(ENOTDIR));
    if (access(dir.c_str(), R_OK | X_OK) != 0) return err("cannot read " + dir + ": " + std::strerror(errno));
    GKeyFile* kf = g_key_file_new();
    bool loaded = g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr);
    bool on = loaded;
    if (loaded) {
        auto flag = [&](const char* key, bool fallback) {
            GError* e = nullptr;
            gboolean v = g_key_file_get_boolean(kf, "Desktop Entry", key, &e);
            if (e) {
                g_error_free(e);
                return fallback;
            }
            return static_cast<bool>(v);
        };
        if (flag("Hidden", false)) on = false;
        if (!flag("X-GNOME-Autostart-enabled", true)) on = false;
    }
    g_key_file_free(kf);
    return on;
}

}  // namespace gtk

namespace {

class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::vector<std::string> launch_args, std::string app_name)
        : launch_args_(std::move(launch_args)), app_name_(std::move(app_name)) {}

    Result<void> init(App& app) override {
        if (app_name_.empty()) app_name_ = app.context().package_name;
        if (app_name_.empty()) app_name_ = app.context().product_name;
        exe_ = sys::executable_path();
        if (exe_.empty()) return err("cannot find the program's own path");
        return {};
    }

    Result<bool> is_enabled() override {
        auto path = gtk::autostart_entry_path(app_name_);
        if (!path) return err(path.error());
        return gtk::autostart_entry_enabled(path.value());
    }

    Result<void> enable() override {
        if (exe_.empty()) return err("cannot find the program's own path");
        // An entry for a program file that is gone would start nothing.
        if (access(exe_.c_str(), F_OK) != 0) return err("cannot find the program's own path: " + exe_ + ": " + std::strerror(errno));
        auto path = gtk::autostart_entry_path(app_name_);
        if (!path) return err(path.error());
        std::string dir = path.value().substr(0, path.value().rfind('/'));
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return err("cannot create " + dir + ": " + std::strerror(errno));
        std::string text = gtk::autostart_entry_text(app_name_, exe_, launch_args_);
        GError* e = nullptr;
        if (!g_file_set_contents(path.value().c_str(), text.data(), static_cast<gssize>(text.size()), &e)) {
            std::string msg = e ? e->message : "cannot write " + path.value();
            g_clear_error(&e);
            return err(msg);
        }
        return {};
    }

    Result<void> disable() override {
        auto path = gtk::autostart_entry_path(app_name_);
        if (!path) return err(path.error());
        if (unlink(path.value().c_str()) != 0 && errno != ENOENT)
            return err("cannot remove " + path.value() + ": " + std::strerror(errno));
        return {};
    }

private:
    std::vector<std::string> launch_args_;
    std::string app_name_;
    std::string exe_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::vector<std::string> launch_args, std::string app_name) {
    return std::make_unique<XdgAutostart>(std::move(launch_args), std::move(app_name));
}

}  // namespace perlo::host
