// The configuration program between `tervano setup` and a HotSync: what the form saves is what the
// conduit reads and acts on at its next mail exchange, and the registration the form writes is the
// one through which `tervano sync` finds (or no longer finds) the conduit.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "../e2e/MiniJson.h"
#include "../mapi/ScriptedMapi.h"
#include "ConfigFixture.h"
#include "mail/MailSettings.h"

namespace config_test {
namespace {

class EndToEndTest : public ConfigTest {
protected:
    void SetUp() override {
        tervano::test::QtTestApp();
        ASSERT_EQ(Tervano("setup"), 0);
        programDir_ = prefix_.DriveC() / "Program Files" / "Tervano Mail";
        device_ = prefix_.Root() / "device";
        ASSERT_EQ(Tervano("handheld --device '" + device_.string() + "' init --user Ada"), 0);
    }
    // Runs the built command with the arguments (a shell text); its exit status.
    int Tervano(const std::string& arguments) {
        const std::string line = std::string("'") + TERVANO_EXE + "' " + arguments + " >'" +
                                 (prefix_.Root() / "out.txt").string() + "' 2>&1";
        const int raw = std::system(line.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    int Handheld(const std::string& arguments) {
        return Tervano("handheld --device '" + device_.string() + "' " + arguments);
    }
    int Sync() { return Tervano("sync --device '" + device_.string() + "' --user Ada"); }
    std::string Output() { return ReadFile(prefix_.Root() / "out.txt"); }
    // The texts of the device's memos in one category, sorted.
    std::vector<std::string> HandheldMemos(const std::string& category) {
        EXPECT_EQ(Handheld("list --category " + category + " --json"), 0) << Output();
        using tervano::test::Json;
        const std::optional<Json> json = tervano::test::JsonReader::Parse(Output());
        EXPECT_TRUE(json.has_value()) << Output();
        std::vector<std::string> texts;
        for (const Json& item : json.value_or(Json{}).items) texts.push_back(item["text"].text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    fs::path device_;
};

TEST_F(EndToEndTest, TheConduitReadsWhatTheFormSaved) {
    // Setup leaves mail off until a mail system is chosen.
    StartForm();
    EXPECT_FALSE(Button("cb_receivemail")->isChecked());
    Click("cb_receivemail");
    Click("cb_Netscape");
    Click("cb_flagged");
    Edit("tb_inbox")->setText("Mail");
    Edit("tb_maxtotransfer")->setText("50");
    Edit("tb_NetscapeFolder")->setText("Work");
    SaveAndCloseDialog();

    ASSERT_EQ(ReadMailSettings(), 0);
    const MailSettings& read = Mail().settings;
    EXPECT_FALSE(read.SendMail);
    EXPECT_TRUE(read.ReceiveMail);
    EXPECT_TRUE(read.NetscapeMail);
    EXPECT_TRUE(read.NetscapeOnlyFlagged);
    EXPECT_EQ(read.InboxName, "Mail");
    EXPECT_EQ(read.NetscapeFolderName, "Work");
    EXPECT_EQ(read.MaxMessagesToReceive, 50);
    EXPECT_EQ(Mail().StringFilePath, "C:\\Program Files\\Tervano Mail\\tervstr.ini");
    EXPECT_EQ(Mail().texts.ToKeyword, "To:");
}

TEST_F(EndToEndTest, MailArrivesAsTheFormChoseAtTheNextHotSync) {
    ASSERT_EQ(Handheld("category add Inbox"), 0) << Output();
    ASSERT_EQ(Handheld("category add Letters"), 0) << Output();
    ASSERT_EQ(Sync(), 0) << Output();  // the first HotSync is a slow one and exchanges no mail
    scripted_mapi::Provider provider(prefix_.Root());
    provider.messages = {
        scripted_mapi::Message("m1").Subject("Lunch?").From("Ann Smith", "ann@example.org").Text("At noon?"),
        scripted_mapi::Message("m2", "2026/12/01 09:45").Subject("Re: Lunch?").Text("Yes.")};
    provider.Write();

    // Simple MAPI mail into a category of the user's own, one message per HotSync, marked read.
    StartForm();
    Click("cb_receivemail");
    Click("cb_MAPI");
    EXPECT_TRUE(Button("cb_MAPI")->isChecked());
    EXPECT_FALSE(Button("cb_markread")->isChecked());
    Click("cb_markread");
    Edit("tb_inbox")->setText("Letters");
    Edit("tb_maxtotransfer")->setText("1");
    SaveAndCloseDialog();

    ASSERT_EQ(Sync(), 0) << Output();
    const std::string first = "Lunch?\nFrom: Ann Smith [ann@example.org]\nDate: 2026/12/01 09:30\n\nAt noon?";
    EXPECT_EQ(HandheldMemos("Letters"), std::vector<std::string>{first});
    EXPECT_EQ(HandheldMemos("Inbox"), std::vector<std::string>{});
    EXPECT_EQ(provider.ReadIds(), std::vector<std::string>{"m1"});

    ASSERT_EQ(Sync(), 0) << Output();
    const std::vector<std::string> both = {first, "Re: Lunch?\nFrom: Ann Smith\nDate: 2026/12/01 09:45\n\nYes."};
    EXPECT_EQ(HandheldMemos("Letters"), both);
    EXPECT_EQ(HandheldMemos("Inbox"), std::vector<std::string>{});
    EXPECT_EQ(provider.ReadIds(), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(EndToEndTest, ASyncFollowsTheRegistrationTheFormWrites) {
    ASSERT_EQ(Sync(), 0) << Output();
    // Both cleared: the entry is blanked and the next HotSync finds no conduit for the memos.
    StartForm();
    SaveAndCloseDialog();
    EXPECT_NE(Sync(), 0) << Output();
    EXPECT_NE(Output().find("no application entry names a conduit for MemoDB"), std::string::npos) << Output();
    // The next start registers the conduit again, with no save needed.
    StartForm();
    Click("cb_cancel");
    EXPECT_EQ(Sync(), 0) << Output();
    EXPECT_EQ(EntryString(1, "AppName"), std::nullopt);  // one entry, rewritten in place
}

TEST_F(EndToEndTest, TheProgramAnswersHelpAndRefusesOtherArguments) {
    const std::string program = std::string("'") + TERVANO_CONFIG_EXE + "'";
    const std::string out = (prefix_.Root() / "out.txt").string();
    int raw = std::system((program + " --help >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(ReadFile(out).rfind("usage: tervano-config [--help | --version]\n", 0), 0u) << ReadFile(out);
    raw = std::system((program + " --version >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(ReadFile(out).rfind("tervano-config 1.", 0), 0u) << ReadFile(out);
    raw = std::system((program + " --sync >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_EQ(ReadFile(out), "tervano-config: unexpected argument \"--sync\"\nTry 'tervano-config --help'.\n");
}

}  // namespace
}  // namespace config_test
