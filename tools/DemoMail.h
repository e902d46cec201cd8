// The mail part of `tervano demo`: a Maildir with a few messages of the kinds real mail brings,
// the provider's profile with the embedded maildir: transport, and what the HotSync moved.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace tools {

// A heading of the demo's output: the title in a rule of '=' as wide as the others.
std::string DemoSection(const std::string& title);

// The memo the demo's handheld writes in its Outbox category.
extern const char kDemoOutboxMemo[];

// Makes <root>/Mail from the bundled messages and writes the default profile (sending into
// <root>/Outgoing), with Simple MAPI mail on. "" or what failed.
std::string SetUpDemoMail(const std::filesystem::path& root);

// Shows the memos that arrived in the Inbox category (their whole text) and the message that
// left, as the transport delivered it.
void ShowDemoMail(const std::filesystem::path& root, const std::filesystem::path& device);

}  // namespace tools
