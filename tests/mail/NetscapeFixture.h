// A Netscape mail test's world: the mail fixture with the shipped string file, Netscape's registry
// values in the prefix, and a mail directory C:\Mail into which folders are written.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "MailFixture.h"
#include "NetscapeFolderBuilder.h"
#include "mail/NetscapeFolder.h"
#include "mail/TextMemo.h"

namespace mailtest {

inline std::string ShippedStringFile() {
    std::ifstream in(TERVANO_SHIPPED_STRING_FILE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Netscape's value under HKEY_CURRENT_USER\Software\Netscape\Netscape Navigator\<subKey>.
inline void SetNetscapeValue(const std::string& subKey, const std::string& name, const std::string& value) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, (kNetscapeKeyPrefix + subKey).c_str(), 0, nullptr, 0,
                                  win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueEx(key, name.c_str(), 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                                 static_cast<win::DWORD>(value.size() + 1)),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
}

class NetscapeFixture : public MailFixture {
protected:
    // Installs the program with the shipped string file and the settings, in Netscape mode, with the
    // mail directory C:\Mail; reads the settings.
    void InstallNetscape(const std::string& mail10Lines = "") {
        Install("NetscapeMail=1\r\n" + mail10Lines, ShippedStringFile());
        SetNetscapeValue("Mail", "Mail Directory", "C:\\Mail");
        ASSERT_EQ(ReadMailSettings(), 0);
    }
    std::filesystem::path MailDir() const { return prefix_.DriveC() / "Mail"; }
    // Opens the memo database with the incoming category "Inbox" at index 3.
    MailMemoTarget OpenHandheld() {
        db_ = OpenMemoDatabase();
        AddCategory(0, "Unfiled");
        AddCategory(3, "Inbox");
        return {&categories_, db_};
    }
    // The texts of the memos on the handheld, in the order written, without their NUL.
    std::vector<std::string> MemoTexts() {
        std::vector<std::string> texts;
        for (const synckit::HandheldRecord& r : MemoDb().records) {
            std::string text(r.data.begin(), r.data.end());
            if (!text.empty() && text.back() == '\0') text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }

    uint8_t db_ = 0;
};

}  // namespace mailtest
