// For a program that links the C++ runtime in (app/CMakeLists.txt): the
// handler that ends the program on an exception nobody caught.
//
// The runtime's own handler names the exception's type, and for that it
// carries the runtime's symbol demangler, 37 KB of code loaded at every
// start for a moment that should never come. This one says what the
// runtime's says apart from the type's name, the exception's what(), and
// aborts as it does. Defining it here keeps the runtime's copy, and the
// demangler behind it, out of the link.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    // A second call, from a throw inside the report itself, goes straight
    // to the abort.
    static bool reporting = false;
    if (!reporting) {
        reporting = true;
        if (std::exception_ptr e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                std::fprintf(stderr, "terminate called after throwing an exception\n  what():  %s\n", x.what());
            } catch (...) {
                std::fputs("terminate called after throwing an exception that is not a std::exception\n", stderr);
            }
        } else {
            std::fputs("terminate called without an active exception\n", stderr);
        }
    }
    std::abort();
}

}  // namespace __gnu_cxx
