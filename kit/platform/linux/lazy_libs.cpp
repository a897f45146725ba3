// The lazily loaded libraries (see lazy_libs.h).
//
// Each function the program calls in libsystemd or libwayland is defined
// here as a stub of one instruction, `jmp *slot`. A slot first holds the
// address of a binder, which saves the argument registers, loads the library
// and looks the function up (dlsym), stores its address in the slot,
// restores the registers and jumps there: every later call costs one
// indirect jump. The arguments are never touched, so variadic functions
// (sd_bus_message_append, wl_proxy_marshal_flags) pass through as they are.
//
// The lists below are the functions the program uses. A call to one that is
// not listed fails the link (the libraries themselves are not linked): add it
// to its list. A library that cannot be loaded at a call that did not go
// through LoadLazy first ends the program with the reason, since the call
// has no answer to give.
#include "lazy_libs.h"

#ifndef SVEGLO_LAZY_LIBS

namespace kit::lnx {

bool LoadLazy(LazyLib, std::string&) { return true; }

}  // namespace kit::lnx

#else

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#define SVEGLO_SDBUS_FUNCTIONS(F)                                                                             \
    F(sd_bus_add_match_async) F(sd_bus_add_object_vtable) F(sd_bus_call_async) F(sd_bus_call_method_async)    \
    F(sd_bus_close_unref) F(sd_bus_emit_signal) F(sd_bus_error_has_name) F(sd_bus_error_setf)                 \
    F(sd_bus_get_address) F(sd_bus_get_current_slot) F(sd_bus_get_description) F(sd_bus_get_events)           \
    F(sd_bus_get_fd) F(sd_bus_get_timeout) F(sd_bus_is_open) F(sd_bus_is_ready) F(sd_bus_message_append)      \
    F(sd_bus_message_append_array) F(sd_bus_message_close_container) F(sd_bus_message_enter_container)        \
    F(sd_bus_message_exit_container) F(sd_bus_message_get_bus) F(sd_bus_message_get_error)                    \
    F(sd_bus_message_get_member) F(sd_bus_message_get_path) F(sd_bus_message_get_sender)                      \
    F(sd_bus_message_get_signature) F(sd_bus_message_is_method_error) F(sd_bus_message_new_method_call)       \
    F(sd_bus_message_new_method_return) F(sd_bus_message_open_container) F(sd_bus_message_read)               \
    F(sd_bus_message_read_array) F(sd_bus_message_ref) F(sd_bus_message_set_auto_start)                       \
    F(sd_bus_message_set_expect_reply) F(sd_bus_message_skip) F(sd_bus_message_unref)                         \
    F(sd_bus_open_user_with_description) F(sd_bus_process) F(sd_bus_release_name_async)                       \
    F(sd_bus_reply_method_return) F(sd_bus_request_name_async) F(sd_bus_send) F(sd_bus_slot_get_description)  \
    F(sd_bus_slot_set_description) F(sd_bus_slot_set_floating) F(sd_bus_slot_unref)                           \
    F(sd_bus_message_get_type) F(sd_bus_message_is_signal) F(sd_bus_message_peek_type)                        \
    F(sd_bus_message_rewind) F(sd_bus_error_free) F(sd_bus_message_get_reply_cookie)                          \
    F(sd_bus_message_get_cookie) F(sd_bus_message_new_signal) F(sd_bus_call_method) F(sd_bus_message_at_end)  \
    F(sd_bus_message_get_destination) F(sd_bus_message_get_interface) F(sd_bus_message_is_method_call)        \
    F(sd_bus_reply_method_error) F(sd_bus_reply_method_errorf) F(sd_bus_flush) F(sd_bus_get_unique_name)

#define SVEGLO_WAYLAND_FUNCTIONS(F)                                                                           \
    F(wl_display_cancel_read) F(wl_display_connect) F(wl_display_disconnect) F(wl_display_dispatch_pending)   \
    F(wl_display_flush) F(wl_display_get_error) F(wl_display_get_fd) F(wl_display_get_protocol_error)         \
    F(wl_display_prepare_read) F(wl_display_read_events) F(wl_log_set_handler_client) F(wl_proxy_add_listener) \
    F(wl_proxy_destroy) F(wl_proxy_get_version) F(wl_proxy_marshal_flags) F(wl_proxy_get_user_data)           \
    F(wl_proxy_set_user_data) F(wl_proxy_get_id) F(wl_display_roundtrip) F(wl_display_dispatch)              \
    F(wl_proxy_marshal_array_flags) F(wl_proxy_get_listener)

