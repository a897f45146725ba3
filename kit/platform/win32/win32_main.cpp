// The program's entry on Windows. The window descriptions travel in the
// executable's resources (as RCDATA named after their form class, beside the
// icon group and the version record), so every RCDATA resource is handed to
// the layer under its own name rather than compiled in a second time. Then
// the platform is made under the program's identity and the program runs.
// The command line is not used. What the platform does, and in which file,
// is in the header map at the top of win32_platform.h.
#include <string>

#include "kit/core/program.h"
#include "kit/core/resources.h"
#include "win32_platform.h"

namespace {

std::string ExecutablePath(const std::string& fallback) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return fallback;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return fallback;  // longer than any path can be
        path.resize(path.size() * 2);
    }
    return kit::win32::Utf16ToUtf8(std::u16string(path.begin(), path.end()));
}

// Makes one RCDATA resource of the executable known to the layer. Resource
// data stays mapped for the life of the process; resources with a number
// rather than a name are not descriptions.
BOOL CALLBACK RegisterData(HMODULE, LPCWSTR type, LPWSTR name, LONG_PTR) {
    if (reinterpret_cast<ULONG_PTR>(name) >> 16 == 0) return TRUE;
    HRSRC found = FindResourceW(nullptr, name, type);
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    DWORD size = found ? SizeofResource(nullptr, found) : 0;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return TRUE;
    std::wstring wide(name);
    std::string as = kit::win32::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
    [[maybe_unused]] kit::ResourceRegistration registration(as.c_str(), static_cast<const unsigned char*>(data),
                                                            size);
    return TRUE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    const LPCWSTR rcData = kit::win32::IntResource(10);  // RT_RCDATA
    EnumResourceNamesW(nullptr, rcData, &RegisterData, 0);
    const kit::platform::Identity& identity = ProgramIdentity();
    kit::win32::Win32Platform platform(instance, identity);
    return kit::RunProgram(platform, ExecutablePath(identity.name + ".exe"), &ProgramBlock);
}
