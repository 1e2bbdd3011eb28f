// Icons from RGBA pixels, and the program's icon resource read back into RGBA.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/core/system.hpp"
#include "host/win32/icon.hpp"

namespace perlo::host::win32 {

HICON icon_from_image(const Image& im) {
    // Zero sizes, or fewer than width × height × 4 bytes, give no icon; for example, 16 × 16 needs
    // 1024 bytes. Extra bytes are ignored.
    if (im.width == 0 || im.height == 0 || im.rgba.size() < size_t{im.width} * im.height * 4) return nullptr;
    BITMAPV5HEADER bh{};
    bh.bV5Size = sizeof bh;
    bh.bV5Width = static_cast<LONG>(im.width);
    bh.bV5Height = -static_cast<LONG>(im.height);  // top-down
    bh.bV5Planes = 1;
    bh.bV5BitCount = 32;
    // With these masks, each pixel lies in memory as blue, green, red, alpha, and the alpha mask
    // lets the icon use per-pixel transparency.
    bh.bV5Compression = BI_BITFIELDS;
    bh.bV5RedMask = 0x00FF0000;
    bh.bV5GreenMask = 0x0000FF00;
    bh.bV5BlueMask = 0x000000FF;
    bh.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    // The screen DC is needed only while the DIB section is created; the pixel memory `bits`
    // belongs to the bitmap.
    HDC dc = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color || !bits) return nullptr;
    auto* out = static_cast<uint8_t*>(bits);
    const size_t n = size_t{im.width} * im.height;
    // Red and blue trade places to turn RGBA into the BGRA order the masks describe.
    for (size_t i = 0; i < n; ++i) {
        out[i * 4 + 0] = im.rgba[i * 4 + 2];
        out[i * 4 + 1] = im.rgba[i * 4 + 1];
        out[i * 4 + 2] = im.rgba[i * 4 + 0];
        out[i * 4 + 3] = im.rgba[i * 4 + 3];
    }
    // CreateIconIndirect needs a mask bitmap as well; this 1-bit one of the same size is passed
    // with its bits left unset.
    HBITMAP mask = CreateBitmap(static_cast<int>(im.width), static_cast<int>(im.height), 1, 1, nullptr);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = color;
    ii.hbmMask = mask;
    // The system copies both bitmaps into the icon, so they are deleted here whether or not an
    // icon was made.
    HICON icon = CreateIconIndirect(&ii);
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    return icon;
}

namespace {

// A 32-bit top-down DIB read of `bmp` at width × height into a zero-filled
// buffer; false when fewer rows than the height were copied.
bool read_bits(HDC dc, HBITMAP bmp, int width, int height, std::vector<uint8_t>& out) {
    // The buffer is zero-filled first, so rows that GetDIBits did not copy read as zero.
    out.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // A negative height asks for top-down rows, so pixel 0 is the top-left one.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    int rows = GetDIBits(dc, bmp, 0, static_cast<UINT>(height), out.data(), &bi, DIB_RGB_COLORS);
    return rows >= height;
}

}  // namespace

std::optional<Image> read_icon_resource(HMODULE module, int id, int width, int height) {
    if (!module) return std::nullopt;
    // LoadImageW picks the icon image nearest the requested size and scales it to width × height.
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, 0));
    if (!icon) return std::nullopt;
    ICONINFO ii{};
    // GetIconInfo hands out bitmaps that the caller must delete, which is what `release` does on
    // every path after this.
    if (!GetIconInfo(icon, &ii)) {
        DestroyIcon(icon);
        return std::nullopt;
    }
    auto release = [&] {
        if (ii.hbmColor) DeleteObject(ii.hbmColor);
        if (ii.hbmMask) DeleteObject(ii.hbmMask);
        DestroyIcon(icon);
    };
    if (!ii.hbmColor) {  // a monochrome icon
        release();
        return std::nullopt;
    }
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    std::vector<uint8_t> px;
    bool ok = read_bits(dc, ii.hbmColor, width, height, px);
    if (ok) {
        bool any_alpha = false;
        // Any non-zero alpha byte means the colour bitmap carries its own transparency. Otherwise
        // the alpha comes from the mask, where a 0 (black) mask pixel is opaque (255) and any
        // other value is transparent (0).
        for (size_t i = 3; i < px.size(); i += 4) any_alpha |= px[i] != 0;
        if (!any_alpha) {
            std::vector<uint8_t> mask;
            // A missing mask, or one that cannot be read, counts as a failure.
            ok = ii.hbmMask && read_bits(dc, ii.hbmMask, width, height, mask);
            if (ok) {
                size_t n = std::min(px.size(), mask.size()) / 4;
                for (size_t i = 0; i < n; ++i) px[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
            }
        }
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    release();
    if (!ok) return std::nullopt;
    // The bitmap reads back as BGRA, so swapping bytes 0 and 2 of each pixel gives RGBA.
    for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
    Image im;
    im.width = static_cast<uint32_t>(width);
    im.height = static_cast<uint32_t>(height);
    im.rgba = std::move(px);
    return im;
}

}  // namespace perlo::host::win32

namespace perlo::host::sys {

Result<std::optional<Image>> program_icon_resource() {
    // Zero from GetSystemMetrics falls back to 32 × 32. The result is resource 32512 of the
    // running executable.
    int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
    if (w <= 0) w = 32;
    if (h <= 0) h = 32;
    return win32::read_icon_resource(GetModuleHandleW(nullptr), 32512, w, h);
}

}  // namespace perlo::host::sys
