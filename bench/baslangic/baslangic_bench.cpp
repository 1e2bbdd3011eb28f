// Start-up of the program against the bare engine program (yalin.cpp), both
// observed from outside, under one Xvfb and one private D-Bus session that the
// benchmark starts for itself:
//
//   - the time from just before the process is started to the first page call
//     that reaches the host. For the bare program that is its one script
//     message; for the program, the picker's first call (calisma_alani_al),
//     which opens the saved-workspace file. The round's HOME holds an empty
//     saved-workspace file, so the call finds no workspace and the picker
//     stays; the bare program opens a file of its own when its message comes.
//     Both openings are seen the same way, through inotify on the file's
//     folder. Nothing in the program knows it is measured.
//   - the RSS and PSS of the process tree (the web processes included), summed
//     over /proc/<pid>/smaps_rollup, once the tree holds its web processes
//     (two for the program: the main window's and the notification window's;
//     one for the bare program) and its PSS has settled. Also the tree's
//     anonymous memory (heaps, stacks, script heaps; no file pages): PSS counts
//     a share of every library page that other programs on the machine map
//     too, so it moves with what else runs there (another engine program
//     halves the share of the engine's pages), while the anonymous figure does
//     not.
//
// A third program, for reference only, is the bare one with a second window
// that is never shown, whose web view loads a page without scripts in a web
// process of its own (yalin --second-view): what any program with a hidden
// second page of its own pays, as the program does for its notification
// window. Its figures tell that cost from the program's own.
//
// The programs run in turn, N rounds each, every round with a fresh private
// HOME and runtime folder, so all see the same machine load. Prints each
// round, then minimum, median and maximum of each figure and the ratios
// (program / bare; bare with the second view / bare; program / bare with the
// second view, which has the program's two web processes: the first call's
// per-round ratio at most 1.00 and the anonymous memory at most 1.05; the
// ratio of the medians and the range of the per-round ratios).
//
//   perlo_baslangic_bench [--rounds N] [--program PATH] [--bare PATH] [--keep-going] [--keep]
//
// --keep-going goes on after a failed round; --keep leaves the work folder with
// each round's output (ev-<round>-<program>.log) in place.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ayarlar.hpp"

extern char** environ;

