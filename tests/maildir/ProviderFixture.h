// The provider as the conduit meets it: MAPI32.DLL installed into a temporary prefix's system32,
// loaded by its Windows name, its twelve entry points looked up by name; a Maildir built in the
// test and a default profile pointing at it, with the embedded maildir: transport. Like the
// conduit, the test program loads the provider once and keeps it loaded; every call reads the
// registry of the prefix in force.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MaildirBuilder.h"
#include "Profile.h"
#include "TempPrefix.h"
#include "mapi/SimpleMapi.h"
#include "win/Library.h"

namespace maildirtest {

struct MapiFunctions {
    LPMAPILOGON Logon = nullptr;
    LPMAPILOGOFF Logoff = nullptr;
    LPMAPISENDMAIL SendMail = nullptr;
    LPMAPISENDDOCUMENTS SendDocuments = nullptr;
    LPMAPIFINDNEXT FindNext = nullptr;
    LPMAPIREADMAIL ReadMail = nullptr;
    LPMAPISAVEMAIL SaveMail = nullptr;
    LPMAPIDELETEMAIL DeleteMail = nullptr;
    LPMAPIFREEBUFFER FreeBuffer = nullptr;
    LPMAPIADDRESS Address = nullptr;
    LPMAPIDETAILS Details = nullptr;
    LPMAPIRESOLVENAME ResolveName = nullptr;
};

class ProviderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto system32 = prefix_.MakeDir("drive_c/windows/system32");
        std::filesystem::copy_file(TERVANO_MAPI32_MODULE, system32 / "MAPI32.DLL");
        static const win::HMODULE loaded = win::LoadLibrary("MAPI32.DLL");
        module_ = loaded;
        ASSERT_NE(module_, nullptr) << win::LastLoadError();
        void** slots[] = {
            reinterpret_cast<void**>(&mapi_.Logon),      reinterpret_cast<void**>(&mapi_.Logoff),
            reinterpret_cast<void**>(&mapi_.SendMail),   reinterpret_cast<void**>(&mapi_.SendDocuments),
            reinterpret_cast<void**>(&mapi_.FindNext),   reinterpret_cast<void**>(&mapi_.ReadMail),
            reinterpret_cast<void**>(&mapi_.SaveMail),   reinterpret_cast<void**>(&mapi_.DeleteMail),
            reinterpret_cast<void**>(&mapi_.FreeBuffer), reinterpret_cast<void**>(&mapi_.Address),
            reinterpret_cast<void**>(&mapi_.Details),    reinterpret_cast<void**>(&mapi_.ResolveName),
        };
        for (size_t i = 0; i < mapi::kEntryPointCount; ++i) {
            *slots[i] = win::GetProcAddress(module_, mapi::kEntryPointNames[i]);
            ASSERT_NE(*slots[i], nullptr) << mapi::kEntryPointNames[i];
        }
        profile_.maildir = box_.Root().string();
        profile_.name = "Pat Example";
        profile_.address = "pat@example.org";
        profile_.transport = "maildir:" + Outgoing().string();
        WriteDefaultProfile();
    }
    void TearDown() override {
        if (session_ != 0) mapi_.Logoff(session_, 0, 0, 0);
    }

    void WriteDefaultProfile() { ASSERT_EQ(maildir::WriteProfile("Default", profile_, true), ""); }
    std::filesystem::path Outgoing() const { return box_.Base() / "Outgoing"; }

    // Logs on with the default profile, as the conduit does by default.
    mapi::ULONG LogOn(mapi::FLAGS flags = mapi::MAPI_USE_DEFAULT) {
        return mapi_.Logon(0, nullptr, nullptr, flags, 0, &session_);
    }

    tervano::test::TempPrefix prefix_;
    TempMaildir box_;
    maildir::Profile profile_;
    win::HMODULE module_ = nullptr;
    MapiFunctions mapi_;
    mapi::LHANDLE session_ = 0;
};

}  // namespace maildirtest
