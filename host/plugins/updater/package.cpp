/*
 * Turns a downloaded update package into an installer and builds the command line that starts it.
 * identify_package sorts the bytes by their leading signature; for a ZIP archive, unpack_zip walks
 * the central directory to the first .exe or .msi entry, reads it stored or through inflate_raw,
 * and checks its CRC-32 before returning it. setup_command and msi_command then fill
 * InstallCommand params for the two installer kinds. They pass this run's arguments through
 * quote_setup_argument and escape_setup_word, or through quote_msi_argument, so the relaunched
 * program gets them back. All parsing works on the whole package held in one string.
 */
#include "host/plugins/updater/package.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace perlo::host::updater {

namespace {

// Returned both for an unknown signature and for a ZIP archive with no .exe or .msi entry.
constexpr const char* kInvalidFormat = "invalid updater binary format";
// The largest installer unpacked from an archive.
constexpr uint64_t kMaxUnpacked = uint64_t{4} << 30;

// Reads two bytes little-endian, going through uint8_t so bytes above 0x7F are not sign-extended;
// the caller must keep at + 1 inside the string, e.g. bytes 0x50 0x4B give 0x4B50.
uint32_t le16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

// Combines two le16 reads, so bytes 50 4B 05 06 give 0x06054B50; four readable bytes from `at` are
// needed.
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Case-insensitive match of a trailing dot plus ext; only the name's letters are folded, so ext
// must be given in lower case. "SETUP.EXE" matches "exe", while "exe" without a dot does not.
bool has_extension(std::string_view name, std::string_view ext) {
    if (name.size() < ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = name[name.size() - ext.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

// Deflate cannot expand data by more than this factor (a 258-byte match coded in
// two bits), so a stated size above it is a lie that is refused before anything
// is allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Inflates a raw deflate stream that must give exactly `expected` bytes. The
// output grows only as the stream produces it, so a false stated size costs no
// more memory than the data really holds.
Result<std::string> inflate_raw(std::string_view data, uint64_t expected) {
    // Checked before the ratio test and before anything is allocated; kMaxUnpacked is 4 << 30
    // bytes.
    if (expected > kMaxUnpacked) return err("invalid ZIP archive: entry too large");
    // Example: 10 compressed bytes can claim at most 10 * 1032 = 10320 output bytes, so a stated
    // size of 20000 is refused here.
    if (expected > static_cast<uint64_t>(data.size()) * kMaxDeflateRatio)
        return err("invalid ZIP archive: entry claims " + std::to_string(expected) + " bytes, more than its " +
                   std::to_string(data.size()) + " compressed bytes can hold");
    std::string out;
    // Reserves at most 1 << 20 bytes up front; any larger output is grown only as inflate yields
    // it.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(expected, uint64_t{1} << 20)));
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select a raw deflate stream with no zlib header or trailer, which is
    // how ZIP method 8 stores its data.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return err("invalid ZIP archive: could not start decompression");
    // Output passes through this 64 KiB stack buffer and is then appended, so each loop pass
    // yields at most one chunk.
    char chunk[64 * 1024];
    size_t in_pos = 0;
    int rc = Z_OK;
    bool too_long = false;
    // Feed in pieces that fit zlib's 32-bit counters.
    while (rc == Z_OK) {
        // Each pass offers the unread remainder again, capped at the largest uInt, so inputs above
        // that size still advance; next_in is rebuilt from in_pos on every pass.
        size_t in_chunk = std::min<size_t>(data.size() - in_pos, std::numeric_limits<uInt>::max());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
        zs.avail_in = static_cast<uInt>(in_chunk);
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Advances only by what zlib consumed, so unconsumed input is offered again on the next
        // pass.
        in_pos += in_chunk - zs.avail_in;
        size_t produced = sizeof chunk - zs.avail_out;
        // Written as a subtraction from the remaining room so it cannot overflow; this check keeps
        // out.size() at or below expected.
        if (produced > expected - out.size()) {
            too_long = true;
            break;
        }
        out.append(chunk, produced);
        // Stops when a pass consumed nothing and produced nothing while zlib still reports Z_OK;
        // rc is then not Z_STREAM_END, so the check below reports the entry as corrupt.
        if (rc == Z_OK && zs.avail_in == in_chunk && produced == 0) break;  // no progress
    }
    // zs.msg points into the stream state, so it is copied before inflateEnd releases that state.
    std::string msg = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    if (too_long) return err("invalid ZIP archive: entry larger than its stated size");
    // Success needs both the stream's end marker and exactly the stated size; a stream that ends
    // early fails here with zlib's message or a generic one.
    if (rc != Z_STREAM_END || out.size() != expected)
        return err("invalid ZIP archive: " + (msg.empty() ? std::string("corrupt compressed data") : msg));
    return out;
}

// The first file of the archive (central directory order) named "*.exe" or "*.msi".
Result<Installer> unpack_zip(const std::string& b) {
    // End of central directory record: 22 bytes plus a comment of up to 65535.
    if (b.size() < 22) return err("invalid ZIP archive: no end of central directory");
    size_t eocd = std::string::npos;
    // The record closes the archive and its comment holds at most 65535 bytes, so only the last 22
    // + 65535 bytes are searched.
    size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    // Scans backwards from the last position where a 22-byte record fits, so the signature nearest
    // the end wins; the post-decrement test still visits `lowest` itself.
    for (size_t at = b.size() - 22 + 1; at-- > lowest;) {
        if (le32(b, at) == 0x06054b50) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string::npos) return err("invalid ZIP archive: no end of central directory");
    // Offsets inside the end record: 10 holds the total entry count, 12 the directory size and 16
    // its start offset.
    uint32_t entries = le16(b, eocd + 10);
    uint64_t cd_size = le32(b, eocd + 12), cd_offset = le32(b, eocd + 16);
    // Both values are 32-bit and are summed in 64 bits, so the sum cannot wrap; the directory must
    // end at or before the end record.
    if (cd_offset + cd_size > eocd) return err("invalid ZIP archive: central directory out of bounds");
    size_t at = static_cast<size_t>(cd_offset);
    // Entries are visited in directory order, and the first .exe or .msi returns at once, so later
    // matches are never read.
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = at;
        // 46 is the fixed size of a central directory header; each header is bounded by eocd
        // before any of its fields is read.
        if (at + 46 > eocd || le32(b, at) != 0x02014b50) return err("invalid ZIP archive: bad central directory");
        uint32_t flags = le16(b, at + 8), method = le16(b, at + 10);
        // Offsets 20 and 24 hold the compressed and uncompressed sizes, and 42 the local header's
        // offset; the CRC at 16 is read later through `entry`.
        uint64_t csize = le32(b, at + 20), usize = le32(b, at + 24);
        uint32_t name_len = le16(b, at + 28), extra_len = le16(b, at + 30), comment_len = le16(b, at + 32);
        uint64_t local = le32(b, at + 42);
        if (at + 46 + name_len > eocd) return err("invalid ZIP archive: bad central directory");
        std::string_view name(b.data() + at + 46, name_len);
        // Moves past the variable fields before the name test so non-matching entries are skipped;
        // the next iteration's bound against eocd catches extra or comment lengths that run past
        // it.
        at += 46 + name_len + extra_len + comment_len;
        bool exe = has_extension(name, "exe"), msi = has_extension(name, "msi");
        if (!exe && !msi) continue;
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        if (flags & 1) return err("invalid ZIP archive: encrypted entries are not supported");
        // 0xFFFFFFFF in any of these fields means the real value sits in a ZIP64 extra field,
        // which is not read.
        if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu || local == 0xFFFFFFFFu)
            return err("invalid ZIP archive: ZIP64 entries are not supported");
        if (local + 30 > b.size() || le32(b, static_cast<size_t>(local)) != 0x04034b50)
            return err("invalid ZIP archive: bad local header");
        // Data follows the 30-byte local header plus that header's own name length (offset 26) and
        // extra length (offset 28), which are read here rather than taken from the central
        // directory.
        size_t data_at = static_cast<size_t>(local) + 30 + le16(b, static_cast<size_t>(local) + 26) +
                         le16(b, static_cast<size_t>(local) + 28);
        // Compares csize with the remaining bytes instead of adding it to data_at, so a huge csize
        // cannot wrap.
        if (data_at > b.size() || csize > b.size() - data_at) return err("invalid ZIP archive: entry out of bounds");
        std::string_view data(b.data() + data_at, static_cast<size_t>(csize));
        std::string content;
        if (method == 0) {
            // A stored entry is copied verbatim, so both of its sizes must agree.
            if (csize != usize) return err("invalid ZIP archive: bad stored entry");
            content.assign(data);
        } else if (method == 8) {
            auto inflated = inflate_raw(data, usize);
            if (!inflated) return err(inflated.error());
            content = std::move(inflated.value());
        } else {
            return err("invalid ZIP archive: unsupported compression method " + std::to_string(method));
        }
        // CRC-32 over the unpacked content, fed in uInt-sized pieces and chained through crc, then
        // compared with the CRC at offset 16 of this entry's directory header.
        uint32_t crc = 0;
        for (size_t pos = 0; pos < content.size();) {
            size_t n = std::min<size_t>(content.size() - pos, std::numeric_limits<uInt>::max());
            crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(content.data() + pos),
                                              static_cast<uInt>(n)));
            pos += n;
        }
        if (crc != le32(b, entry + 16))
            return err("invalid ZIP archive: checksum mismatch");
        return Installer{exe ? PackageKind::SetupProgram : PackageKind::Msi, std::move(content)};
    }
    // Reached when no entry has an .exe or .msi name, including an archive with zero entries.
    return err(kInvalidFormat);
}

