// Cases for the workspace picker page. Each case gets a fresh load of the page.
"use strict";
(() => {
  const DESEN_METNI = "Yalnız küçük harf, rakam ve tire kullanın (ör. firmaniz).";
  const BULUNAMADI = "acme.perlo.example bulunamadı. Adresi kontrol edin.";
  const CEVRIMDISI = "İnternet bağlantısı yok.";
  const SAGLIK = "https://acme.perlo.example/api/saglik";
  const el = (id) => document.getElementById(id);
  const yanit = (govde, durum = 200) => () => Promise.resolve(new Response(govde, { status: durum }));
  const saglikli = yanit('{"urun":"perlo","surum":"9"}');

  // Every case starts from the host's usual answer to the information call.
  const sayfaTesti = (ad, tanim) => window.sayfaTesti(ad, {
    ...tanim,
    hazirla(c) {
      c.cift.yanitlar.uygulama_bilgisi = () => ({ surum: "0.3.0" });
      if (tanim.hazirla) tanim.hazirla(c);
    },
  });

  async function gir(c, deger) {
    el("ad").value = deger;
    el("dugme").click();
    await c.bekle();
  }
  function dugmeBosta(c, neden) {
    c.esit(el("dugme").disabled, false, neden + ": button enabled");
    c.esit(el("dugme").textContent, "Bağlan", neden + ": button text");
  }

  // ---- load ----

  sayfaTesti("saved workspace: replaces the page with its console, card never shown", {
    hazirla(c) {
      c.cift.yanitlar.calisma_alani_al = () => "https://acme.perlo.example";
      new MutationObserver(() => {
        if (!document.body.classList.contains("yukleniyor")) c.cift.kartGorundu = true;
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ["class"] });
    },
    async calis(c) {
      c.esit(await c.cift.gezintiBekle(), "https://acme.perlo.example/konsol/", "navigation");
      await c.bekle();
      c.esit(c.cift.gezintiler.length, 1, "one navigation");
      c.dogru(document.body.classList.contains("yukleniyor"), "body keeps class yukleniyor");
      c.esit(getComputedStyle(document.querySelector("main.kart")).display, "none", "card display");
      c.dogru(!c.cift.kartGorundu, "card was never shown");
      c.esit(c.cift.komutlar(), ["calisma_alani_al"], "commands");
    },
  });

  for (const [neden, al] of [
    ["null", () => null],
    ["empty string", () => ""],
    ["rejected", () => { throw "okunamadı"; }],
  ]) {
    sayfaTesti("no saved workspace (" + neden + "): the form is shown", {
      hazirla(c) { c.cift.yanitlar.calisma_alani_al = al; },
      async calis(c) {
        c.esit(c.cift.komutlar(), ["calisma_alani_al", "uygulama_bilgisi"], "commands in order");
        c.dogru(!document.body.classList.contains("yukleniyor"), "class yukleniyor removed");
        c.esit(getComputedStyle(document.querySelector("main.kart")).display, "block", "card display");
        c.esit(c.cift.gezintiler, [], "no navigation");
        c.esit(document.activeElement && document.activeElement.id, "ad", "input focused");
      },
    });
  }

  for (const [neden, bilgi, beklenen] of [
    ["answered", () => ({ surum: "0.3.0", hazir: true, gosterilen: 2 }), "Perlo Windows uygulaması · sürüm 0.3.0"],
    ["rejected", () => { throw "hata"; }, "Perlo Windows uygulaması"],
  ]) {
    sayfaTesti("footer when uygulama_bilgisi is " + neden, {
      hazirla(c) { c.cift.yanitlar.uygulama_bilgisi = bilgi; },
      async calis(c) { c.esit(el("surum").textContent, beklenen, "footer"); },
    });
  }

  sayfaTesti("markup: texts, input attributes, suffix", {
    async calis(c) {
      c.esit(document.title, "Perlo", "title");
      c.esit(document.documentElement.lang, "tr", "lang");
      c.esit(document.querySelector(".marka").textContent.trim(), "perlo", "brand word");
      c.dogru(document.querySelector(".marka svg") !== null, "logo is inline vector graphics");
      c.esit(document.querySelector("h1").textContent, "Çalışma alanınız", "heading");
      c.esit(document.querySelector("main p").textContent,
        "Ekibinizin Perlo adresini yazın. Bir kez sorulur; değiştirmek için tepsideki menüyü kullanın.", "lead");
      const ad = el("ad");
      c.esit([ad.placeholder, ad.required, ad.autofocus, ad.spellcheck, ad.getAttribute("autocapitalize")],
        ["firmaniz", true, true, false, "off"], "input attributes");
      c.dogru(ad.closest("label.girdi") !== null, "input inside label.girdi");
      c.esit(document.querySelector("label.girdi span").textContent, ".perlo.example", "suffix");
      c.esit([el("dugme").type, el("dugme").textContent], ["submit", "Bağlan"], "button");
      c.esit([el("hata").className, el("hata").getAttribute("role"), el("hata").textContent], ["hata", "alert", ""],
        "error line");
      c.esit(el("surum").className, "alt", "footer class");
      c.esit(el("form").tagName, "FORM", "form");
      c.esit(performance.getEntriesByType("resource").map((r) => r.name), [], "loads nothing else");
    },
  });

  // ---- submission ----

  for (const [girdi, isim] of [
    ["  HTTPS://ACME.perlo.example/konsol/ ", "acme"],
    ["acme", "acme"],
    ["http://Acme.perlo.example", "acme"],
    ["\tAcme-Destek\n", "acme-destek"],
    ["a--b", "a--b"],
    ["a" + "0".repeat(28) + "z", "a" + "0".repeat(28) + "z"],
    ["7", "7"],
  ]) {
    sayfaTesti("submission " + JSON.stringify(girdi) + " checks and saves " + isim, {
      hazirla(c) { c.cift.fetchYaniti = saglikli; },
      async calis(c) {
        await gir(c, girdi);
        const adres = "https://" + isim + ".perlo.example";
        c.esit(c.cift.istekler, [{ url: adres + "/api/saglik", init: { cache: "no-store" } }], "health request");
        c.esit(c.cift.cagrilari("calisma_alani_kaydet").map((k) => k.args), [{ adres }], "save");
        c.esit(el("hata").textContent, "", "no error");
      },
    });
  }

  for (const [neden, girdi] of [
    ["only blanks", "    "],
    ["31 characters", "a".repeat(31)],
    ["underscore", "ac_me"],
    ["leading dash", "-acme"],
    ["trailing dash", "acme-"],
    ["dot inside", "ac.me"],
    ["other domain", "acme.example.com"],
  ]) {
    sayfaTesti("pattern refuses " + neden + ": pattern text, no request", {
      hazirla(c) { c.cift.fetchYaniti = saglikli; },
      async calis(c) {
        await gir(c, girdi);
        c.esit(el("hata").textContent, DESEN_METNI, "error line");
        c.esit(c.cift.istekler, [], "no request");
        c.esit(c.cift.cagrilari("calisma_alani_kaydet"), [], "no save");
        dugmeBosta(c, "untouched");
      },
    });
  }

  sayfaTesti("empty input: the browser refuses the submission itself", {
    hazirla(c) { c.cift.fetchYaniti = saglikli; },
    async calis(c) {
      await gir(c, "");
      c.dogru(el("ad").validity.valueMissing, "value missing");
      c.esit(el("hata").textContent, "", "no pattern text");
      c.esit(c.cift.istekler, [], "no request");
      c.esit(c.cift.gezintiler, [], "no form navigation");
    },
  });

  for (const [neden, fetchYaniti] of [
    ["another urun", yanit('{"urun":"baska"}')],
    ["urun in capitals", yanit('{"urun":"Perlo"}')],
    ["not JSON", yanit("<html>merhaba</html>")],
    ["JSON null", yanit("null")],
    ["JSON array", yanit('["perlo"]')],
    ["request failed", () => Promise.reject(new TypeError("Load failed"))],
  ]) {
    sayfaTesti("health check fails (" + neden + ") while online: not-found text", {
      hazirla(c) { c.cift.fetchYaniti = fetchYaniti; },
      async calis(c) {
        await gir(c, "acme");
        c.esit(c.cift.istekler.map((i) => i.url), [SAGLIK], "request");
        c.esit(el("hata").textContent, BULUNAMADI, "error line");
        c.esit(c.cift.cagrilari("calisma_alani_kaydet"), [], "no save");
        dugmeBosta(c, "after failure");
      },
    });
  }

  sayfaTesti("health answer with an error status but the right body passes", {
    hazirla(c) { c.cift.fetchYaniti = yanit('{"urun":"perlo"}', 503); },
    async calis(c) {
      await gir(c, "acme");
      c.esit(c.cift.cagrilari("calisma_alani_kaydet").map((k) => k.args), [{ adres: "https://acme.perlo.example" }],
        "save");
    },
  });

  sayfaTesti("offline: offline text, button usable again", {
    hazirla(c) {
      c.cift.cevrimici = false;
      c.cift.fetchYaniti = () => Promise.reject(new TypeError("Load failed"));
    },
    async calis(c) {
      await gir(c, "acme");
      c.esit(el("hata").textContent, CEVRIMDISI, "error line");
      dugmeBosta(c, "after failure");
      c.cift.cevrimici = true;
      c.cift.fetchYaniti = saglikli;
      await gir(c, "acme");
      c.esit(c.cift.istekler.length, 2, "second try requested");
      c.esit(c.cift.cagrilari("calisma_alani_kaydet").length, 1, "second try saved");
    },
  });

  sayfaTesti("rejected save: not-found text, not the native error", {
    hazirla(c) {
      c.cift.fetchYaniti = saglikli;
      c.cift.yanitlar.calisma_alani_kaydet = () => { throw "Ayar klasörü bulunamadı"; };
    },
    async calis(c) {
      await gir(c, "ACME");
      c.esit(c.cift.cagrilari("calisma_alani_kaydet").length, 1, "save called");
      c.esit(el("hata").textContent, BULUNAMADI, "error line");
      dugmeBosta(c, "after failure");
    },
  });

  sayfaTesti("checking state: button disabled with Bağlanıyor…, error cleared; saved stays there", {
    async calis(c) {
      await gir(c, "ac_me");
      c.esit(el("hata").textContent, DESEN_METNI, "earlier error");
      const saglik = c.cift.ertele();
      const kayit = c.cift.ertele();
      c.cift.fetchYaniti = () => saglik.soz;
      c.cift.yanitlar.calisma_alani_kaydet = () => kayit.soz;
      await gir(c, "acme");
      c.esit([el("dugme").disabled, el("dugme").textContent, el("hata").textContent], [true, "Bağlanıyor\u2026", ""],
        "while checking");
      c.esit(getComputedStyle(el("dugme")).cursor, "progress", "progress cursor");
      el("dugme").click();
      await c.bekle();
      c.esit(c.cift.istekler.length, 1, "disabled button makes no second request");
      saglik.coz(new Response('{"urun":"perlo"}'));
      await c.bekle();
      c.esit(c.cift.cagrilari("calisma_alani_kaydet").map((k) => k.args), [{ adres: "https://acme.perlo.example" }],
        "save");
      kayit.coz(null);
      await c.bekle();
      c.esit([el("dugme").disabled, el("dugme").textContent, el("hata").textContent], [true, "Bağlanıyor\u2026", ""],
        "after saving");
    },
  });

  sayfaTesti("screenshot of the form", {
    async calis(c) {
      await gir(c, "ac_me");
      await new Promise((coz) => requestAnimationFrame(() => requestAnimationFrame(coz)));
      c.esit(await c.goruntu("index"), null, "snapshot written");
    },
  });
})();
