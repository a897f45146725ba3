/*
 * Installs the platform and the global application and mouse objects, runs the program block, and
 * takes everything down again in reverse. The platform goes in before the application is made and
 * is cleared after it has gone. An escaping error is reported while all of them still exist.
 */
#include "program.h"

#include <memory>

#include "forms.h"
#include "rules.h"
#include "system.h"

namespace kit {

std::string FatalErrorText(const std::string& module, const char* kind, const std::string& message) {
    return std::string("Exception ") + kind + " in module " + module + ".\n" +
           rules::ErrorBoxText(message);
}

int RunProgram(platform::Platform& platform, const std::string& exePath, void (*block)()) {
    SetSystem(&platform);
    int exitCode = 0;
    {
        auto app = std::make_unique<TApplication>(exePath);
        TMouse mouse;
        Application = app.get();
        Mouse = &mouse;

        std::string module = rules::FileName(exePath);
        try {
            block();
        } catch (const Exception& e) {
            platform.FatalError(FatalErrorText(module, e.ClassName(), e.what()));
            exitCode = 1;
        } catch (const std::exception& e) {
            platform.FatalError(FatalErrorText(module, "Exception", e.what()));
            exitCode = 1;
        }
        // Application still points at the object while its destructor runs; the pointer is cleared
        // afterwards.
        app.reset();
        Application = nullptr;
        Mouse = nullptr;
    }
    SetSystem(nullptr);
    return exitCode;
}

}  // namespace kit