void append_backslashes(std::string& out, size_t n) { out.append(n, '\\'); }

// Doubles every double quote, e.g. a"b becomes a""b.
std::string double_quotes(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

// Joins with single blanks; an empty vector gives an empty string, and empty parts still add their
// blanks.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ' ';
        out += parts[i];
    }
    return out;
}

}  // namespace

// Tests MZ first, then the 8-byte compound-file signature, then PK. Only the unpacked entry of a
// ZIP archive is kept, not the archive itself.
Result<Installer> identify_package(std::string bytes) {
    static const char cfb[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Installer{PackageKind::SetupProgram, std::move(bytes)};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), cfb, 8) == 0) return Installer{PackageKind::Msi, std::move(bytes)};
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K') return unpack_zip(bytes);
    return err(kInvalidFormat);
}

// Matching is exact and case-sensitive, so "BasicUi" or "Quiet" is refused.
Result<InstallMode> parse_install_mode(std::string_view word) {
    if (word == "passive") return InstallMode::Passive;
    if (word == "basicUi") return InstallMode::BasicUi;
    if (word == "quiet") return InstallMode::Quiet;
    return err("unknown variant `" + std::string(word) + "`, expected one of `passive`, `basicUi`, `quiet`");
}

std::string InstallCommand::parameters() const { return join(params); }

