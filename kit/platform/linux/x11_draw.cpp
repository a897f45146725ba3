// Painting with Xft and XRender. Text goes through XftDrawStringUtf8 with a
// clip rectangle, so a caption wider than its label is cut at the edge as on
// any other system; pictures (straight-alpha ARGB) are premultiplied into a
// 32-bit picture and composited Over what is already painted.
//
// The off-screen canvas is made afresh for every paint, as a memory DC is on
// Windows: a pixmap lives only as long as one picture of the window.
#include "x11_draw.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cstdlib>

#include "x11_rules.h"

namespace kit::lnx {

namespace {

// Scales an 8-bit channel into the bits a TrueColor mask holds.
unsigned long Channel(unsigned value, unsigned long mask) {
    // An absent mask has no set bit, so the loop below would never find one to stop at.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    // Adding 127 rounds to the nearest step instead of down. For the mask 0xF800, shift is 11 and
    // max is 31, so the value 128 gives (3968 + 127) / 255 = 16, placed as 0x8000, and 255 gives
    // the full 31.
    return ((value * max + 127) / 255) << shift;
}

// X rectangles hold 16-bit fields, so larger values are pinned to the range rather than wrapped: a
// width of 70000 becomes 65535, where a bare cast would leave 4464. A negative width or height
// becomes 0.
XRectangle ToXRect(const Rect& r) {
    return XRectangle{static_cast<short>(std::clamp(r.left, -32768, 32767)),
                      static_cast<short>(std::clamp(r.top, -32768, 32767)),
                      static_cast<unsigned short>(std::clamp(r.Width(), 0, 65535)),
                      static_cast<unsigned short>(std::clamp(r.Height(), 0, 65535))};
}

}  // namespace

XftColor ToXftColor(Visual* visual, Argb colour) {
    unsigned a = colour >> 24, r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    XftColor c{};
    // Multiplying by 0x101 repeats the byte, so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080,
    // covering the whole 16-bit range.
    c.color.red = static_cast<unsigned short>(r * 0x101);
    c.color.green = static_cast<unsigned short>(g * 0x101);
    c.color.blue = static_cast<unsigned short>(b * 0x101);
    c.color.alpha = static_cast<unsigned short>(a * 0x101);
    c.pixel = Channel(r, visual->red_mask) | Channel(g, visual->green_mask) | Channel(b, visual->blue_mask);
    return c;
}

// On a lost connection draw_ stays null, which the painting methods test before they touch the
// display.
X11Canvas::X11Canvas(X11Display& platform, Drawable target, Size size)
    : platform_(platform), target_(target), size_(size) {
    if (!platform_.Alive()) return;
    Display* dpy = platform_.Dpy();
    int screen = platform_.ScreenNumber();
    draw_ = XftDrawCreate(dpy, target, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen));
}

X11Canvas::~X11Canvas() {
    if (draw_ && platform_.Alive()) XftDrawDestroy(draw_);
}

void X11Canvas::FillRect(const Rect& r, Argb colour) {
    if (!draw_ || !platform_.Alive()) return;
    // Cutting to the canvas and turning away an empty result keeps the width and height positive
    // for the unsigned casts below. On a 100 by 50 canvas, {-5, 0, 10, 10} becomes {0, 0, 10, 10}.
    Rect cut = rules::Intersect(r, Rect{0, 0, size_.width, size_.height});
    if (rules::Empty(cut)) return;
    XftColor c = ToXftColor(DefaultVisual(platform_.Dpy(), platform_.ScreenNumber()), colour);
    XftDrawRect(draw_, &c, cut.left, cut.top, static_cast<unsigned>(cut.Width()),
                static_cast<unsigned>(cut.Height()));
}

// The four strips share their corners. With {0, 0, 10, 10} and a thickness of 1, the bottom strip
// is {0, 9, 10, 10} and the right one {9, 0, 10, 10}.
void X11Canvas::Frame(const Rect& r, int thickness, Argb colour) {
    FillRect({r.left, r.top, r.right, r.top + thickness}, colour);
    FillRect({r.left, r.bottom - thickness, r.right, r.bottom}, colour);
    FillRect({r.left, r.top, r.left + thickness, r.bottom}, colour);
    FillRect({r.right - thickness, r.top, r.right, r.bottom}, colour);
}

void X11Canvas::DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                         const Rect& clip) {
    // FontFor may return null once the connection is gone; the overload called here then draws
    // nothing.
    DrawText(at, utf8, platform_.FontFor(font), colour, clip);
}

