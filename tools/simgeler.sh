#!/usr/bin/env bash
# Makes every image in simgeler/ from its SVG source:
#   simgeler/kaynak/logo.svg  -> the program icon: 16x16.png, 24x24.png, 32x32.png,
#                                48x48.png, 64x64.png, 128x128.png, 128x128@2x.png
#                                (256 px; with the others the Linux icon theme's
#                                sizes), icon.ico, icon.icns,
#                                and the tray icon tepsi.png (64 px, green dot)
#                             -> tepsi-okunmamis.png (the same with a larger red dot)
#   simgeler/kaynak/rozet.svg -> rozet-1.png ... rozet-9.png, rozet-9arti.png
# The generated files are committed; run this again after changing a source.
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick), python3 and the
# DejaVu Sans Bold font (fonts-dejavu-core) for the badge labels.
set -euo pipefail

kok="$(cd "$(dirname "$0")/.." && pwd)"
hedef="$kok/simgeler"
kaynak="$hedef/kaynak"
gecici="$(mktemp -d)"
trap 'rm -rf "$gecici"' EXIT

fc-match 'DejaVu Sans:bold' | grep -q 'DejaVuSans-Bold' || { echo "DejaVu Sans Bold is not installed" >&2; exit 1; }

# SVG (stdin) -> PNG of SIZE x SIZE: 8-bit RGBA (colour type 6), not interlaced,
# no ancillary chunks (so the bytes depend only on the pixels).
ciz() {  # ciz SIZE OUTPUT < svg
    rsvg-convert -w "$1" -h "$1" -f png -o "$gecici/ham.png"
    convert "$gecici/ham.png" -strip -interlace none -define png:exclude-chunk=all "PNG32:$2"
}

# Replaces exactly one occurrence of a marked element in an SVG.
degistir() {  # degistir FILE OLD NEW
    grep -qF -- "$2" "$1" || { echo "$1: no '$2'" >&2; exit 1; }
    python3 -c 'import sys; s=open(sys.argv[1]).read(); assert s.count(sys.argv[2])==1; sys.stdout.write(s.replace(sys.argv[2], sys.argv[3]))' "$1" "$2" "$3"
}

nokta='<circle id="nokta" cx="53" cy="11" r="7.5" fill="#12B76A"/>'
kirmizi_nokta='<circle id="nokta" cx="53" cy="11" r="9" fill="#EF4444"/>'
etiket='font-size="36" text-anchor="middle" fill="#fff">1</text>'

# Program icon and tray icons.
for s in 16 24 32 48 64 128; do
    ciz "$s" "$hedef/${s}x${s}.png" < "$kaynak/logo.svg"
done
ciz 256 "$hedef/128x128@2x.png" < "$kaynak/logo.svg"
ciz 64 "$hedef/tepsi.png" < "$kaynak/logo.svg"
degistir "$kaynak/logo.svg" "$nokta" "$kirmizi_nokta" | ciz 64 "$hedef/tepsi-okunmamis.png"

# Badges: digits about 26 px high (baseline 45), "9+" about 20 px high (baseline 42).
for k in 1 2 3 4 5 6 7 8 9; do
    degistir "$kaynak/rozet.svg" "$etiket" "${etiket/>1</>$k<}" | ciz 64 "$hedef/rozet-$k.png"
done
degistir "$kaynak/rozet.svg" "$etiket" 'font-size="27.5" text-anchor="middle" fill="#fff">9+</text>' \
    | sed 's/y="45"/y="42"/' | ciz 64 "$hedef/rozet-9arti.png"

# Sizes for the icon containers.
for s in 16 24 32 48 64 128 256 512 1024; do
    ciz "$s" "$gecici/logo-$s.png" < "$kaynak/logo.svg"
done

python3 - "$hedef" "$gecici" <<'PY'
import struct, sys, zlib
hedef, gecici = sys.argv[1], sys.argv[2]

def oku(s):
    with open(f"{gecici}/logo-{s}.png", "rb") as f:
        return f.read()

# ICO: a directory of six 32-bit images, each stored as a PNG (0 means 256).
boylar = [16, 24, 32, 48, 64, 256]
resimler = [oku(s) for s in boylar]
ico = struct.pack("<HHH", 0, 1, len(boylar))
konum = 6 + 16 * len(boylar)
for s, r in zip(boylar, resimler):
    ico += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(r), konum)
    konum += len(r)
with open(f"{hedef}/icon.ico", "wb") as f:
    f.write(ico + b"".join(resimler))

# ICNS: PNG-stored elements, one per type code and pixel size.
turler = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512),
          (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512)]
ogeler = b"".join(t + struct.pack(">I", 8 + len(oku(s))) + oku(s) for t, s in turler)
with open(f"{hedef}/icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(ogeler)) + ogeler)

# Every PNG made here must be 8-bit RGBA, not interlaced, of the intended size.
def denetle(yol, boy):
    with open(yol, "rb") as f:
        d = f.read()
    assert d[:8] == b"\x89PNG\r\n\x1a\n" and d[12:16] == b"IHDR", yol
    w, h, derinlik, tur, _, _, serpistirme = struct.unpack(">IIBBBBB", d[16:29])
    assert (w, h, derinlik, tur, serpistirme) == (boy, boy, 8, 6, 0), (yol, w, h, derinlik, tur, serpistirme)

for ad, boy in [(f"{s}x{s}", s) for s in (16, 24, 32, 48, 64, 128)] + [("128x128@2x", 256), ("tepsi", 64), ("tepsi-okunmamis", 64)] + \
        [(f"rozet-{k}", 64) for k in range(1, 10)] + [("rozet-9arti", 64)]:
    denetle(f"{hedef}/{ad}.png", boy)
for s in boylar + [128, 512, 1024]:
    denetle(f"{gecici}/logo-{s}.png", s)
PY
echo "images written to $hedef"