#define SVEGLO_WAYLAND_CURSOR_FUNCTIONS(F) \
    F(wl_cursor_image_get_buffer) F(wl_cursor_theme_destroy) F(wl_cursor_theme_get_cursor) F(wl_cursor_theme_load)

#define SVEGLO_XFT_FUNCTIONS(F)                                                                                \
    F(XftDrawCreate) F(XftDrawDestroy) F(XftDrawDrawable) F(XftDrawPicture) F(XftDrawRect) F(XftDrawSetClip)  \
    F(XftDrawSetClipRectangles) F(XftDrawStringUtf8) F(XftFontClose) F(XftFontMatch) F(XftFontOpenPattern)    \
    F(XftLockFace) F(XftTextExtentsUtf8) F(XftUnlockFace)                                                    

#define SVEGLO_XRENDER_FUNCTIONS(F)                                                                       \
    F(XRenderComposite) F(XRenderCreatePicture) F(XRenderFindStandardFormat) F(XRenderFindVisualFormat)  \
    F(XRenderFreePicture)                                                                               

#define SVEGLO_XTST_FUNCTIONS(F)                     \
    F(XTestFakeMotionEvent) F(XTestQueryExtension) 

#define SVEGLO_XRANDR_FUNCTIONS(F)                              \
    F(XRRFreeMonitors) F(XRRGetMonitors) F(XRRQueryExtension) 

#define SVEGLO_X11_FUNCTIONS(F)                                                                                  \
    F(XAllocSizeHints) F(XAllocWMHints) F(XChangeProperty) F(XClearArea) F(XClearWindow) F(XCloseDisplay)       \
    F(XCopyArea) F(XCreateColormap) F(XCreateGC) F(XCreateImage) F(XCreatePixmap) F(XCreateWindow)              \
    F(XDestroyWindow) F(XDisplayName) F(XDrawString) F(XEventsQueued) F(XFlush) F(XFree) F(XFreeColormap)       \
    F(XFreeFont) F(XFreeGC) F(XFreePixmap) F(XGetSelectionOwner) F(XGetVisualInfo) F(XGetWindowProperty)        \
    F(XGrabKeyboard) F(XGrabPointer) F(XGrabServer) F(XInternAtom) F(XInternAtoms) F(XLoadQueryFont) F(XLookupKeysym)           \
    F(XLookupString) F(XMapRaised) F(XMoveResizeWindow) F(XNextEvent) F(XOpenDisplay) F(XPending) F(XPutImage)  \
    F(XQueryPointer) F(XRefreshKeyboardMapping) F(XResourceManagerString) F(XSelectInput) F(XSendEvent) F(XSetClassHint)                  \
    F(XSetClipRectangles) F(XSetErrorHandler) F(XSetFont) F(XSetForeground) F(XSetIOErrorExitHandler)           \
    F(XSetIOErrorHandler) F(XSetInputFocus) F(XSetTransientForHint) F(XSetWMClientMachine) F(XSetWMHints)       \
    F(XSetWMIconName) F(XSetWMName) F(XSetWMNormalHints) F(XSetWMProtocols) F(XStringListToTextProperty)        \
    F(XSync) F(XTextWidth) F(XUngrabKeyboard) F(XUngrabPointer) F(XUngrabServer) F(XWarpPointer)                \
    F(XWithdrawWindow) F(Xutf8TextListToTextProperty)                                                          

// The stubs and the binders. A stub jumps through its slot; a binder puts
// the slot's address in %r11 (a scratch register that no call passes
// arguments in, and the one the dynamic loader's own binder uses) and goes
// to the common part, which keeps the argument registers (and %rax, the
// count of vector registers a variadic call passes) across the C binder,
// then jumps where that says: the function, now bound, or, for an unref
// of nothing (a destructor's, where no bus was ever opened), a return of
// zero that loads nothing. On entry %rsp is 8 past a 16-byte
// boundary; eight registers and 136 bytes (%xmm0-7 and 8 to spare) leave it
// on one for the call.
#define SVEGLO_STUB(name)                            \
    asm(".text\n"                                    \
        ".globl " #name "\n"                         \
        ".hidden " #name "\n"                        \
        ".type " #name ",@function\n" #name ":\n"    \
        "    jmp *sveglo_slot_" #name "(%rip)\n"     \
        ".size " #name ",.-" #name "\n"              \
        "sveglo_bind_" #name ":\n"                   \
        "    leaq sveglo_slot_" #name "(%rip), %r11\n" \
        "    jmp sveglo_lazy_common\n");
