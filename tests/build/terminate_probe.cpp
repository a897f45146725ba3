// Linked as the program is (the C++ runtime linked in, with kit_runtime),
// ends in the way its argument names: an exception that escapes main, one
// that is not a std::exception, or std::terminate() with none at all.
#include <exception>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    const std::string how = argc > 1 ? argv[1] : "";
    if (how == "exception") throw std::runtime_error("the probe's own exception");
    if (how == "other") throw 42;
    if (how == "none") std::terminate();
    return 0;
}
