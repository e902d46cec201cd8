// Mail through `tervano sync`: the built command loads the conduit, which loads the scripted
// provider installed in the prefix as MAPI32.DLL, and the incoming memos land on the device image
// and in the desktop file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/MiniJson.h"
#include "../mapi/ScriptedMapi.h"
#include "TempPrefix.h"

namespace fs = std::filesystem;
using scripted_mapi::Message;
using tervano::test::Json;
using tervano::test::JsonReader;

namespace {

class ExchangeCommandTest : public ::testing::Test {
protected:
    ExchangeCommandTest() : work_(prefix_.MakeDir("work")), device_(prefix_.Root() / "device") {}

    int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string line = Quote(TERVANO_EXE);
        for (const std::string& arg : args) line += " " + Quote(arg);
        line += " </dev/null >" + Quote((work_ / "out").string()) + " 2>" + Quote((work_ / "err").string());
        const int raw = std::system(line.c_str());
        std::ifstream in(work_ / "out", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (out != nullptr) *out = text.str();
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::vector<std::string> Texts(std::vector<std::string> args) {
        std::string out;
        args.push_back("--json");
        EXPECT_EQ(Run(args, &out), 0);
        const std::optional<Json> json = JsonReader::Parse(out);
        EXPECT_TRUE(json.has_value()) << out;
        std::vector<std::string> texts;
        for (const Json& item : json.value_or(Json{}).items) texts.push_back(item["text"].text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    static std::string Quote(const std::string& arg) {
        std::string quoted = "'";
        for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    tervano::test::TempPrefix prefix_;
    fs::path work_;
    fs::path device_;
};

TEST_F(ExchangeCommandTest, MailArrivesOnTheDeviceAndTheDesktopThroughTervanoSync) {
    ASSERT_EQ(Run({"setup"}), 0);
    std::ofstream(prefix_.DriveC() / "Program Files" / "Tervano Mail" / "tervano.ini", std::ios::binary)
        << "[mail10]\r\nSendMail=0\r\nReceiveMail=1\r\nInboxName=Inbox\r\n";
    scripted_mapi::Provider provider(prefix_.Root());
    const std::string dev = device_.string();
    ASSERT_EQ(Run({"handheld", "--device", dev, "init", "--user", "Tester"}), 0);
    ASSERT_EQ(Run({"handheld", "--device", dev, "category", "add", "Inbox"}), 0);
    ASSERT_EQ(Run({"handheld", "--device", dev, "add", "a note"}), 0);
    ASSERT_EQ(Run({"sync", "--device", dev}), 0);  // the first HotSync is a slow one: no mail
    EXPECT_TRUE(provider.Calls().empty());

    provider.messages = {Message("m1").Subject("Lunch?").From("Ann Smith", "ann@example.org").Text("At noon?")};
    provider.Write();
    std::string out;
    ASSERT_EQ(Run({"sync", "--device", dev}, &out), 0) << out;
    EXPECT_NE(out.find("fast sync"), std::string::npos) << out;
    const std::string memo = "Lunch?\nFrom: Ann Smith [ann@example.org]\nDate: 2026/12/01 09:30\n\nAt noon?";
    EXPECT_EQ(Texts({"handheld", "--device", dev, "list", "--category", "Inbox"}), std::vector<std::string>{memo});
    EXPECT_EQ(Texts({"desktop", "--user", "Tester", "list", "--category", "Inbox"}), std::vector<std::string>{memo});
    EXPECT_TRUE(provider.TextFiles().empty());

    provider.messages.push_back(Message("m2", "2026/12/01 09:45").Subject("Re: Lunch?").Text("Yes."));
    provider.Write();
    ASSERT_EQ(Run({"sync", "--device", dev}, &out), 0) << out;
    const std::vector<std::string> both = {memo, "Re: Lunch?\nFrom: Ann Smith\nDate: 2026/12/01 09:45\n\nYes."};
    EXPECT_EQ(Texts({"handheld", "--device", dev, "list", "--category", "Inbox"}), both);
    EXPECT_EQ(Texts({"desktop", "--user", "Tester", "list", "--category", "Inbox"}), both);
    EXPECT_EQ(Texts({"desktop", "--user", "Tester", "list"}).size(), 3u);
}

}  // namespace