SVEGLO_SDBUS_FUNCTIONS(SVEGLO_STUB)
SVEGLO_WAYLAND_FUNCTIONS(SVEGLO_STUB)
SVEGLO_WAYLAND_CURSOR_FUNCTIONS(SVEGLO_STUB)
SVEGLO_XFT_FUNCTIONS(SVEGLO_STUB)
SVEGLO_XRENDER_FUNCTIONS(SVEGLO_STUB)
SVEGLO_XTST_FUNCTIONS(SVEGLO_STUB)
SVEGLO_XRANDR_FUNCTIONS(SVEGLO_STUB)
SVEGLO_X11_FUNCTIONS(SVEGLO_STUB)
#undef SVEGLO_STUB

asm(".text\n"
    "sveglo_lazy_common:\n"
    "    pushq %r11\n"
    "    pushq %rdi\n"
    "    pushq %rsi\n"
    "    pushq %rdx\n"
    "    pushq %rcx\n"
    "    pushq %r8\n"
    "    pushq %r9\n"
    "    pushq %rax\n"
    "    subq $136, %rsp\n"
    "    movdqu %xmm0, 0(%rsp)\n"
    "    movdqu %xmm1, 16(%rsp)\n"
    "    movdqu %xmm2, 32(%rsp)\n"
    "    movdqu %xmm3, 48(%rsp)\n"
    "    movdqu %xmm4, 64(%rsp)\n"
    "    movdqu %xmm5, 80(%rsp)\n"
    "    movdqu %xmm6, 96(%rsp)\n"
    "    movdqu %xmm7, 112(%rsp)\n"
    "    movq %r11, %rdi\n"
    "    movq 184(%rsp), %rsi\n"
    "    call sveglo_lazy_bind\n"
    "    movq %rax, 192(%rsp)\n"
    "    movdqu 0(%rsp), %xmm0\n"
    "    movdqu 16(%rsp), %xmm1\n"
    "    movdqu 32(%rsp), %xmm2\n"
    "    movdqu 48(%rsp), %xmm3\n"
    "    movdqu 64(%rsp), %xmm4\n"
    "    movdqu 80(%rsp), %xmm5\n"
    "    movdqu 96(%rsp), %xmm6\n"
    "    movdqu 112(%rsp), %xmm7\n"
    "    addq $136, %rsp\n"
    "    popq %rax\n"
    "    popq %r9\n"
    "    popq %r8\n"
    "    popq %rcx\n"
    "    popq %rdx\n"
    "    popq %rsi\n"
    "    popq %rdi\n"
    "    popq %r11\n"
    "    jmp *%r11\n"
    "sveglo_lazy_nothing:\n"
    "    xorl %eax, %eax\n"
    "    ret\n");

