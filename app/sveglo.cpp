// Sveglo keeps the desktop from counting as idle: once a minute it moves the
// pointer one pixel right and straight back. It greets with a short splash,
// then lives as an icon in the notification area whose menu ends it.
//
// This is the program's start-up sequence; everything else happens in the
// handlers of TForm1 (Unit1.cpp), called from the loop that Run starts.
#include "Unit1.h"
#include "kit/core/program.h"

const kit::platform::Identity& ProgramIdentity() {
    static const kit::platform::Identity identity{"sveglo", "Sveglo", "Tiene sveglia la sessione",
                                                           "io.sveglo.Sveglo"};
    return identity;
}

void ProgramBlock() {
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Application->Run();
}
