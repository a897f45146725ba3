// The main window: the splash shown at start, and the owner of everything
// the program has: the tray icon and its menu, the two timers, the labels and
// the picture. Its layout and values live in Unit1.dfm; the code below only
// changes what must change while the program runs.
#pragma once

#include "kit/core/extctrls.h"
#include "kit/core/forms.h"
#include "kit/core/menus.h"

using namespace kit;

class TForm1 : public TForm {
public:  // published: bound by name from Unit1.dfm
    TTrayIcon* TrayIcon1 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TPopupMenu* PopupMenu1 = nullptr;
    TMenuItem* Sveglo1 = nullptr;
    TMenuItem* Esci1 = nullptr;
    TTimer* Timer1 = nullptr;
    TLabel* Label3 = nullptr;
    TImage* Image1 = nullptr;
    TTimer* Timer2 = nullptr;
    TLabel* Label4 = nullptr;
    void FormCreate(TObject* Sender);
    void Esci1Click(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void Timer2Timer(TObject* Sender);

public:
    explicit TForm1(TComponent* Owner) : TForm(Owner) {}
    static FormTable Published();
};

extern TForm1* Form1;

// The program's version, as the splash and the menu show it.
inline constexpr int Version = 1;
