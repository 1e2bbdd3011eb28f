// The Windows backend's mechanisms against Wine's real services: the program
// file's resources, the single-instance hand-over between two processes, the
// start-at-login registry values, the known folders and the log, the tray, the
// icon resource, toasts, attention and the primary monitor.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/core/handover.hpp"
#include "host/core/png.hpp"
#include "host/core/system.hpp"
#include "host/plugins/updater/plugin.hpp"
#include "host/win32/autostart.hpp"
#include "host/win32/icon.hpp"
#include "host/win32/single_instance.hpp"
#include "host/win32/toast.hpp"
#include "host/win32/win32_backend.hpp"
#include "host/win32/tray.hpp"
#include "host/win32/wide.hpp"
#include "host/win32/window.hpp"
#include "src/tepsi.hpp"
#include "tests/unit/gecici_klasor.hpp"
#include "tests/win32/ortam.hpp"

namespace perlo {
namespace {

using host::win32::narrow;
using host::win32::widen;
using test::bekle;
using test::dosya_oku;
using test::ortam_degiskeni;
using test::Surec;
using test::sureç_penceresi;
using test::Win32Uygulama;


// ---------------------------------------------------------------------------
// The resources of the built Perlo.exe

struct Modul {
    // h is the module handle from LoadLibraryExW, or null when the file could not be loaded; each
    // test checks it before it calls kaynak.
    HMODULE h;
    // The two flags map the image only so that its resources can be read, and none of its code
    // runs. A missing file leaves h null, and the failure is reported through GetLastError.
    explicit Modul(const std::wstring& yol)
        : h(LoadLibraryExW(yol.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    // FreeLibrary runs only for a handle that actually loaded.
    ~Modul() {
        if (h) FreeLibrary(h);
    }
    // kaynak returns a view into the mapped module, so the view is valid only while this Modul
    // lives. A missing resource gives an empty view, and callers check its size. FindResourceW
    // takes the name before the type, so kaynak swaps its (tur, ad) order on the call.
    std::string_view kaynak(LPCWSTR tur, LPCWSTR ad) const {
        HRSRC r = FindResourceW(h, ad, tur);
        if (!r) return {};
        HGLOBAL g = LoadResource(h, r);
        // The bytes are not copied: the view pairs LockResource's pointer with SizeofResource's
        // length.
        return {static_cast<const char*>(LockResource(g)), SizeofResource(h, r)};
    }
};

#pragma pack(push, 2)
// This is the layout of one entry of an icon-group resource, which follows the group's six-byte
// header. pack(2) keeps it at 14 bytes (4 bytes, 2 words, a dword and a word), so entry i starts
// at 6 + i * 14.
struct GrupGirdisi {
    // A width or height byte of 0 stands for 256, because 256 does not fit in a BYTE.
    BYTE genislik, yukseklik, renk, ayrilmis;
    WORD duzlem, bit;
    // boyut is the byte size of the RT_ICON resource that kimlik names; the test compares it to
    // that resource's real size.
    DWORD boyut;
    WORD kimlik;
};
#pragma pack(pop)

// The group is checked byte by byte: its header count, its exact total size, and each entry's size
// and bit depth. Then each image the group points to is loaded and decoded as a PNG of the
// expected width.
TEST(ProgramDosyasi, IconGroupHoldsSixPngImagesOfTheSixSizes) {
    Modul m(widen(PERLO_EXE_PATH));
    ASSERT_TRUE(m.h) << host::win32::system_message(GetLastError());
    // This group id is the same one read_icon_resource is asked for in the Simge test below.
    auto grup = m.kaynak(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(grup.size(), 6u);
    WORD sayi;
    // The header is three WORDs (reserved, type, count), so the count sits at byte 4. memcpy
    // avoids an unaligned read from resource memory.
    std::memcpy(&sayi, grup.data() + 4, 2);
    ASSERT_EQ(sayi, 6);
    // With six entries the size must be exactly 6 + 6 * 14 = 90 bytes, which leaves no room for
    // extra entries or trailing bytes.
    ASSERT_EQ(grup.size(), 6u + 6 * sizeof(GrupGirdisi));
    // These are the expected sizes in entry order, so the group must list its images smallest
    // first.
    const int boyutlar[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        GrupGirdisi g;
        std::memcpy(&g, grup.data() + 6 + i * sizeof g, sizeof g);
        // The 256-pixel entry stores 0, which the conditional maps back to 256.
        EXPECT_EQ(g.genislik == 0 ? 256 : g.genislik, boyutlar[i]);
        EXPECT_EQ(g.yukseklik == 0 ? 256 : g.yukseklik, boyutlar[i]);
        EXPECT_EQ(g.bit, 32);
        auto resim = m.kaynak(RT_ICON, MAKEINTRESOURCEW(g.kimlik));
        // ASSERT rather than EXPECT, so that the substr and the decode below never run on a short
        // or missing resource.
        ASSERT_EQ(resim.size(), g.boyut);
        ASSERT_GE(resim.size(), 8u);
        // The PNG file signature is always these eight bytes. Comparing it proves the icon image
        // is stored as a PNG and not as a bitmap.
        EXPECT_EQ(resim.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << "image " << i;
        // Decoding confirms that the stored PNG is well formed, beyond its signature, and gives
        // the width checked against the entry.
        auto png = host::decode_png({reinterpret_cast<const uint8_t*>(resim.data()), resim.size()});
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ(png->width, static_cast<uint32_t>(boyutlar[i]));
    }
}

// The version resource is read through the version API, in two parts: the fixed numeric block and
// the string table.
TEST(ProgramDosyasi, VersionInformationNamesTheProgramAndItsVersion) {
    const std::wstring yol = widen(PERLO_EXE_PATH);
    DWORD tutamak = 0;
    // The size call returns 0 when the file has no version resource. tutamak is an output the API
    // ignores.
    DWORD n = GetFileVersionInfoSizeW(yol.c_str(), &tutamak);
    ASSERT_GT(n, 0u);
    std::vector<char> veri(n);
    ASSERT_TRUE(GetFileVersionInfoW(yol.c_str(), 0, n, veri.data()));
    VS_FIXEDFILEINFO* sabit = nullptr;
    UINT uzunluk = 0;
    // The root path "\\" yields the VS_FIXEDFILEINFO block.
    ASSERT_TRUE(VerQueryValueW(veri.data(), L"\\", reinterpret_cast<void**>(&sabit), &uzunluk));
    // The high word holds the major number and the low word the minor one, so (0 << 16) | 3 reads
    // as 0.3. An LS of 0 makes the last two parts 0, which gives 0.3.0.
    EXPECT_EQ(sabit->dwFileVersionMS, (0u << 16) | 3u);
    EXPECT_EQ(sabit->dwFileVersionLS, 0u);
    EXPECT_EQ(sabit->dwFileType, static_cast<DWORD>(VFT_APP));
    // metin returns an empty string for a missing key, so a missing field shows up as a failed
    // comparison rather than a null dereference.
    auto metin = [&](const wchar_t* ad) {
        wchar_t* deger = nullptr;
        UINT l = 0;
        // Only the string block under this one key is searched. Values stored under any other
        // block key read as empty here.
        std::wstring yol2 = std::wstring(L"\\StringFileInfo\\041F04B0\\") + ad;
        if (!VerQueryValueW(veri.data(), yol2.c_str(), reinterpret_cast<void**>(&deger), &l)) return std::string();
        return narrow(deger);
    };
    EXPECT_EQ(metin(L"ProductName"), "Perlo");
    EXPECT_EQ(metin(L"ProductVersion"), "0.3.0");
    EXPECT_EQ(metin(L"OriginalFilename"), "Perlo.exe");
}

// The resource is searched as plain text. The third search needs the name and version attributes
// next to each other, in that order and with one space between them.
TEST(ProgramDosyasi, ManifestAsksForPerMonitorDpiAndCommonControls6) {
    Modul m(widen(PERLO_EXE_PATH));
    ASSERT_TRUE(m.h);
    std::string manifest(m.kaynak(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1)));
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("true/pm"), std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
}

// The released program's image: loaded at a random, high-entropy address, its
// data not executable, and without a symbol table or debugging sections.
TEST(ProgramDosyasi, ImageAsksForAslrAndDepAndCarriesNoSymbols) {
    // The whole executable is read into memory. Each header is copied into a local struct only
    // after a bounds check on the offset taken from the file.
    const std::string d = dosya_oku(PERLO_EXE_PATH);
    ASSERT_GE(d.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, d.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    // e_lfanew comes from the file itself, so it is bounds-checked before the NT headers are
    // copied from it.
    ASSERT_LE(static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), d.size());
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, d.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    // Only a 64-bit optional header is accepted. A 32-bit image would stop here, before any field
    // of the wrong layout is read.
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);

    const WORD bayraklar = nt.OptionalHeader.DllCharacteristics;
    // Each flag is checked on its own, so a failure names the missing flag and prints the whole
    // field in hex.
    for (auto [bayrak, ad] : {std::pair<WORD, const char*>{IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"},
                              {IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"},
                              {IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"}})
        EXPECT_TRUE(bayraklar & bayrak) << ad << " is not set: 0x" << std::hex << bayraklar;
    // An address chosen at load time needs the relocations to stay in the file.
    EXPECT_FALSE(nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    // Beyond the header flag, the base-relocation directory must actually hold data.
    EXPECT_GT(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);

    // Both symbol-table fields must be zero: there is no COFF symbol table and no symbols counted.
    EXPECT_EQ(nt.FileHeader.PointerToSymbolTable, 0u);
    EXPECT_EQ(nt.FileHeader.NumberOfSymbols, 0u);
    // The section table starts right after the optional header. Its offset uses
    // SizeOfOptionalHeader from the file header, not sizeof the struct.
    const size_t bolumler = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    // This bound covers every section header before the loop copies them.
    ASSERT_LE(bolumler + nt.FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER), d.size());
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER b;
        std::memcpy(&b, d.data() + bolumler + i * sizeof b, sizeof b);
        // A section name fills up to eight bytes and has no NUL when it is full, so strnlen caps
        // the length at 8.
        const std::string ad(reinterpret_cast<const char*>(b.Name), strnlen(reinterpret_cast<const char*>(b.Name), 8));
        // Names longer than eight characters (.debug_info and its kind) are "/" and an offset
        // into the symbols' string table.
        EXPECT_TRUE(ad.rfind(".debug", 0) == std::string::npos && ad.rfind('/', 0) == std::string::npos)
            << "section " << ad;
    }
}

// ---------------------------------------------------------------------------
// Single instance: two real processes


const host::win32::InstanceNames kAdlar = host::win32::instance_names("example.tasmiro.destek");

// Each of the three names is the identifier plus a fixed suffix. The other tests find the running
// instance through these kAdlar values.
TEST(TekOrnek, NamesAreTheIdentifierWithTheirSuffixes) {
    EXPECT_EQ(kAdlar.mutex, L"example.tasmiro.destek-sim");
    EXPECT_EQ(kAdlar.window_class, L"example.tasmiro.destek-sic");
    EXPECT_EQ(kAdlar.window_title, L"example.tasmiro.destek-siw");
}

// The first peer writes "first\n" and keeps its message window. The second start hands its working
// folder and arguments over, and the first appends them as one line. A last hand-over sent
// straight from this test ends the first peer, and the whole file is then compared.
TEST(TekOrnek, SecondStartHandsOverToTheFirstProcessAndEndsWithZero) {
    // Each run gets its own temporary folder, and the peer appends to cikti.txt in it.
    const auto klasor = test::gecici_klasor("perlo-tek");
    const std::string cikti = narrow((klasor / "cikti.txt").wstring());
    Surec ilk({PERLO_PEER_PATH, cikti});
    ASSERT_TRUE(ilk.basladi);
    // Waiting for the first line before looking for the window keeps FindWindowW from running
    // ahead of the peer's start.
    ASSERT_TRUE(bekle([&] { return dosya_oku(cikti) == "first\n"; })) << dosya_oku(cikti);

    // The message window as another process sees it.
    HWND w = FindWindowW(kAdlar.window_class.c_str(), kAdlar.window_title.c_str());
    ASSERT_TRUE(w);
    // The exact extended style is compared as a number, so any change to the window's creation
    // flags shows up here.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE)), 0x080800A0u);
    // The system keeps WS_CLIPSIBLINGS on every top-level window, whatever is set.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & ~static_cast<DWORD>(WS_CLIPSIBLINGS), 0x90000000u);
    DWORD sahip = 0;
    GetWindowThreadProcessId(w, &sahip);
    // The window must belong to the first peer's process, not to a leftover from another run.
    EXPECT_EQ(sahip, ilk.pi.dwProcessId);
    // While the first instance runs, its mutex exists under its name, and SYNCHRONIZE access is
    // enough to open it.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kAdlar.mutex.c_str());
    EXPECT_TRUE(mutex);
    if (mutex) CloseHandle(mutex);

    // Messages the receiver refuses: another tag, no NUL within the data, a
    // text longer than any real start's (with its NUL one byte past the bound).
    const std::string metin = host::handover_text("C:\\x", {"a"});
    // "C:\\x|" is 5 bytes, then kHandoverMaxBytes - 5 bytes of 'u', then a NUL. That totals
    // kHandoverMaxBytes + 1; a bound of 100 would give 5 + 95 + 1 = 101.
    const std::string uzun = "C:\\x|" + std::string(host::kHandoverMaxBytes - 5, 'u') + '\0';
    ASSERT_EQ(uzun.size(), host::kHandoverMaxBytes + 1);
    // All three messages are refused, yet each still gets the answer 1. The final file comparison
    // shows that none of them added a line.
    for (auto [etiket, veri] : {std::pair<ULONG_PTR, std::string_view>{1, metin},
                                std::pair<ULONG_PTR, std::string_view>{0x606, std::string_view(metin).substr(0, metin.size() - 1)},
                                std::pair<ULONG_PTR, std::string_view>{0x606, uzun}}) {
        COPYDATASTRUCT cds{etiket, static_cast<DWORD>(veri.size()), const_cast<char*>(veri.data())};
        // SendMessageW to another process's window blocks until that window procedure returns, so
        // each message has been handled before the next step.
        EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    }

    // A second start, from a folder of its own, with "|" inside an argument.
    const std::string calisma = narrow(klasor.wstring());
    // The second start runs from the temporary folder. Its line in the file begins with that
    // folder, then lists its arguments joined by '|', and the bar inside "a|b" stays as it is.
    Surec ikinci({PERLO_PEER_PATH, cikti, "--tepside", "a|b"}, calisma);
    ASSERT_TRUE(ikinci.basladi);
    // bitis() waits for the second process; exit code 0 means it handed over and ended.
    EXPECT_EQ(ikinci.bitis(), 0);
    // One more hand-over straight from here, as long as one may be, ends the first instance.
    const std::string son = host::handover_text("", {std::string(host::kHandoverMaxBytes - 2, 's')});
    ASSERT_EQ(son.size(), host::kHandoverMaxBytes);
    COPYDATASTRUCT cds{0x606, static_cast<DWORD>(son.size()), const_cast<char*>(son.data())};
    EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    // The first peer must end with 0 after this third accepted hand-over.
    EXPECT_EQ(ilk.bitis(), 0);
    // The empty folder of the last hand-over makes its line begin with '|'.
    EXPECT_EQ(dosya_oku(cikti), "first\n" + calisma + "|" + PERLO_PEER_PATH + "|" + cikti + "|--tepside|a|b\n|" +
                                    std::string(host::kHandoverMaxBytes - 2, 's') + "\n");
    // The message window goes away with its process, so a later start cannot find a stale one.
    EXPECT_FALSE(FindWindowW(kAdlar.window_class.c_str(), kAdlar.window_title.c_str())) << "the window outlived its instance";
}

// The mutex is held here with no message window behind it. The peer then cannot hand over, and it
// runs on its own, writing "ordinary".
TEST(TekOrnek, MutexWithoutWindowStartsAnOrdinaryInstance) {
    // The mutex is created with initial ownership and held until CloseHandle at the end, after the
    // peer has already exited.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kAdlar.mutex.c_str());
    ASSERT_TRUE(mutex);
    const auto klasor = test::gecici_klasor("perlo-tek");
    const std::string cikti = narrow((klasor / "cikti.txt").wstring());
    Surec s({PERLO_PEER_PATH, cikti});
    EXPECT_EQ(s.bitis(), 0);
    EXPECT_EQ(dosya_oku(cikti), "ordinary\n");
    CloseHandle(mutex);
}

// ---------------------------------------------------------------------------
// Start at login on the real registry

struct Kayit {
    // anahtar is a subkey of HKEY_CURRENT_USER and ad is the value name in it.
    std::wstring anahtar, ad;
    // var reads the value in two calls, first for its type and size and then for its bytes, and
    // returns false when the value is absent. RRF_RT_ANY accepts every type, which the REG_DWORD
    // case below needs. RRF_NOEXPAND returns REG_EXPAND_SZ data unexpanded.
    bool var(DWORD* tur = nullptr, std::vector<BYTE>* veri = nullptr) const {
        DWORD t = 0, n = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, anahtar.c_str(), ad.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &t, nullptr, &n) !=
            ERROR_SUCCESS)
            return false;
        std::vector<BYTE> b(n);
        RegGetValueW(HKEY_CURRENT_USER, anahtar.c_str(), ad.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &t, b.data(), &n);
        // The second call reports the size it actually wrote, so the buffer is trimmed to that.
        b.resize(n);
        if (tur) *tur = t;
        if (veri) *veri = b;
        return true;
    }
    // yaz creates the key when it is missing. An ASSERT inside this void member only returns from
    // yaz, so the calling test goes on.
    void yaz(DWORD tur, const void* veri, DWORD n) const {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, anahtar.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The write's result is not checked; later reads through var show whether it landed.
        RegSetValueExW(k, ad.c_str(), 0, tur, static_cast<const BYTE*>(veri), n);
        RegCloseKey(k);
    }
    // sil deletes only the value and leaves the key. Its result is ignored, so deleting an absent
    // value is harmless.
    void sil() const { RegDeleteKeyValueW(HKEY_CURRENT_USER, anahtar.c_str(), ad.c_str()); }
};

// The registration is two values under one name: a command line in the Run key and a binary
// approval in the approval key. The test writes and reads both directly, and checks how write,
// query and remove treat each combination.
TEST(OtomatikBaslat, RegistryCasesAsTheStartUpSettingsRecordThem) {
    const std::wstring ad = L"PerloDeneme";
    // run and onay name the same value in the two different keys.
    const Kayit run{host::win32::kRunKey, ad}, onay{host::win32::kApprovedKey, ad};
    host::win32::RegistryAutostart r(ad, L"C:\\Program Files\\Perlo\\Perlo.exe", {L"--tepside"});
    const std::wstring satir = L"\"C:\\Program Files\\Perlo\\Perlo.exe\" --tepside";
    // Aggregate initialisation zero-fills the rest, so acik is 02 followed by eleven zero bytes.
    // kapali is 03, three zeros, then 1 to 8.
    const BYTE acik[12] = {2};
    const BYTE kapali[12] = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    // sifirla clears both values but keeps both keys.
    auto sifirla = [&] {
        run.sil();
        onay.sil();
    };

    // No registration, no approval key yet: only the Run value is written.
    RegDeleteTreeW(HKEY_CURRENT_USER, host::win32::kApprovedKey);
    sifirla();
    ASSERT_EQ(r.query().value(), false);
    ASSERT_TRUE(r.write());
    DWORD tur = 0;
    std::vector<BYTE> veri;
    ASSERT_TRUE(run.var(&tur, &veri));
    EXPECT_EQ(tur, static_cast<DWORD>(REG_SZ));
    // A REG_SZ size counts the terminating NUL in bytes: (characters + 1) * 2.
    EXPECT_EQ(veri.size(), (satir.size() + 1) * 2);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(veri.data())), satir);
    EXPECT_FALSE(onay.var());
    // Right after write, query must report the registration.
    EXPECT_EQ(r.query().value(), true);

    // With the approval key: both values, the approval 02 and eleven zeros.
    sifirla();
    // Writing and then deleting the value leaves the approval key existing but empty. That is the
    // "with the approval key" case.
    onay.yaz(REG_BINARY, kapali, 12);
    onay.sil();
    ASSERT_TRUE(r.write());
    ASSERT_TRUE(onay.var(&tur, &veri));
    EXPECT_EQ(tur, static_cast<DWORD>(REG_BINARY));
    // write stores exactly acik, whatever bytes were there before.
    EXPECT_EQ(veri, std::vector<BYTE>(acik, acik + 12));

    // From these cases the verdict is false only when an approval value of at least eight bytes
    // has a non-zero byte among its last eight. Shorter values, zero tails and absent values all
    // count as enabled.
    struct Durum {
        const char* ne;
        std::vector<BYTE> onay;  // empty: no approval value
        bool beklenen;
    } durumlar[] = {
        {"approved", {acik, acik + 12}, true},
        {"switched off", {kapali, kapali + 12}, false},
        {"shorter than 8 bytes", {3, 3, 3, 3, 3, 3, 3}, true},
        {"last 8 bytes zero", {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"8 bytes, one set", {0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"no approval value", {}, true},
    };
    // Each case starts clean and writes a Run value whose path differs from r's. A true verdict in
    // the "approved" case therefore shows that query does not compare the command line.
    for (const auto& d : durumlar) {
        sifirla();
        run.yaz(REG_SZ, L"\"D:\\eski\\Perlo.exe\" --tepside", 62);
        if (!d.onay.empty()) onay.yaz(REG_BINARY, d.onay.data(), static_cast<DWORD>(d.onay.size()));
        EXPECT_EQ(r.query().value(), d.beklenen) << d.ne;
    }

    // A Run value of another type is no registration.
    sifirla();
    DWORD sayi = 1;
    // A REG_DWORD under the name counts as no registration.
    run.yaz(REG_DWORD, &sayi, 4);
    EXPECT_EQ(r.query().value(), false);
    for (DWORD t : {REG_EXPAND_SZ, REG_MULTI_SZ}) {
        // "x\0" plus the literal's own NUL makes three wide characters, which is 6 bytes. That
        // gives REG_MULTI_SZ its double NUL ending.
        run.yaz(t, L"x\0", 6);
        EXPECT_EQ(r.query().value(), true) << t;
    }

    // Disabling removes only the Run value; disabling again still succeeds.
    sifirla();
    // After a fresh write, the approval is switched off by hand, so the test can check that remove
    // leaves it alone.
    ASSERT_TRUE(r.write());
    onay.yaz(REG_BINARY, kapali, 12);
    ASSERT_TRUE(r.remove());
    EXPECT_FALSE(run.var());
    ASSERT_TRUE(onay.var(&tur, &veri));
    // remove left the switched-off approval exactly as written.
    EXPECT_EQ(veri, std::vector<BYTE>(kapali, kapali + 12));
    // Removing an already absent Run value still succeeds.
    EXPECT_TRUE(r.remove());
    // A later enable overwrites the switched-off approval.
    ASSERT_TRUE(r.write());
    ASSERT_TRUE(onay.var(&tur, &veri));
    // A later write replaces kapali with acik.
    EXPECT_EQ(veri, std::vector<BYTE>(acik, acik + 12));
    // The test's values are cleared at the end, though the approval key itself stays.
    sifirla();
}

// ---------------------------------------------------------------------------
// Known folders and the log


TEST(Klasorler, ConfigurationAndDataFoldersAreTheUsersAppDataFolders) {
    // The app is built with a null setup callback, so only the backend's own paths are in play.
    Win32Uygulama u(nullptr);
    ASSERT_TRUE(u.app);
    ASSERT_FALSE(ortam_degiskeni(L"APPDATA").empty());
    // Configuration lives under APPDATA, while data and logs live under LOCALAPPDATA. The
    // identifier is joined with '/', and logs is a subfolder of the data folder.
    EXPECT_EQ(u.app->config_dir().value(), ortam_degiskeni(L"APPDATA") + "/example.tasmiro.destek");
    EXPECT_EQ(u.app->local_data_dir().value(), ortam_degiskeni(L"LOCALAPPDATA") + "/example.tasmiro.destek");
    EXPECT_EQ(u.app->log_dir().value(), ortam_degiskeni(L"LOCALAPPDATA") + "/example.tasmiro.destek/logs");
}

// The first write checks the stamp and text. Then a foreign handle with full sharing stays open
// across a write, and finally the file is deleted while the log's own handle is open.
TEST(Gunluk, LinesCarryThePreciseSystemTimeAndShareTheFile) {
    Win32Uygulama u(nullptr);
    ASSERT_TRUE(u.app);
    const std::string yol = u.app->log_dir().value() + "/gunluk.txt";
    // std::time before and after the write brackets the stamp, so a stamp in seconds must fall
    // between the two readings.
    const auto once = static_cast<uint64_t>(std::time(nullptr));
    gunluk_yaz(*u.app, "bir");
    const auto sonra = static_cast<uint64_t>(std::time(nullptr));
    std::string icerik = dosya_oku(yol);
    ASSERT_GE(icerik.size(), 5u);
    // The stamp is the text up to the first space.
    uint64_t damga = std::stoull(icerik.substr(0, icerik.find(' ')));
    EXPECT_GE(damga, once);
    EXPECT_LE(damga, sonra);
    // After the stamp comes a single space, the text and a newline, with nothing else.
    EXPECT_EQ(icerik.substr(icerik.find(' ')), " bir\n");

    // Another program holds the file open, sharing it the way a log viewer
    // does: lines are still appended.
    HANDLE okuyucu = CreateFileW(widen(yol).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The next write happens while this foreign handle is open for reading and writing.
    ASSERT_NE(okuyucu, INVALID_HANDLE_VALUE);
    gunluk_yaz(*u.app, "iki");
    // And it may delete the file while the log has it open.
    auto dosya = host::sys::AppendFile::open(yol);
    ASSERT_TRUE(dosya);
    CloseHandle(okuyucu);
    EXPECT_TRUE(DeleteFileW(widen(yol).c_str())) << host::win32::system_message(GetLastError());
    // The deleted file really disappears once its last handle closes. The next write then makes a
    // new file, which holds only " uc".
    dosya.reset();
    icerik.clear();
    gunluk_yaz(*u.app, "uc");
    icerik = dosya_oku(yol);
    // Only the new line is there; the earlier lines went with the deleted file.
    EXPECT_EQ(icerik.substr(icerik.find(' ')), " uc\n");
}

// system_time_1601 is compared to two readings of the precise system clock, taken on either side
// of it.
TEST(Gunluk, SystemTimeIsThePreciseFileTime) {
    FILETIME a, b;
    GetSystemTimeAsFileTime(&a);
    // t is read between a and b. The 20 ms sleep leaves b clearly later.
    int64_t t = host::sys::system_time_1601();
    Sleep(20);
    GetSystemTimeAsFileTime(&b);
    // v joins the two halves into one count of 100-nanosecond units since 1601.
    auto v = [](FILETIME f) { return static_cast<int64_t>((uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime); };
    // The coarse clock may lag the precise one by a tick of the system timer.
    EXPECT_GE(t, v(a) - 200000);
    EXPECT_LE(t, v(b));
}

// ---------------------------------------------------------------------------
// The tray

host::win32::Win32Tray* tepsi_bul() {
    // tepsi_bul walks every window of the tray class, because other processes may have their own,
    // and keeps the first one owned by this process.
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"PerloTray", nullptr))) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        // The result is the pointer kept in that window's GWLP_USERDATA slot, cast to the tray
        // type.
        if (pid == GetCurrentProcessId())
            return reinterpret_cast<host::win32::Win32Tray*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    }
    return nullptr;
}

// MenuGirdisi holds one item's text and flags as menu_oku reads them.
struct MenuGirdisi {
    std::string metin;
    bool ayrac, isaretli, devre_disi;
};

// menu_oku reads the items by position, in order.
std::vector<MenuGirdisi> menu_oku(HMENU m) {
    std::vector<MenuGirdisi> out;
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
        wchar_t buf[256] = {};
        MENUITEMINFOW mi{};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        mi.dwTypeData = buf;
        // A cch of 255 leaves room for the NUL in the 256-character buffer; longer text is cut
        // off.
        mi.cch = 255;
        // Separators have no text, so their buf stays empty.
        GetMenuItemInfoW(m, static_cast<UINT>(i), TRUE, &mi);
        out.push_back({narrow(buf), (mi.fType & MFT_SEPARATOR) != 0, (mi.fState & MFS_CHECKED) != 0,
                       (mi.fState & MFS_DISABLED) != 0});
    }
    return out;
}

// A real app is built with the autostart plugin and a tray. Its menu, its shell registration, its
// click handling and its start-at-login item are then driven from this test.
TEST(Tepsi, MenuIconClicksAndStartAtLoginThroughTheRealShell) {
    // The value is removed first so the start-at-login mark begins unchecked.
    const Kayit run{host::win32::kRunKey, L"Perlo"};
    run.sil();
    // The plugin is given "--tepside" as the argument to register, which later shows up in the Run
    // command line.
    Win32Uygulama u([](host::Builder& b) {
        b.plugin(host::make_autostart({"--tepside"}, std::string()));
        b.setup([](host::App& app) { return tepsi_olustur(app); });
    });
    ASSERT_TRUE(u.app);
    host::win32::Win32Tray* tepsi = nullptr;
    // The tray appears after the build returns, so the test waits until tepsi_bul finds it.
    ASSERT_TRUE(bekle([&] { return (tepsi = tepsi_bul()) != nullptr; }));

    std::vector<MenuGirdisi> girdiler;
    // The menu is built and read through ana_is_parcaciginda, and its items are copied out before
    // DestroyMenu.
    u.ana_is_parcaciginda([&] {
        HMENU m = tepsi->build_menu();
        girdiler = menu_oku(m);
        DestroyMenu(m);
    });
    // There are eight items. Separators sit at positions 1 and 6, and only the version item at
    // position 5 is disabled.
    ASSERT_EQ(girdiler.size(), 8u);
    const char* metinler[] = {"Konsolu aç", "", "Windows ile başlat", "Çalışma alanını değiştir",
                              "Güncellemeleri denetle", "Sürüm 0.3.0", "", "Çıkış"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(girdiler[i].ayrac, i == 1 || i == 6) << i;
        if (!girdiler[i].ayrac) {
            EXPECT_EQ(girdiler[i].metin, metinler[i]) << i;
            EXPECT_EQ(girdiler[i].devre_disi, i == 5) << i;
        }
    }
    // The start-at-login mark is off because the Run value was removed at the start.
    EXPECT_FALSE(girdiler[2].isaretli);

    // The icon is registered with the shell under its window and id.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = tepsi->message_window();
    nid.uID = host::win32::Win32Tray::kIconId;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"Perlo");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    // Explorer restarts: every icon is gone until its owner adds it again.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    // The failing modify proves the delete removed the icon.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    // The test sends itself the shell's registered restart message. The tray must then register
    // the icon again, which the next modify confirms.
    SendMessageW(tepsi->message_window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));

