/*
 * Keeps a non-owning pointer that SetSystem() must fill before System() dereferences it.
 */
#include "system.h"

#include <cassert>

namespace kit {

namespace {
platform::Platform* current = nullptr;
}

platform::Platform& System() {
    assert(current && "no platform installed");
    return *current;
}

void SetSystem(platform::Platform* platform) { current = platform; }

}  // namespace kit
