// The program's entry on Windows. The window description travels in the
// executable's resources (RCDATA "TFORM1", beside the icon group and the
// version record), so it is handed to the layer from there rather than
// compiled in a second time. The command line is not used.
#include "win32_platform.h"

#include <string>

#include "kit/core/program.h"
#include "kit/core/resources.h"

namespace {

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return "sveglo.exe";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return "sveglo.exe";  // longer than any path can be
        path.resize(path.size() * 2);
    }
    return kit::win32::Utf16ToUtf8(std::u16string(path.begin(), path.end()));
}

// Makes RCDATA `name` of the executable known to the layer. Resource data
// stays mapped for the life of the process.
void RegisterDescription(const wchar_t* name, const char* as) {
    const LPCWSTR rcData = kit::win32::IntResource(10);  // RT_RCDATA
    HRSRC found = FindResourceW(nullptr, name, rcData);
    if (!found) return;
    HGLOBAL loaded = LoadResource(nullptr, found);
    DWORD size = SizeofResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return;
    [[maybe_unused]] kit::ResourceRegistration registration(as, static_cast<const unsigned char*>(data), size);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    RegisterDescription(L"TFORM1", "TFORM1");
    kit::win32::Win32Platform platform(instance);
    return kit::RunProgram(platform, ExecutablePath(), &ProgramBlock);
}