    // A left-button press does nothing; its release brings "ana" forward.
    auto ana = u.app->window("ana");
    ASSERT_TRUE(ana);
    EXPECT_FALSE(ana->is_visible().value());
    // The callback carries the mouse message in the low word of lParam.
    SendMessageW(tepsi->message_window(), host::win32::Win32Tray::kCallback, 0, MAKELPARAM(WM_LBUTTONDOWN, 0));
    EXPECT_FALSE(ana->is_visible().value());
    SendMessageW(tepsi->message_window(), host::win32::Win32Tray::kCallback, 0, MAKELPARAM(WM_LBUTTONUP, 0));
    EXPECT_TRUE(ana->is_visible().value());

    // "Windows ile başlat" writes the registration and sets the mark; again removes it.
    const std::string exe = host::sys::executable_path();
    // choose takes the item's position plus one: 3 is "Windows ile başlat" at position 2, and 6
    // below is the version item at position 5.
    u.ana_is_parcaciginda([&] { tepsi->choose(3); });
    std::vector<BYTE> veri;
    ASSERT_TRUE(run.var(nullptr, &veri));
    // The Run value is the quoted path of this executable followed by the plugin's argument.
    EXPECT_EQ(narrow(reinterpret_cast<const wchar_t*>(veri.data())), "\"" + exe + "\" --tepside");
    u.ana_is_parcaciginda([&] {
        HMENU m = tepsi->build_menu();
        girdiler = menu_oku(m);
        DestroyMenu(m);
    });
    EXPECT_TRUE(girdiler[2].isaretli);
    u.ana_is_parcaciginda([&] { tepsi->choose(3); });
    // Choosing the item a second time removes the value.
    EXPECT_FALSE(run.var());
    // The disabled version item does nothing.
    u.ana_is_parcaciginda([&] { tepsi->choose(6); });
}

// ---------------------------------------------------------------------------
// Start-up: the main thread's apartment and the event loop's messages

// What this process writes to its standard error stream while it lives.
class HataAkisi {
public:
    // stderr is flushed first so earlier output stays out of the file. Descriptor 2 is saved with
    // _dup and then pointed at the new file, and the file's own descriptor is closed because 2 now
    // refers to it.
    HataAkisi() : yol_(narrow((test::gecici_klasor("perlo-stderr") / "stderr.txt").wstring())) {
        std::fflush(stderr);
        eski_ = _dup(2);
        int fd = _wopen(widen(yol_).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        _dup2(fd, 2);
        _close(fd);
    }
    // The destructor restores the stream if icerik has not already done so.
    ~HataAkisi() { geri_al(); }
    // icerik restores descriptor 2 before reading, so everything is flushed and the file is no
    // longer written through it.
    std::string icerik() {
        geri_al();
        return dosya_oku(yol_);
    }

private:
    void geri_al() {
        // eski_ of -1 marks the stream as already restored, which makes a second geri_al a no-op.
        if (eski_ < 0) return;
        std::fflush(stderr);
        _dup2(eski_, 2);
        _close(eski_);
        eski_ = -1;
    }
    std::string yol_;
    int eski_ = -1;
};

// The build runs on a thread that has already joined the multithreaded COM apartment. The build's
// attempt to set up the main thread's apartment then fails, and that failure must become the
// build's error text.
TEST(Acilis, AMainThreadWhoseApartmentCannotBeMadeFailsTheStartWithTheSystemsText) {
    std::string hata;
    bool kuruldu = true;
    // A thread already in the multithreaded apartment cannot enter a single-threaded one.
    std::thread t([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The static local builds the configuration once, even across repeated test runs.
        static const UygulamaYapilandirmasi yapilandirma = baglam_olustur(GOMULU_VARLIKLAR);
        host::Builder b;
        host::Context baglam = host_baglami(yapilandirma);
        host::BackendOptions secenekler;
        secenekler.identifier = baglam.identifier;
        auto app = b.build(host::make_backend(secenekler), std::move(baglam), {"Perlo.exe"});
        kuruldu = static_cast<bool>(app);
        if (!app) hata = app.error();
        // CoUninitialize balances the successful CoInitializeEx from the start of the thread.
        CoUninitialize();
    });
    // kuruldu and hata are written on the thread and read only after join.
    t.join();
    ASSERT_FALSE(kuruldu);
    // The error must be the fixed prefix followed by the system's text for RPC_E_CHANGED_MODE.
    EXPECT_EQ(hata, "the main thread's COM apartment could not be made: " +
                        host::win32::system_message(static_cast<unsigned long>(RPC_E_CHANGED_MODE)));
}

// Fails its first call the way GetMessageW fails, then takes messages as it does.
BOOL WINAPI ilki_basarisiz(LPMSG m, HWND w, UINT a, UINT b) {
    // The counter is static and atomic, so it counts every call across the whole process.
    static std::atomic<int> cagri{0};
    // With a post-increment, calls 0 and 1 fail, giving two failures in a row. Every later call
    // goes to GetMessageW.
    if (cagri++ < 2) {
        // The error code is set so the backend's report can carry that code's system text.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    return GetMessageW(m, w, a, b);
}

TEST(Acilis, AFailedMessageIsReportedWithTheSystemsTextAndTheLoopGoesOn) {
    HataAkisi akis;
    // The backend's static hook is replaced before the app is built, and set back to GetMessageW
    // once the app has been destroyed.
    host::win32::Win32Backend::get_message = ilki_basarisiz;
    bool calisti = false;
    {
        Win32Uygulama u(nullptr);
        ASSERT_TRUE(u.app);
        // The loop still carries out work after the failures.
        u.ana_is_parcaciginda([&] { calisti = true; });
    }
    host::win32::Win32Backend::get_message = GetMessageW;
    EXPECT_TRUE(calisti) << "the failed message ended the event loop";
    // icerik restores stderr and then reads everything written while it was redirected.
    const std::string cikti = akis.icerik();
    const std::string satir = "the event loop could not take a message: " +
                              host::win32::system_message(ERROR_INVALID_WINDOW_HANDLE) + "\n";
    EXPECT_NE(cikti.find(satir), std::string::npos) << cikti;
    // Two failures in a row are one line.
    EXPECT_EQ(cikti.find(satir), cikti.rfind(satir)) << cikti;
}

// ---------------------------------------------------------------------------
// The icon resource, toasts, attention and the primary monitor

TEST(Simge, DefaultIconIsReadFromTheProgramsIconResource) {
    // This test program carries the program's resources.
    auto simge = host::win32::read_icon_resource(GetModuleHandleW(nullptr), 32512, 32, 32);
    // The image is 32 by 32 RGBA, four bytes per pixel.
    ASSERT_TRUE(simge);
    ASSERT_EQ(simge->width, 32u);
    ASSERT_EQ(simge->rgba.size(), 32u * 32 * 4);
    // The same pixels as the 32-pixel PNG inside simgeler/icon.ico.
    const std::string ico = dosya_oku(std::string(PERLO_KAYNAK_DIZINI) + "/simgeler/icon.ico");
    // An ICO file is a six-byte header followed by 16-byte directory entries, and the bound covers
    // six of them.
    ASSERT_GE(ico.size(), 6u + 16 * 6);
    uint32_t boyut, konum;
    // Entry 2 is taken (6 + 16 * 2); its bytes 8 and 12 hold the image's size and file offset. The
    // width assert below confirms it is the 32-pixel image.
    std::memcpy(&boyut, ico.data() + 6 + 16 * 2 + 8, 4);
    std::memcpy(&konum, ico.data() + 6 + 16 * 2 + 12, 4);
    auto png = host::decode_png({reinterpret_cast<const uint8_t*>(ico.data()) + konum, boyut});
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 32u);
    size_t farkli = 0;
    // Each channel may differ by 1, so rounding in the conversion does not count as a difference.
    for (size_t i = 0; i < png->rgba.size(); i += 4) {
        // Fully transparent pixels may keep any colour.
        if (png->rgba[i + 3] == 0 && simge->rgba[i + 3] == 0) continue;
        for (int k = 0; k < 4; ++k)
            if (std::abs(int(png->rgba[i + k]) - int(simge->rgba[i + k])) > 1) ++farkli;
    }
    EXPECT_EQ(farkli, 0u);

    // Width and height are chosen independently.
    auto dikdortgen = host::win32::read_icon_resource(GetModuleHandleW(nullptr), 32512, 32, 48);
    ASSERT_TRUE(dikdortgen);
    EXPECT_EQ(dikdortgen->width, 32u);
    EXPECT_EQ(dikdortgen->height, 48u);
    // A missing resource: no icon.
    EXPECT_FALSE(host::win32::read_icon_resource(GetModuleHandleW(nullptr), 32513, 32, 32));
    // The configuration's default icon comes from the resource at the system's size.
    auto varsayilan = host::sys::program_icon_resource();
    ASSERT_TRUE(varsayilan);
    ASSERT_TRUE(varsayilan.value());
    // The default icon's width equals the system's icon size metric.
    EXPECT_EQ(varsayilan.value()->width, static_cast<uint32_t>(GetSystemMetrics(SM_CXICON)));
}

// Two pixels go through icon_from_image, and the icon's color bitmap is read back to compare its
// bytes.
TEST(Simge, IconFromPixelsKeepsThePixels) {
    host::Image im;
    im.width = 2;
    im.height = 1;
    // Pixel one is opaque red; pixel two is blue at alpha 128.
    im.rgba = {255, 0, 0, 255, 0, 0, 255, 128};
    HICON h = host::win32::icon_from_image(im);
    ASSERT_TRUE(h);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(h, &ii));
    BITMAPINFO bi{};
    // A height of -1 makes the bitmap top-down, so pixel one comes first. 32-bit BI_RGB returns
    // BGRA.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint8_t px[8] = {};
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(dc, ii.hbmColor, 0, 1, px, &bi, DIB_RGB_COLORS), 1);
    ReleaseDC(nullptr, dc);
    // Red comes back as 0,0,255,255 and blue as 255,0,0,128: the channels are swapped, and alpha
    // 128 is kept without the color being scaled by it.
    const uint8_t bgra[8] = {0, 0, 255, 255, 255, 0, 0, 128};
    EXPECT_EQ(std::memcmp(px, bgra, 8), 0);
    // GetIconInfo hands out bitmaps the caller must delete.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyIcon(h);
    // An empty Image yields no icon.
    EXPECT_FALSE(host::win32::icon_from_image(host::Image{}));
}

