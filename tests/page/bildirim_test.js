// Cases for the notification page. Each case gets a fresh load of the page; the
// page's timers and clock are the double's fake clock (09:05:00 local at load).
// `kartlar`, `satirlar`, `kacis` and `saat` are the page's own globals.
"use strict";
(() => {
  const kart = (etiket, ek = {}) => ({
    baslik: "Başlık " + etiket, metin: "Metin " + etiket, etiket,
    sohbet_kimligi: null, kalici: false, windows_bildirimi: false, ...ek,
  });
  const ogeler = () => [...document.querySelectorAll("#yigin > .kart")];
  const basliklar = () => ogeler().map((o) => o.querySelector(".kart__baslik").textContent);
  const anahtarlar = () => [...kartlar.keys()];
  const bosSayisi = (c) => c.cift.cagrilari("bildirim_penceresi_bos").length;
  const satirMetinleri = (oge) => [...oge.querySelectorAll(".kart__metin > .kart__satir")].map((s) => s.textContent);
  const yay = (c, ...kartlarListesi) => { for (const k of kartlarListesi) c.cift.yay("bildirim", k); };
  const kapat = (c, etiket) => c.cift.yay("bildirim-kapat", etiket);
  // Each call records how many cards the page showed at that moment.
  const anlikKur = (c) => { c.cift.anlik = () => document.querySelectorAll("#yigin > .kart").length; };

  // ---- start-up ----

  sayfaTesti("start-up: both listeners without target, then bildirim_hazir, then one empty report", {
    hazirla(c) {
      const bekleyen = {};
      c.cift.dinlemeYaniti = (ad) => { bekleyen[ad] = c.cift.ertele(); return bekleyen[ad].soz; };
      c.bekleyenDinlemeler = bekleyen;
      c.cift.yanitlar.bildirim_hazir = () => [];
    },
    async calis(c) {
      c.esit(c.cift.dinlemeler, [{ name: "bildirim" }, { name: "bildirim-kapat" }], "listen calls, no target");
      c.esit(c.cift.komutlar(), [], "nothing invoked while listening is pending");
      c.bekleyenDinlemeler.bildirim.coz();
      await c.bekle();
      c.esit(c.cift.komutlar(), [], "nothing invoked while one registration is pending");
      c.bekleyenDinlemeler["bildirim-kapat"].coz();
      await c.bekle();
      c.esit(c.cift.komutlar(), ["bildirim_hazir", "bildirim_penceresi_bos"], "commands");
      c.esit(c.cift.cagrilar[0].args, {}, "bildirim_hazir arguments");
      c.esit(c.cift.cagrilar[1].args, { alinan: 0 }, "the empty report counts no card");
      c.esit(document.title, "Bildirimler", "title");
      c.esit(document.documentElement.lang, "tr", "lang");
      yay(c, kart("a"));
      c.esit(basliklar(), ["Başlık a"], "listener shows an event's card");
    },
  });

  sayfaTesti("start-up with a null answer counts as no card", {
    hazirla(c) { c.cift.yanitlar.bildirim_hazir = () => null; },
    async calis(c) {
      c.esit(c.cift.komutlar(), ["bildirim_hazir", "bildirim_penceresi_bos"], "commands");
      c.esit(ogeler().length, 0, "no card");
    },
  });

  sayfaTesti("five cards from the handshake leave the last three, in answer order", {
    hazirla(c) { c.cift.yanitlar.bildirim_hazir = () => ["a", "b", "c", "d", "e"].map((e) => kart(e)); },
    async calis(c) {
      c.esit(anahtarlar(), ["c", "d", "e"], "map order");
      c.esit(basliklar(), ["Başlık c", "Başlık d", "Başlık e"], "stack order");
      c.esit(c.cift.komutlar(), ["bildirim_hazir"], "no empty report");
    },
  });

  sayfaTesti("a rejected bildirim_hazir stops start-up", {
    hazirla(c) { c.cift.yanitlar.bildirim_hazir = () => { throw "hata"; }; },
    async calis(c) {
      c.esit(c.cift.komutlar(), ["bildirim_hazir"], "commands");
      c.esit(ogeler().length, 0, "no card");
    },
  });

  sayfaTesti("a failed listener registration stops start-up before bildirim_hazir", {
    hazirla(c) {
      c.cift.dinlemeYaniti = (ad) => (ad === "bildirim-kapat" ? Promise.reject("izin yok") : Promise.resolve());
      c.cift.yanitlar.bildirim_hazir = () => [kart("a")];
    },
    async calis(c) {
      c.esit(c.cift.komutlar(), [], "nothing invoked");
      c.esit(ogeler().length, 0, "no card");
    },
  });

  sayfaTesti("the empty report carries the number of cards received as events, not those of the handshake", {
    hazirla(c) { c.cift.yanitlar.bildirim_hazir = () => [kart("h1"), kart("h2")]; },
    async calis(c) {
      const raporlar = () => c.cift.cagrilari("bildirim_penceresi_bos").map((k) => k.args);
      c.esit(raporlar(), [], "no report while the handshake's cards are shown");
      kapat(c, null);
      await c.bekle(1);
      c.esit(raporlar(), [{ alinan: 0 }], "the handshake's cards are not counted");
      yay(c, kart("a"), kart("a", { metin: "yenilendi" }), kart("b"));
      kapat(c, "a");
      kapat(c, "b");
      await c.bekle(1);
      c.esit(raporlar(), [{ alinan: 0 }, { alinan: 3 }], "every event counts, a refresh too");
      yay(c, kart("c"));
      c.saat.ilerlet(15000);
      c.esit(raporlar().pop(), { alinan: 4 }, "the removal after 15 s reports the count too");
    },
  });

  // ---- showing, eviction, refresh ----

  sayfaTesti("four distinct tags: the first goes without an empty report, three remain", {
    async calis(c) {
      anlikKur(c);
      const once = bosSayisi(c);
      yay(c, kart("a"), kart("b"), kart("c"), kart("d"));
      c.esit(anahtarlar(), ["b", "c", "d"], "map order");
      c.esit(basliklar(), ["Başlık b", "Başlık c", "Başlık d"], "stack order, newest at the bottom");
      c.esit(bosSayisi(c), once, "no bildirim_penceresi_bos");
      c.esit(c.saat.bekleyenSayisi(), 3, "the evicted card's timer is cleared");
    },
  });

  sayfaTesti("refresh keeps place, element, eviction rank and bar; replaces texts and time", {
    hazirla(c) { c.saat.ayarla(new Date(2024, 4, 6, 9, 5, 50)); },
    async calis(c) {
      yay(c, kart("a", { sohbet_kimligi: "s1" }), kart("b"), kart("c"));
      const [a, b, cc] = ogeler();
      const cubuk = a.querySelector(".kart__cubuk");
      const sayac = cubuk.getAnimations()[0];
      c.esit(a.querySelector(".kart__saat").textContent, "09:05", "first time");
      c.saat.ilerlet(10000);
      yay(c, kart("a", { baslik: "Yeni <b>", metin: "x\n\ny", sohbet_kimligi: "s2" }));
      c.esit(anahtarlar(), ["a", "b", "c"], "map order unchanged");
      c.dogru(ogeler()[0] === a && ogeler()[1] === b && ogeler()[2] === cc, "same elements in the same places");
      c.esit(a.querySelector(".kart__baslik").textContent, "Yeni <b>", "title replaced as plain text");
      c.esit(satirMetinleri(a), ["x", "y"], "lines replaced");
      c.esit(a.querySelector(".kart__saat").textContent, "09:06", "time replaced");
      c.dogru(a.querySelectorAll(".kart__cubuk").length === 1 && a.querySelector(".kart__cubuk") === cubuk,
        "the bar is the same element");
      c.dogru(cubuk.getAnimations()[0] === sayac, "the countdown runs on, not restarted");
      c.dogru(a.classList.contains("kart--yenilendi"), "flash class added");
      yay(c, kart("d"));
      c.esit(anahtarlar(), ["b", "c", "d"], "the refreshed card is still the oldest");
    },
  });

  sayfaTesti("refresh restarts the flash: the class is removed, laid out and added again", {
    async calis(c) {
      yay(c, kart("a"));
      const a = ogeler()[0];
      const metin = a.querySelector(".kart__metin");
      yay(c, kart("a", { metin: "ikinci" }));
      const ilk = metin.getAnimations().find((x) => x.animationName === "yenilendi");
      c.dogru(ilk !== undefined, "highlight runs after the first refresh");
      const degisimler = [];
      new MutationObserver((kayitlar) => degisimler.push(...kayitlar.map((k) => k.oldValue)))
        .observe(a, { attributes: true, attributeFilter: ["class"], attributeOldValue: true });
      yay(c, kart("a", { metin: "ucuncu" }));
      await c.bekle(1);
      c.esit(degisimler, ["kart kart--yenilendi", "kart"], "class removed, then added");
      const ikinci = metin.getAnimations().find((x) => x.animationName === "yenilendi");
      c.dogru(ikinci !== undefined && ikinci !== ilk, "highlight started over");
      c.esit(getComputedStyle(metin).borderRadius, "6px", "text block radius while flashing");
    },
  });

  sayfaTesti("refresh restarts the timer: the card goes 15 s after its last arrival", {
    async calis(c) {
      anlikKur(c);
      yay(c, kart("a"));
      c.saat.ilerlet(10000);
      yay(c, kart("a", { metin: "yeni" }));
      c.esit(c.saat.bekleyenSayisi(), 1, "one timer");
      c.saat.ilerlet(5000);
      c.esit(anahtarlar(), ["a"], "still shown 15 s after the first arrival");
      c.saat.ilerlet(9999);
      c.esit(anahtarlar(), ["a"], "still shown just before 15 s after the refresh");
      const once = bosSayisi(c);
      c.saat.ilerlet(1);
      c.esit(anahtarlar(), [], "gone 15 s after the refresh");
      c.esit(bosSayisi(c), once + 1, "one empty report");
      c.esit(c.cift.cagrilari("bildirim_penceresi_bos").pop().anlik, 0, "reported after the removal");
    },
  });

  sayfaTesti("refresh changing kalici adds or removes no bar, but sets the timer", {
    async calis(c) {
      yay(c, kart("a"), kart("k", { kalici: true }));
      yay(c, kart("a", { kalici: true }), kart("k", { kalici: false }));
      const [a, k] = ogeler();
      c.esit(a.querySelectorAll(".kart__cubuk").length, 1, "temporary card turned persistent keeps its bar");
      c.esit(k.querySelectorAll(".kart__cubuk").length, 0, "persistent card turned temporary gets no bar");
      c.esit(kartlar.get("a").zamanlayici, 0, "no timer once persistent");
      c.saat.ilerlet(15000);
      c.esit(anahtarlar(), ["a"], "the card now temporary went, the other stays");
    },
  });

  sayfaTesti("click handlers keep the card of the first arrival", {
    async calis(c) {
      yay(c, kart("a", { sohbet_kimligi: "s1" }));
      yay(c, kart("a", { sohbet_kimligi: "s2" }));
      ogeler()[0].click();
      c.esit(c.cift.cagrilari("sohbet_ac").map((k) => k.args), [{ sohbetKimligi: "s1" }], "chat of the first arrival");
    },
  });

  sayfaTesti("a temporary card goes after exactly 15 s; its bar runs as long", {
    async calis(c) {
      anlikKur(c);
      yay(c, kart("a"));
      const cubuk = ogeler()[0].querySelector(".kart__cubuk");
      c.esit(cubuk.getAttribute("style"), "animation-duration:15000ms", "bar style");
      const stil = getComputedStyle(cubuk);
      c.esit([stil.animationName, stil.animationDuration, stil.animationTimingFunction, stil.animationFillMode],
        ["sayac", "15s", "linear", "forwards"], "bar animation");
      const once = bosSayisi(c);
      c.saat.ilerlet(14999);
      c.esit(anahtarlar(), ["a"], "shown at 14.999 s");
      c.saat.ilerlet(1);
      c.esit(ogeler().length, 0, "gone at 15 s");
      c.esit(bosSayisi(c), once + 1, "empty report");
    },
  });

  sayfaTesti("a persistent card has no bar and no timer", {
    async calis(c) {
      yay(c, kart("k", { kalici: true }));
      c.esit(ogeler()[0].querySelectorAll(".kart__cubuk").length, 0, "no bar");
      c.esit(kartlar.get("k").zamanlayici, 0, "zamanlayici 0");
      c.esit(c.saat.bekleyenSayisi(), 0, "no timer pending");
      c.saat.ilerlet(3600 * 1000);
      c.esit(anahtarlar(), ["k"], "still shown an hour later");
    },
  });

  // ---- bildirim-kapat ----

  for (const [neden, once, etiket, kalan, bosArtisi] of [
    ["an unknown tag leaves every card", ["a", "b"], "x", ["a", "b"], 0],
    ["an unknown tag with no card shown reports nothing", [], "x", [], 0],
    ["one tag removes that card only", ["a", "b", "c"], "b", ["a", "c"], 0],
    ["the last card's tag reports empty", ["a"], "a", [], 1],
    ["null removes all, one empty report after the last", ["a", "b", "c"], null, [], 1],
    ["the empty string removes all, one empty report after the last", ["a", "b", "c"], "", [], 1],
    ["null with no card shown reports nothing", [], null, [], 0],
  ]) {
    sayfaTesti("bildirim-kapat: " + neden, {
      async calis(c) {
        anlikKur(c);
        yay(c, ...once.map((e) => kart(e)));
        const giden = [];
        new MutationObserver((kayitlar) => {
          for (const k of kayitlar) for (const o of k.removedNodes) giden.push(o.querySelector(".kart__baslik").textContent);
        }).observe(document.getElementById("yigin"), { childList: true });
        const bosOnce = bosSayisi(c);
        kapat(c, etiket);
        await c.bekle(1);
        c.esit(anahtarlar(), kalan, "cards left");
        c.esit(giden, once.filter((e) => !kalan.includes(e)).map((e) => "Başlık " + e), "removed in map order");
        c.esit(bosSayisi(c) - bosOnce, bosArtisi, "empty reports");
        if (bosArtisi) c.esit(c.cift.cagrilari("bildirim_penceresi_bos").pop().anlik, 0, "reported after the last");
      },
    });
  }

  // ---- texts ----

  sayfaTesti("satirlar: non-blank lines, untrimmed, escaped, one element each", {
    async calis(c) {
      for (const [metin, beklenen] of [
        ["a\n\n  \nb", ["a", "b"]],
        ["\n \n\t\n", []],
        ["  girintili  ", ["  girintili  "]],
        ["<i>a</i> & 'b' \"c\"", ["<i>a</i> & 'b' \"c\""]],
        [42, ["42"]],
      ]) {
        const kap = document.createElement("div");
        kap.innerHTML = satirlar(metin);
        const satirlarListesi = [...kap.children];
        c.esit(satirlarListesi.map((s) => s.textContent), beklenen, "lines of " + JSON.stringify(metin));
        c.dogru(satirlarListesi.every((s) => s.className === "kart__satir" && s.children.length === 0),
          "plain kart__satir elements for " + JSON.stringify(metin));
        c.esit(kap.childNodes.length, beklenen.length, "nothing between lines of " + JSON.stringify(metin));
      }
      c.esit(satirlar("a\n\n  \nb"), '<div class="kart__satir">a</div><div class="kart__satir">b</div>', "markup");
      c.esit(satirlar("x\r\ny"), '<div class="kart__satir">x\r</div><div class="kart__satir">y</div>',
        "split at line feeds only, carriage return kept");
      yay(c, kart("a", { metin: "a\n\n  \nb" }), kart("b", { metin: "\n  \n" }));
      c.esit(satirMetinleri(ogeler()[0]), ["a", "b"], "card lines");
      c.esit(ogeler()[1].querySelector(".kart__metin").innerHTML, "", "blank text gives an empty block");
    },
  });

  sayfaTesti("kacis escapes the five characters", {
    async calis(c) {
      c.esit(kacis(`a&b<c>d"e'f`), "a&amp;b&lt;c&gt;d&quot;e&#39;f", "escaped");
      c.esit(kacis("çğışöü"), "çğışöü", "other text unchanged");
    },
  });

  sayfaTesti("markup in a title or text is shown literally", {
    async calis(c) {
      yay(c, kart("a", { baslik: "<b>", metin: "<img src=x onerror=alert(1)>" }));
      const a = ogeler()[0];
      c.esit(a.querySelector(".kart__baslik").textContent, "<b>", "title text");
      c.esit(a.querySelector(".kart__baslik").children.length, 0, "no element in the title");
      c.esit(satirMetinleri(a), ["<img src=x onerror=alert(1)>"], "text line");
      c.esit(a.querySelectorAll("img").length, 0, "no image element");
      yay(c, kart("a", { baslik: "<u>x</u>" }));
      c.esit([a.querySelector(".kart__baslik").textContent, a.querySelector(".kart__baslik").children.length],
        ["<u>x</u>", 0], "refreshed title");
    },
  });

  for (const [zaman, beklenen] of [
    [[9, 5], "09:05"], [[0, 7], "00:07"], [[12, 0], "12:00"], [[23, 59], "23:59"],
  ]) {
    sayfaTesti("saat at " + beklenen, {
      hazirla(c) { c.saat.ayarla(new Date(2024, 0, 15, zaman[0], zaman[1], 30)); },
      async calis(c) {
        c.esit(saat(), beklenen, "saat()");
        yay(c, kart("a"));
        c.esit(ogeler()[0].querySelector(".kart__saat").textContent, beklenen, "card time");
      },
    });
  }

  // ---- clicks ----

  sayfaTesti("the close button removes the card without sohbet_ac", {
    async calis(c) {
      anlikKur(c);
      yay(c, kart("a", { sohbet_kimligi: "s1" }), kart("b"));
      const once = bosSayisi(c);
      ogeler()[0].querySelector(".kart__kapat").click();
      c.esit(anahtarlar(), ["b"], "a removed");
      ogeler()[0].querySelector(".kart__kapat svg").dispatchEvent(new MouseEvent("click", { bubbles: true }));
      c.esit(anahtarlar(), [], "b removed by a click on the icon");
      c.esit(c.cift.cagrilari("sohbet_ac"), [], "no sohbet_ac");
      c.esit(bosSayisi(c) - once, 1, "one empty report");
    },
  });

  for (const [neden, ek, beklenen] of [
    ["with a chat id", { sohbet_kimligi: "s-17" }, "s-17"],
    ["with a null chat id", { sohbet_kimligi: null }, null],
    ["with an empty chat id", { sohbet_kimligi: "" }, null],
    ["without a chat id", { sohbet_kimligi: undefined }, null],
  ]) {
    sayfaTesti("a click on the card " + neden + " opens the chat, then removes the card", {
      async calis(c) {
        anlikKur(c);
        yay(c, kart("a", ek), kart("b"));
        ogeler()[0].querySelector(".kart__metin").click();
        const acma = c.cift.cagrilari("sohbet_ac");
        c.esit(acma.map((k) => k.args), [{ sohbetKimligi: beklenen }], "sohbet_ac arguments");
        c.esit(acma.map((k) => k.anlik), [2], "invoked before the removal");
        c.esit(anahtarlar(), ["b"], "card removed");
      },
    });
  }

  // ---- markup and look ----

  sayfaTesti("card markup", {
    async calis(c) {
      yay(c, kart("a", { baslik: "Ayşe", metin: "Merhaba" }));
      const a = ogeler()[0];
      c.esit(a.className, "kart", "card class");
      c.esit([...a.children].map((o) => o.className.baseVal ?? o.className),
        ["kart__simge", "kart__govde", "kart__kapat", "kart__cubuk"], "card children");
      const simge = a.querySelector(".kart__simge > svg");
      c.esit([simge.getAttribute("width"), simge.getAttribute("height"), simge.getAttribute("viewBox")],
        ["22", "22", "0 0 32 32"], "icon svg");
      c.esit([simge.querySelector("path").getAttribute("fill"), simge.querySelector("path").getAttribute("d")],
        ["#fff", "M9 11.5a3 3 0 0 1 3-3h8a3 3 0 0 1 3 3v6a3 3 0 0 1-3 3h-4.5L11 24v-3.5a3 3 0 0 1-2-2.8z"], "icon path");
      const govde = a.querySelector(".kart__govde");
      c.esit([...govde.children].map((o) => o.className), ["kart__ust", "kart__metin", "kart__marka"], "body children");
      c.esit([...govde.querySelector(".kart__ust").children].map((o) => [o.className, o.textContent]),
        [["kart__baslik", "Ayşe"], ["kart__saat", "09:05"]], "top row");
      c.esit(govde.querySelector(".kart__marka").textContent, "Perlo", "brand line");
      const dugme = a.querySelector(".kart__kapat");
      c.esit([dugme.tagName, dugme.type, dugme.getAttribute("aria-label")], ["BUTTON", "button", "Kapat"], "close button");
      const carpi = dugme.querySelector("svg");
      c.esit(["width", "height", "viewBox", "stroke", "stroke-width", "stroke-linecap"].map((n) => carpi.getAttribute(n)),
        ["14", "14", "0 0 24 24", "currentColor", "2.2", "round"], "cross svg");
      c.esit(carpi.querySelector("path").getAttribute("d"), "M18 6 6 18M6 6l12 12", "cross path");
      c.esit(document.getElementById("yigin").children.length, 1, "card in the stack");
    },
  });

  sayfaTesti("the look: page, stack and card styles", {
    async calis(c) {
      yay(c, kart("a"));
      const a = ogeler()[0];
      const body = getComputedStyle(document.body);
      c.esit([body.margin, body.backgroundColor, body.overflow, body.fontSize, body.color, body.userSelect ?? body.webkitUserSelect],
        ["0px", "rgba(0, 0, 0, 0)", "hidden", "14px", "rgb(236, 239, 245)", "none"], "body");
      c.dogru(body.fontFamily.startsWith('"Segoe UI Variable", "Segoe UI", system-ui'), "font families: " + body.fontFamily);
      const yigin = getComputedStyle(document.getElementById("yigin"));
      c.esit([yigin.position, yigin.bottom, yigin.flexDirection, yigin.justifyContent, yigin.rowGap, yigin.padding],
        ["absolute", "0px", "column", "flex-end", "8px", "8px"], "stack");
      c.esit(document.getElementById("yigin").getBoundingClientRect().width, innerWidth, "stack full width");
      const k = getComputedStyle(a);
      c.esit([k.display, k.gridTemplateColumns.split(" ").length, k.columnGap, k.padding, k.borderRadius,
        k.backgroundColor, k.cursor, k.animationName, k.animationDuration],
        ["grid", 3, "12px", "12px 12px 12px 14px", "12px", "rgb(23, 30, 45)", "pointer", "gelis", "0.16s"], "card");
      c.esit(getComputedStyle(a.querySelector(".kart__simge")).backgroundImage,
        "linear-gradient(160deg, rgb(63, 125, 255) 0%, rgb(11, 87, 245) 100%)", "icon tile gradient");
      const cubuk = a.querySelector(".kart__cubuk").getBoundingClientRect();
      const kutu = a.getBoundingClientRect();
      c.esit([Math.round(cubuk.left - kutu.left), Math.round(kutu.right - cubuk.right)], [15, 15],
        "bar 14 px in from both sides (inside the 1 px border)");
      c.dogru(kutu.bottom <= innerHeight && kutu.bottom >= innerHeight - 10, "card anchored to the bottom");
    },
  });

  sayfaTesti("screenshot of two cards", {
    async calis(c) {
      document.documentElement.style.background = "#7a7f87";
      yay(c,
        kart("a", { baslik: "Ayşe Yılmaz", metin: "Merhaba, siparişim ne zaman gelir?\nTakip numarası 4411", sohbet_kimligi: "s1" }),
        kart("b", { baslik: "Yeni sohbet: Mehmet Demir ile uzun bir başlık ki sığmaz", metin: "Web sitesinden yazıyor", kalici: true }));
      yay(c, kart("a", { baslik: "Ayşe Yılmaz", metin: "Merhaba, siparişim ne zaman gelir?\nTakip numarası 4411" }));
      for (const x of document.getAnimations()) if (x.animationName === "gelis") x.finish();
      await new Promise((coz) => requestAnimationFrame(() => requestAnimationFrame(coz)));
      c.esit(await c.goruntu("bildirim"), null, "snapshot written");
    },
  });
})();
