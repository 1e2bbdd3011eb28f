/*
 * Parses an update endpoint's JSON answer into a Release and picks the package entry for this
 * build. parse_body parses with a depth limit while tracking the keys of each open object to find
 * a repeated key. read_release rejects such a repeat, then reads version or name, optional notes
 * and a pub_date checked by check_rfc3339, and either a platforms map or top-level url and
 * signature. choose_entry tries platform_keys for the installer kind in order and returns the
 * first key present.
 */
#include "host/plugins/updater/release.hpp"

#include "host/plugins/updater/http.hpp"

#include <memory>
#include <set>

namespace perlo::host::updater {

namespace {

// A release description nests three levels; anything far deeper is refused
// where the parse reaches it.
constexpr size_t kMaxReleaseDepth = 64;

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// Only a JSON string is accepted; numbers, objects and null are refused with the field's name in
// the message.
Result<std::string> read_text_field(const json& v, std::string_view name) {
    if (!v.is_string()) return err(invalid_type(v, "a string for `" + std::string(name) + "`"));
    return v.get<std::string>();
}

// An absolute address, checked with the HTTP layer's URL parser.
Result<void> check_absolute_url(const std::string& url) {
    // Only whether url_scheme accepts the text matters; the scheme itself is discarded.
    auto scheme = url_scheme(url);
    if (!scheme) return err("invalid value for `url`: " + scheme.error());
    return {};
}

// "url" or "signature" of a platform entry, or of the description itself when it
// has no "platforms".
Result<std::string> read_entry_field(const json& obj, const std::string& name, bool top_level) {
    auto it = obj.find(name);
    // At top level a null counts as absent and gets its own message; inside a platform entry a
    // null is present and fails the string check instead.
    if (it == obj.end() || (top_level && it->is_null())) {
        if (top_level) return err("the `" + name + "` field was not set on the updater response");
        return err(missing_field(name));
    }
    return read_text_field(*it, name);
}

Result<PackageEntry> read_entry_fields(const json& obj, bool top_level) {
    // The url is read and checked before the signature, so a release missing both reports the url.
    auto url = read_entry_field(obj, "url", top_level);
    if (!url) return err(url.error());
    if (auto ok = check_absolute_url(url.value()); !ok) return err(ok.error());
    auto sig = read_entry_field(obj, "signature", top_level);
    if (!sig) return err(sig.error());
    return PackageEntry{std::move(url.value()), std::move(sig.value())};
}

// False when fewer than n characters remain, so callers may test positions past the end.
bool digits(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) return false;
    for (size_t i = pos; i < pos + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Assumes the digits were already checked by digits(); two digits give at most 99.
int number(std::string_view s, size_t pos, size_t n) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

std::string_view kind_word(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::Nsis:
            return "nsis";
        case InstallerKind::Msi:
            return "msi";
        case InstallerKind::Unknown:
            break;
    }
    return "unknown";
}

Result<ParsedBody> parse_body(std::string_view body) {
    ParsedBody out;
    // One key set per open object, innermost last; arrays open no set, so each key lands in the
    // set of the object that holds it.
    std::vector<std::set<std::string>> open_objects;
    JsonWatch watch;
    watch.open = [&](size_t, bool object) {
        if (object) open_objects.emplace_back();
    };
    watch.close = [&](size_t, bool object) {
        if (object && !open_objects.empty()) open_objects.pop_back();
    };
    watch.key = [&](size_t, const std::string& k) {
        // Only the first repeat found is kept; the same key in two different objects is no repeat,
        // since each object has its own set.
        if (!open_objects.empty() && !open_objects.back().insert(k).second && !out.duplicate_key) out.duplicate_key = k;
    };
    // The depth overflow is tested before the parser's error, so a body that is too deep always
    // gets the depth message.
    JsonRead read = read_json(body, kMaxReleaseDepth, watch);
    if (read.too_deep) return err("JSON " + nested_too_deep(kMaxReleaseDepth));
    if (read.error) return err(*read.error);
    out.value = std::move(read.value);
    return out;
}

Result<Release> read_release(const ParsedBody& body) {
    const json& v = body.value;
    if (!v.is_object()) return err(invalid_type(v, "a release description object"));
    // A repeated key anywhere in the document fails here, after the top-level type check.
    if (body.duplicate_key) return err("duplicate field `" + *body.duplicate_key + "`");
    auto version = v.find("version");
    auto name = v.find("name");
    // version and name are aliases: giving both counts as a duplicate version, and name is read
    // only when version is absent.
    if (version != v.end() && name != v.end()) return err("duplicate field `version`");
    if (version == v.end()) version = name;
    if (version == v.end()) return err(missing_field("version"));
    Release r;
    auto vt = read_text_field(*version, "version");
    if (!vt) return err(vt.error());
    // Leading v characters are stripped first, so "v1.2.3" reads as 1.2.3.
    auto parsed = parse_semver(strip_v(vt.value()));
    if (!parsed) return err(parsed.error());
    r.version = std::move(parsed.value());

    // A null notes or pub_date is treated like an absent one.
    if (auto notes = v.find("notes"); notes != v.end() && !notes->is_null()) {
        auto t = read_text_field(*notes, "notes");
        if (!t) return err(t.error());
        r.notes = std::move(t.value());
    }
    if (auto date = v.find("pub_date"); date != v.end() && !date->is_null()) {
        auto t = read_text_field(*date, "pub_date");
        if (!t) return err(t.error());
        if (auto ok = check_rfc3339(t.value()); !ok) return err("invalid value for `pub_date`: " + ok.error());
        r.pub_date = std::move(t.value());
    }
    auto platforms = v.find("platforms");
    // A null platforms falls back to the top-level url and signature, just like an absent one.
    if (platforms != v.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return err(invalid_type(*platforms, "a map of platforms"));
        // Entries keep the JSON object's iteration order, and the first bad entry fails the whole
        // release.
        std::vector<std::pair<std::string, PackageEntry>> entries;
        for (auto it = platforms->begin(); it != platforms->end(); ++it) {
            if (!it->is_object())
                return err(invalid_type(*it, "a platform entry with `url` and `signature`"));
            auto e = read_entry_fields(*it, false);
            if (!e) return err(e.error());
            entries.emplace_back(it.key(), std::move(e.value()));
        }
        r.platforms = std::move(entries);
    } else {
        auto e = read_entry_fields(v, true);
        if (!e) return err(e.error());
        r.direct = std::move(e.value());
    }
    return r;
}

Result<void> check_rfc3339(std::string_view s) {
    // full-date "T" full-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (s.size() < 20) return err("premature end of input");
    if (!digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
        return err("input contains invalid characters");
    // The separator between date and time may be T, t or a blank.
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return err("input contains invalid characters");
    if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
        return err("input contains invalid characters");
    int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
    int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12) return err("input is out of range");
    int max_day = days[month - 1] + (month == 2 && leap ? 1 : 0);
    // A second of 60 is accepted for a leap second.
    if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60)
        return err("input is out of range");
    size_t pos = 19;
    // A fraction needs at least one digit and may have any number.
    if (s[pos] == '.') {
        size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return err("input contains invalid characters");
    }
    // An offset or Z is required after the time.
    if (pos >= s.size()) return err("premature end of input");
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        // +HH:MM needs six characters from the sign.
        if (pos + 6 > s.size()) return err("premature end of input");
        if (!digits(s, pos + 1, 2) || s[pos + 3] != ':' || !digits(s, pos + 4, 2))
            return err("input contains invalid characters");
        if (number(s, pos + 1, 2) > 23 || number(s, pos + 4, 2) > 59) return err("input is out of range");
        pos += 6;
    } else {
        return err("input contains invalid characters");
    }
    if (pos != s.size()) return err("trailing input");
    return {};
}

// The kind-specific key comes first and plain windows-x86_64 is the fallback; Unknown tries only
// the fallback.
std::vector<std::string> platform_keys(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::Nsis:
            return {"windows-x86_64-nsis", "windows-x86_64"};
        case InstallerKind::Msi:
            return {"windows-x86_64-msi", "windows-x86_64"};
        case InstallerKind::Unknown:
            break;
    }
    return {"windows-x86_64"};
}

Result<PackageEntry> choose_entry(const Release& release, InstallerKind kind) {
    if (!release.platforms) {
        // read_release always sets one of platforms or direct, so this is reached only for a
        // Release built some other way.
        if (!release.direct) return err("the `url` field was not set on the updater response");
        return *release.direct;
    }
    auto keys = platform_keys(kind);
    // Key order wins over response order: windows-x86_64-nsis is taken even when windows-x86_64 is
    // listed first.
    for (const auto& key : keys)
        for (const auto& [k, entry] : *release.platforms)
            if (k == key) return entry;
    // Lists the tried keys in order, e.g. ["windows-x86_64-nsis", "windows-x86_64"].
    std::string list = "[";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) list += ", ";
        list += "\"" + keys[i] + "\"";
    }
    list += "]";
    return err("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace perlo::host::updater
