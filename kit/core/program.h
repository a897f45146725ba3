// Running a program block the way a component framework's runtime does.
//
// The backend's entry point (main on Linux, wWinMain on Windows) makes the
// platform under the program's identity and calls RunProgram with the program's block, which the program
// defines as ProgramBlock(). RunProgram creates the application object and
// the pointer object, runs the block, and turns an error that escapes it
// (a form that could not be created) into the "Application Error" report and
// exit code 1. An orderly end gives 0.
#pragma once

#include <string>

#include "kit/platform/platform.h"

// Defined by the program: its start-up sequence, and who it is (which the
// backend's entry point hands to the platform before anything else).
void ProgramBlock();
const kit::platform::Identity& ProgramIdentity();

namespace kit {

int RunProgram(platform::Platform& platform, const std::string& exePath, void (*block)());

// The text of the "Application Error" report for an error of the given kind.
std::string FatalErrorText(const std::string& module, const char* kind, const std::string& message);

}  // namespace kit