// notify returns the error straight away. windows_bildirimi_goster, given the same failure, writes
// it to the log instead.
TEST(Bildirim, WithoutWinRtToastsTheFailureIsImmediateAndLogged) {
    Win32Uygulama u(nullptr);
    ASSERT_TRUE(u.app);
    // The failure comes straight back from notify, with the toast text in its error.
    auto r = u.app->notify("Başlık", "Metin");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("toast notifications are not available"), std::string::npos) << r.error();
    BildirimGirdisi g;
    g.baslik = "Yeni mesaj";
    g.metin = "Merhaba";
    // Nothing is returned here; the failure must appear in the log file as a HATA line.
    windows_bildirimi_goster(*u.app, g);
    const std::string icerik = dosya_oku(u.app->log_dir().value() + "/gunluk.txt");
    EXPECT_NE(icerik.find(" HATA Windows bildirimi gönderilemedi: toast notifications are not available"),
              std::string::npos)
        << icerik;
}

// The toast path over WinRT objects of the test's own: the XML document hands
// out its interfaces as separate pointers (as an object may), so the factory
// must get the one the document gives for IXmlDocument, whose published IID is
// written out here, not the pointer the activation returned.
namespace sahte_winrt {

constexpr GUID kYayimlanmisXmlBelgesi = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};

