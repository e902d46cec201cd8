// The form designer's part of Form1: the control objects of ID_Form1, made and set up when the window
// is created (names, default and cancel buttons, typing limits, the up-down, design-time ticks) and
// deleted when it is destroyed.
#pragma once

#include <functional>
#include <vector>

#include "optima/Controls.h"
#include "optima/Window.h"

class __Form1_Base : public optima::WForm {
public:
    __Form1_Base();
    ~__Form1_Base() override;

    optima::WPictureBox* pictb_1 = nullptr;
    optima::WCommandButton* cb_ok = nullptr;
    optima::WCommandButton* cb_cancel = nullptr;
    optima::WCheckBox* cb_sendmail = nullptr;
    optima::WCheckBox* cb_movesentmail = nullptr;
    optima::WGroupBox* gb_send = nullptr;
    optima::WGroupBox* gb_receive = nullptr;
    optima::WCheckBox* cb_receivemail = nullptr;
    optima::WTextBox* tb_maxtotransfer = nullptr;
    optima::WUpDown* ud_maxmsgs = nullptr;
    optima::WLabel* l_messcount = nullptr;
    optima::WCheckBox* cb_showsender = nullptr;
    optima::WCheckBox* cb_unreadonly = nullptr;
    optima::WCheckBox* cb_markread = nullptr;
    optima::WCheckBox* cb_newonly = nullptr;
    optima::WGroupBox* gb_category = nullptr;
    optima::WTextBox* tb_inbox = nullptr;
    optima::WTextBox* tb_outbox = nullptr;
    optima::WTextBox* tb_sent = nullptr;
    optima::WLabel* l_incoming = nullptr;
    optima::WLabel* l_outgoing = nullptr;
    optima::WLabel* l_sent = nullptr;
    optima::WCheckBox* cb_usedefault = nullptr;
    optima::WCheckBox* cb_forcedownload = nullptr;
    optima::WLabel* l_version = nullptr;
    optima::WGroupBox* gb_mailsystem = nullptr;
    optima::WCheckBox* cb_MAPI = nullptr;
    optima::WCheckBox* cb_Netscape = nullptr;
    optima::WCheckBox* cb_flagged = nullptr;
    optima::WGroupBox* gb_MAPI = nullptr;
    optima::WGroupBox* gb_Netscape = nullptr;
    optima::WTextBox* tb_NetscapeFolder = nullptr;
    optima::WLabel* l_NetscapeFolder = nullptr;
    optima::WCommandButton* docbutton = nullptr;

protected:
    // Steps 2 to 8 of creation: the control objects bound by id and set up.
    void CreateControls();
    // Unbinds every control's events and deletes the control objects.
    void DeleteControls();

private:
    template <typename T>
    void Make(T*& control, int id, const char* name);

    std::vector<std::function<void()>> deleters_;
};
