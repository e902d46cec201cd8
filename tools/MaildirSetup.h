// `tervano setup --maildir`: the mail provider's default profile, written from the command line.
#pragma once

#include <iosfwd>
#include <optional>
#include <set>
#include <string>

#include "Args.h"
#include "Profile.h"

namespace tools {

// The options setup takes for the profile, and their help text.
extern const std::set<std::string> kMaildirValueOptions;
extern const std::set<std::string> kMaildirFlagOptions;
extern const char kMaildirSetupUsage[];

// True when any profile option was given.
bool HasMaildirOptions(const Args& args);

// The profile the options describe; nullopt with error when they are wrong. Nothing is written.
std::optional<maildir::Profile> MaildirProfileFromArgs(const Args& args, std::string& error);

// Makes the Maildir when missing, writes the profile "Default" and names it the default, and turns
// Simple MAPI mail on in the settings file of the prefix. "" or what failed.
std::string WriteMaildirProfile(const maildir::Profile& profile, std::ostream& out);

}  // namespace tools