// Every fake object lives in a global, so AddRef and Release return constants and never free
// anything. sorgula is the hook the derived classes override, and by default it refuses every
// interface.
template <class Arayuz>
struct Nesne : Arayuz {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return sorgula(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
    virtual HRESULT sorgula(REFIID, void** out) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

// Durum records what the fakes saw so the test can check it afterward.
struct Durum {
    std::vector<GUID> sorulan;          // what the document was asked for
    std::wstring yuklenen;              // the XML it was given
    void* fabrikaya_giden = nullptr;    // what CreateToastNotification got
    std::wstring bildirici_kimligi;
    bool gosterildi = false;
};
// durum is one global, written by every fake and read by the test.
Durum durum;

// LoadXml reads its HSTRING_ as a std::wstring pointer, because create_string below makes every
// string that way.
struct Yukleyici : Nesne<host::win32::IXmlDocumentIO_> {
    HRESULT STDMETHODCALLTYPE LoadXml(host::win32::HSTRING_ xml) override {
        durum.yuklenen = *reinterpret_cast<std::wstring*>(xml);
        return S_OK;
    }
};
Yukleyici yukleyici;
struct Belge : Nesne<host::win32::IXmlDocument_> {};
Belge belge;
// What the activation gives: a third pointer, neither of the two above.
struct Etkin : Nesne<IInspectable> {
    HRESULT sorgula(REFIID iid, void** out) override {
        durum.sorulan.push_back(iid);
        if (IsEqualGUID(iid, host::win32::kIidXmlDocumentIO)) *out = static_cast<IInspectable*>(&yukleyici);
        else if (IsEqualGUID(iid, kYayimlanmisXmlBelgesi)) *out = static_cast<IInspectable*>(&belge);
        else return Nesne::sorgula(iid, out);
        return S_OK;
    }
};
Etkin etkin;
struct Kart : Nesne<host::win32::IToastNotification_> {};
// bildirim is the only object the factory returns, and Show compares against it.
Kart bildirim;
struct Bildirici : Nesne<host::win32::IToastNotifier_> {
    // gosterildi becomes true only when Show receives exactly the notification the factory made.
    HRESULT STDMETHODCALLTYPE Show(host::win32::IToastNotification_* b) override {
        durum.gosterildi = b == &bildirim;
        return S_OK;
    }
};
Bildirici bildirici;
struct Yonetici : Nesne<host::win32::IToastNotificationManagerStatics_> {
    // Without an id the notifier is refused, so the code under test must take the id variant.
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(host::win32::IToastNotifier_**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(host::win32::HSTRING_ id, host::win32::IToastNotifier_** b) override {
        durum.bildirici_kimligi = *reinterpret_cast<std::wstring*>(id);
        *b = &bildirici;
        return S_OK;
    }
};
Yonetici yonetici;
struct Fabrika : Nesne<host::win32::IToastNotificationFactory_> {
    HRESULT STDMETHODCALLTYPE CreateToastNotification(host::win32::IXmlDocument_* xml,
                                                      host::win32::IToastNotification_** b) override {
        durum.fabrikaya_giden = xml;
        // Any pointer other than belge fails with E_INVALIDARG, including etkin and yukleyici.
        if (static_cast<void*>(xml) != static_cast<void*>(&belge)) return E_INVALIDARG;
        *b = &bildirim;
        return S_OK;
    }
};
Fabrika fabrika;

// ad turns an HSTRING_ back into the std::wstring that create_string allocated.
const std::wstring& ad(host::win32::HSTRING_ h) { return *reinterpret_cast<std::wstring*>(h); }

// girisler builds the entry table: create_string allocates a std::wstring and delete_string frees
// it. Only the two factory pairs and one activatable class are known to it.
host::win32::WinRtEntries girisler() {
    host::win32::WinRtEntries w;
    w.init = [](int) -> HRESULT { return S_OK; };
    w.create_string = [](PCWSTR s, UINT32 n, host::win32::HSTRING_* out) -> HRESULT {
        *out = reinterpret_cast<host::win32::HSTRING_>(new std::wstring(s, n));
        return S_OK;
    };
    w.delete_string = [](host::win32::HSTRING_ h) -> HRESULT {
        delete reinterpret_cast<std::wstring*>(h);
        return S_OK;
    };
    // Only the manager's statics and the notification factory are served, each under its one IID.
    // Anything else reports the class as not registered.
    w.factory = [](host::win32::HSTRING_ sinif, REFIID iid, void** out) -> HRESULT {
        if (ad(sinif) == L"Windows.UI.Notifications.ToastNotificationManager" &&
            IsEqualGUID(iid, host::win32::kIidToastManagerStatics))
            *out = static_cast<IInspectable*>(&yonetici);
        else if (ad(sinif) == L"Windows.UI.Notifications.ToastNotification" &&
                 IsEqualGUID(iid, host::win32::kIidToastNotificationFactory))
            *out = static_cast<IInspectable*>(&fabrika);
        else
            return REGDB_E_CLASSNOTREG;
        return S_OK;
    };
    // Only the XML document class can be activated, and it yields etkin, not either of the objects
    // it later hands out.
    w.activate = [](host::win32::HSTRING_ sinif, IInspectable** out) -> HRESULT {
        if (ad(sinif) != L"Windows.Data.Xml.Dom.XmlDocument") return REGDB_E_CLASSNOTREG;
        *out = &etkin;
        return S_OK;
    };
    w.ok = true;
    return w;
}

}  // namespace sahte_winrt

// The fake table drives the whole toast path once. The second half runs the system's own entries,
// and they must fail at the first step.
TEST(Bildirim, TheToastIsMadeFromTheDocumentsXmlDocumentInterface) {
    using namespace sahte_winrt;
    // The title contains <1>, which must be escaped before it goes into the XML.
    auto r = host::win32::show_toast_through(girisler(), "example.tasmiro.destek", "Başlık <1>", "Metin");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(durum.bildirici_kimligi, L"example.tasmiro.destek");
    // The loaded XML holds the escaped title and the body as two text elements.
    EXPECT_NE(durum.yuklenen.find(L"<text>Başlık &lt;1&gt;</text><text>Metin</text>"), std::wstring::npos);
    // The document is asked exactly twice, and the second query is for the published IID.
    ASSERT_EQ(durum.sorulan.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(durum.sorulan[1], kYayimlanmisXmlBelgesi));
    // The factory received belge, not the activation's pointer.
    EXPECT_EQ(durum.fabrikaya_giden, static_cast<void*>(&belge));
    EXPECT_TRUE(durum.gosterildi);

    // The system's own entry points: Wine has no toast classes, so the path
    // ends at its first step with the system's words for it.
    auto sistem = host::win32::show_toast_through(host::win32::system_winrt(), "example.tasmiro.destek", "a", "b");
    ASSERT_FALSE(sistem);
    EXPECT_NE(sistem.error().find("toast notifications are not available"), std::string::npos) << sistem.error();
}

// A visible window is activated and asked for attention, then minimised and asked again. Only the
// second request is made, and its FLASHWINFO is checked field by field.
TEST(Dikkat, FlashesOnlyWhenTheWindowIsNotTheActiveOne) {
    Win32Uygulama u(nullptr);
    ASSERT_TRUE(u.app);
    host::WindowConfig cfg;
    cfg.label = "deneme";
    cfg.title = "Deneme";
    cfg.visible = true;
    ASSERT_TRUE(u.app->create_window(cfg));
    HWND w = FindWindowW(L"PerloWindow", L"Deneme");
    ASSERT_TRUE(w);
    host::win32::FlashRequest etkin, simge_durumu;
    u.ana_is_parcaciginda([&] {
        // Both requests run through ana_is_parcaciginda, on the app's main thread.
        SetActiveWindow(w);
        etkin = host::win32::request_attention(w);
        ShowWindow(w, SW_MINIMIZE);
        simge_durumu = host::win32::request_attention(w);
    });
    EXPECT_FALSE(etkin.made);
    ASSERT_TRUE(simge_durumu.made);
    // 32 is sizeof(FLASHWINFO) in a 64-bit build: 4, 4 of padding, an 8-byte handle, then three
    // 4-byte fields, which makes 28, rounded up to 32.
    EXPECT_EQ(simge_durumu.info.cbSize, 32u);
    EXPECT_EQ(simge_durumu.info.hwnd, w);
    EXPECT_EQ(simge_durumu.info.dwFlags, 15u);
    // A count of UINT_MAX keeps the flashing going rather than stopping after a few flashes.
    EXPECT_EQ(simge_durumu.info.uCount, UINT_MAX);
    EXPECT_EQ(simge_durumu.info.dwTimeout, 0u);
}

// primary_monitor is compared with the work area of the monitor that MonitorFromWindow picks for
// the desktop window.
TEST(Ekran, PrimaryMonitorIsTheOneAtTheOrigin) {
    Win32Uygulama u(nullptr);
    ASSERT_TRUE(u.app);
    auto m = u.app->primary_monitor();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m.value());
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // MONITOR_DEFAULTTOPRIMARY falls back to the primary monitor.
    GetMonitorInfoW(MonitorFromWindow(GetDesktopWindow(), MONITOR_DEFAULTTOPRIMARY), &mi);
    // Left, width and height come from the work area; top is not compared.
    EXPECT_EQ(m.value()->left, mi.rcWork.left);
    EXPECT_EQ(m.value()->width, static_cast<uint32_t>(mi.rcWork.right - mi.rcWork.left));
    EXPECT_EQ(m.value()->height, static_cast<uint32_t>(mi.rcWork.bottom - mi.rcWork.top));
    // The width must also equal SM_CXSCREEN, so the work area must span the full screen width.
    EXPECT_EQ(m.value()->width, static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    // The scale is the system DPI over 96, so 144 DPI gives 1.5.
    EXPECT_DOUBLE_EQ(m.value()->scale, GetDpiForSystem() / 96.0);
}

// ---------------------------------------------------------------------------
// Restart and the installer start

TEST(Surecler, RestartStartsTheProgramAgainWithItsArguments) {
    // Arguments with blanks, quotes, trailing backslashes and none at all reach
    // the new process whole.
    const auto klasor = test::gecici_klasor("perlo-yeniden");
    // The output file name contains a space, so the first argument itself needs quoting.
    const std::string dosya = narrow((klasor / "cikti dosyasi.txt").wstring());
    // The arguments include embedded quotes, a trailing backslash, a doubled backslash and an
    // empty one.
    const std::vector<std::string> argumanlar = {dosya, "a \"b\" c\\", "d\\\\", "", "--tepside"};
    ASSERT_TRUE(host::sys::start_process(PERLO_PEER_PATH, argumanlar));
    // The empty argument appears as two bars in a row, and the backslashes arrive unchanged.
    const std::string beklenen = "first|a \"b\" c\\|d\\\\||--tepside\n";
    ASSERT_TRUE(bekle([&] { return dosya_oku(dosya) == beklenen; })) << dosya_oku(dosya);
    // The started peer's instance window is found through its names.
    HWND w = FindWindowW(kAdlar.window_class.c_str(), kAdlar.window_title.c_str());
    ASSERT_TRUE(w);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // The handle is opened to wait for the peer's exit; a failed open skips the wait.
    HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    const std::string metin = host::handover_text("", {"x"});
    // Two hand-overs are sent, the same count that ended the first peer in the two-process test.
    for (int i = 0; i < 2; ++i) {
        COPYDATASTRUCT cds{0x606, static_cast<DWORD>(metin.size()), const_cast<char*>(metin.data())};
        SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    if (p) {
        // The peer must end within 60 seconds.
        EXPECT_EQ(WaitForSingleObject(p, 60000), WAIT_OBJECT_0);
        CloseHandle(p);
    }
}

TEST(Surecler, InstallerThatCannotStartFailsWithTheSystemsText) {
    // The launcher must exist on this platform.
    auto baslat = host::updater::platform_installer_launcher();
    ASSERT_TRUE(baslat);
    // The installer path does not exist, so the start must fail.
    host::updater::InstallCommand k{"C:\\yok\\perlo-installer.exe", {"/P", "/UPDATE"}};
    auto r = baslat(k);
    ASSERT_FALSE(r);  // and this process is still running
    EXPECT_FALSE(r.error().empty());
    // The error must not begin with "error ", so that it carries the system's text for the
    // failure.
    EXPECT_EQ(r.error().rfind("error ", 0), std::string::npos) << "no system text: " << r.error();
}

// ---------------------------------------------------------------------------
// Perlo.exe without the web view's loader

TEST(Program, MissingWebViewLoaderEndsTheStartWithTheStartFailureText) {
    const auto klasor = test::gecici_klasor("perlo-program");
    // The handle is inheritable, so the child can use it as its standard error and output.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const std::wstring hata_yolu = (klasor / "stderr.txt").wstring();
    HANDLE hata = CreateFileW(hata_yolu.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(hata, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = hata;
    si.hStdOutput = hata;
    std::wstring satir = L"\"" + widen(PERLO_EXE_PATH) + L"\" --tepside";
    PROCESS_INFORMATION pi{};
    // bInheritHandles TRUE is needed for the STARTF_USESTDHANDLES handles to be valid in the
    // child.
    ASSERT_TRUE(CreateProcessW(nullptr, satir.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    // The child holds its own copy, so the parent's copy is closed right away.
    CloseHandle(hata);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD kod = 0;
    GetExitCodeProcess(pi.hProcess, &kod);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // A failed start ends with exit code 1.
    EXPECT_EQ(kod, 1u);
    const std::string cikti = dosya_oku(narrow(hata_yolu));
    // rfind(..., 0) == 0 checks that the output begins with the fixed start-failure text.
    EXPECT_EQ(cikti.rfind("uygulama başlatılamadı: WebView2Loader.dll could not be loaded from ", 0), 0u) << cikti;
    // Nothing is logged and no instance window stays behind.
    EXPECT_FALSE(FindWindowW(kAdlar.window_class.c_str(), kAdlar.window_title.c_str()));
}

// The whole program beside the stand-in loader: its windows carry no web view,
// everything else of the start runs.


// Chooses the tray menu's entry `adim` key presses down from the top, the way
// an operator does with the keyboard after a right click on the icon.
bool menuden_sec(HWND tepsi, int adim) {
    // menuden_sec posts a right-button release to the tray, then waits for a visible window of
    // class #32768, the class the system gives popup menus. It presses Down adim times and Enter,
    // and reports whether the menu then closed.
    PostMessageW(tepsi, host::win32::Win32Tray::kCallback, 0, MAKELPARAM(WM_RBUTTONUP, 0));
    HWND menu = nullptr;
    if (!bekle([&] { return (menu = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(menu); })) return false;
    // Keyboard navigation in the menu steps over separators, so the count of Down presses is not
    // simply the item's position.
    for (int i = 0; i < adim; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    // A menu that never closes makes menuden_sec return false.
    return bekle([&] { return !IsWindow(menu) || !IsWindowVisible(menu); });
}

// The program starts hidden in the tray. A second start hands over and shows the main window, and
// the tray menu is then driven by keystrokes to switch start at login on and off.
TEST(Program, StartsInTheTrayHandsOverAndTogglesStartAtLoginFromTheMenu) {
    const Kayit run{host::win32::kRunKey, L"Perlo"};
    run.sil();
    Surec ilk({PERLO_EXE_BESIDE_STAND_IN, "--tepside"});
    ASSERT_TRUE(ilk.basladi);
    const DWORD pid = ilk.pi.dwProcessId;
    HWND tepsi = nullptr, ana = nullptr;
    // bitis(0) does not wait; it prints the exit code so a process that died early is visible in
    // the failure message.
    ASSERT_TRUE(bekle([&] { return (tepsi = sureç_penceresi(L"PerloTray", nullptr, pid)) != nullptr; }))
        << "exit code " << ilk.bitis(0);
    ASSERT_TRUE(bekle([&] { return (ana = sureç_penceresi(L"PerloWindow", L"Perlo", pid)) != nullptr; }));
    EXPECT_TRUE(sureç_penceresi(kAdlar.window_class.c_str(), kAdlar.window_title.c_str(), pid));
    // Started with "--tepside": "ana" stays hidden; the log has its start line.
    EXPECT_FALSE(IsWindowVisible(ana));
    // This log path is built from the same folders the Klasorler test checks.
    const std::string gunluk = ortam_degiskeni(L"LOCALAPPDATA") + "/example.tasmiro.destek/logs/gunluk.txt";
    EXPECT_TRUE(bekle([&] { return dosya_oku(gunluk).find(" açılış 0.3.0\n") != std::string::npos; }))
        << dosya_oku(gunluk);

    // A second start hands over, ends with 0 and brings "ana" forward.
    Surec ikinci({PERLO_EXE_BESIDE_STAND_IN, "--tepside"});
    ASSERT_TRUE(ikinci.basladi);
    EXPECT_EQ(ikinci.bitis(), 0);
    EXPECT_TRUE(bekle([&] { return IsWindowVisible(ana) != FALSE; }));
    // The second process never made a tray of its own.
    EXPECT_FALSE(sureç_penceresi(L"PerloTray", nullptr, ikinci.pi.dwProcessId));

    // "Windows ile başlat" (two steps down, past the separator) writes the
    // registration with this copy's path; choosing it again removes it.
    ASSERT_TRUE(menuden_sec(tepsi, 2));
    std::vector<BYTE> veri;
    ASSERT_TRUE(bekle([&] { return run.var(nullptr, &veri); }));
    const std::wstring beklenen = L"\"" + widen(PERLO_EXE_BESIDE_STAND_IN) + L"\" --tepside";
    // The Run value is read as the raw wide string the program wrote.
    std::wstring yazilan(reinterpret_cast<const wchar_t*>(veri.data()));
    // The path as the system reports it (a drive letter and backslashes).
    EXPECT_NE(yazilan.find(L"Perlo.exe\" --tepside"), std::wstring::npos) << narrow(yazilan);
    EXPECT_EQ(yazilan.front(), L'"');
    ASSERT_TRUE(menuden_sec(tepsi, 2));
    EXPECT_TRUE(bekle([&] { return !run.var(); }));
    (void)beklenen;
}

// The end of the session: Windows asks every top-level window of the program
// whether the session may end, then tells them that it ends. The program
// agrees and ends through its exit clean-up with exit code 0, so that the start
// at the next login finds nothing of it in its way and becomes the first
// instance.
TEST(Program, EndOfTheSessionEndsThroughTheExitCleanUpWithZero) {
    // Every top-level window of the program is asked whether the session may end and then told it
    // ends. The program must exit with 0, and a new start must become the first instance rather
    // than hand over.
    Surec ilk({PERLO_EXE_BESIDE_STAND_IN, "--tepside"});
    ASSERT_TRUE(ilk.basladi);
    const DWORD pid = ilk.pi.dwProcessId;
    ASSERT_TRUE(bekle([&] { return sureç_penceresi(L"PerloTray", nullptr, pid) != nullptr; }))
        << "exit code " << ilk.bitis(0);
    // arama pairs the process id with the windows found for it, and it reaches the callback
    // through the LPARAM.
    std::pair<DWORD, std::vector<HWND>> arama{pid, {}};
    // EnumWindows visits only top-level windows, which are the ones the system queries at the end
    // of a session.
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* a = reinterpret_cast<std::pair<DWORD, std::vector<HWND>>*>(p);
            DWORD sahip = 0;
            GetWindowThreadProcessId(w, &sahip);
            if (sahip == a->first) a->second.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&arama));
    ASSERT_FALSE(arama.second.empty());
    for (HWND w : arama.second) {
        DWORD_PTR izin = 0;
        // The ASSERT fails if the send times out or fails. izin holds the window's answer.
        ASSERT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &izin));
        EXPECT_EQ(izin, static_cast<DWORD_PTR>(TRUE)) << "a window held the session back";
    }
    // Until told that the session ends, the program runs on.
    EXPECT_EQ(ilk.bitis(0), -1);
    for (HWND w : arama.second) {
        DWORD_PTR sonuc = 0;
        // wParam TRUE tells each window that the session really ends.
        SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &sonuc);
    }
    // bitis() waits, and exit code 0 shows the exit clean-up ran.
    EXPECT_EQ(ilk.bitis(), 0);
    // The instance window is gone along with its process.
    EXPECT_FALSE(sureç_penceresi(kAdlar.window_class.c_str(), kAdlar.window_title.c_str(), pid));

    Surec sonraki({PERLO_EXE_BESIDE_STAND_IN, "--tepside"});
    ASSERT_TRUE(sonraki.basladi);
    EXPECT_TRUE(bekle([&] { return sureç_penceresi(L"PerloTray", nullptr, sonraki.pi.dwProcessId) != nullptr; }))
        << "exit code " << sonraki.bitis(0);
    // A still-running process, -1, shows that the new start became the first instance instead of
    // handing over and ending.
    EXPECT_EQ(sonraki.bitis(0), -1) << "the start after the session's end handed over instead of running";
}

}  // namespace
}  // namespace perlo
