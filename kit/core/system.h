// The platform the layer runs on, chosen once at start-up (the program's
// entry picks the real backend; tests install the fake one).
#pragma once

#include "kit/platform/platform.h"

namespace kit {

platform::Platform& System();
void SetSystem(platform::Platform* platform);

}  // namespace kit
