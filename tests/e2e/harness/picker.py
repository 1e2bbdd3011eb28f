"""The workspace picker page (the built-in "index.html" of the main window), used the way an
operator uses it: read its text, type a name into its input, press Enter."""

from .driver import check
from .record import poll_until

MAIN_TITLE = "Perlo"
HEADING = "Çalışma alanınız"
LEAD = "Ekibinizin Perlo adresini yazın. Bir kez sorulur; değiştirmek için tepsideki menüyü kullanın."
BUTTON = "Bağlan"
BUTTON_BUSY = "Bağlanıyor…"
PATTERN_TEXT = "Yalnız küçük harf, rakam ve tire kullanın (ör. firmaniz)."
FOOTER_PLAIN = "Perlo Windows uygulaması"
OFFLINE_TEXT = "İnternet bağlantısı yok."

# Colours of the page: its background, the card and the accent blue of the button.
PAGE_BACKGROUND = (0xF6, 0xF8, 0xFD)
CARD = (0xFF, 0xFF, 0xFF)
ACCENT = (0x0B, 0x57, 0xF5)


def footer(version):
    return f"{FOOTER_PLAIN} · sürüm {version}"


def not_found_text(name, service_domain):
    return f"{name}.{service_domain} bulunamadı. Adresi kontrol edin."


def lines(text):
    return [ln.strip() for ln in text.splitlines() if ln.strip()]


def wait_drawn(d, window, name="picker", tries=60):
    """Waits until the window shows the card with its blue button on the page background and
    keeps that screenshot as <name>.png."""
    import os
    path = None
    for i in range(tries):
        path = d.screenshot(f"{name}-try", window=window)
        counts = (d.count_colour(path, PAGE_BACKGROUND, 2), d.count_colour(path, CARD, 1),
                  d.count_colour(path, ACCENT, 3))
        if counts[0] > 200_000 and counts[1] > 60_000 and counts[2] > 8_000:
            final = os.path.join(d.artifacts, f"{name}.png")
            os.replace(path, final)
            return final
    check(False, f"the main window never showed the picker's card (last counts {counts})")


def wait_text(d, window, predicate, what, timeout=20):
    """The page's text once predicate(text) holds."""
    last = {"text": None}

    def probe():
        last["text"] = d.page_text(window)
        return last["text"] if predicate(last["text"]) else None
    got = poll_until(probe, timeout, 0.2)
    return check(got, f"the picker page never showed {what} within {timeout} s; "
                      f"its text: {last['text']!r}")


def submit(d, window, typed, tries=3):
    """Puts typed into the name input (replacing what it held) and presses Enter. The focus is
    first taken off the page's elements by a click on the page background, so Tab always lands
    in the input, the first focusable element. The engine may take the click after keys sent
    later (it queues mouse events apart from keys), so the input's text is read back before
    Enter, and the whole is done again when it is not what was typed, as an operator would."""
    held = None
    for _ in range(tries):
        d.click(window, 8, 8)
        d.press(window, "Tab", "ctrl+a", "BackSpace")
        d.type_text(window, typed)
        held = d.focused_text(window)
        if held == typed:
            break
    check(held == typed, f"the name input held {held!r} after typing {typed!r} {tries} times")
    d.press(window, "Return")