// Counts each byte that is not a continuation byte (10xxxxxx), plus one for each four-byte lead
// (11110xxx). For example, C3 A9 counts 1 and F0 9F 98 80 counts 2; malformed input is counted by
// the same rule, not refused.
size_t utf16_units(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // each sequence's first byte
        if ((c & 0xF8) == 0xF0) ++n;  // four bytes: a surrogate pair
    }
    return n;
}

std::string quote_setup_argument(std::string_view arg) {
    // An empty argument is kept as "" so that it is not lost between blanks.
    bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (enclose) out += '"';
    // Backslashes are held back until the next character shows whether they come before a double
    // quote.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Before a double quote, each waiting backslash is doubled and one more escapes the
            // quote, so \" becomes \\\" and a bare " becomes \".
            append_backslashes(out, backslashes * 2 + 1);
        } else {
            append_backslashes(out, backslashes);
        }
        backslashes = 0;
        out += c;
    }
    if (enclose) {
        append_backslashes(out, backslashes * 2);
        out += '"';
    } else {
        append_backslashes(out, backslashes);
    }
    return out;
}

// Decodes UTF-8 to code points and splits those above U+FFFF into surrogate pairs; every unit
// outside A-Z a-z 0-9 - _ . becomes %XXXX. For example, a blank becomes %0020 and U+1F600 becomes
// %D83D%DE00.
std::string escape_setup_word(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    auto unit = [&](unsigned u) {
        const bool safe = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                          u == '_' || u == '.';
        if (safe) {
            out += static_cast<char>(u);
            return;
        }
        out += '%';
        // Always four hex digits, from bit 12 down, which covers every unit up to 0xFFFF.
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Sequence length from the lead byte; 0 for a continuation byte or a lead above 0xF7, both
        // of which then count as invalid.
        const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the text is invalid as well.
        bool valid = len != 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            valid = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!valid) {
            // Not UTF-8: the byte becomes the replacement character.
            unit(0xFFFD);
            // Only one byte is consumed, so the bytes after it are decoded afresh, e.g. a lone C3
            // before 'A' yields %FFFDA.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    return out;
}

std::string quote_msi_argument(std::string_view arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    // Only the first '=' splits, and only if the text before it has no blank or quote. For
    // example, x=1 2 gives x=""1 2"", but a b=c is wrapped whole as ""a b=c"".
    size_t eq = arg.find('=');
    if (eq != std::string_view::npos && arg.substr(0, eq).find_first_of(" \"") == std::string_view::npos)
        return std::string(arg.substr(0, eq + 1)) + "\"\"" + double_quotes(arg.substr(eq + 1)) + "\"\"";
    return "\"\"" + double_quotes(arg) + "\"\"";
}

// Params keep a fixed order: the mode switch (none for BasicUi), /UPDATE /R /ARGS, the escaped
// argument word, then installer_args exactly as given; with no args, /ARGS has nothing after it.
InstallCommand setup_command(const std::string& installer_path, InstallMode mode,
                             const std::vector<std::string>& args, const std::vector<std::string>& installer_args) {
    InstallCommand cmd;
    cmd.program = installer_path;
    if (mode == InstallMode::Passive) cmd.params.push_back("/P");
    if (mode == InstallMode::Quiet) cmd.params.push_back("/S");
    for (const char* p : {"/UPDATE", "/R", "/ARGS"}) cmd.params.push_back(p);
    std::vector<std::string> quoted;
    for (const auto& a : args) quoted.push_back(quote_setup_argument(a));
    // One word the setup program's own parser can neither split nor take for
    // one of its switches (such as " /D="); it decodes it back to this
    // command line.
    if (!quoted.empty()) cmd.params.push_back(escape_setup_word(join(quoted)));
    for (const auto& a : installer_args) cmd.params.push_back(a);
    return cmd;
}

InstallCommand msi_command(const std::string& package_path, InstallMode mode, const std::vector<std::string>& args,
                           const std::vector<std::string>& installer_args,
                           const std::optional<std::string>& system_root) {
    InstallCommand cmd;
    if (system_root) {
        std::string root = *system_root;
        if (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
        cmd.program = root + "\\System32\\msiexec.exe";
    } else {
        cmd.program = "msiexec.exe";
    }
    cmd.params.push_back("/i");
    // The package path is one parameter even when the temporary folder's path has blanks.
    cmd.params.push_back(package_path.find_first_of(" \t") == std::string::npos ? package_path
                                                                                 : "\"" + package_path + "\"");
    switch (mode) {
        case InstallMode::Passive:
            cmd.params.push_back("/passive");
            break;
        case InstallMode::Quiet:
            cmd.params.push_back("/quiet");
            break;
        case InstallMode::BasicUi:
            cmd.params.push_back("/qb+");
            break;
    }
    cmd.params.push_back("/promptrestart");
    // installer_args go after the mode and /promptrestart and before the two properties.
    for (const auto& a : installer_args) cmd.params.push_back(a);
    cmd.params.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> quoted;
    for (const auto& a : args) quoted.push_back(quote_msi_argument(a));
    // The joined arguments sit in one pair of double quotes, so args a and b c give
    // LAUNCHAPPARGS="a ""b c"""; no args give LAUNCHAPPARGS="".
    cmd.params.push_back("LAUNCHAPPARGS=\"" + join(quoted) + "\"");
    return cmd;
}

}  // namespace perlo::host::updater
