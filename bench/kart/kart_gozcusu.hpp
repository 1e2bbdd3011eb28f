// The notification page's part of the card measurement, shared by the card
// benchmark and its bare program: a script evaluated in the loaded page that
// marks each card element as it enters the stack (by its title) and the stack
// becoming empty, through the message channel "olcum". Gives "hazir".
#pragma once

inline constexpr const char* KART_GOZCUSU = R"JS((() => {
  const kanal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.olcum;
  const yigin = document.getElementById("yigin");
  if (!kanal || !yigin) return "yok";
  const isaret = (m) => kanal.postMessage(m);
  new MutationObserver((kayitlar) => {
    let silinen = false;
    for (const k of kayitlar) {
      for (const oge of k.addedNodes)
        if (oge.classList && oge.classList.contains("kart"))
          isaret("kart:" + oge.querySelector(".kart__baslik").textContent);
      if (k.removedNodes.length) silinen = true;
    }
    const adet = yigin.querySelectorAll(".kart").length;
    if (adet > 3) isaret("hata:" + adet + " kart birden gösteriliyor");
    if (silinen && adet === 0) isaret("bos");
  }).observe(yigin, { childList: true });
  return "hazir";
})())JS";
