// Form1, the program's one form: the mail system, the sending and receiving options, the number of
// messages per HotSync and the three category names, read from and saved to [mail10] of the
// settings file.
#pragma once

#include "Form1Base.h"

class Form1 : public __Form1_Base {
public:
    Form1();
    ~Form1() override;

    // Fills every caption and control from the string file and the settings file; registers the
    // conduit first.
    bool LoadSettings();
    // Writes the sixteen keys, registers or unregisters the conduit, shows the settings-saved dialog.
    void SaveSettings();
    // Ticks exactly one of cb_MAPI / cb_Netscape and enables the chosen system's options.
    void SetMailSystem(bool netscape);

private:
    void Form1_Create();
    void Form1_Close();
    void Form1_Destroy();
};