namespace {

using Saat = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto ILK_CAGRI_SINIRI = std::chrono::seconds(30);
constexpr auto BELLEK_SINIRI = std::chrono::seconds(20);
// The tree counts as settled when its PSS moved less than this between two
// samples taken this far apart, and at least the least wait has passed since
// the first call.
constexpr auto ORNEK_ARASI = std::chrono::milliseconds(250);
constexpr auto EN_AZ_BEKLEME = std::chrono::milliseconds(1500);
constexpr long DURGUN_KB = 1024;

[[noreturn]] void olum(const std::string& neden) {
    std::fprintf(stderr, "perlo_baslangic_bench: %s\n", neden.c_str());
    std::exit(1);
}

double ms(Saat::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---------------------------------------------------------------------------
// Processes

struct Ortam {
    std::map<std::string, std::string> degiskenler;
    std::vector<std::string> liste() const {
        std::vector<std::string> v;
        for (auto& [k, d] : degiskenler) v.push_back(k + "=" + d);
        return v;
    }
};

// Starts `argv` in a process group of its own with exactly the environment
// `ortam`, its output to `gunluk`; `acik_fd` stays open in the child.
pid_t baslat(const std::vector<std::string>& argv, const Ortam& ortam, const std::string& gunluk, int acik_fd = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, gunluk.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    if (acik_fd >= 0) {
        int bayrak = fcntl(acik_fd, F_GETFD);
        fcntl(acik_fd, F_SETFD, bayrak & ~FD_CLOEXEC);
    }
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    auto el = ortam.liste();
    std::vector<char*> e;
    for (auto& s : el) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    int r = posix_spawn(&pid, argv[0].c_str(), &fa, &at, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (acik_fd >= 0) fcntl(acik_fd, F_SETFD, FD_CLOEXEC);
    if (r != 0) olum("cannot start " + argv[0] + ": " + std::strerror(r));
    return pid;
}

// Parent of every process, from /proc.
std::map<pid_t, pid_t> ebeveynler() {
    std::map<pid_t, pid_t> m;
    DIR* d = opendir("/proc");
    if (!d) return m;
    while (dirent* g = readdir(d)) {
        char* son = nullptr;
        long pid = std::strtol(g->d_name, &son, 10);
        if (pid <= 0 || *son) continue;
        std::ifstream f(std::string("/proc/") + g->d_name + "/stat");
        std::string satir;
        if (!std::getline(f, satir)) continue;
        // The command name may hold blanks and parentheses: read after the last ')'.
        auto kapa = satir.rfind(')');
        if (kapa == std::string::npos) continue;
        std::istringstream in(satir.substr(kapa + 2));
        char durum;
        long ppid;
        if (in >> durum >> ppid) m[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    }
    closedir(d);
    return m;
}

std::vector<pid_t> agac(pid_t kok) {
    auto m = ebeveynler();
    std::vector<pid_t> hepsi{kok};
    for (size_t i = 0; i < hepsi.size(); ++i)
        for (auto& [p, e] : m)
            if (e == hepsi[i] && p != kok) hepsi.push_back(p);
    return hepsi;
}

std::string komut_adi(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

struct Bellek {
    long rss_kb = 0, pss_kb = 0, anonim_kb = 0;
    int web_surecleri = 0;
};

Bellek agac_bellegi(pid_t kok) {
    Bellek b;
    for (pid_t p : agac(kok)) {
        std::ifstream f("/proc/" + std::to_string(p) + "/smaps_rollup");
        std::string satir;
        while (std::getline(f, satir)) {
            long kb = 0;
            if (std::sscanf(satir.c_str(), "Rss: %ld kB", &kb) == 1) b.rss_kb += kb;
            if (std::sscanf(satir.c_str(), "Pss: %ld kB", &kb) == 1) b.pss_kb += kb;
            if (std::sscanf(satir.c_str(), "Anonymous: %ld kB", &kb) == 1) b.anonim_kb += kb;
        }
        if (komut_adi(p).rfind("WebKitWebProces", 0) == 0) ++b.web_surecleri;
    }
    return b;
}

// Ends the whole tree: its process group, then any descendant that left it.
void agaci_bitir(pid_t kok) {
    auto kalan = agac(kok);
    kill(-kok, SIGKILL);
    for (pid_t p : kalan) kill(p, SIGKILL);
    int st;
    waitpid(kok, &st, 0);
}

// ---------------------------------------------------------------------------
// The shared display and bus

struct Sunucular {
    pid_t xvfb = -1, dbus = -1;
    std::string ekran, veri_yolu;
    fs::path klasor;

    static std::string satir_oku(int fd, std::chrono::seconds sinir) {
        std::string s;
        const auto son = Saat::now() + sinir;
        while (s.empty() || s.back() != '\n') {
            auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(son - Saat::now()).count();
            if (kalan <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kalan)) <= 0) break;
            char c[64];
            ssize_t n = read(fd, c, sizeof c);
            if (n <= 0) break;
            s.append(c, static_cast<size_t>(n));
        }
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    void baslat_hepsi(const Ortam& temel) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) olum("pipe");
        xvfb = baslat({XVFB, "-displayfd", std::to_string(p[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                       "-noreset", "+extension", "RANDR"},
                      temel, (klasor / "xvfb.log").string(), p[1]);
        close(p[1]);
        std::string no = satir_oku(p[0], std::chrono::seconds(30));
        close(p[0]);
        if (no.empty()) olum("Xvfb did not report a display (see " + (klasor / "xvfb.log").string() + ")");
        ekran = ":" + no;

        const fs::path conf = klasor / "session-bus.conf";
        std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:path="
                            << (klasor / "bus").string()
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
        if (pipe2(p, O_CLOEXEC) != 0) olum("pipe");
        dbus = baslat({DBUS_DAEMON, "--config-file=" + conf.string(), "--nofork", "--print-address=" + std::to_string(p[1])},
                      temel, (klasor / "dbus.log").string(), p[1]);
        close(p[1]);
        veri_yolu = satir_oku(p[0], std::chrono::seconds(30));
        close(p[0]);
        if (veri_yolu.empty()) olum("dbus-daemon did not report its address");
    }

    void bitir() {
        for (pid_t p : {dbus, xvfb}) {
            if (p <= 0) continue;
            kill(p, SIGTERM);
            int st;
            waitpid(p, &st, 0);
        }
    }
};

// ---------------------------------------------------------------------------
// One round

struct Tur {
    double ilk_cagri_ms = 0;
    Bellek bellek;
};

enum class Program { Yalin, YalinIkinci, Perlo };
constexpr Program PROGRAMLAR[] = {Program::Yalin, Program::YalinIkinci, Program::Perlo};
constexpr const char* PROGRAM_ADLARI[] = {"bare", "bare2", "perlo"};

struct Kurulum {
    std::string perlo, yalin;
    fs::path klasor;
    Ortam temel;
};

// Waits for the opening of `ad` in the folder watched by `ino`.
bool acilisi_bekle(int ino, const std::string& ad, Saat::time_point son, Saat::time_point& an) {
    alignas(inotify_event) char tampon[4096];
    for (;;) {
        auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(son - Saat::now()).count();
        if (kalan <= 0) return false;
        pollfd p{ino, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kalan)) <= 0) continue;
        const auto geldi = Saat::now();
        ssize_t n = read(ino, tampon, sizeof tampon);
        for (ssize_t i = 0; i < n;) {
            auto* o = reinterpret_cast<inotify_event*>(tampon + i);
            if ((o->mask & IN_OPEN) && o->len && ad == o->name) {
                an = geldi;
                return true;
            }
            i += static_cast<ssize_t>(sizeof(inotify_event) + o->len);
        }
    }
}

std::optional<Tur> tur_calistir(const Kurulum& k, Program hangi, int sira, std::string& hata) {
    const fs::path ev = k.klasor / ("ev-" + std::to_string(sira) + "-" + PROGRAM_ADLARI[static_cast<int>(hangi)]);
    fs::create_directories(ev / "run");
    fs::permissions(ev / "run", fs::perms::owner_all);
    Ortam o = k.temel;
    o.degiskenler["HOME"] = ev.string();
    o.degiskenler["XDG_CONFIG_HOME"] = (ev / ".config").string();
    o.degiskenler["XDG_DATA_HOME"] = (ev / ".local/share").string();
    o.degiskenler["XDG_CACHE_HOME"] = (ev / ".cache").string();
    o.degiskenler["XDG_STATE_HOME"] = (ev / ".local/state").string();
    o.degiskenler["XDG_RUNTIME_DIR"] = (ev / "run").string();

    // The file whose opening marks the first call: the (empty) saved-workspace
    // file for the program, a file of its own for the bare program.
    fs::path dosya = hangi == Program::Perlo ? ev / ".config" / PERLO_IDENTIFIER / "calisma-alani.txt" : ev / "isaret";
    fs::create_directories(dosya.parent_path());
    std::ofstream(dosya).flush();

    int ino = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (ino < 0 || inotify_add_watch(ino, dosya.parent_path().c_str(), IN_OPEN) < 0) olum("inotify");

    std::vector<std::string> argv = hangi == Program::Perlo ? std::vector<std::string>{k.perlo}
                                                             : std::vector<std::string>{k.yalin, dosya.string()};
    if (hangi == Program::YalinIkinci) argv.push_back("--second-view");
    const std::string gunluk = (ev.string() + ".log");
    const auto bas = Saat::now();
    const pid_t pid = baslat(argv, o, gunluk);
    Tur t;
    Saat::time_point an;
    if (!acilisi_bekle(ino, dosya.filename().string(), bas + ILK_CAGRI_SINIRI, an)) {
        close(ino);
        agaci_bitir(pid);
        hata = "no first page call within 30 s (see " + gunluk + ")";
        return std::nullopt;
    }
    close(ino);
    t.ilk_cagri_ms = ms(an - bas);

    const int beklenen_web = hangi == Program::Yalin ? 1 : 2;
    const auto son = an + BELLEK_SINIRI;
    Bellek once = agac_bellegi(pid);
    for (;;) {
        std::this_thread::sleep_for(ORNEK_ARASI);
        Bellek simdi = agac_bellegi(pid);
        const bool durgun = simdi.web_surecleri >= beklenen_web && std::labs(simdi.pss_kb - once.pss_kb) < DURGUN_KB &&
                            Saat::now() - an >= EN_AZ_BEKLEME;
        once = simdi;
        if (durgun) break;
        if (Saat::now() >= son) {
            agaci_bitir(pid);
            hata = "the tree did not settle within 20 s (" + std::to_string(simdi.web_surecleri) + " web processes)";
            return std::nullopt;
        }
    }
    t.bellek = once;
    agaci_bitir(pid);
    std::error_code ec;
    fs::remove_all(ev, ec);
    return t;
}

// ---------------------------------------------------------------------------
// Figures

double medyan(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Ozet {
    double en_az, orta, en_cok;
};
Ozet ozet(const std::vector<double>& v) {
    return {*std::min_element(v.begin(), v.end()), medyan(v), *std::max_element(v.begin(), v.end())};
}

void oran_yaz(const char* ad, const std::vector<double>& pay, const std::vector<double>& payda, double hedef) {
    std::vector<double> oranlar;
    for (size_t i = 0; i < pay.size() && i < payda.size(); ++i) oranlar.push_back(pay[i] / payda[i]);
    const Ozet o = ozet(oranlar);
    std::printf("%-16s %-11s ratio of medians %.2f; per-round ratio median %.2f (min %.2f, max %.2f)", "", ad,
                medyan(pay) / medyan(payda), o.orta, o.en_az, o.en_cok);
    if (hedef > 0) std::printf("; target <= %.2f", hedef);
    std::printf("\n");
}

// `v` by program, in the order of PROGRAMLAR; the targets of program / bare
// and of program / bare with the second view (none where 0).
void yaz(const char* ad, const char* birim, const std::vector<double> (&v)[3], double hedef, double hedef2) {
    for (int i = 0; i < 3; ++i) {
        const Ozet o = ozet(v[i]);
        std::printf("%-16s %-5s median %8.1f %s  (min %8.1f, max %8.1f)\n", i ? "" : ad, PROGRAM_ADLARI[i], o.orta,
                    birim, o.en_az, o.en_cok);
    }
    oran_yaz("perlo/bare", v[2], v[0], hedef);
    oran_yaz("bare2/bare", v[1], v[0], 0);
    oran_yaz("perlo/bare2", v[2], v[1], hedef2);
}

}  // namespace

int main(int argc, char** argv) {
    int turlar = 10;
    Kurulum k;
    k.perlo = PERLO_PROGRAM;
    k.yalin = PERLO_YALIN;
    bool devam = false, sakla = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto deger = [&]() -> std::string {
            if (i + 1 >= argc) olum(a + " needs a value");
            return argv[++i];
        };
        if (a == "--rounds")
            turlar = std::max(1, std::atoi(deger().c_str()));
        else if (a == "--program")
            k.perlo = deger();
        else if (a == "--bare")
            k.yalin = deger();
        else if (a == "--keep-going")
            devam = true;
        else if (a == "--keep")
            sakla = true;
        else
            olum("unknown argument " + a +
                 " (usage: perlo_baslangic_bench [--rounds N] [--program PATH] [--bare PATH] [--keep-going] [--keep])");
    }
    if (access(XVFB, X_OK) != 0 || access(DBUS_DAEMON, X_OK) != 0) olum("needs Xvfb and dbus-daemon");

    std::string sablon = (fs::temp_directory_path() / "perlo-baslangic-XXXXXX").string();
    if (!mkdtemp(sablon.data())) olum("mkdtemp failed");
    k.klasor = sablon;

    // The e2e sandbox's environment: software rendering, no accessibility bus,
    // no dconf; the display and the bus are added below.
    const char* path = std::getenv("PATH");
    k.temel.degiskenler = {
        {"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"USER", std::getenv("USER") ? std::getenv("USER") : "root"},
        {"HOME", k.klasor.string()},
        {"TMPDIR", "/tmp"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
        {"GSETTINGS_BACKEND", "memory"},
        {"GIO_USE_VFS", "local"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    };
    Sunucular s;
    s.klasor = k.klasor;
    s.baslat_hepsi(k.temel);
    k.temel.degiskenler["DISPLAY"] = s.ekran;
    k.temel.degiskenler["DBUS_SESSION_BUS_ADDRESS"] = s.veri_yolu;

    std::printf("start-up: %d rounds each, in turn, display %s, work folder %s\n", turlar, s.ekran.c_str(),
                k.klasor.c_str());
    std::vector<double> ilk[3], rss[3], pss[3], anonim[3];
    int hatalar = 0;
    // One unmeasured round of each first: the page cache and the shader and
    // font caches of the machine warm up for both alike.
    for (int sira = -1; sira < turlar; ++sira) {
        // A round counts only when every program measured in it: the per-round
        // ratios pair the runs of one round.
        std::optional<Tur> sonuc[3];
        for (Program hangi : PROGRAMLAR) {
            std::string hata;
            const int i = static_cast<int>(hangi);
            sonuc[i] = tur_calistir(k, hangi, sira + 1, hata);
            const char* ad = PROGRAM_ADLARI[i];
            if (!sonuc[i]) {
                std::printf("round %2d %-5s FAILED: %s\n", sira + 1, ad, hata.c_str());
                std::fflush(stdout);
                ++hatalar;
                if (!devam) {
                    s.bitir();
                    return 1;
                }
                continue;
            }
            const Tur& t = *sonuc[i];
            std::printf("round %2d %-5s first call %7.1f ms  RSS %7.1f MB  PSS %7.1f MB  anonymous %7.1f MB  web processes %d%s\n",
                        sira + 1, ad, t.ilk_cagri_ms, t.bellek.rss_kb / 1024.0, t.bellek.pss_kb / 1024.0,
                        t.bellek.anonim_kb / 1024.0, t.bellek.web_surecleri,
                        sira < 0 ? "  (warm-up, not counted)" : "");
            std::fflush(stdout);
        }
        if (sira < 0 || !sonuc[0] || !sonuc[1] || !sonuc[2]) continue;
        for (int i = 0; i < 3; ++i) {
            ilk[i].push_back(sonuc[i]->ilk_cagri_ms);
            rss[i].push_back(sonuc[i]->bellek.rss_kb / 1024.0);
            pss[i].push_back(sonuc[i]->bellek.pss_kb / 1024.0);
            anonim[i].push_back(sonuc[i]->bellek.anonim_kb / 1024.0);
        }
    }
    s.bitir();
    if (ilk[0].empty()) return 1;
    std::printf("\n");
    yaz("first page call", "ms", ilk, 1.1, 1.0);
    yaz("tree RSS", "MB", rss, 0, 0);
    yaz("tree PSS", "MB", pss, 1.2, 0);
    yaz("tree anonymous", "MB", anonim, 0, 1.05);
    std::error_code ec;
    if (sakla)
        std::printf("output of every round kept in %s\n", k.klasor.c_str());
    else
        fs::remove_all(k.klasor, ec);
    return hatalar ? 1 : 0;
}