void X11Canvas::DrawText(Point at, const std::string& utf8, const X11Display::TextFont* font,
                         Argb colour, const Rect& clip) {
    if (!draw_ || !font || utf8.empty() || !platform_.Alive()) return;
    Rect cut = rules::Intersect(clip, Rect{0, 0, size_.width, size_.height});
    if (rules::Empty(cut)) return;
    XRectangle xr = ToXRect(cut);
    XftColor c = ToXftColor(DefaultVisual(platform_.Dpy(), platform_.ScreenNumber()), colour);
    // A core font comes with a null xft, so this branch must return before the Xft calls. It draws
    // with c.pixel alone, so the colour's alpha has no effect here.
    if (font->core) {
        Display* dpy = platform_.Dpy();
        std::string latin1 = text::ToLatin1(utf8);
        GC gc = XCreateGC(dpy, XftDrawDrawable(draw_), 0, nullptr);
        XSetForeground(dpy, gc, c.pixel);
        XSetFont(dpy, gc, font->core->fid);
        XSetClipRectangles(dpy, gc, 0, 0, &xr, 1, Unsorted);
        // X places text by its baseline, while `at` is the top of the line, hence the added
        // offset.
        XDrawString(dpy, XftDrawDrawable(draw_), gc, at.x, at.y + font->baseline, latin1.data(),
                    static_cast<int>(std::min<std::size_t>(latin1.size(), 1 << 16)));
        XFreeGC(dpy, gc);
        return;
    }
    XftDrawSetClipRectangles(draw_, 0, 0, &xr, 1);
    int length = static_cast<int>(std::min<std::size_t>(utf8.size(), 1 << 16));
    XftDrawStringUtf8(draw_, &c, font->xft, at.x, at.y + font->baseline,
                      reinterpret_cast<const FcChar8*>(utf8.data()), length);
    // The clip stays on draw_ between calls, and left in place it would also cut later fills and
    // pictures. The core branch needs no such reset because its clip dies with its own GC.
    XftDrawSetClip(draw_, nullptr);
}

void X11Canvas::DrawBitmap(Point at, const Bitmap& bitmap) {
    if (!draw_ || bitmap.Empty() || !platform_.Alive()) return;
    // The loop below reads width times height pixels, so a shorter array would be read past its
    // end. The size limit keeps the temporary copy to at most 64 MiB.
    if (bitmap.width > 4096 || bitmap.height > 4096 ||
        bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
        return;
    // This picture belongs to draw_, so it is not freed here, unlike the source picture made
    // below.
    Picture destination = XftDrawPicture(draw_);
    // Without RENDER there is no Xft either; nothing we could draw with.
    if (!destination) return;
    Display* dpy = platform_.Dpy();
    XRenderPictFormat* format = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    if (!format) return;

    auto w = static_cast<unsigned>(bitmap.width), h = static_cast<unsigned>(bitmap.height);
    // The buffer comes from malloc because XDestroyImage releases it with free.
    auto* data = static_cast<uint32_t*>(std::malloc(std::size_t{w} * h * 4));
    if (!data) return;
    // PictOpOver expects colours already multiplied by their alpha: half-transparent red,
    // 0x80FF0000, has to go in as 0x80800000.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) data[i] = Premultiplied(bitmap.pixels[i]);
    XImage* image = XCreateImage(dpy, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(data), w, h, 32, 0);
    if (!image) {
        std::free(data);
        return;
    }
    // The root window merely tells the server which screen is meant. The depth of 32 has to match
    // the ARGB32 format and the image, and the GC is made on the pixmap so that it has that depth
    // too.
    Pixmap pixmap = XCreatePixmap(dpy, platform_.Root(), w, h, 32);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, w, h);
    Picture source = XRenderCreatePicture(dpy, pixmap, format, 0, nullptr);
    XRenderComposite(dpy, PictOpOver, source, None, destination, 0, 0, 0, 0, at.x, at.y, w, h);
    XRenderFreePicture(dpy, source);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pixmap);
    XDestroyImage(image);  // frees `data`
}

namespace {

Pixmap PixmapFor(X11Display& platform, Window window, Size size) {
    if (!platform.Alive()) return None;
    Display* dpy = platform.Dpy();
    // The server refuses a pixmap with a zero side, so each side is at least 1. The depth is the
    // default visual's, which XftDrawCreate is given for this drawable.
    return XCreatePixmap(dpy, window, static_cast<unsigned>(std::max(1, size.width)),
                         static_cast<unsigned>(std::max(1, size.height)),
                         static_cast<unsigned>(DefaultDepth(dpy, platform.ScreenNumber())));
}

}  // namespace

OffscreenCanvas::OffscreenCanvas(X11Display& platform, Window window, Size size, Argb background)
    : X11Canvas(platform, PixmapFor(platform, window, size), size), window_(window) {
    // A new pixmap's contents are undefined, so every pixel is painted before anything else is
    // drawn.
    FillRect({0, 0, size.width, size.height}, background);
}

OffscreenCanvas::~OffscreenCanvas() {
    if (!platform_.Alive()) return;
    // The drawing goes before the pixmap under it.
    if (draw_) XftDrawDestroy(draw_);
    // The base destructor runs next and would destroy the same XftDraw again if the pointer were
    // kept.
    draw_ = nullptr;
    if (target_) XFreePixmap(platform_.Dpy(), target_);
}

// Nothing reaches the window until this is called; destroying the canvas discards the picture.
// XCopyArea requires both drawables to have the same depth, so the window must have the screen's
// default depth.
void OffscreenCanvas::CopyToWindow() {
    if (!target_ || !platform_.Alive()) return;
    Display* dpy = platform_.Dpy();
    // The copy needs no exposures of its own: the pixmap is whole.
    XGCValues values{};
    values.graphics_exposures = False;
    GC gc = XCreateGC(dpy, window_, GCGraphicsExposures, &values);
    XCopyArea(dpy, target_, window_, gc, 0, 0, static_cast<unsigned>(size_.width),
              static_cast<unsigned>(size_.height), 0, 0);
    XFreeGC(dpy, gc);
}

}  // namespace kit::lnx
