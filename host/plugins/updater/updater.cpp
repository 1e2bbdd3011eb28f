/*
 * Implements the self-updater. read_config validates the settings, Updater::build refuses a config
 * without endpoints and sets the user agent, and check asks each endpoint in turn for a release.
 * download fetches the package and verifies its signature and version, and install writes it into
 * a fresh temporary folder and hands the installer command to the platform launcher. A caller goes
 * check, then download (or download_and_install), then install; install expects bytes that already
 * passed verify_package.
 */
#include "host/plugins/updater/updater.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "ayarlar.hpp"
#include "host/core/fatal.hpp"
#include "host/plugins/updater/minisign.hpp"

namespace perlo::host::updater {

namespace {

constexpr const char* kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";

// Folds only A–Z, so non-ASCII bytes must match exactly. Strings of different lengths fail at
// once. It is used for HTTP header names.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A scheme that fails to parse names the URL in the error. Any scheme other than exactly "https",
// including "http", gives the fixed insecure-endpoint text.
Result<void> check_endpoint(const std::string& url) {
    auto scheme = url_scheme(url);
    if (!scheme) return err("invalid updater endpoint `" + url + "`: " + scheme.error());
    if (scheme.value() != "https") return err(kInsecureEndpoint);
    return {};
}

// Requires a JSON array. The first item that read_string rejects ends the read with its error, and
// an empty array gives an empty list.
Result<std::vector<std::string>> read_string_list(const json& v, std::string_view what) {
    if (!v.is_array()) return err(invalid_type(v, what));
    std::vector<std::string> out;
    for (const auto& item : v) {
        auto s = read_string(item);
        if (!s) return err(s.error());
        out.push_back(std::move(s.value()));
    }
    return out;
}

// Escapes every byte outside letters, digits and - . _ ~ as %XX with uppercase hex, byte by byte,
// so a multi-byte UTF-8 character becomes several escapes. Example: "1.0 b" becomes "1.0%20b".
std::string percent_encode(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// In C++20, u8string holds char8_t, which does not convert to std::string implicitly, so the bytes
// are copied.
std::string utf8_path(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// An empty root means the system temp folder. Each of up to 8 attempts hex-encodes 8 random bytes
// into a "perlo-update-<16 hex>" name. create_directory returns false when that name already
// exists, so a collision just retries, and only a folder this call created is returned.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& configured_root) {
    std::error_code ec;
    std::filesystem::path root = configured_root.empty() ? std::filesystem::temp_directory_path(ec) : configured_root;
    if (ec) return err("failed to create temporary directory");
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char rnd[8];
        randombytes_buf(rnd, sizeof rnd);
        // Holds two hex digits per byte plus the NUL that sodium_bin2hex writes.
        char hex[17];
        sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
        std::filesystem::path dir = root / ("perlo-update-" + std::string(hex));
        if (std::filesystem::create_directory(dir, ec) && !ec) return dir;
    }
    return err("failed to create temporary directory");
}

Result<void> write_file(const std::filesystem::path& path, const std::string& bytes) {
    // errno is cleared first so any reason found afterwards comes from this write. Without one,
    // the text "write failed" is used.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out) out.close();
    if (!out) {
        std::string reason = errno ? std::strerror(errno) : "write failed";
        return err("could not write the installer file " + utf8_path(path) + ": " + reason);
    }
    return {};
}

}  // namespace

// "endpoints", "windows" and "headers" are optional, and a null counts as absent. Every endpoint
// must pass check_endpoint. The first invalid member ends the read with its error.
Result<UpdaterConfig> read_config(const json& settings) {
    if (!settings.is_object()) return err(invalid_type(settings, "the updater settings object"));
    UpdaterConfig c;
    if (auto e = settings.find("endpoints"); e != settings.end() && !e->is_null()) {
        auto list = read_string_list(*e, "a sequence of endpoint addresses");
        if (!list) return err(list.error());
        for (const auto& url : list.value())
            if (auto ok = check_endpoint(url); !ok) return err(ok.error());
        c.endpoints = std::move(list.value());
    }
    // Unlike the optional members, a null pubkey is not skipped; it goes to read_string.
    auto key = settings.find("pubkey");
    if (key == settings.end()) return err("missing field `pubkey`");
    auto k = read_string(*key);
    if (!k) return err(k.error());
    c.pubkey = std::move(k.value());
    if (auto w = settings.find("windows"); w != settings.end() && !w->is_null()) {
        if (!w->is_object()) return err(invalid_type(*w, "the windows settings object"));
        if (auto m = w->find("installMode"); m != w->end() && !m->is_null()) {
            auto word = read_string(*m);
            if (!word) return err(word.error());
            auto mode = parse_install_mode(word.value());
            if (!mode) return err(mode.error());
            c.install_mode = mode.value();
        }
        if (auto a = w->find("installerArgs"); a != w->end() && !a->is_null()) {
            auto list = read_string_list(*a, "a sequence of installer arguments");
            if (!list) return err(list.error());
            c.installer_args = std::move(list.value());
        }
    }
    if (auto h = settings.find("headers"); h != settings.end() && !h->is_null()) {
        if (!h->is_object()) return err(invalid_type(*h, "a map of request headers"));
        for (auto it = h->begin(); it != h->end(); ++it) {
            auto value = read_string(*it);
            if (!value) return err(value.error());
            c.headers.emplace_back(it.key(), std::move(value.value()));
        }
    }
    return c;
}

std::string user_agent() { return std::string("perlo-updater/") + PERLO_VERSION; }

std::string fill_placeholders(std::string_view url, std::string_view current_version, InstallerKind kind) {
    const std::pair<std::string, std::string> values[] = {
        {"current_version", percent_encode(current_version)},
        {"target", "windows"},
        {"arch", "x86_64"},
        {"bundle_type", std::string(kind_word(kind))},
    };
    std::string out(url);
    for (const auto& [name, value] : values) {
        replace_all(out, "{{" + name + "}}", value);
        replace_all(out, "%7B%7B" + name + "%7D%7D", value);
        replace_all(out, "%7b%7b" + name + "%7d%7d", value);
    }
    return out;
}

// The user agent is overwritten, so any value the caller set in env.http is replaced.
Result<Updater> Updater::build(UpdaterConfig config, UpdaterEnvironment env) {
    if (config.endpoints.empty()) return err("Updater does not have any endpoints set.");
    env.http.user_agent = user_agent();
    return Updater(std::move(config), std::move(env));
}

// Accept is added only when no configured header already names it, in any letter case, so a
// configured Accept wins.
Headers Updater::headers_with_accept(const char* accept) const {
    Headers h = config_.headers;
    bool has_accept = false;
    for (const auto& [name, value] : h)
        if (iequals(name, "Accept")) has_accept = true;
    if (!has_accept) h.emplace_back("Accept", accept);
    return h;
}

// Endpoints are tried in order until one yields a readable release. A transport failure or an
// unreadable release is remembered and the next endpoint is tried; other non-2xx answers are
// skipped without a record. If no endpoint works, the last remembered error, or a generic text, is
// returned.
Result<std::optional<Update>> Updater::check() const {
    const Headers headers = headers_with_accept("application/json");
    const std::string current = env_.current_version.text();
    std::optional<std::string> remembered;
    std::optional<Release> release;
    for (const auto& endpoint : config_.endpoints) {
        std::string url = fill_placeholders(endpoint, current, env_.installer_kind);
        HttpOutcome r = http_get(env_.http, url, headers, env_.max_release_bytes);
        if (r.status == 0) {
            remembered = r.error.value_or("request to " + url + " failed");
            continue;
        }
        if (r.status < 200 || r.status > 299) continue;
        // 204 is tested before r.error, so a 204 answer means no update even if the request also
        // reported an error.
        if (r.status == 204) return std::optional<Update>{};
        if (r.error) return err(*r.error);
        auto body = parse_body(r.body);
        if (!body) return err(body.error());
        auto rel = read_release(body.value());
        if (!rel) {
            remembered = rel.error();
            continue;
        }
        remembered.reset();
        release = std::move(rel.value());
        break;
    }
    if (!release) return err(remembered.value_or("Could not fetch a valid release JSON from the remote"));
    // The entry is chosen before the version test, so a release without an entry for this
    // installer kind is an error even when it is not newer.
    auto entry = choose_entry(*release, env_.installer_kind);
    if (!entry) return err(entry.error());
    // Precedence ignores build metadata, so 1.2.0+b2 against a running 1.2.0+b1 is not offered.
    if (precedence(release->version, env_.current_version) <= 0) return std::optional<Update>{};
    Update u;
    u.version = release->version.text();
    u.url = std::move(entry->url);
    u.signature = std::move(entry->signature);
    u.notes = release->notes;
    u.pub_date = release->pub_date;
    return std::optional<Update>{std::move(u)};
}

// Each step's error stops the chain, so the version rule runs only on data whose signature
// verified.
Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::string_view data, std::string_view announced_version) {
    auto key = decode_public_key_setting(pubkey_base64);
    if (!key) return err(key.error());
    auto sig = decode_signature_text(signature_base64);
    if (!sig) return err(sig.error());
    if (auto ok = verify(key.value(), sig.value(), data); !ok) return ok;
    return check_signed_version(sig->trusted_comment, announced_version);
}

