// Test double of the host's script interface, a fake clock and the harness that
// runs one case per page load. Injected at document start, before the page's own
// script; the runner injects the case file after it and then `__perloTest.baslat(n)`.
"use strict";
(() => {
  const gercekSetTimeout = window.setTimeout.bind(window);
  const GercekDate = window.Date;
  const rapor = (ileti) => window.webkit.messageHandlers.perloTest.postMessage(JSON.stringify(ileti));
  const kopya = (deger) => (deger === undefined ? undefined : JSON.parse(JSON.stringify(deger)));

  // ---- fake clock: the page's timers and Date run on it, never on real time ----
  const saat = {
    simdi: new GercekDate(2024, 4, 6, 9, 5, 0).getTime(),  // local 09:05:00
    sonrakiKimlik: 1,
    zamanlayicilar: new Map(),  // id -> { zaman, fn, args }
    ayarla(tarih) { this.simdi = new GercekDate(tarih).getTime(); },
    bekleyenSayisi() { return this.zamanlayicilar.size; },
    // Moves the clock on by `ms`, running every timer that falls due on the way, in order.
    ilerlet(ms) {
      const hedef = this.simdi + ms;
      for (;;) {
        let secilen = null;
        for (const [kimlik, z] of this.zamanlayicilar) {
          if (z.zaman <= hedef && (secilen === null || z.zaman < secilen[1].zaman)) secilen = [kimlik, z];
        }
        if (secilen === null) break;
        this.zamanlayicilar.delete(secilen[0]);
        this.simdi = secilen[1].zaman;
        secilen[1].fn(...secilen[1].args);
      }
      this.simdi = hedef;
    },
  };
  window.setTimeout = (fn, ms, ...args) => {
    const kimlik = saat.sonrakiKimlik++;
    saat.zamanlayicilar.set(kimlik, { zaman: saat.simdi + Math.max(0, Number(ms) || 0), fn, args });
    return kimlik;
  };
  window.clearTimeout = (kimlik) => { saat.zamanlayicilar.delete(kimlik); };
  class SahteDate extends GercekDate {
    constructor(...args) { if (args.length === 0) super(saat.simdi); else super(...args); }
    static now() { return saat.simdi; }
  }
  window.Date = SahteDate;

  // ---- the host interface double ----
  const cift = {
    cagrilar: [],          // { cmd, args, anlik }
    yanitlar: {},          // cmd -> function(args) giving the answer, a promise, or throwing
    dinlemeler: [],        // every listen call: { name, options }
    dinleyiciler: [],      // registered listeners: { name, handler, options, id }
    dinlemeYaniti: null,   // function(name) giving the promise that listen answers, or null
    anlik: null,           // function() whose value is stored with each call (page state at call time)
    istekler: [],          // fetch requests: { url, init }
    fetchYaniti: () => Promise.reject(new TypeError("Load failed")),
    cevrimici: true,
    gezintiler: [],        // navigations the runner blocked
    gezintiBekleyen: [],
    sonrakiOlay: 1,
    saat,

    // Calls of one command, in order.
    cagrilari(cmd) { return this.cagrilar.filter((c) => c.cmd === cmd); },
    komutlar() { return this.cagrilar.map((c) => c.cmd); },
    // Hands an event to the listeners the host would pick for a window label.
    yay(name, payload, etiket = "bildirim") {
      for (const d of [...this.dinleyiciler]) {
        if (d.name !== name) continue;
        const hedef = d.options && d.options.target;
        const hedefEtiketi = typeof hedef === "string" ? hedef : hedef && hedef.label;
        if (hedef !== undefined && hedef !== null && hedefEtiketi !== etiket) continue;
        d.handler({ event: name, id: d.id, payload: kopya(payload) });
      }
    },
    gezintiBekle() {
      if (this.gezintiler.length > 0) return Promise.resolve(this.gezintiler[0]);
      return new Promise((coz) => this.gezintiBekleyen.push(coz));
    },
  };
  // A promise whose settling the test controls.
  cift.ertele = () => {
    let coz;
    let reddet;
    const soz = new Promise((a, b) => { coz = a; reddet = b; });
    return { soz, coz, reddet };
  };

  window.__PERLO__ = {
    invoke(cmd, args) {
      cift.cagrilar.push({ cmd, args: kopya(args), anlik: cift.anlik ? cift.anlik() : undefined });
      const yanitci = cift.yanitlar[cmd];
      if (!yanitci) return Promise.resolve(null);
      try {
        return Promise.resolve(yanitci(kopya(args))).then(kopya);
      } catch (hata) {
        return Promise.reject(String(hata));
      }
    },
    event: {
      listen(name, handler, options) {
        cift.dinlemeler.push({ name, options: kopya(options) });
        const kayit = { name, handler, options, id: cift.sonrakiOlay++ };
        const kaldir = () => { cift.dinleyiciler = cift.dinleyiciler.filter((d) => d !== kayit); };
        const yanit = cift.dinlemeYaniti ? cift.dinlemeYaniti(name) : Promise.resolve();
        return yanit.then(() => { cift.dinleyiciler.push(kayit); return kaldir; });
      },
      emit() { return Promise.resolve(); },
      emitTo() { return Promise.resolve(); },
    },
  };
  window.fetch = (url, init) => {
    cift.istekler.push({ url: String(url), init: kopya(init) });
    return cift.fetchYaniti(String(url), init);
  };
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => cift.cevrimici });

  // ---- harness ----
  const durumlar = [];
  window.sayfaTesti = (ad, tanim) => durumlar.push({ ad, ...tanim });

  // A check records a failure and lets the case go on.
  const denetci = (hatalar) => ({
    esit(gercek, beklenen, mesaj) {
      const g = JSON.stringify(gercek);
      const b = JSON.stringify(beklenen);
      if (g !== b) hatalar.push(`${mesaj}: beklenen ${b}, gelen ${g}`);
    },
    dogru(kosul, mesaj) { if (!kosul) hatalar.push(mesaj); },
  });

  window.__perloTest = {
    cift,
    // Called by the runner, through the page, when it blocked a navigation.
    gezinti(adres) {
      cift.gezintiler.push(adres);
      for (const coz of cift.gezintiBekleyen.splice(0)) coz(adres);
    },
    // Lets every pending promise chain of the page run (several real event-loop turns).
    async bekle(tur = 5) {
      for (let i = 0; i < tur; i++) await new Promise((coz) => gercekSetTimeout(coz, 0));
    },
    // Asks the runner for a snapshot of the page; resolves once it is written.
    goruntu(ad) {
      return new Promise((coz) => { window.__perloTest.goruntuBitti = coz; rapor({ tur: "goruntu", ad }); });
    },
    baslat(sira) {
      const durum = durumlar[sira];
      const hatalar = [];
      const c = Object.assign(denetci(hatalar), { cift, saat, bekle: window.__perloTest.bekle,
        goruntu: window.__perloTest.goruntu });
      const bitir = () => rapor({ tur: "sonuc", sira, toplam: durumlar.length, ad: durum.ad, hatalar });
      if (!durum) {
        rapor({ tur: "sonuc", sira, toplam: durumlar.length, ad: "?", hatalar: ["no case " + sira] });
        return;
      }
      // An uncaught error or unhandled rejection in the page fails the case.
      window.addEventListener("error", (olay) => hatalar.push("uncaught: " + olay.message));
      window.addEventListener("unhandledrejection", (olay) => hatalar.push("unhandled rejection: " + olay.reason));
      try {
        if (durum.hazirla) durum.hazirla(c);
      } catch (hata) {
        hatalar.push("hazirla: " + hata + "\n" + (hata && hata.stack));
        bitir();
        return;
      }
      // DOMContentLoaded rather than load: a page that navigates away while loading gets no load event.
      document.addEventListener("DOMContentLoaded", async () => {
        try {
          await c.bekle();
          await durum.calis(c);
        } catch (hata) {
          hatalar.push("calis: " + hata + "\n" + (hata && hata.stack));
        }
        bitir();
      });
    },
  };
})();
