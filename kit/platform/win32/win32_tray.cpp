// The notification-area icon through Shell_NotifyIconW, in the classic
// (version 0) protocol: the callback message carries the mouse message in
// lParam. The icon is the layer's ARGB picture made into an HICON. When
// Explorer (re)starts it broadcasts "TaskbarCreated", and every icon has to
// be added afresh: the layer decides whether to, through OnTrayCreated.
//
// At the session's end the icon goes at once, before the process may be
// ended: an icon left behind lingers in the notification area until the
// pointer passes over it.
#include "win32_tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "win32_draw.h"

namespace kit::win32 {

namespace {

// An icon of the bitmap's own size, alpha included; null when the system
// refuses one. The caller destroys it.
HICON IconFromBitmap(const Bitmap& bitmap) {
    if (!Drawable(bitmap)) return nullptr;
    BITMAPINFO info = TopDownArgb(bitmap.width, bitmap.height);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!colour || !bits) {
        if (colour) DeleteObject(colour);
        return nullptr;
    }
    // Icons take straight alpha, as the bitmap has it.
    std::memcpy(bits, bitmap.pixels.data(), PixelCount(bitmap) * sizeof(Argb));

    // The AND mask still matters where alpha is ignored (remote sessions,
    // fewer colours): set where the picture is fully transparent. Rows of a
    // monochrome bitmap are padded to 16 bits.
    std::size_t stride = (static_cast<std::size_t>(bitmap.width) + 15) / 16 * 2;
    std::vector<uint8_t> maskBits(stride * static_cast<std::size_t>(bitmap.height), 0);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            if ((bitmap.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width) +
                               static_cast<std::size_t>(x)] >> 24) == 0)
                maskBits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80u >> (x % 8));
    HBITMAP mask = CreateBitmap(bitmap.width, bitmap.height, 1, 1, maskBits.data());

    HICON icon = nullptr;
    if (mask) {
        ICONINFO ii{};
        ii.fIcon = TRUE;
        ii.hbmMask = mask;
        ii.hbmColor = colour;
        icon = CreateIconIndirect(&ii);  // copies both bitmaps
        DeleteObject(mask);
    }
    DeleteObject(colour);
    return icon;
}

NOTIFYICONDATAW BaseData(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = 1;
    return data;
}

}  // namespace

Win32Tray::Win32Tray(Win32Platform& platform, TrayClient& client)
    : platform_(platform), client_(client) {
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window (not message-only), so that broadcasts reach it.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, platform_.TrayClass(), L"", WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, platform_.Instance(), this);
    platform_.AddTray(this);
}

Win32Tray::~Win32Tray() {
    platform_.RemoveTray(this);
    Remove();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool Win32Tray::Add(const Bitmap& image, const std::string& tooltip) {
    if (!hwnd_ || platform_.Quitting()) return false;
    HICON icon = IconFromBitmap(image);

    NOTIFYICONDATAW data = BaseData(hwnd_);
    data.uFlags = NIF_MESSAGE | NIF_ICON;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = icon;
    std::u16string tip = TruncateUtf16(Utf8ToUtf16(tooltip), std::size(data.szTip) - 1);
    if (!tip.empty()) {
        data.uFlags |= NIF_TIP;
        std::copy(tip.begin(), tip.end(), data.szTip);
        data.szTip[tip.size()] = 0;
    }

    // Modify what is there; when the shell has lost it, add it anew. A
    // shell that still has it (the announcement was not a restart) refuses
    // to add it twice, and is told to modify it instead.
    bool ok = added_ && Shell_NotifyIconW(NIM_MODIFY, &data);
    if (!ok) ok = Shell_NotifyIconW(NIM_ADD, &data);
    if (!ok && !added_) ok = Shell_NotifyIconW(NIM_MODIFY, &data);
    if (!ok) {
        if (icon) DestroyIcon(icon);
        added_ = false;
        return false;
    }
    if (icon_) DestroyIcon(icon_);
    icon_ = icon;
    added_ = true;
    return true;
}

void Win32Tray::Remove() {
    if (added_) {
        NOTIFYICONDATAW data = BaseData(hwnd_);
        Shell_NotifyIconW(NIM_DELETE, &data);
        added_ = false;
    }
    if (icon_) {
        DestroyIcon(icon_);
        icon_ = nullptr;
    }
}

LRESULT Win32Tray::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kCallbackMessage) {
        if (static_cast<UINT>(LowWord(lParam)) == WM_RBUTTONUP) {
            POINT at;
            if (!GetCursorPos(&at)) {
                DWORD pos = GetMessagePos();
                at = {static_cast<short>(pos & 0xFFFF), static_cast<short>(pos >> 16)};
            }
            return platform_.Guard([&] { return client_.OnRightButtonUp({at.x, at.y}), LRESULT{0}; }, 0);
        }
        return 0;
    }
    if (taskbarCreated_ != 0 && msg == taskbarCreated_) {
        // The new shell knows nothing of the icon.
        added_ = false;
        return platform_.Guard([&] { return client_.OnTrayCreated(), LRESULT{0}; }, 0);
    }
    switch (msg) {
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wParam) Remove();
            return 0;
        case WM_CLOSE:
            // Not ours to close: the window lives as long as the icon.
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

std::unique_ptr<NativeTray> Win32Platform::CreateTray(TrayClient& client) {
    auto tray = std::make_unique<Win32Tray>(*this, client);
    if (!tray->Created()) return nullptr;
    return tray;
}

}  // namespace kit::win32
