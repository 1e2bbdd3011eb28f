/*
 * Tests how a downloaded update package is recognised and how the installer command line is built
 * for it. identify_package takes raw bytes and tells a setup program from an MSI by their first
 * bytes. It also unpacks ZIP archives to find the installer inside, checking the stated sizes
 * against the compressed data. make_zip builds real archives through Python, while one_entry_zip
 * writes one by hand so its header sizes can lie. The quoting and escaping functions are tested
 * alone and then through setup_command and msi_command, which combine install mode, user arguments
 * and extra parameters into one parameters string.
 */
#include <gtest/gtest.h>

#include "host/plugins/updater/package.hpp"
#include "support.hpp"

using namespace perlo::host::updater;

namespace {

// Builds a ZIP archive with Python's zipfile: entries as (name, content, deflated).
std::string make_zip(const perlo::test::TempDir& dir, const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
    // The counter keeps archive and entry file names distinct across calls that share a directory.
    static int n = 0;
    std::string out = dir.file("archive-" + std::to_string(++n) + ".zip");
    // The script takes the archive path first, then one triple per entry starting at argv[2]: the
    // entry name, the path of a file holding the content, and "1" for deflate or "0" for stored.
    std::vector<std::string> argv = {perlo::test::python3(), "-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                     "for i in range(2, len(sys.argv), 3):\n"
                                     "    method = zipfile.ZIP_DEFLATED if sys.argv[i + 2] == '1' else zipfile.ZIP_STORED\n"
                                     "    z.writestr(sys.argv[i], open(sys.argv[i + 1], 'rb').read(), compress_type=method)\n"
                                     "z.close()\n",
                                     out};
    int i = 0;
    for (const auto& [name, content, deflated] : entries) {
        // Contents go through files rather than the command line, so any bytes, zero bytes
        // included, reach the archive unchanged.
        std::string f = dir.file("entry-" + std::to_string(n) + "-" + std::to_string(++i));
        perlo::test::write_file(f, content);
        argv.insert(argv.end(), {name, f, deflated ? "1" : "0"});
    }
    // A nonzero exit status marks the test failed, but the function still goes on to read the
    // output file.
    EXPECT_EQ(perlo::test::run(argv), 0);
    return perlo::test::read_file(out);
}

TEST(Package, KindFromFirstBytes) {
    auto exe = identify_package("MZ\x90\x00rest");
    ASSERT_TRUE(exe.ok());
    // The bytes come back unchanged together with the kind.
    EXPECT_EQ(exe->kind, PackageKind::SetupProgram);
    EXPECT_EQ(exe->bytes, std::string("MZ\x90\x00rest"));
    const std::string cfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi", 11);
    auto msi = identify_package(cfb);
    ASSERT_TRUE(msi.ok());
    EXPECT_EQ(msi->kind, PackageKind::Msi);
    // Input that is empty or too short, a reversed prefix, the first four bytes of the MSI prefix,
    // and a script are all refused with the same message.
    for (std::string bad : {std::string(""), std::string("M"), std::string("ZM.."), std::string("\xD0\xCF\x11\xE0", 4),
                            std::string("#!/bin/sh\n")}) {
        auto r = identify_package(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "invalid updater binary format");
    }
}

TEST(Package, ZipArchivesAreUnpacked) {
    perlo::test::TempDir dir;
    const std::string big_exe = "MZ" + std::string(200000, 'x') + "end";
    // Of the readme, the .exe and the .msi, the setup program is taken, and its 200005 bytes come
    // back inflated exactly.
    auto r = identify_package(make_zip(dir, {{"docs/readme.txt", "read me", true},
                                             {"Perlo_0.4.0_x64-setup.exe", big_exe, true},
                                             {"Perlo.msi", "msi", true}}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, PackageKind::SetupProgram);
    EXPECT_EQ(r->bytes, big_exe);

    // Here the .msi entry comes first, in a subfolder and with an upper-case extension, and it
    // wins over b.exe. Its content does not begin with the MSI prefix above, so inside an archive
    // the kind follows the entry name.
    r = identify_package(make_zip(dir, {{"a/Perlo_0.4.0_x64_tr-TR.MSI", "stored msi", false}, {"b.exe", "MZ", false}}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->kind, PackageKind::Msi);
    EXPECT_EQ(r->bytes, "stored msi");

    // A name that is just "exe", with no dot, counts as neither kind.
    r = identify_package(make_zip(dir, {{"readme.txt", "x", true}, {"exe", "x", true}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid updater binary format");

    std::string broken = make_zip(dir, {{"setup.exe", std::string(5000, 'y'), true}});
    // The local header is 30 bytes plus the 9-byte name, so offset 40 is the second byte of the
    // deflate stream.
    broken[40] ^= 0x55;  // inside the compressed data
    EXPECT_FALSE(identify_package(broken).ok());
    // The same four bytes that one_entry_zip writes first, followed by too few bytes for a header.
    EXPECT_FALSE(identify_package("PK\x03\x04 truncated").ok());
}

// One deflated entry "setup.exe" whose header states `stated` bytes, written by
// hand so that the stated size can lie; `data` is the raw deflate stream.
std::string one_entry_zip(const std::string& data, uint32_t stated) {
    // Appends v as `bytes` little-endian bytes, low byte first.
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::string name = "setup.exe";
    std::string z;
    // Local file header: version 20, no flags, method 8 (deflate), zero time, date and CRC, then
    // the compressed and stated sizes and the name length. The zero CRC is why the correct-size
    // case below ends in a checksum mismatch.
    le(z, 0x04034b50, 4);
    le(z, 20, 2), le(z, 0, 2), le(z, 8, 2), le(z, 0, 4), le(z, 0, 4);
    le(z, static_cast<uint32_t>(data.size()), 4), le(z, stated, 4);
    le(z, static_cast<uint32_t>(name.size()), 2), le(z, 0, 2);
    z += name + data;
    // The central directory starts right after the entry data; its record repeats the sizes and
    // points at local header offset 0.
    const uint32_t cd = static_cast<uint32_t>(z.size());
    le(z, 0x02014b50, 4);
    le(z, 20, 2), le(z, 20, 2), le(z, 0, 2), le(z, 8, 2), le(z, 0, 4), le(z, 0, 4);
    le(z, static_cast<uint32_t>(data.size()), 4), le(z, stated, 4);
    le(z, static_cast<uint32_t>(name.size()), 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 4);
    le(z, 0, 4);
    z += name;
    // End-of-central-directory record: one entry on this disk and one in all, then the directory's
    // size and offset.
    const uint32_t cd_size = static_cast<uint32_t>(z.size()) - cd;
    le(z, 0x06054b50, 4);
    le(z, 0, 2), le(z, 0, 2), le(z, 1, 2), le(z, 1, 2), le(z, cd_size, 4), le(z, cd, 4), le(z, 0, 2);
    return z;
}

TEST(Package, StatedSizesAreCheckedAgainstTheData) {
    // A final stored deflate block holding "MZ" + 98 bytes, and an empty final fixed block.
    const std::string hundred = "MZ" + std::string(98, 'x');
    const std::string stored = std::string("\x01\x64\x00\x9b\xff", 5) + hundred;
    const std::string empty("\x03\x00", 2);
    struct Case {
        std::string data;
        uint32_t stated;
        const char* error;
    } cases[] = {
        // 0xFFFFFFFE bytes cannot come out of 2 bytes: refused before anything is allocated
        {empty, 0xFFFFFFFEu, "invalid ZIP archive: entry claims 4294967294 bytes, more than its 2 compressed bytes can hold"},
        {stored, 105 * 1032 + 1, "invalid ZIP archive: entry claims 108361 bytes, more than its 105 compressed bytes can hold"},
        // within the bound, but the stream gives more or less than stated
        {stored, 99, "invalid ZIP archive: entry larger than its stated size"},
        {stored, 105 * 1032, "invalid ZIP archive: corrupt compressed data"},
        {empty, 1, "invalid ZIP archive: corrupt compressed data"},
    };
    // The bound errors show a limit of 1032 output bytes per compressed byte. For 105 bytes, 105 *
    // 1032 = 108360 passes and one more is refused; for 2 bytes the limit is 2064, far below
    // 0xFFFFFFFE. Within the bound, stating 99 lets the 100 real bytes overflow. Stating 108360,
    // or stating 1 for the empty block, leaves the stream short, and that is reported as corrupt
    // data.
    for (const auto& c : cases) {
        const std::string zip = one_entry_zip(c.data, c.stated);
        SCOPED_TRACE(c.stated);
        auto r = identify_package(zip);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The stated size right: the stream is read (and its missing checksum noticed).
    auto r = identify_package(one_entry_zip(stored, 100));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid ZIP archive: checksum mismatch");
}

TEST(Package, InstallModes) {
    // Mode names are case sensitive, so "Passive" is refused.
    EXPECT_EQ(parse_install_mode("passive").value(), InstallMode::Passive);
    EXPECT_EQ(parse_install_mode("basicUi").value(), InstallMode::BasicUi);
    EXPECT_EQ(parse_install_mode("quiet").value(), InstallMode::Quiet);
    EXPECT_FALSE(parse_install_mode("Passive").ok());
}

TEST(Package, SetupArgumentQuoting) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"--tepside", "--tepside"},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"/x", "\"/x\""},
        {"C:/dir", "\"C:/dir\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"q\"", "q\\\""},
        {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
        {"a\\\"b c", "\"a\\\\\\\"b c\""},
        {"C:\\plain\\", "C:\\plain\\"},
        {"", "\"\""},
    };
    // Quotes are added when the argument is empty or holds a blank, tab or '/'. Every quote is
    // escaped with a backslash, and backslashes are doubled only before a quote or the closing
    // quote. So "C:\plain\" keeps its single trailing backslash, while the quoted "C:\dir with
    // blank\" gets two.
    for (const auto& c : cases) EXPECT_EQ(quote_setup_argument(c.in), c.out) << c.in;
}

TEST(Package, SetupWordEscapesEveryUnitOutsideTheSafeSet) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"Az09-_.", "Az09-_."},
        {" \t\"/=\\%", "%0020%0009%0022%002F%003D%005C%0025"},
        {"\"\"", "%0022%0022"},
        {"ç", "%00E7"},
        {"ğ€", "%011F%20AC"},
        {"\xF0\x9D\x84\x9E", "%D834%DD1E"},  // U+1D11E: a surrogate pair
        {"a\xFF" "b", "a%FFFDb"},                   // not UTF-8
        {"\xE2\x82", "%FFFD%FFFD"},               // a sequence cut short
    };
    // Everything except ASCII letters, digits, '-', '_' and '.' becomes '%' plus four upper-case
    // hex digits per UTF-16 unit, so a character beyond U+FFFF gives two units. Each byte that is
    // not part of valid UTF-8 becomes %FFFD, including each byte of a cut-short sequence.
    for (const auto& c : cases) EXPECT_EQ(escape_setup_word(c.in), c.out) << c.in;
}

TEST(Package, MsiArgumentQuoting) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"--tepside", "--tepside"},
        {"", "\"\"\"\""},
        {"a b", "\"\"a b\"\""},
        {"--name=a b", "--name=\"\"a b\"\""},
        {"--name=say \"hi\"", "--name=\"\"say \"\"hi\"\"\"\""},
        {"--na me=x", "\"\"--na me=x\"\""},
        {"/x", "/x"},
    };
    // Quotes are written doubled as "" pairs because the result sits inside the quoted
    // LAUNCHAPPARGS value below. A blank only after '=' wraps just the value, and a blank in the
    // name wraps the whole argument. Unlike setup quoting, a leading '/' needs no quotes.
    for (const auto& c : cases) EXPECT_EQ(quote_msi_argument(c.in), c.out) << c.in;
}

