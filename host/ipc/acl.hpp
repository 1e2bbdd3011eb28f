// Permissions of page calls: the permission manifests, the resolved permission
// table made from them by a grant configuration, the call check that every
// call from a page passes before it is routed, and the URL opener's scope.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/call_check.hpp"
#include "host/core/json.hpp"
#include "host/core/local_origin.hpp"
#include "host/core/result.hpp"
#include "host/core/routing.hpp"
#include "host/core/url.hpp"
#include "host/ipc/label_pattern.hpp"
#include "host/ipc/url_pattern.hpp"

namespace perlo::host::ipc {

// ------------------------------------------------------------- manifests

// A permission set. A reference without a colon names a permission (or set)
// of the same manifest; "<manifest key>:<id>" names one of another manifest.
struct IzinKumesi {
    std::string kimlik;
    std::string aciklama;
    std::vector<std::string> izinler;
};

struct Izin {
    std::string kimlik;
    std::optional<std::string> aciklama;
    std::vector<std::string> izinli_komutlar;
    std::vector<std::string> yasak_komutlar;
    std::optional<std::vector<json>> izinli_kapsam;
    std::optional<std::vector<json>> yasak_kapsam;
    std::optional<std::vector<std::string>> platformlar;
    std::optional<uint64_t> izin_surumu;
};

struct IzinBildirgesi {
    std::optional<IzinKumesi> varsayilan_izin;
    std::map<std::string, Izin> izinler;
    std::map<std::string, IzinKumesi> izin_kumeleri;
    std::optional<json> genel_kapsam_semasi;
};

// Manifest key -> manifest, in byte order.
using IzinBildirgeleri = std::map<std::string, IzinBildirgesi>;

// The application's own manifest, whose commands are keyed by their bare names.
inline constexpr std::string_view uygulama_bildirgesi_anahtari = "__app-acl__";

// --------------------------------------------------------- resolved table

struct UzakAdresKalibi {
    std::string metin;      // the pattern text as configured
    UrlPattern derlenmis;   // compiled once when the table is made
};

struct Koken {
    enum class Tur { yerel, uzak };
    Tur tur = Tur::yerel;
    std::optional<UzakAdresKalibi> uzak;  // set exactly when tur is uzak

    static Koken yerel_koken() { return Koken{}; }
    static Koken uzak_koken(UzakAdresKalibi k) { return Koken{Tur::uzak, std::move(k)}; }
    bool yerel() const { return tur == Tur::yerel; }
};

struct KomutYetkisi {
    Koken koken;
    std::vector<LabelPattern> pencereler;
    std::vector<LabelPattern> gorunumler;
    std::optional<uint64_t> kapsam_kimligi;
};

struct Kapsam {
    std::vector<json> izinli;
    std::vector<json> yasak;
};

struct IzinTablosu {
    // Keyed by command key; std::less<> lets a check look a key up without a copy.
    std::map<std::string, std::vector<KomutYetkisi>, std::less<>> izin_verilen;
    std::map<std::string, std::vector<KomutYetkisi>, std::less<>> yasaklanan;
    std::map<uint64_t, Kapsam> komut_kapsamlari;
    std::map<std::string, Kapsam, std::less<>> genel_kapsamlar;
    bool uygulama_bildirgesi_var = false;
};

// The grant configuration from which a table is made.
struct YetkiTanimi {
    bool yerel = false;
    std::vector<std::string> uzak_adresler;
    std::vector<std::string> pencereler;
    std::vector<std::string> gorunumler;
    std::vector<std::string> izinler;  // "<manifest key>:<permission or set id>"
};

// The key a page names for command `command` of manifest `manifest`: the bare
// name for the application's manifest, "plugin:<group>|<command>" for a
// "core:<group>" manifest, "plugin:<manifest>|<command>" otherwise.
std::string komut_anahtari(std::string_view manifest, std::string_view command);

// Expands the configuration's references, in order, into permissions and
// appends, for every command a reached permission allows (or denies), one
// grant per origin: the local one first when configured, then one per remote
// pattern in order. Scopes of permissions without commands go into the global
// scope of their manifest's component; scopes of permissions with commands
// become command scopes referenced by their grants. A reference that names
// nothing, a cycle of sets or a pattern that does not compile is an internal
// invariant failure (perlo::host::fatal).
IzinTablosu izin_tablosu_olustur(const YetkiTanimi& tanim, const IzinBildirgeleri& bildirgeler);

// ------------------------------------------------------------ call check

// The host's internal command by which a page fetches data that the native
// side sent it over a channel; the check never refuses it.
inline constexpr std::string_view fetch_channel_data_key = "plugin:__perlo|fetch_channel_data";

// The call check of the permission table.
class CallChecker final : public CallCheck {
public:
    explicit CallChecker(IzinTablosu table);

    // The grants that allow the call, in table order, or the refusal text.
    // An empty list means an exempted call. The page is local exactly when
    // `local` holds its address: the origin the backend serves its pages at.
    Result<std::vector<KomutYetkisi>> check(std::string_view key, std::string_view window_label,
                                            std::string_view webview_label, std::string_view page_url,
                                            const LocalOrigin& local) const;
    Result<void> allows(std::string_view key, std::string_view window_label, std::string_view webview_label,
                        std::string_view page_url, const LocalOrigin& local) const override;

    // The table never changes after construction, so it is read without the lock.
    const IzinTablosu& table() const { return table_; }

private:
    mutable std::mutex mutex_;  // taken only for the table lookups of a check
    IzinTablosu table_;
};

// ------------------------------------------------------------ URL opener

// Whether "plugin:opener|open_url" may open url with the given program: no
// entry of the global scope "opener"'s `yasak` matches, an entry of its
// `izinli` matches (its "url" read as a label-style wildcard pattern matched
// against the whole address), and no program is named. The refusal is
// "Not allowed to open url " + url, followed by " with " + program when named.
Result<void> opener_allows(const IzinTablosu& table, std::string_view url, const std::optional<std::string>& program);

}  // namespace perlo::host::ipc