// The slots, each first on its binder.
#define SVEGLO_SLOT(name)                                           \
    extern "C" {                                                    \
    void sveglo_bind_##name();                                      \
    [[gnu::visibility("hidden")]] void* sveglo_slot_##name =        \
        reinterpret_cast<void*>(&sveglo_bind_##name);               \
    }
SVEGLO_SDBUS_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_WAYLAND_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_WAYLAND_CURSOR_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_XFT_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_XRENDER_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_XTST_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_XRANDR_FUNCTIONS(SVEGLO_SLOT)
SVEGLO_X11_FUNCTIONS(SVEGLO_SLOT)
#undef SVEGLO_SLOT

namespace {

struct Function {
    void** slot;
    const char* name;
};

#define SVEGLO_ENTRY(name) {&sveglo_slot_##name, #name},
const Function kSdBus[] = {SVEGLO_SDBUS_FUNCTIONS(SVEGLO_ENTRY)};
const Function kWayland[] = {SVEGLO_WAYLAND_FUNCTIONS(SVEGLO_ENTRY)};
const Function kCursor[] = {SVEGLO_WAYLAND_CURSOR_FUNCTIONS(SVEGLO_ENTRY)};
const Function kXft[] = {SVEGLO_XFT_FUNCTIONS(SVEGLO_ENTRY)};
const Function kXrender[] = {SVEGLO_XRENDER_FUNCTIONS(SVEGLO_ENTRY)};
const Function kXtst[] = {SVEGLO_XTST_FUNCTIONS(SVEGLO_ENTRY)};
const Function kXrandr[] = {SVEGLO_XRANDR_FUNCTIONS(SVEGLO_ENTRY)};
const Function kX11[] = {SVEGLO_X11_FUNCTIONS(SVEGLO_ENTRY)};
#undef SVEGLO_ENTRY

}  // namespace

// sd-bus's vtables point at this (SD_BUS_VTABLE_START) so that a program
// built for the vtable's current layout fails to link against an older
// library; sd-bus reads the layout from the vtable itself and asks only that
// the pointer be set.
extern "C" const unsigned sd_bus_object_vtable_format = 242;

namespace kit::lnx {

namespace {

struct Library {
    const char* file;
    const Function* functions;
    std::size_t count;
    void* handle = nullptr;
    bool tried = false;
    std::string error;
};

Library libraries[] = {
    {"libsystemd.so.0", kSdBus, std::size(kSdBus), nullptr, false, {}},
    {"libwayland-client.so.0", kWayland, std::size(kWayland), nullptr, false, {}},
    {"libwayland-cursor.so.0", kCursor, std::size(kCursor), nullptr, false, {}},
    {"libX11.so.6", kX11, std::size(kX11), nullptr, false, {}},
    {"libXrender.so.1", kXrender, std::size(kXrender), nullptr, false, {}},
    {"libXft.so.2", kXft, std::size(kXft), nullptr, false, {}},
    {"libXtst.so.6", kXtst, std::size(kXtst), nullptr, false, {}},
    {"libXrandr.so.2", kXrandr, std::size(kXrandr), nullptr, false, {}},
};

// Opens the library once, and binds all its slots at once: a library that
// loads has every function the program was built against (the build checked
// them against its headers), so a later call never fails. The library's own
// calls bind lazily, as they do in a library the program links: binding
// them all now (RTLD_NOW) would cost Xlib's a million instructions more.
bool Open(Library& lib) {
    if (lib.tried) return lib.handle != nullptr;
    lib.tried = true;
    void* handle = dlopen(lib.file, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        lib.error = e ? e : lib.file;
        return false;
    }
    for (std::size_t i = 0; i < lib.count; ++i) {
        if (!dlsym(handle, lib.functions[i].name)) {
            lib.error = std::string(lib.file) + " has no " + lib.functions[i].name;
            dlclose(handle);
            return false;
        }
    }
    for (std::size_t i = 0; i < lib.count; ++i) *lib.functions[i].slot = dlsym(handle, lib.functions[i].name);
    lib.handle = handle;
    return true;
}

}  // namespace

bool LoadLazy(LazyLib which, std::string& why) {
    bool ok = false;
    switch (which) {
        case LazyLib::SdBus: ok = Open(libraries[0]); break;
        case LazyLib::Wayland: ok = Open(libraries[1]) && Open(libraries[2]); break;
        case LazyLib::X11:
            ok = Open(libraries[3]) && Open(libraries[4]) && Open(libraries[5]) && Open(libraries[6]) &&
                 Open(libraries[7]);
            break;
    }
    if (!ok) {
        for (Library& lib : libraries)
            if (lib.tried && !lib.handle) why = lib.error;
    }
    return ok;
}

}  // namespace kit::lnx

extern "C" void sveglo_lazy_nothing();

namespace kit::lnx {
namespace {

// The unrefs that take a null pointer as nothing to do.
bool UnrefOfNothing(const char* name, const void* first) {
    if (first) return false;
    for (const char* unref : {"sd_bus_slot_unref", "sd_bus_message_unref", "sd_bus_close_unref"})
        if (std::strcmp(name, unref) == 0) return true;
    return false;
}

}  // namespace
}  // namespace kit::lnx

extern "C" [[gnu::visibility("hidden")]] void* sveglo_lazy_bind(void** slot, const void* first) {
    for (kit::lnx::Library& lib : kit::lnx::libraries)
        for (std::size_t i = 0; i < lib.count; ++i) {
            if (lib.functions[i].slot != slot) continue;
            if (!lib.handle && kit::lnx::UnrefOfNothing(lib.functions[i].name, first))
                return reinterpret_cast<void*>(&sveglo_lazy_nothing);
            if (kit::lnx::Open(lib)) return *slot;
            std::fprintf(stderr, "sveglo: cannot load %s, which %s is in: %s\n", lib.file, lib.functions[i].name,
                         lib.error.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    std::abort();
}

#endif
