#include "Unit1.h"

#include <string>

TForm1* Form1 = nullptr;

FormTable TForm1::Published() {
    return Publish<TForm1>("TForm1")
        .Field("TrayIcon1", &TForm1::TrayIcon1)
        .Field("Label1", &TForm1::Label1)
        .Field("Label2", &TForm1::Label2)
        .Field("PopupMenu1", &TForm1::PopupMenu1)
        .Field("Sveglo1", &TForm1::Sveglo1)
        .Field("Esci1", &TForm1::Esci1)
        .Field("Timer1", &TForm1::Timer1)
        .Field("Label3", &TForm1::Label3)
        .Field("Image1", &TForm1::Image1)
        .Field("Timer2", &TForm1::Timer2)
        .Field("Label4", &TForm1::Label4)
        .Method("FormCreate", &TForm1::FormCreate)
        .Method("Esci1Click", &TForm1::Esci1Click)
        .Method("Timer1Timer", &TForm1::Timer1Timer)
        .Method("Timer2Timer", &TForm1::Timer2Timer);
}

void TForm1::FormCreate(TObject* /*Sender*/) {
    Form1->Label2->SetCaption("Versione v" + std::to_string(Version));
    Form1->Sveglo1->SetCaption("Sveglo v" + std::to_string(Version));
}

void TForm1::Esci1Click(TObject* /*Sender*/) {
    Application->Terminate();
}

// The splash has been seen long enough: from now on the program is only its
// tray icon. One elapse is all this timer is for.
void TForm1::Timer1Timer(TObject* /*Sender*/) {
    Form1->Timer1->SetEnabled(false);
    Form1->Hide();
}

// The nudge: one pixel right and back. Each move starts from a fresh
// reading, so a move the system clamped, or the user's own movement in
// between, is never undone by stale coordinates.
void TForm1::Timer2Timer(TObject* /*Sender*/) {
    TPoint P = Mouse->CursorPos();
    SetCursorPos(P.x + 1, P.y);
    P = Mouse->CursorPos();
    SetCursorPos(P.x - 1, P.y);
}
