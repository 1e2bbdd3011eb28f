/*
 * Builds a table of per-command grants and scopes from a definition and a set of permission
 * manifests, then checks IPC calls against it. izin_tablosu_olustur compiles the definition's
 * label patterns and origins into one run of grants. Expander resolves each permission reference,
 * through nested sets, to concrete permissions, and the run is copied under the key komut_anahtari
 * builds for every allowed or denied command. CallChecker owns the table behind a mutex and, for
 * each call, matches the page's origin and labels against that key's grants, checking denials
 * first. opener_allows reads the table's general "opener" scope on its own.
 */
#include "host/ipc/acl.hpp"

#include <algorithm>
#include <array>

#include "host/core/fatal.hpp"

namespace perlo::host::ipc {

namespace {

constexpr std::string_view core_prefix = "core:";

// The component whose calls a manifest's global scope governs.
std::string_view component_name(std::string_view manifest) {
    // Only a leading "core:" is stripped: "core:window" gives "window", while "plugin:core:x" is
    // returned unchanged.
    if (manifest.substr(0, core_prefix.size()) == core_prefix) return manifest.substr(core_prefix.size());
    return manifest;
}

// One permission that expansion ended on, with the manifest key it was found under; izin points
// into the manifests map, so that map must outlive the list.
struct ReachedPermission {
    std::string_view manifest;
    const Izin* izin;
};

class Expander {
public:
    explicit Expander(const IzinBildirgeleri& manifests) : manifests_(manifests) {}

    // The text after the last colon is the id and the text before it is the manifest key, so
    // "core:app:default" looks up "default" in "core:app"; a bare id uses context, which is the
    // enclosing set's manifest. The manifest's default set is tried before its named sets, and
    // both are tried before permissions. Members recurse with depth + 1, so a cycle stops in fatal
    // at depth 33 instead of recursing forever.
    void expand(std::string_view reference, std::string_view context, int depth) {
        if (depth > 32) fatal("permission sets nest too deeply (a cycle?) at \"" + std::string(reference) + "\"");
        std::string_view key = context;
        std::string_view id = reference;
        size_t colon = reference.rfind(':');
        if (colon != std::string_view::npos) {
            key = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        } else if (context.empty()) {
            fatal("permission reference \"" + std::string(reference) + "\" names no manifest");
        }
        auto m = manifests_.find(std::string(key));
        if (m == manifests_.end())
            fatal("permission reference \"" + std::string(reference) + "\" names an unknown manifest");
        const IzinBildirgesi& manifest = m->second;
        const IzinKumesi* set = nullptr;
        if (manifest.varsayilan_izin && manifest.varsayilan_izin->kimlik == id) set = &*manifest.varsayilan_izin;
        if (!set) {
            auto s = manifest.izin_kumeleri.find(std::string(id));
            if (s != manifest.izin_kumeleri.end()) set = &s->second;
        }
        if (set) {
            for (const auto& member : set->izinler) expand(member, m->first, depth + 1);
            return;
        }
        auto p = manifest.izinler.find(std::string(id));
        if (p == manifest.izinler.end())
            fatal("permission reference \"" + std::string(reference) + "\" names no permission or set");
        // Duplicates are kept, so a permission reached twice is later copied into the table twice.
        reached.push_back(ReachedPermission{m->first, &p->second});
    }