TEST(Package, SetupCommandLine) {
    const std::vector<std::string> args = {"--tepside", "a b", "/x", "say \"hi\""};
    auto cmd = setup_command("C:\\Temp\\perlo-update-1\\perlo-installer.exe", InstallMode::Passive, args, {});
    EXPECT_EQ(cmd.program, "C:\\Temp\\perlo-update-1\\perlo-installer.exe");
    // --tepside "a b" "/x" "say \"hi\"", as one word.
    EXPECT_EQ(cmd.parameters(), "/P /UPDATE /R /ARGS --tepside%0020%0022a%0020b%0022%0020%0022%002Fx%0022%0020%0022say"
                                "%0020%005C%0022hi%005C%0022%0022");
    EXPECT_EQ(setup_command("s.exe", InstallMode::Quiet, {}, {"/D=x"}).parameters(), "/S /UPDATE /R /ARGS /D=x");
    // The quoted argument that would end in the setup program's own install-folder switch.
    EXPECT_EQ(setup_command("s.exe", InstallMode::Passive, {"x\" /D=C:\\kotu y"}, {}).parameters(),
              "/P /UPDATE /R /ARGS %0022x%005C%0022%0020%002FD%003DC%003A%005Ckotu%0020y%0022");
    EXPECT_EQ(setup_command("s.exe", InstallMode::BasicUi, {"--tepside"}, {}).parameters(), "/UPDATE /R /ARGS --tepside");
}

