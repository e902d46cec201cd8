// The form designer's part of Form1.
#include "Form1Base.h"

#include "WRes.h"

__Form1_Base::__Form1_Base() = default;

__Form1_Base::~__Form1_Base() { DeleteControls(); }

template <typename T>
void __Form1_Base::Make(T*& control, int id, const char* name) {
    control = new T;
    control->Create(this, id);
    control->SetName(name);
    deleters_.push_back([&control] {
        delete control;
        control = nullptr;
    });
}

// Each control object is made with the dialog id and the name of its member.
#define MAKE_CONTROL(member) Make(member, ID_##member, #member)

void __Form1_Base::CreateControls() {
    MAKE_CONTROL(pictb_1);
    MAKE_CONTROL(cb_ok);
    MAKE_CONTROL(cb_cancel);
    MAKE_CONTROL(cb_sendmail);
    MAKE_CONTROL(cb_movesentmail);
    MAKE_CONTROL(gb_send);
    MAKE_CONTROL(gb_receive);
    MAKE_CONTROL(cb_receivemail);
    MAKE_CONTROL(tb_maxtotransfer);
    MAKE_CONTROL(ud_maxmsgs);
    MAKE_CONTROL(l_messcount);
    MAKE_CONTROL(cb_showsender);
    MAKE_CONTROL(cb_unreadonly);
    MAKE_CONTROL(cb_markread);
    MAKE_CONTROL(cb_newonly);
    MAKE_CONTROL(gb_category);
    MAKE_CONTROL(tb_inbox);
    MAKE_CONTROL(tb_outbox);
    MAKE_CONTROL(tb_sent);
    MAKE_CONTROL(l_incoming);
    MAKE_CONTROL(l_outgoing);
    MAKE_CONTROL(l_sent);
    MAKE_CONTROL(cb_usedefault);
    MAKE_CONTROL(cb_forcedownload);
    MAKE_CONTROL(l_version);
    MAKE_CONTROL(gb_mailsystem);
    MAKE_CONTROL(cb_MAPI);
    MAKE_CONTROL(cb_Netscape);
    MAKE_CONTROL(cb_flagged);
    MAKE_CONTROL(gb_MAPI);
    MAKE_CONTROL(gb_Netscape);
    MAKE_CONTROL(tb_NetscapeFolder);
    MAKE_CONTROL(l_NetscapeFolder);
    MAKE_CONTROL(docbutton);
#undef MAKE_CONTROL

    SetIcon(ID_Icon);
    SetFont("8.MS Sans Serif");
    SetName("Form1");
    pictb_1->SetBitmap(ID_Banner);
    SetDefaultButton(cb_ok);
    SetCancelButton(cb_cancel);

    tb_inbox->SetTextLimit(18);
    tb_outbox->SetTextLimit(18);
    tb_sent->SetTextLimit(18);

    ud_maxmsgs->SetRange(0, 32000);
    ud_maxmsgs->SetBuddy(tb_maxtotransfer);
    ud_maxmsgs->SetAcceleration(0, 100);
    ud_maxmsgs->SetPos(1000);

    for (optima::WCheckBox* ticked : {cb_sendmail, cb_movesentmail, cb_receivemail, cb_newonly, cb_usedefault, cb_MAPI})
        ticked->SetCheck(true);
    for (optima::WCheckBox* cleared :
         {cb_showsender, cb_unreadonly, cb_markread, cb_forcedownload, cb_Netscape, cb_flagged})
        cleared->SetCheck(false);
}

void __Form1_Base::DeleteControls() {
    // Deleting a button's object disconnects it from its widget, which unbinds its Click.
    for (const auto& deleteControl : deleters_) deleteControl();
    deleters_.clear();
}
