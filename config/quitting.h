// The settings-saved dialog that follows every save: its OK ends the program, its close box returns
// to the form.
#pragma once

#include "optima/Controls.h"
#include "optima/Window.h"

// The form designer's part: the label and the button of ID_quitting.
class __quitting_Base : public optima::WDialog {
public:
    ~__quitting_Base() override;

    optima::WLabel* label_1 = nullptr;
    optima::WCommandButton* cb_1 = nullptr;

protected:
    void CreateControls();
    void DeleteControls();
};

class quitting : public __quitting_Base {
public:
    quitting();
    ~quitting() override;
};
