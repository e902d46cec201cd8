// The program's resources: the dialogs ID_Form1 and ID_quitting as tables of controls in dialog
// units, the icon and the banner.
#include "Resources.h"

#include <iterator>

#include "WRes.h"

namespace {

using optima::ControlKind;
using optima::ControlResource;

constexpr unsigned kWrap = optima::kWrapTop;

// In creation and tab order.
constexpr ControlResource kForm1Controls[] = {
    {ID_pictb_1, ControlKind::Picture, nullptr, 15, 5, 364, 47, 0},
    {ID_cb_ok, ControlKind::PushButton, "OK", 260, 245, 46, 14, optima::kDefaultButton},
    {ID_cb_cancel, ControlKind::PushButton, "Cancel", 325, 245, 46, 14, 0},
    {ID_cb_sendmail, ControlKind::CheckBox, "Send outgoing mail", 20, 120, 140, 10, kWrap},
    {ID_cb_movesentmail, ControlKind::CheckBox, "Move sent messages to Sent mail category", 20, 130, 140, 20, kWrap},
    {ID_gb_send, ControlKind::GroupBox, "Options for sending mail from the Pilot", 10, 110, 155, 46, 0},
    {ID_gb_receive, ControlKind::GroupBox, "Options for receiving mail on the Pilot", 175, 60, 210, 175, 0},
    {ID_cb_receivemail, ControlKind::CheckBox, "Receive incoming mail", 185, 70, 195, 11, kWrap},
    {ID_tb_maxtotransfer, ControlKind::TextBox, "1000", 187, 116, 36, 14, 0},
    {ID_ud_maxmsgs, ControlKind::UpDown, nullptr, 223, 114, 9, 16,
     optima::kUpDownWrap | optima::kUpDownArrowKeys | optima::kUpDownAlignRight},
    {ID_l_messcount, ControlKind::Label, "Maximum number of messages to transfer per sync", 235, 115, 145, 17, 0},
    {ID_cb_showsender, ControlKind::CheckBox, "Show sender's name in the headline", 185, 80, 195, 10, kWrap},
    {ID_cb_unreadonly, ControlKind::CheckBox, "Only transfer unread messages", 185, 90, 195, 10, kWrap},
    {ID_cb_markread, ControlKind::CheckBox, "Mark transferred messages as having been read", 195, 165, 175, 10, kWrap},
    {ID_cb_newonly, ControlKind::CheckBox, "Only transfer messages received since last sync", 185, 100, 195, 11, kWrap},
    {ID_gb_category, ControlKind::GroupBox, "Pilot category names", 10, 160, 155, 74, 0},
    {ID_tb_inbox, ControlKind::TextBox, "Inbox", 80, 175, 80, 15, 0},
    {ID_tb_outbox, ControlKind::TextBox, "Outbox", 80, 195, 80, 15, 0},
    {ID_tb_sent, ControlKind::TextBox, "Sent", 80, 215, 80, 15, 0},
    {ID_l_incoming, ControlKind::Label, "Incoming mail:", 20, 175, 60, 10, 0},
    {ID_l_outgoing, ControlKind::Label, "Outgoing mail:", 20, 195, 60, 10, 0},
    {ID_l_sent, ControlKind::Label, "Sent mail:", 20, 215, 60, 10, 0},
    {ID_cb_usedefault, ControlKind::CheckBox, "Use default Exchange profile", 195, 145, 175, 11, kWrap},
    {ID_cb_forcedownload, ControlKind::CheckBox, "Force download of new mail", 195, 155, 175, 11, kWrap},
    {ID_l_version, ControlKind::Label, "Version 1.5", 10, 247, 70, 10, 0},
    {ID_gb_mailsystem, ControlKind::GroupBox, "Mail system selection", 10, 60, 155, 45, 0},
    {ID_cb_MAPI, ControlKind::CheckBox, "Use Microsoft Exchange or Eudora Pro 3.x (MAPI) Mail", 20, 70, 140, 20, kWrap},
    {ID_cb_Netscape, ControlKind::CheckBox, "Use Netscape 3.x Mail", 20, 90, 140, 10, 0},
    {ID_cb_flagged, ControlKind::CheckBox, "Only transfer flagged messages", 195, 195, 175, 10, 0},
    {ID_gb_MAPI, ControlKind::GroupBox, "MAPI options", 185, 135, 190, 45, 0},
    {ID_gb_Netscape, ControlKind::GroupBox, "Netscape options", 185, 185, 190, 45, 0},
    {ID_tb_NetscapeFolder, ControlKind::TextBox, "Inbox", 290, 210, 80, 15, 0},
    {ID_l_NetscapeFolder, ControlKind::Label, "Transfer contents of folder:", 195, 210, 90, 15, 0},
    {ID_docbutton, ControlKind::PushButton, "User's Guide", 80, 245, 80, 14, 0},
};
static_assert(std::size(kForm1Controls) == 34);

constexpr ControlResource kQuittingControls[] = {
    {ID_label_1, ControlKind::Label,
     "Your settings have been saved and will be in effect the next time you HotSync.", 15, 10, 140, 25,
     optima::kCentred},
    {ID_cb_1, ControlKind::PushButton, "OK", 60, 40, 45, 15, optima::kDefaultButton},
};

constexpr optima::DialogResource kForm1 = {
    ID_Form1, "Tervano Mail Configuration", 50, 77, 400, 271, 8, "MS Sans Serif", kForm1Controls};
constexpr optima::DialogResource kQuitting = {
    ID_quitting, "Settings have been saved", 319, 119, 167, 66, 8, "MS Sans Serif", kQuittingControls};

constexpr const optima::DialogResource* kDialogs[] = {&kForm1, &kQuitting};
constexpr optima::ImageResource kBitmaps[] = {{ID_Banner, ":/tervano/banner.png"}};
constexpr optima::ImageResource kIcons[] = {{ID_Icon, ":/tervano/icon.png"}};

constexpr optima::ResourceModule kModule = {kDialogs, kBitmaps, kIcons};

}  // namespace

const optima::ResourceModule& ProgramResources() { return kModule; }
