// The configuration form driven through its real widgets: what it shows from the settings file,
// what OK writes back, the mail-system pair, the up-down, the typing limit and the ways it ends.
#include <QGroupBox>
#include <QImage>
#include <QLabel>

#include "ConfigFixture.h"

namespace config_test {
namespace {

constexpr const char* kAllKeys[] = {
    "SendMail",       "MoveSentMailToSent", "ReceiveMail",   "MaxMessagesToReceive",      "ShowSenderInHeadline",
    "OnlyReceiveNewMessages", "ReceiveOnlyUnreadMessages", "MarkReceivedMessagesAsRead", "InboxName", "OutboxName",
    "SentName",       "UseDefaultProfile",  "ForceDownload", "NetscapeMail", "NetscapeOnlyFlagged", "NetscapeFolderName",
};

TEST_F(ConfigTest, WithoutSettingsFileShowsTheDefaultsAndOkWritesAllSixteenKeys) {
    Form1* form = StartForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Widget()->isVisible());
    EXPECT_EQ(form->Widget()->windowTitle(), "Tervano Mail Configuration");
    for (const char* ticked : {"cb_sendmail", "cb_movesentmail", "cb_receivemail", "cb_newonly", "cb_usedefault", "cb_MAPI"})
        EXPECT_TRUE(Button(ticked)->isChecked()) << ticked;
    for (const char* cleared : {"cb_showsender", "cb_unreadonly", "cb_markread", "cb_forcedownload", "cb_Netscape", "cb_flagged"})
        EXPECT_FALSE(Button(cleared)->isChecked()) << cleared;
    for (const char* enabled : {"cb_usedefault", "cb_forcedownload", "cb_markread"}) EXPECT_TRUE(Find(enabled)->isEnabled());
    for (const char* disabled : {"cb_flagged", "l_NetscapeFolder", "tb_NetscapeFolder"})
        EXPECT_FALSE(Find(disabled)->isEnabled()) << disabled;
    EXPECT_EQ(Edit("tb_maxtotransfer")->text(), "1000");
    EXPECT_EQ(Edit("tb_inbox")->text(), "Inbox");
    EXPECT_EQ(Edit("tb_outbox")->text(), "Outbox");
    EXPECT_EQ(Edit("tb_sent")->text(), "Sent");
    EXPECT_EQ(Edit("tb_NetscapeFolder")->text(), "Inbox");
    EXPECT_FALSE(fs::exists(SettingsFile()));

