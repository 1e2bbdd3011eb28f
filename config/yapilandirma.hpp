// The program's built-in configuration: identity and version, the definition of
// the main window, the self-updater's settings, the default window icon, the
// package description, the scripts every page receives, the embedded pages and
// the permission manifests and table. Built once at start-up; never changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arayuz/varliklar.hpp"
#include "host/core/app.hpp"
#include "host/ipc/acl.hpp"
#include "host/plugins/updater/semver.hpp"

namespace perlo {

using PencereTanimi = host::WindowConfig;

struct PaketBilgisi {
    std::string adi;
    host::updater::SemVer paket_surumu;
    std::string yazarlar;
    std::string aciklama;
    std::string derleme_paketi_adi;
};

// Build inputs only; the application does not read them.
struct Paketleme {
    std::string sayfa_klasoru;
    std::vector<std::string> simgeler;
    std::string ana_program_adi;
};

struct UygulamaYapilandirmasi {
    std::string urun_adi;
    std::string surum_metni;
    std::string uygulama_kimligi;
    std::vector<PencereTanimi> pencere_tanimlari;
    std::optional<std::string> icerik_politikasi;
    bool prototipleri_dondur = false;
    Paketleme paketleme;
    nlohmann::ordered_json eklenti_ayarlari;
    GomuluVarliklar gomulu_varliklar;
    std::optional<host::Image> varsayilan_simge;
    PaketBilgisi paket_bilgisi;
    host::ipc::IzinBildirgeleri izin_bildirgeleri;
    host::ipc::IzinTablosu izin_tablosu;
    std::optional<std::vector<std::string>> genel_betikler;
};

// Additional browser arguments of the main and the management window.
inline constexpr const char* EK_TARAYICI_ARGUMANLARI =
    "--autoplay-policy=no-user-gesture-required --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// Builds the whole record. A failure ends the process.
UygulamaYapilandirmasi baglam_olustur(GomuluVarliklar gomulu_varliklar);

// The default window icon: decoded from the built-in program icon.
std::optional<host::Image> varsayilan_simge_yukle();

// The host's view of the record, handed over when the application is built.
host::Context host_baglami(const UygulamaYapilandirmasi& y);

}  // namespace perlo
