// The settings-saved dialog.
#include "quitting.h"

#include "Helpers.h"
#include "WRes.h"
#include "optima/Application.h"

__quitting_Base::~__quitting_Base() { DeleteControls(); }

void __quitting_Base::CreateControls() {
    label_1 = new optima::WLabel;
    label_1->Create(this, ID_label_1);
    cb_1 = new optima::WCommandButton;
    cb_1->Create(this, ID_cb_1);
    SetIcon(ID_Icon);
    SetFont("8.MS Sans Serif");
    SetName("quitting");
    label_1->SetName("label_1");
    cb_1->SetName("cb_1");
    SetDefaultButton(cb_1);
}

void __quitting_Base::DeleteControls() {
    delete label_1;
    delete cb_1;
    label_1 = nullptr;
    cb_1 = nullptr;
}

quitting::quitting() {
    CreateEvent.Bind([this] {
        CreateControls();
        SetText(LoadSetupString(25).c_str());
        label_1->SetText(LoadSetupString(26).c_str());
        cb_1->SetText(LoadSetupString(19).c_str());
        cb_1->ClickEvent.Bind(optima::PostQuitRequest);
        Show();
    });
    DestroyEvent.Bind([this] { DeleteControls(); });
}

quitting::~quitting() { DestroyWindow(); }
