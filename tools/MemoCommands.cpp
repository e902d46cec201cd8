// `tervano handheld` and `tervano desktop`: the same verbs on a device image and on a desktop memo
// file, each edit made the way that side's own Memo Pad makes it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Args.h"
#include "Commands.h"
#include "Memos.h"
#include "Text.h"
#include "host/HotSync.h"
#include "synckit/DeviceImage.h"

namespace fs = std::filesystem;

namespace tools {
namespace {

constexpr char kVerbs[] =
    "Verbs:\n"
    "  list [--category NAME] [--all] [--json]   the memos (--all: deleted and archived ones too)\n"
    "  show KEY [--json]                          one memo, its whole text\n"
    "  add [--category NAME] [--private] TEXT|-   a new memo (- reads the text from stdin)\n"
    "  edit KEY TEXT|-                            replaces a memo's text\n"
    "  delete KEY                                 deletes a memo\n"
    "  archive KEY                                deletes a memo, keeping a copy in the desktop's archive\n"
    "  move KEY CATEGORY                          files a memo in another category\n"
    "  categories [--json]                        the categories\n"
    "  category add NAME | category rename NAME NEW | category delete NAME\n"
    "                                             (a deleted category's memos go to Unfiled)\n";

constexpr char kHandheldUsage[] =
    "usage: tervano handheld --device DIR VERB ...\n"
    "\n"
    "Reads and edits the memos of the device image DIR as the handheld's Memo Pad does: new and\n"
    "changed memos are marked dirty, deleted ones keep their record until the next HotSync, renamed\n"
    "categories are marked for the desktop. KEY is the memo's record id, as `list` shows it.\n"
    "\n";
// The handheld's own verbs, listed after the shared ones.
constexpr char kHandheldVerbs[] =
    "  init [--user NAME] [--rom VERSION] [--capacity KB]\n"
    "                                             makes a new device image (ROM version default 3.5);\n"
    "                                             with a capacity, writes that would hold more than KB\n"
    "                                             of memos and blocks answer \"memory full\"\n"
    "  hotsync [HOST][:PORT]                      HotSyncs with a desktop over the network (--help)\n";

constexpr char kDesktopUsage[] =
    "usage: tervano desktop [--user NAME | --file PATH] VERB ...\n"
    "\n"
    "Reads and edits the desktop memo file (the user's C:\\Pilot\\<user>\\memopad\\memopad.dat, or the\n"
    "file PATH) as the desktop application does: new rows are added, changed ones modified, deleted\n"
    "ones marked deleted, archived ones flagged for the archive; renamed categories are marked for\n"
    "the handheld. Edits are refused while a HotSync uses the file. KEY is the row number `list`\n"
    "shows, or id=N for the row of handheld record N.\n";

std::string ReadText(const std::string& word) {
    if (word != "-") return word;
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') text.pop_back();  // the line end `echo` adds
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

std::string MemoJson(const MemoView& memo, bool desktop) {
    std::ostringstream out;
    out << "{";
    if (desktop) out << "\"row\": " << memo.row << ", ";
    out << "\"id\": " << memo.id << ", \"category\": " << memo.category
        << ", \"categoryName\": " << JsonString(memo.categoryName) << ", ";
    if (desktop) {
        out << "\"status\": " << JsonString(memo.status) << ", \"archived\": " << (memo.archived ? "true" : "false")
            << ", \"private\": " << (memo.isPrivate ? "true" : "false");
    } else {
        out << "\"flags\": [";
        for (size_t i = 0; i < memo.flags.size(); ++i) out << (i ? ", " : "") << JsonString(memo.flags[i]);
        out << "]";
    }
    out << ", \"text\": " << JsonString(memo.text) << "}";
    return out.str();
}

// Characters of a UTF-8 text (its bytes but the continuation bytes), for padding columns.
size_t Utf8Length(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void PrintMemoLine(const MemoView& memo, bool desktop) {
    char prefix[64];
    if (desktop) std::snprintf(prefix, sizeof prefix, "%4u  id %-8u ", memo.row, memo.id);
    else std::snprintf(prefix, sizeof prefix, "%-8u ", memo.id);
    std::string category = memo.categoryName;
    std::string flags = Join(memo.flags, ",");
    const size_t width = Utf8Length(category);
    // Memo texts and category names come from the handheld: shown with their control characters escaped.
    std::cout << prefix << EscapeControls(category) << std::string(width < 15 ? 16 - width : 1, ' ')
              << "[" << flags << "]" << std::string(flags.size() < 18 ? 19 - flags.size() : 1, ' ')
              << EscapeControls(FirstLine(memo.text, 50)) << "\n";
}

// After a memo text was stored: a warning when characters had to be replaced, since both sides keep
// only what Windows-1252 holds.
void WarnReplaced(const char* command, const std::string& text) {
    size_t replaced = 0;
    Utf8ToCp1252(text, &replaced);
    if (replaced != 0)
        std::cerr << "tervano " << command << ": warning: " << replaced << (replaced == 1 ? " character" : " characters")
                  << " not in Windows-1252 (the handheld's character set) stored as \"?\"\n";
}

// The verbs on either side; keyOf turns a KEY word into what the store takes (nullopt: not a key).
template <typename Store, typename KeyOf>
int RunVerb(const char* command, Store& store, const Args& args, bool desktop, KeyOf keyOf, bool& changed) {
    const std::vector<std::string>& w = args.words;
    const std::string verb = w.front();
    auto wants = [&](size_t count) { return w.size() == count + 1; };
    auto usage = [&](const std::string& form) { return UsageError(command, "expected " + verb + " " + form); };
    // What an edit was made to, for the line that says what was done.
    auto what = [&](const std::string& key) {
        if (!desktop) return "memo " + key;
        return key.rfind("id=", 0) == 0 ? "the row of handheld memo " + key.substr(3) : "row " + key;
    };
    const bool takesKey = verb == "show" || verb == "edit" || verb == "delete" || verb == "archive" || verb == "move";
    if (takesKey && w.size() > 1 && !keyOf(w[1]))
        return UsageError(command, w[1] + (desktop ? " is not a row number or id=N" : " is not a memo id"));
    auto categoryOf = [&](const std::string& name, int& index) {
        index = store.CategoryIndex(name);
        if (index < 0) Fail(command, "no category \"" + name + "\"");
        return index >= 0;
    };
    auto done = [&](const std::string& error, const std::string& report = "") {
        if (!error.empty()) return Fail(command, error);
        changed = true;
        if (!report.empty()) std::cout << report << "\n";
        return 0;
    };

    if (verb == "list") {
        if (!wants(0)) return usage("[--category NAME] [--all] [--json]");
        int only = -1;
        if (const std::optional<std::string> name = args.Option("category"))
            if (!categoryOf(*name, only)) return 1;
        std::vector<MemoView> shown;
        for (MemoView& memo : store.Memos())
            if ((args.Has("all") || !memo.deleted) && (only < 0 || memo.category == only)) shown.push_back(std::move(memo));
        if (args.Has("json")) {
            std::cout << "[";
            for (size_t i = 0; i < shown.size(); ++i) std::cout << (i ? ",\n " : "\n ") << MemoJson(shown[i], desktop);
            std::cout << (shown.empty() ? "]\n" : "\n]\n");
        } else {
            for (const MemoView& memo : shown) PrintMemoLine(memo, desktop);
        }
        return 0;
    }
    if (verb == "show") {
        if (!wants(1)) return usage("KEY [--json]");
        MemoView memo;
        if (std::string error = store.Find(*keyOf(w[1]), memo); !error.empty()) return Fail(command, error);
        if (args.Has("json")) {
            std::cout << MemoJson(memo, desktop) << "\n";
        } else {
            PrintMemoLine(memo, desktop);
            std::cout << EscapeControls(memo.text, true) << "\n";
        }
        return 0;
    }
    if (verb == "categories") {
        if (!wants(0)) return usage("[--json]");
        const std::vector<CategoryView> categories = store.Categories();
        if (args.Has("json")) {
            std::cout << "[";
            for (size_t i = 0; i < categories.size(); ++i) {
                const CategoryView& c = categories[i];
                std::cout << (i ? ",\n " : "\n ") << "{\"index\": " << c.index << ", \"id\": " << c.id
                          << ", \"name\": " << JsonString(c.name) << ", \"nameDirty\": " << (c.nameDirty ? "true" : "false") << "}";
            }
            std::cout << (categories.empty() ? "]\n" : "\n]\n");
        } else {
            for (const CategoryView& c : categories)
                std::cout << c.index << "\t" << c.name << (c.nameDirty ? "\t(renamed)" : "") << "\n";
        }
        return 0;
    }
    if (verb == "add") {
        if (!wants(1)) return usage("[--category NAME] [--private] TEXT|-");
        int category = 0;
        if (const std::optional<std::string> name = args.Option("category"))
            if (!categoryOf(*name, category)) return 1;
        uint32_t key = 0;
        const std::string text = ReadText(w[1]);
        if (int status = done(store.Add(text, category, args.Has("private"), key)); status != 0) return status;
        WarnReplaced(command, text);
        if (args.Has("json")) std::cout << (desktop ? "{\"row\": " : "{\"id\": ") << key << "}\n";
        else std::cout << (desktop ? "added row " : "added memo ") << key << "\n";
        return 0;
    }
    if (verb == "edit") {
        if (!wants(2)) return usage("KEY TEXT|-");
        const std::string text = ReadText(w[2]);
        const int status = done(store.Edit(*keyOf(w[1]), text), "edited " + what(w[1]));
        if (status == 0) WarnReplaced(command, text);
        return status;
    }
    if (verb == "delete") {
        if (!wants(1)) return usage("KEY");
        return done(store.Delete(*keyOf(w[1])), "deleted " + what(w[1]));
    }
    if (verb == "archive") {
        if (!wants(1)) return usage("KEY");
        return done(store.Archive(*keyOf(w[1])), "archived " + what(w[1]));
    }
    if (verb == "move") {
        if (!wants(2)) return usage("KEY CATEGORY");
        int category = 0;
        if (!categoryOf(w[2], category)) return 1;
        return done(store.Move(*keyOf(w[1]), category), "moved " + what(w[1]) + " to " + w[2]);
    }
    if (verb == "category") {
        const std::string sub = w.size() > 1 ? w[1] : "";
        if (sub == "add" && wants(2)) {
            int index = 0;
            if (int status = done(store.AddCategory(w[2], index)); status != 0) return status;
            std::cout << "added category " << w[2] << " at index " << index << "\n";
            return 0;
        }
        if (sub == "rename" && wants(3))
            return done(store.RenameCategory(w[2], w[3]), "renamed category " + w[2] + " to " + w[3]);
        if (sub == "delete" && wants(2))
            return done(store.DeleteCategory(w[2]), "deleted category " + w[2] + " (its memos are now Unfiled)");
        return usage("add NAME | category rename NAME NEW | category delete NAME");
    }
    return UsageError(command, "unknown verb \"" + verb + "\"");
}

bool IsReadOnly(const std::string& verb) { return verb == "list" || verb == "show" || verb == "categories"; }

const std::set<std::string> kValueOptions = {"device", "user", "file", "category", "rom", "capacity"};
const std::set<std::string> kFlagOptions = {"json", "all", "private"};

// A --capacity value: a decimal number of KB; nullopt when it is not one.
std::optional<uint32_t> ParseCapacity(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const uint64_t kb = std::stoull(text);
    if (kb > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(kb);
}

}  // namespace

int RunHandheld(int argc, char** argv, int first) {
    if (IsHandheldHotSync(argc, argv, first)) return RunHandheldHotSync(argc, argv, first);
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, kValueOptions, kFlagOptions, error);
    if (!args) return UsageError("handheld", error);
    if (args->Has("help")) {
        std::cout << kHandheldUsage << kVerbs << kHandheldVerbs;
        return 0;
    }
    const std::optional<std::string> device = args->Option("device");
    if (!device) return UsageError("handheld", "--device DIR is needed");
    if (args->words.empty()) return UsageError("handheld", "a verb is needed (list, show, add, ...)");
    if (args->words.front() == "init") {
        if (args->words.size() != 1)
            return UsageError("handheld", "expected init [--user NAME] [--rom VERSION] [--capacity KB]");
        std::optional<uint32_t> capacity;
        if (const std::optional<std::string> text = args->Option("capacity")) {
            capacity = ParseCapacity(*text);
            if (!capacity) return UsageError("handheld", "--capacity takes a number of KB");
        }
        const synckit::DeviceSaveResult made =
            synckit::DeviceImage::Init(*device, args->OptionOr("user", ""), args->OptionOr("rom", "3.5"), capacity);
        if (!made.ok()) return Fail("handheld", made.error);
        std::cout << "made device image " << *device << "\n";
        return 0;
    }
    std::unique_ptr<HandheldMemos> store = HandheldMemos::Open(*device, error);
    if (!store) return Fail("handheld", error);
    // A record id is a number of up to eight digits (ids are 24 bits).
    auto keyOf = [](const std::string& word) -> std::optional<uint32_t> {
        if (word.empty() || word.size() > 8 || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return static_cast<uint32_t>(std::stoul(word));
    };
    bool changed = false;
    const int status = RunVerb("handheld", *store, *args, false, keyOf, changed);
    if (status != 0 || !changed || IsReadOnly(args->words.front())) return status;
    if (std::string saved = store->Save(); !saved.empty()) return Fail("handheld", saved);
    return 0;
}

int RunDesktop(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, kValueOptions, kFlagOptions, error);
    if (!args) return UsageError("desktop", error);
    if (args->Has("help")) {
        std::cout << kDesktopUsage << kVerbs;
        return 0;
    }
    if (args->words.empty()) return UsageError("desktop", "a verb is needed (list, show, add, ...)");
    std::string path;
    if (const std::optional<std::string> file = args->Option("file")) {
        if (args->Option("user")) return UsageError("desktop", "give --user or --file, not both");
        // A host path reaches the table library as a Z: path, which maps back to it.
        std::error_code ec;
        std::string absolute = fs::absolute(*file, ec).lexically_normal().string();
        for (char& c : absolute)
            if (c == '/') c = '\\';
        path = "Z:" + absolute;
    } else {
        if (error = PrefixNotSetUp(); !error.empty()) return Fail("desktop", error);
        const std::string user = host::ResolveUser(args->OptionOr("user", ""), error);
        if (user.empty()) return Fail("desktop", error);
        path = host::UserDesktopFile(user);
    }
    const bool editing = !IsReadOnly(args->words.front());
    std::unique_ptr<DesktopMemos> store = DesktopMemos::Open(path, editing, error);
    if (!store) return Fail("desktop", error);
    bool changed = false;
    // A row number, or id=N for the row of handheld record N.
    auto keyOf = [](const std::string& word) -> std::optional<std::string> {
        const std::string digits = word.rfind("id=", 0) == 0 ? word.substr(3) : word;
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return word;
    };
    const int status = RunVerb("desktop", *store, *args, true, keyOf, changed);
    if (status != 0 || !changed || !editing) return status;
    if (std::string saved = store->Save(); !saved.empty()) return Fail("desktop", saved);
    return 0;
}

}  // namespace tools