Result<std::string> Updater::download(const Update& update) const {
    HttpOutcome r = http_get(env_.http, update.url, headers_with_accept("application/octet-stream"),
                             env_.max_package_bytes);
    if (r.status == 0) return err(r.error.value_or("request to " + update.url + " failed"));
    if (r.status < 200 || r.status > 299)
        return err("`Download request failed with status: " + status_text(r.status) + "`");
    if (r.error) return err(*r.error);
    if (auto ok = verify_package(config_.pubkey, update.signature, r.body, update.version); !ok) return err(ok.error());
    return std::move(r.body);
}

// A failure before write_file leaves the host running, since before_exit and the launcher run only
// after the installer is on disk.
Result<void> Updater::install(std::string package) const {
    auto installer = identify_package(std::move(package));
    if (!installer) return err(installer.error());
    // Checked before anything is written, so a platform without the installer's
    // shell leaves no trace and keeps running as it was.
    if (!env_.launcher) return err("Windows update packages cannot be installed on this platform");
    auto dir = make_temp_folder(env_.temp_root);
    if (!dir) return err(dir.error());
    bool msi = installer->kind == PackageKind::Msi;
    std::filesystem::path file = dir.value() / (msi ? "perlo-installer.msi" : "perlo-installer.exe");
    InstallCommand cmd = msi ? msi_command(utf8_path(file), config_.install_mode, env_.args, config_.installer_args,
                                           env_.system_root)
                             : setup_command(utf8_path(file), config_.install_mode, env_.args, config_.installer_args);
    // The setup program keeps its command line in a string of at most
    // kSetupCommandLineMax units and cuts what is longer without a word: the
    // restarted program would get other arguments. Refused while this run
    // still runs as it was.
    if (!msi) {
        // Counts the UTF-16 units of the quoted program path, a space and the parameters. MSI
        // commands skip this check.
        const size_t units = utf16_units("\"" + cmd.program + "\" " + cmd.parameters());
        if (units > kSetupCommandLineMax) {
            std::error_code ec;
            // The new folder is removed before refusing; a removal error is ignored.
            std::filesystem::remove_all(dir.value(), ec);
            return err("Bu çalışmanın argümanları kurulum programına bütün olarak aktarılamıyor: komut satırı " +
                       std::to_string(units) + " karakter, en çok " + std::to_string(kSetupCommandLineMax) +
                       " olabilir");
        }
    }
    if (auto ok = write_file(file, installer->bytes); !ok) return ok;
    if (env_.before_exit) env_.before_exit();
    return env_.launcher(cmd);
}

Result<void> Updater::download_and_install(const Update& update) const {
    auto package = download(update);
    if (!package) return err(package.error());
    return install(std::move(package.value()));
}

}  // namespace perlo::host::updater