TEST(Package, MsiCommandLine) {
    const std::vector<std::string> args = {"--tepside", "a b", "--k=v w", ""};
    auto cmd = msi_command("C:\\Temp\\perlo-update-1\\perlo-installer.msi", InstallMode::Passive, args, {},
                           std::string("C:\\Windows"));
    // The program is the given Windows folder plus System32\msiexec.exe. Without a folder the bare
    // name is used, and a trailing backslash on the folder is not doubled.
    EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
    // Parameters run /i, the package path (quoted when it holds a blank), the mode switch,
    // /promptrestart, the extra parameters, AUTOLAUNCHAPP=True and LAUNCHAPPARGS. That last value
    // is the msi-quoted arguments joined by blanks inside one pair of quotes, so the empty last
    // argument becomes four quotes before the closing one.
    EXPECT_EQ(cmd.parameters(),
              "/i C:\\Temp\\perlo-update-1\\perlo-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"--tepside \"\"a b\"\" --k=\"\"v w\"\" \"\"\"\"\"");
    EXPECT_EQ(msi_command("C:\\Users\\A B\\p.msi", InstallMode::Quiet, {}, {"X=1"}, std::nullopt).parameters(),
              "/i \"C:\\Users\\A B\\p.msi\" /quiet /promptrestart X=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_command("p.msi", InstallMode::BasicUi, {"--tepside"}, {}, std::nullopt).program, "msiexec.exe");
    EXPECT_EQ(msi_command("p.msi", InstallMode::BasicUi, {"--tepside"}, {}, std::nullopt).params[2], "/qb+");
    EXPECT_EQ(msi_command("p.msi", InstallMode::Passive, {}, {}, std::string("D:\\Win\\")).program,
              "D:\\Win\\System32\\msiexec.exe");
}

}  // namespace
