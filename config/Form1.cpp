// Form1: creation, LoadSettings, SaveSettings, SetMailSystem and the event handlers.
#include "Form1.h"

#include <string>

#include "ApplicationClass.h"
#include "Helpers.h"
#include "Registration.h"
#include "WRes.h"
#include "optima/Application.h"
#include "quitting.h"
#include "win/Profile.h"

namespace {

constexpr char kSection[] = "mail10";

// Reads a key of [mail10] as a string, as every key of the form is read.
std::string ReadSetting(const char* key, const char* defaultValue) {
    static char value[kProfileBufferSize];
    if (SettingsFilePath[0] == '\0') return defaultValue;
    win::GetPrivateProfileString(kSection, key, defaultValue, value, sizeof value, SettingsFilePath);
    return value;
}

// One write, flushed to disk by the profile call itself; a refused settings path writes nothing.
void WriteSetting(const char* key, const std::string& value) {
    if (SettingsFilePath[0] != '\0') win::WritePrivateProfileString(kSection, key, value.c_str(), SettingsFilePath);
}

void LoadTick(optima::WCheckBox* box, const char* key, const char* defaultValue) {
    box->SetCheck(AsciiToInt(ReadSetting(key, defaultValue).c_str()) != 0);
}

void LoadText(optima::WTextBox* box, const char* key, const char* defaultValue) {
    box->SetText(ReadSetting(key, defaultValue).c_str());
}

void SaveTick(optima::WCheckBox* box, const char* key) { WriteSetting(key, box->GetCheck() ? "1" : "0"); }

void SaveText(optima::WTextBox* box, const char* key) { WriteSetting(key, box->GetText()); }

}  // namespace

Form1::Form1() {
    CreateEvent.Bind([this] { Form1_Create(); });
    CloseEvent.Bind([this] { Form1_Close(); });
    DestroyEvent.Bind([this] { Form1_Destroy(); });
}

Form1::~Form1() { DestroyWindow(); }

void Form1::Form1_Create() {
    CreateControls();
    cb_ok->ClickEvent.Bind([this] { SaveSettings(); });
    cb_cancel->ClickEvent.Bind(optima::PostQuitRequest);
    cb_sendmail->ClickEvent.Bind([] {});
    cb_forcedownload->ClickEvent.Bind([] {});
    cb_MAPI->ClickEvent.Bind([this] { SetMailSystem(false); });
    cb_Netscape->ClickEvent.Bind([this] { SetMailSystem(true); });
    docbutton->ClickEvent.Bind(OpenUsersGuide);
    LoadSettings();
    Show();
}

void Form1::Form1_Close() {
    DestroyWindow();
    if (ApplicationClass::Current() != nullptr && ApplicationClass::Current()->MainForm() == this)
        optima::PostQuitRequest();
}

void Form1::Form1_Destroy() { DeleteControls(); }

bool Form1::LoadSettings() {
    RegisterConduit(true);
    BuildSettingsPath();
    BuildStringFilePath();

    SetText(LoadSetupString(1).c_str());
    const struct {
        optima::WControl* control;
        int entry;
    } captions[] = {
        {gb_send, 2},           {cb_sendmail, 3},       {cb_movesentmail, 4}, {gb_receive, 5},      {cb_receivemail, 6},
        {cb_usedefault, 7},     {cb_forcedownload, 8},  {cb_newonly, 9},      {cb_unreadonly, 10},  {cb_markread, 11},
        {cb_showsender, 12},    {l_messcount, 13},      {gb_category, 14},    {l_incoming, 15},     {l_outgoing, 16},
        {l_sent, 17},           {cb_ok, 19},            {cb_cancel, 20},      {l_version, 27},      {gb_mailsystem, 28},
        {cb_MAPI, 29},          {cb_Netscape, 30},      {gb_MAPI, 31},        {gb_Netscape, 32},    {cb_flagged, 33},
        {l_NetscapeFolder, 34}, {docbutton, 35},
    };
    for (const auto& caption : captions) caption.control->SetText(LoadSetupString(caption.entry).c_str());

    LoadTick(cb_sendmail, "SendMail", "1");
    LoadTick(cb_movesentmail, "MoveSentMailToSent", "1");
    LoadTick(cb_receivemail, "ReceiveMail", "1");
    LoadText(tb_maxtotransfer, "MaxMessagesToReceive", "1000");
    LoadTick(cb_showsender, "ShowSenderInHeadline", "0");
    LoadTick(cb_newonly, "OnlyReceiveNewMessages", "1");
    LoadTick(cb_unreadonly, "ReceiveOnlyUnreadMessages", "0");
    LoadTick(cb_markread, "MarkReceivedMessagesAsRead", "0");
    LoadText(tb_inbox, "InboxName", "Inbox");
    LoadText(tb_outbox, "OutboxName", "Outbox");
    LoadText(tb_sent, "SentName", "Sent");
    LoadTick(cb_usedefault, "UseDefaultProfile", "1");
    LoadTick(cb_forcedownload, "ForceDownload", "0");
    LoadTick(cb_Netscape, "NetscapeMail", "0");
    cb_MAPI->SetCheck(!cb_Netscape->GetCheck());
    LoadTick(cb_flagged, "NetscapeOnlyFlagged", "0");
    LoadText(tb_NetscapeFolder, "NetscapeFolderName", "Inbox");

    SetMailSystem(cb_Netscape->GetCheck());
    return true;
}

void Form1::SaveSettings() {
    BuildSettingsPath();
    SaveTick(cb_sendmail, "SendMail");
    SaveTick(cb_movesentmail, "MoveSentMailToSent");
    SaveTick(cb_receivemail, "ReceiveMail");
    SaveText(tb_maxtotransfer, "MaxMessagesToReceive");
    SaveTick(cb_showsender, "ShowSenderInHeadline");
    SaveTick(cb_newonly, "OnlyReceiveNewMessages");
    SaveTick(cb_unreadonly, "ReceiveOnlyUnreadMessages");
    SaveTick(cb_markread, "MarkReceivedMessagesAsRead");
    SaveTick(cb_usedefault, "UseDefaultProfile");
    SaveTick(cb_forcedownload, "ForceDownload");
    SaveText(tb_inbox, "InboxName");
    SaveText(tb_outbox, "OutboxName");
    SaveText(tb_sent, "SentName");
    SaveTick(cb_Netscape, "NetscapeMail");
    SaveTick(cb_flagged, "NetscapeOnlyFlagged");
    SaveText(tb_NetscapeFolder, "NetscapeFolderName");

    RegisterConduit(cb_sendmail->GetCheck() || cb_receivemail->GetCheck());

    auto* dialog = new quitting;
    dialog->CreateWindow(ID_quitting, this);
    delete dialog;
}

void Form1::SetMailSystem(bool netscape) {
    optima::WControl* const mapiOptions[] = {cb_usedefault, cb_forcedownload, cb_markread};
    optima::WControl* const netscapeOptions[] = {cb_flagged, l_NetscapeFolder, tb_NetscapeFolder};
    for (optima::WControl* option : mapiOptions) option->Enable(!netscape);
    for (optima::WControl* option : netscapeOptions) option->Enable(netscape);
    cb_MAPI->SetCheck(!netscape);
    cb_Netscape->SetCheck(netscape);
}