    std::vector<ReachedPermission> reached;

private:
    const IzinBildirgeleri& manifests_;
};

// Stops the program at the first text that fails to compile; an empty list yields no patterns, and
// then no label is covered.
std::vector<LabelPattern> compile_labels(const std::vector<std::string>& texts) {
    std::vector<LabelPattern> out;
    for (const auto& t : texts) {
        auto p = LabelPattern::compile(t);
        if (!p.ok()) fatal("label pattern does not compile: " + p.error());
        out.push_back(std::move(p.value()));
    }
    return out;
}

template <class List, class Pred>
bool any(const List& list, Pred pred) {
    return std::any_of(list.begin(), list.end(), pred);
}

}  // namespace

// Commands of the app manifest keep their bare name; others become "plugin:<component>|<command>",
// e.g. manifest "core:window" with command "close" gives "plugin:window|close".
std::string komut_anahtari(std::string_view manifest, std::string_view command) {
    if (manifest == uygulama_bildirgesi_anahtari) return std::string(command);
    std::string key = "plugin:";
    key += component_name(manifest);
    key += '|';
    key += command;
    return key;
}

IzinTablosu izin_tablosu_olustur(const YetkiTanimi& tanim, const IzinBildirgeleri& bildirgeler) {
    IzinTablosu table;
    table.uygulama_bildirgesi_var = bildirgeler.count(std::string(uygulama_bildirgesi_anahtari)) > 0;

    // One run of grants, copied for every command a permission reaches.
    std::vector<KomutYetkisi> run;
    const auto windows = compile_labels(tanim.pencereler);
    const auto webviews = compile_labels(tanim.gorunumler);
    // The local grant comes first, then one grant per remote pattern in configured order; all
    // share the same compiled window and webview patterns.
    if (tanim.yerel) run.push_back(KomutYetkisi{Koken::yerel_koken(), windows, webviews, std::nullopt});
    for (const auto& text : tanim.uzak_adresler) {
        auto pattern = UrlPattern::compile(text);
        if (!pattern.ok()) fatal("remote address pattern \"" + text + "\" does not compile: " + pattern.error());
        run.push_back(KomutYetkisi{Koken::uzak_koken(UzakAdresKalibi{text, std::move(pattern.value())}), windows,
                                   webviews, std::nullopt});
    }

    Expander expander(bildirgeler);
    // Top-level references get an empty context, so each must name its manifest with a colon.
    for (const auto& reference : tanim.izinler) expander.expand(reference, {}, 0);

    // Command scopes are numbered from 1 in the order permissions were reached.
    uint64_t next_scope_id = 1;
    auto append = [&](auto& map, std::string_view manifest, const std::string& command,
                      const std::optional<uint64_t>& scope_id) {
        // operator[] creates the key even when run is empty, so a definition with no origins still
        // makes its commands named for check, which then finds no grant for them.
        auto& list = map[komut_anahtari(manifest, command)];
        for (const auto& grant : run) {
            list.push_back(grant);
            list.back().kapsam_kimligi = scope_id;
        }
    };
    for (const auto& [manifest, izin] : expander.reached) {
        std::optional<uint64_t> scope_id;
        bool has_scope = izin->izinli_kapsam || izin->yasak_kapsam;
        bool has_commands = !izin->izinli_komutlar.empty() || !izin->yasak_komutlar.empty();
        // A scope that comes with commands gets its own id, which is stamped on those commands'
        // grants; a scope without commands merges into the component's general scope, shared by
        // every permission of that component.
        if (has_scope) {
            Kapsam* scope;
            if (has_commands) {
                scope_id = next_scope_id++;
                scope = &table.komut_kapsamlari[*scope_id];
            } else {
                scope = &table.genel_kapsamlar[std::string(component_name(manifest))];
            }
            if (izin->izinli_kapsam)
                scope->izinli.insert(scope->izinli.end(), izin->izinli_kapsam->begin(), izin->izinli_kapsam->end());
            if (izin->yasak_kapsam)
                scope->yasak.insert(scope->yasak.end(), izin->yasak_kapsam->begin(), izin->yasak_kapsam->end());
        }
        for (const auto& command : izin->izinli_komutlar) append(table.izin_verilen, manifest, command, scope_id);
        for (const auto& command : izin->yasak_komutlar) append(table.yasaklanan, manifest, command, scope_id);
    }
    return table;
}

CallChecker::CallChecker(IzinTablosu table) : table_(std::move(table)) {}

Result<std::vector<KomutYetkisi>> CallChecker::check(std::string_view key, std::string_view window_label,
                                                     std::string_view webview_label,
                                                     std::string_view page_url,
                                                     const LocalOrigin& local_origin) const {
    // A key the table does not name needs no look at the page's address.
    bool named;
    bool app_manifest;
    {
        std::lock_guard lock(mutex_);
        named = table_.yasaklanan.count(key) > 0 || table_.izin_verilen.count(key) > 0;
        app_manifest = table_.uygulama_bildirgesi_var;
    }
    // Fallback when nothing grants the call: the fetch channel key passes with no grants, and
    // without an app manifest a local page may still call non-plugin commands; anything else is
    // refused.
    auto no_grants = [&](bool local) -> Result<std::vector<KomutYetkisi>> {
        if (key == fetch_channel_data_key) return std::vector<KomutYetkisi>{};
        if (!app_manifest && local && !route_key(key).plugin) return std::vector<KomutYetkisi>{};
        return err(not_allowed_by_acl(key));
    };
    // Here local uses the raw string form of holds and is forced false when an app manifest
    // exists; in that case no_grants refuses every key except the fetch key.
    if (!named) return no_grants(!app_manifest && local_origin.holds(page_url));

    // The page's address is read outside the lock; an address that does not
    // parse is neither local nor matched by any remote pattern.
    auto parsed = parse_url(page_url);
    const bool local = parsed.ok() && local_origin.holds(parsed.value());
    const Url* remote = (parsed.ok() && !local) ? &parsed.value() : nullptr;
    // Grants copied from one configured pattern share its compiled form, so
    // each distinct pattern is matched once per check.
    struct Seen {
        const UrlPattern* pattern;
        bool matches;
    };
    // Only the first eight distinct patterns are remembered; later ones are matched again for each
    // grant that uses them.
    std::array<Seen, 8> seen{};
    size_t seen_count = 0;
    auto remote_matches = [&](const UrlPattern& pattern) {
        for (size_t i = 0; i < seen_count; ++i)
            if (seen[i].pattern->same_compiled(pattern)) return seen[i].matches;
        bool m = pattern.matches(*remote);
        if (seen_count < seen.size()) seen[seen_count++] = Seen{&pattern, m};
        return m;
    };
    auto origin_matches = [&](const KomutYetkisi& g) {
        // A local grant matches only a local page; a remote grant matches only a parsed, non-local
        // address that its pattern accepts.
        if (g.koken.yerel()) return local;
        return remote != nullptr && g.koken.uzak && remote_matches(g.koken.uzak->derlenmis);
    };
    // Either label is enough: a grant covers the call if any webview pattern matches the webview
    // label or any window pattern matches the window label.
    auto covers = [&](const KomutYetkisi& g) {
        return any(g.gorunumler, [&](const LabelPattern& p) { return p.matches(webview_label); }) ||
               any(g.pencereler, [&](const LabelPattern& p) { return p.matches(window_label); });
    };

    std::vector<KomutYetkisi> grants;
    {
        std::lock_guard lock(mutex_);
        auto denied = table_.yasaklanan.find(key);
        // A denial needs only a matching origin, not matching labels, and one matching denial
        // discards every allowance for the key.
        bool is_denied = denied != table_.yasaklanan.end() && any(denied->second, origin_matches);
        if (!is_denied) {
            auto allowed = table_.izin_verilen.find(key);
            if (allowed != table_.izin_verilen.end())
                for (const auto& g : allowed->second)
                    if (covers(g) && origin_matches(g)) grants.push_back(g);
        }
    }
    // An empty result still goes through no_grants, so the fetch key, and local non-plugin calls
    // without an app manifest, pass even after a denial.
    if (!grants.empty()) return grants;
    return no_grants(local);
}

Result<void> CallChecker::allows(std::string_view key, std::string_view window_label, std::string_view webview_label,
                                 std::string_view page_url, const LocalOrigin& local) const {
    // Keeps only the verdict and drops the grant list.
    auto grants = check(key, window_label, webview_label, page_url, local);
    if (!grants) return err(grants.error());
    return {};
}

// Allows url only when no program is given, no deny entry of the general "opener" scope matches
// and some allow entry does. Without an "opener" scope every url is refused.
Result<void> opener_allows(const IzinTablosu& table, std::string_view url, const std::optional<std::string>& program) {
    auto entry_matches = [&](const json& entry) {
        if (!entry.is_object()) return false;
        auto u = entry.find("url");
        if (u == entry.end() || !u->is_string()) return false;
        // Each entry's "url" is compiled anew on every call; non-objects, missing or non-string
        // urls and patterns that fail to compile all count as no match.
        auto pattern = LabelPattern::compile(u->get_ref<const std::string&>());
        return pattern.ok() && pattern.value().matches(url);
    };
    bool allowed = false;
    auto scope = table.genel_kapsamlar.find("opener");
    if (scope != table.genel_kapsamlar.end() && !any(scope->second.yasak, entry_matches))
        allowed = !program && any(scope->second.izinli, entry_matches);
    if (allowed) return {};
    std::string text = "Not allowed to open url " + std::string(url);
    if (program) text += " with " + *program;
    return err(text);
}

}  // namespace perlo::host::ipc