    SaveAndCloseDialog();
    const std::string expected[] = {"1", "1", "1", "1000", "0", "1", "0", "0", "Inbox", "Outbox", "Sent", "1", "0", "0", "0", "Inbox"};
    for (size_t i = 0; i < std::size(kAllKeys); ++i) EXPECT_EQ(Setting(kAllKeys[i]), expected[i]) << kAllKeys[i];
    // The form stays after the dialog's close box.
    EXPECT_FALSE(App().QuitRequested());
    EXPECT_TRUE(form->Widget()->isVisible());
}

TEST_F(ConfigTest, WritesTheKeysInTheirOrderAndKeepsEveryOtherLine) {
    WriteSettings(
        "; hand-written notes stay\r\n"
        "[mail10]\r\n"
        "StringFile=tervstr.ini\r\n"
        "DeleteSentMessages=1\r\n"
        "LastSyncTime=2024/05/06 07:08\r\n"
        "MaxMessageSize=1\r\n"
        "[Other]\r\n"
        "Key=value\r\n");
    StartForm();
    SaveAndCloseDialog();
    const std::string text = ReadFile(SettingsFile());
    for (const char* kept : {"; hand-written notes stay\r\n", "DeleteSentMessages=1\r\n",
                             "LastSyncTime=2024/05/06 07:08\r\n", "MaxMessageSize=1\r\n", "StringFile=tervstr.ini\r\n",
                             "[Other]\r\nKey=value\r\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    // New keys follow one another in the order of the writes.
    size_t last = 0;
    const char* writeOrder[] = {"SendMail", "MoveSentMailToSent", "ReceiveMail", "MaxMessagesToReceive",
                                "ShowSenderInHeadline", "OnlyReceiveNewMessages", "ReceiveOnlyUnreadMessages",
                                "MarkReceivedMessagesAsRead", "UseDefaultProfile", "ForceDownload", "InboxName",
                                "OutboxName", "SentName", "NetscapeMail", "NetscapeOnlyFlagged", "NetscapeFolderName"};
    for (const char* key : writeOrder) {
        const size_t at = text.find(std::string("\r\n") + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST_F(ConfigTest, TickKeysReadLikeAtoiAndAreSavedAsOneOrZero) {
    struct Case {
        const char* value;
        bool ticked;
        const char* saved;
    } const cases[] = {
        {"yes", false, "0"}, {"-1", true, "1"}, {"2", true, "1"}, {"1abc", true, "1"},
        {"", false, "0"},    {"  +7", true, "1"}, {"0", false, "0"}, {"99999999999999999999", true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WriteSettings(std::string("[mail10]\nSendMail=") + c.value + "\n");
        StartForm();
        EXPECT_EQ(Button("cb_sendmail")->isChecked(), c.ticked);
        SaveAndCloseDialog();
        EXPECT_EQ(Setting("SendMail"), c.saved);
    }
}

TEST_F(ConfigTest, NetscapeMailTicksNetscapeAndEnablesItsOptions) {
    WriteSettings("[mail10]\nNetscapeMail=1\nNetscapeFolderName=Work\n");
    StartForm();
    EXPECT_TRUE(Button("cb_Netscape")->isChecked());
    EXPECT_FALSE(Button("cb_MAPI")->isChecked());
    for (const char* disabled : {"cb_usedefault", "cb_forcedownload", "cb_markread"}) EXPECT_FALSE(Find(disabled)->isEnabled());
    for (const char* enabled : {"cb_flagged", "l_NetscapeFolder", "tb_NetscapeFolder"}) EXPECT_TRUE(Find(enabled)->isEnabled());
    // Group boxes are never disabled.
    for (const char* group : {"gb_MAPI", "gb_Netscape", "gb_send", "gb_receive"}) EXPECT_TRUE(Find(group)->isEnabled());
    EXPECT_EQ(Edit("tb_NetscapeFolder")->text(), "Work");
}

TEST_F(ConfigTest, TheMailSystemBoxesActAsAPair) {
    StartForm();
    Click("cb_MAPI");  // ticked already: the click's toggle is undone, MAPI stays chosen
    EXPECT_TRUE(Button("cb_MAPI")->isChecked());
    EXPECT_FALSE(Button("cb_Netscape")->isChecked());

    Click("cb_Netscape");
    EXPECT_TRUE(Button("cb_Netscape")->isChecked());
    EXPECT_FALSE(Button("cb_MAPI")->isChecked());
    EXPECT_TRUE(Find("tb_NetscapeFolder")->isEnabled());
    EXPECT_FALSE(Find("cb_markread")->isEnabled());
    Click("cb_Netscape");  // a second click keeps Netscape chosen
    EXPECT_TRUE(Button("cb_Netscape")->isChecked());

    Click("cb_MAPI");
    EXPECT_TRUE(Button("cb_MAPI")->isChecked());
    EXPECT_FALSE(Button("cb_Netscape")->isChecked());
    EXPECT_FALSE(Find("tb_NetscapeFolder")->isEnabled());
    SaveAndCloseDialog();
    EXPECT_EQ(Setting("NetscapeMail"), "0");
}

TEST_F(ConfigTest, ClearingSendAndReceiveLeavesEveryOptionUsable) {
    StartForm();
    Click("cb_sendmail");
    Click("cb_receivemail");
    EXPECT_FALSE(Button("cb_sendmail")->isChecked());
    EXPECT_FALSE(Button("cb_receivemail")->isChecked());
    for (const char* option : {"cb_movesentmail", "cb_showsender", "cb_unreadonly", "cb_newonly", "tb_maxtotransfer",
                               "tb_inbox", "cb_usedefault", "cb_forcedownload", "cb_markread"})
        EXPECT_TRUE(Find(option)->isEnabled()) << option;
}

TEST_F(ConfigTest, MaxMessagesIsShownAndSavedAsItStands) {
    for (const char* value : {"many", "-5", "40000", ""}) {
        SCOPED_TRACE(value);
        WriteSettings(std::string("[mail10]\nMaxMessagesToReceive=\"") + value + "\"\n");
        StartForm();
        EXPECT_EQ(Edit("tb_maxtotransfer")->text().toStdString(), value);
        SaveAndCloseDialog();
        EXPECT_EQ(Setting("MaxMessagesToReceive"), std::string(value));
    }
}

TEST_F(ConfigTest, TheUpDownStepsByHundredAndWrapsAtTheEnds) {
    StartForm();
    QLineEdit* count = Edit("tb_maxtotransfer");
    QWidget* arrows = Find("ud_maxmsgs");
    // It sits at the right of its buddy, as high as the buddy.
    EXPECT_EQ(arrows->geometry().left(), count->geometry().right() + 1);
    EXPECT_EQ(arrows->height(), count->height());
    const QPoint up(arrows->width() / 2, 2);
    const QPoint down(arrows->width() / 2, arrows->height() - 2);

    QTest::mouseClick(arrows, Qt::LeftButton, {}, up);
    EXPECT_EQ(count->text(), "1100");
    QTest::mouseClick(arrows, Qt::LeftButton, {}, down);
    QTest::mouseClick(arrows, Qt::LeftButton, {}, down);
    EXPECT_EQ(count->text(), "900");
    QTest::keyClick(count, Qt::Key_Up);  // the arrow keys in the buddy
    EXPECT_EQ(count->text(), "1000");

    count->setText("31950");
    QTest::mouseClick(arrows, Qt::LeftButton, {}, up);
    EXPECT_EQ(count->text(), "0");
    QTest::keyClick(count, Qt::Key_Down);
    EXPECT_EQ(count->text(), "32000");

    // A text that is no number: the step starts from the last position.
    count->setText("lots");
    QTest::mouseClick(arrows, Qt::LeftButton, {}, up);
    EXPECT_EQ(count->text(), "0");
    // A number above the range counts as its end; plain integers only, no separators.
    count->setText("40000");
    QTest::mouseClick(arrows, Qt::LeftButton, {}, down);
    EXPECT_EQ(count->text(), "31900");
    SaveAndCloseDialog();
    EXPECT_EQ(Setting("MaxMessagesToReceive"), "31900");
}

TEST_F(ConfigTest, CategoryNamesStopTypingAtEighteenButKeepLongerSavedNames) {
    const std::string longName = "A category of 25 letters";  // 24 + one more below
    WriteSettings("[mail10]\nInboxName=" + longName + "s\n");
    StartForm();
    QLineEdit* inbox = Edit("tb_inbox");
    EXPECT_EQ(inbox->text().toStdString(), longName + "s");
    inbox->setFocus();
    inbox->end(false);
    QTest::keyClicks(inbox, "xyz");  // no room: refused
    EXPECT_EQ(inbox->text().toStdString(), longName + "s");
    QTest::keyClick(inbox, Qt::Key_Backspace);  // shortening is always allowed
    EXPECT_EQ(inbox->text().toStdString(), longName);

    QLineEdit* outbox = Edit("tb_outbox");
    outbox->clear();
    QTest::keyClicks(outbox, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(outbox->text(), "abcdefghijklmnopqr");
    // No limit on the Netscape folder.
    QLineEdit* folder = Edit("tb_NetscapeFolder");
    Click("cb_Netscape");
    folder->clear();
    QTest::keyClicks(folder, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(folder->text(), "abcdefghijklmnopqrstuvwxyz");

    SaveAndCloseDialog();
    EXPECT_EQ(Setting("InboxName"), longName);
    EXPECT_EQ(Setting("OutboxName"), "abcdefghijklmnopqr");
    EXPECT_EQ(Setting("NetscapeFolderName"), "abcdefghijklmnopqrstuvwxyz");
}

// A loaded text longer than its box shows its beginning: the box is scrolled to its start.
TEST_F(ConfigTest, ALongLoadedTextShowsItsBeginning) {
    WriteSettings("[mail10]\nInboxName=Incoming mail from the office and from home\nNetscapeFolderName=Inbox.sbd/Lists/Debian announcements and security\n");
    StartForm();
    for (const char* name : {"tb_inbox", "tb_NetscapeFolder"}) {
        SCOPED_TRACE(name);
        QLineEdit* box = Edit(name);
        ASSERT_GT(box->fontMetrics().horizontalAdvance(box->text()), box->width());  // it does not fit
        EXPECT_EQ(box->cursorPosition(), 0);
    }
}

// Group boxes draw their title on the frame's top line, as dialog resources expect: every check
// box inside a group lies below that line, none on it.
TEST_F(ConfigTest, NoCheckBoxSitsOnAGroupBoxFrame) {
    StartForm();
    QWidget* window = App().MainForm()->Widget();
    window->show();
    int groups = 0;
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
        SCOPED_TRACE(group->objectName().toStdString());
        // The frame's top line: the first row, at the box's right end (past any title), that differs
        // from the box's top row, which is above the frame whichever way the title is drawn.
        const QImage image = group->grab().toImage();
        const QRgb background = image.pixel(image.width() - 4, 0);
        int line = -1;
        for (int y = 0; y < image.height() && line < 0; ++y)
            if (image.pixel(image.width() - 4, y) != background) line = y;
        ASSERT_GE(line, 0);
        EXPECT_LT(line, group->fontMetrics().height());  // through the title's line, not below it
        const int frameTop = group->y() + line;
        for (QAbstractButton* box : window->findChildren<QAbstractButton*>()) {
            if (box->inherits("QPushButton") || !group->geometry().contains(box->geometry())) continue;
            EXPECT_GT(box->y(), frameTop) << box->objectName().toStdString();
        }
        ++groups;
    }
    EXPECT_EQ(groups, 6);
}

TEST_F(ConfigTest, TextsKeepTheirWindows1252Bytes) {
    WriteSettings("[mail10]\nInboxName=Bo\xEEte \x80\n");
    StartForm();
    EXPECT_EQ(Edit("tb_inbox")->text(), QString::fromUtf8("Boîte €"));
    SaveAndCloseDialog();
    EXPECT_EQ(Setting("InboxName"), "Bo\xEEte \x80");
}

TEST_F(ConfigTest, TheDialogsCloseBoxReturnsToTheFormAndOkSavesAgain) {
    StartForm();
    SaveAndCloseDialog();
    EXPECT_EQ(Setting("ShowSenderInHeadline"), "0");
    Click("cb_showsender");
    SaveAndCloseDialog();
    EXPECT_EQ(Setting("ShowSenderInHeadline"), "1");
    EXPECT_FALSE(App().QuitRequested());

    // The dialog's OK ends the program once SaveSettings has returned.
    QString title, text, button;
    SaveThen([&](QWidget* dialog) {
        title = dialog->windowTitle();
        text = dialog->findChild<QLabel*>("label_1")->text();
        QAbstractButton* ok = dialog->findChild<QAbstractButton*>("cb_1");
        button = ok->text();
        QTest::mouseClick(ok, Qt::LeftButton, {}, QPoint(4, 4));
    });
    EXPECT_EQ(title, "Settings have been saved");
    EXPECT_EQ(text, "Your settings have been saved and will be in effect the next time you HotSync.");
    EXPECT_EQ(button, "OK");
    EXPECT_TRUE(App().QuitRequested());
    // Run ends at once; End deletes the form.
    App().RunEvent();
    App().EndEvent();
    EXPECT_EQ(App().MainForm(), nullptr);
}

TEST_F(ConfigTest, EnterInTheDialogEndsTheProgram) {
    StartForm();
    SaveThen([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    EXPECT_TRUE(App().QuitRequested());
}

TEST_F(ConfigTest, CancelEscapeAndTheCloseBoxEndWithoutWriting) {
    const std::function<void()> ways[] = {
        [this] { Click("cb_cancel"); },
        [this] { QTest::keyClick(App().MainForm()->Widget(), Qt::Key_Escape); },
        [this] { App().MainForm()->Widget()->close(); },
    };
    for (size_t i = 0; i < std::size(ways); ++i) {
        SCOPED_TRACE(i);
        Form1* form = StartForm();
        Click("cb_sendmail");
        ways[i]();
        EXPECT_TRUE(App().QuitRequested());
        EXPECT_FALSE(fs::exists(SettingsFile()));
        if (i == 2) {
            EXPECT_EQ(form->Widget(), nullptr);  // the close box destroyed the window
        }
    }
}

TEST_F(ConfigTest, EnterPressesOk) {
    StartForm();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "quitting" && window->isVisible()) {
                seen = true;
                window->close();
            }
    });
    QTest::keyClick(Edit("tb_inbox"), Qt::Key_Return);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(fs::exists(SettingsFile()));
}

TEST_F(ConfigTest, CaptionsComeFromTheSetupSection) {
    std::string strings = ReadFile(programDir_ / "tervstr.ini");
    for (const char* entry : {"\n3=Send outgoing mail", "\n25=Settings have been saved"}) {
        const size_t at = strings.find(entry);
        ASSERT_NE(at, std::string::npos) << entry;
        strings.erase(at + 1, strings.find('\n', at + 1) - at);
    }
    const size_t ok = strings.find("\n19=OK");
    ASSERT_NE(ok, std::string::npos);
    strings.replace(ok, 7, "\n19=Save");
    WriteFile(programDir_ / "tervstr.ini", strings);
    StartForm();
    EXPECT_EQ(Button("cb_sendmail")->text(), "String not found!");
    EXPECT_EQ(Button("cb_ok")->text(), "Save");
    EXPECT_EQ(Find<QLabel>("l_version")->text(), "Version 1.5");
    EXPECT_EQ(Button("docbutton")->text(), "User's Guide");
    QString title, button;
    SaveThen([&](QWidget* dialog) {
        title = dialog->windowTitle();
        button = dialog->findChild<QAbstractButton*>("cb_1")->text();
        dialog->close();
    });
    EXPECT_EQ(title, "String not found!");
    EXPECT_EQ(button, "Save");
}

TEST_F(ConfigTest, AnotherStringFileNamedInTheSettings) {
    WriteFile(programDir_ / "other.ini", "[Setup]\n1=Other title\n");
    WriteSettings("[mail10]\nStringFile=other.ini\n");
    StartForm();
    EXPECT_EQ(App().MainForm()->Widget()->windowTitle(), "Other title");
    EXPECT_EQ(Button("cb_cancel")->text(), "String not found!");
    fs::remove(programDir_ / "other.ini");
    fs::remove(programDir_ / "tervstr.ini");
    StartForm();
    EXPECT_EQ(App().MainForm()->Widget()->windowTitle(), "String not found!");
}

TEST_F(ConfigTest, EveryStartRegistersAndClearingBothBlanksTheEntry) {
    StartForm();
    EXPECT_EQ(EntryString(0, "Conduit"), "C:\\Program Files\\Tervano Mail\\tervano2.dll");
    Click("cb_sendmail");
    Click("cb_receivemail");
    SaveAndCloseDialog();
    EXPECT_EQ(EntryString(0, "Conduit"), "");
    EXPECT_EQ(EntryString(0, "AppName"), "Tervano Mail v1");
    EXPECT_EQ(Setting("SendMail"), "0");
    EXPECT_EQ(Setting("ReceiveMail"), "0");

    // Cancelled next start: the registration at start stays in force.
    StartForm();
    EXPECT_FALSE(Button("cb_sendmail")->isChecked());
    EXPECT_EQ(EntryString(0, "Conduit"), "C:\\Program Files\\Tervano Mail\\tervano2.dll");
    Click("cb_cancel");
    EXPECT_EQ(EntryString(0, "Conduit"), "C:\\Program Files\\Tervano Mail\\tervano2.dll");

    // Either box ticked registers on OK.
    StartForm();
    Click("cb_receivemail");
    SaveAndCloseDialog();
    EXPECT_EQ(EntryString(0, "Remote0"), "MemoDB");
    EXPECT_FALSE(EntryString(1, "AppName"));
}

TEST_F(ConfigTest, ARefusedSettingsPathShowsDefaultsAndWritesNothing) {
    // A program directory so long that "tervano.ini" no longer fits the 256-character buffer.
    const std::string name(245, 'd');
    const std::string folder = "C:\\" + name + "\\";  // 249 characters
    prefix_.MakeDir("drive_c/" + name);
    SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", (folder + "x").c_str());
    WriteFile(prefix_.DriveC() / name / "tervano.ini", "[mail10]\nSendMail=0\n");
    StartForm();
    EXPECT_TRUE(Button("cb_sendmail")->isChecked());
    EXPECT_EQ(Button("cb_sendmail")->text(), "String not found!");
    SaveAndCloseDialog();
    EXPECT_EQ(ReadFile(prefix_.DriveC() / name / "tervano.ini"), "[mail10]\nSendMail=0\n");
    EXPECT_TRUE(fs::is_empty(prefix_.DriveC() / "windows"));
    for (const auto& entry : fs::directory_iterator(prefix_.DriveC() / name)) EXPECT_EQ(entry.path().filename(), "tervano.ini");
    // The conduit's path would not fit either: the entry is left unwritten.
    EXPECT_FALSE(EntryString(0, "Conduit"));
}

TEST_F(ConfigTest, AFormThatCannotBeMadeFailsTheStartWithStatusMinusOne) {
    app_ = std::make_unique<ApplicationClass>();
    optima::SetResourceModule(nullptr);  // no ID_Form1 to make the window from
    EXPECT_EQ(App().Execute(), -1);
    EXPECT_EQ(App().MainForm(), nullptr);
    EXPECT_FALSE(EntryString(0, "AppName"));  // nothing ran: not even the registration
}

}  // namespace
}  // namespace config_test
