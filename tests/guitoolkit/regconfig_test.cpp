// Settings under the maker's key: the user's store before the machine's,
// product versions, window geometry, and the wx configuration over the store.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/filehistory.h>
#include <wx/frame.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/regconfig.h"
#include "platform/registry/registry.h"
#include "tests/guitest/guitest.h"

using registry::Hive;
using registry::Value;

namespace {

// The literals in this file are UTF-8, so "\xC3\xA9" is one é. FromUTF8 yields an empty string for
// malformed bytes, so a mistyped escape loses the whole text.
wxString S(const char* text)
{
    return wxString::FromUTF8(text);
}

// A file that cannot be opened reads as an empty string, so a search in the result then finds
// nothing.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A machine store as an installer would leave it.
void installMachineStore(const std::string& text)
{
    std::string dir = guitest::MachineConfigDir() + "/quorra";
    // -p makes missing parent directories and accepts an existing one, so a test may install a
    // store repeatedly.
    std::system(("mkdir -p '" + dir + "'").c_str());
    // Opening truncates, so each call replaces the whole machine store. The temporary stream
    // closes at the end of the statement, so the text is on disk before the next read.
    std::ofstream(dir + "/registry.txt", std::ios::binary) << text;
}

TEST(RegistryConfiguration, UserBeforeMachineAndWritesToTheUser)
{
    // The file spells the key "SOFTWARE" while the lookup below asks for "Software": key names
    // match without regard to case.
    installMachineStore("[SOFTWARE\\Tarnwicke]\n\"OrvelSort Data Path\" = \"/srv/sortdata\"\n");
    wxString value = S("stale");
    EXPECT_TRUE(ReadConfigString(S("OrvelSort Data Path"), value));
    EXPECT_EQ(value, S("/srv/sortdata"));

    WriteConfigString(S("OrvelSort Data Path"), S("/home/ann/sortdata"));
    EXPECT_TRUE(ReadConfigString(S("OrvelSort Data Path"), value));
    EXPECT_EQ(value, S("/home/ann/sortdata"));
    // Reads the machine store directly, past the user's value that now hides it, to show that the
    // write left it alone.
    Value machine;
    ASSERT_TRUE(registry::ReadValue(Hive::Machine, "Software\\Tarnwicke", "OrvelSort Data Path", &machine));
    EXPECT_EQ(machine.text, "/srv/sortdata");

    // False means "not stored", whichever reader is used. The plain one then empties the variable,
    // clearing the path left from above, and the Default one puts the fallback in it.
    EXPECT_FALSE(ReadConfigString(S("Default Setup Path"), value));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(ReadConfigStringDefault(S("Default Setup Path"), value, S("/tmp")));
    EXPECT_EQ(value, S("/tmp"));
}

TEST(RegistryConfiguration, TextsFlagsAndDeletion)
{
    // Texts come back as written, "$HOME" and non-ASCII included.
    const char* texts[] = {"", "$HOME/setups", "/home/ren\xC3\xA9" "e/setups", "a \"quoted\" \\ text"};
    // Each text overwrites the one before under the same name. The accented literal is split in
    // two because "\xA9e" would be taken as a single hex escape; joined, it is
    // "/home/renée/setups". The last text checks that quotes and backslashes survive the store's
    // quoted form.
    for (const char* t : texts) {
        WriteConfigText(S("Default Setup Path"), t);
        wxString back;
        EXPECT_TRUE(ReadConfigString(S("Default Setup Path"), back));
        EXPECT_EQ(back, S(t));
    }

    // Starts as true so that the false below must have been put there by the failed read.
    bool flag = true;
    EXPECT_FALSE(ReadConfigBool(S("QuorraSplitDeleteOriginalFiles"), flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(ReadConfigBoolDefault(S("QuorraSplitDeleteOriginalFiles"), flag, true));
    EXPECT_TRUE(flag);
    WriteConfigBool(S("QuorraSplitDeleteOriginalFiles"), true);
    // The default is the opposite of the stored value, so a reader that fell back to it would be
    // caught.
    EXPECT_TRUE(ReadConfigBoolDefault(S("QuorraSplitDeleteOriginalFiles"), flag, false));
    EXPECT_TRUE(flag);
    WriteConfigBool(S("QuorraSplitDeleteOriginalFiles"), false);
    EXPECT_TRUE(ReadConfigBool(S("QuorraSplitDeleteOriginalFiles"), flag));
    EXPECT_FALSE(flag);
    // Stored as a number, so the store reads "= 0", not a text.
    EXPECT_NE(readAll(registry::StorePath(Hive::User)).find("\"QuorraSplitDeleteOriginalFiles\" = 0\n"),
              std::string::npos);

    // The part before "/" names a subkey: this stores "Left Margin" under
    // Software\Tarnwicke\Print.
    WriteConfigString(S("Print/Left Margin"), S("10"));
    EXPECT_TRUE(registry::KeyExists(Hive::User, "Software\\Tarnwicke\\Print"));
    DeleteConfigEntry(S("Print/Left Margin"));
    wxString gone;
    EXPECT_FALSE(ReadConfigString(S("Print/Left Margin"), gone));
    // Deleting the last value of Print takes the emptied key with it. Its parent stays, as it
    // still holds the setup path and the split flag written above.
    EXPECT_FALSE(registry::KeyExists(Hive::User, "Software\\Tarnwicke\\Print"));
    EXPECT_TRUE(registry::KeyExists(Hive::User, "Software\\Tarnwicke"));
    DeleteConfigEntry(S("Never There"));  // silently nothing
}

TEST(RegistryConfiguration, ProductsAndTheMachineVersion)
{
    // With no product key present, setting a version creates nothing in either store. This has to
    // run before the machine store is installed.
    SetProductVersion(S("OrvelSort"), S("3.1.7"));
    EXPECT_FALSE(registry::KeyExists(Hive::Machine, "Software"));
    EXPECT_FALSE(registry::KeyExists(Hive::User, "Software"));
    EXPECT_TRUE(GetProductVersion(S("OrvelSort")).empty());

    installMachineStore("[SOFTWARE\\Tarnwicke\\Products\\OrvelSort]\n"
                        "\"InstallDir\" = \"/opt/orvelsort\"\n\"Version\" = \"3.0\"\n");
    EXPECT_EQ(GetProductInstallDir(S("OrvelSort")), S("/opt/orvelsort"));
    EXPECT_EQ(GetProductVersion(S("OrvelSort")), S("3.0"));
    // Now that the product's key exists, its version is updated in place. The check on the user's
    // store shows that 3.1.7 was not read from there, as a user value would come first.
    SetProductVersion(S("OrvelSort"), S("3.1.7"));
    EXPECT_EQ(GetProductVersion(S("OrvelSort")), S("3.1.7"));
    EXPECT_FALSE(registry::KeyExists(Hive::User, "Software"));
    // Another product's key is not made.
    SetProductVersion(S("VizOdaverur"), S("1.0"));
    EXPECT_FALSE(registry::KeyExists(Hive::Machine, "SOFTWARE\\Tarnwicke\\Products\\VizOdaverur"));
    EXPECT_TRUE(GetAdditionalSearchDir().empty());
}

// A frame that can be maximized without a window manager to do it.
class MaximizableFrame : public wxFrame {
public:
    MaximizableFrame() : wxFrame(nullptr, wxID_ANY, wxASCII_STR("Main")) {}
    bool IsMaximized() const override { return maximized_; }
    // Stands in for the window manager: maximizing is a plain resize to 1000 by 700. The normal
    // rectangle is taken before that resize, since afterwards GetRect would already give the large
    // one.
    void Maximize(bool maximize = true) override
    {
        maximized_ = maximize;
        if (maximize) {
            normal_ = GetRect();
            SetSize(0, 0, 1000, 700);
        } else {
            SetSize(normal_);
        }
    }

private:
    bool maximized_ = false;
    wxRect normal_;
};

TEST(WindowGeometry, SavedAndRestoredThroughTheStore)
{
    // The application name prefixes the stored entries, hence "OrvelSort w" below.
    AppName = S("OrvelSort");
    const wxString d = S("");
    MaximizableFrame* frame = new MaximizableFrame;
    frame->SetSize(40, 30, 420, 310);
    frame->Show();
    guitest::ProcessEvents();
    // The expected values come from the frame as it stands once events have run, not from the 420
    // by 310 asked for, since showing a window may adjust it.
    wxRect normal = frame->GetRect();
    frame->Maximize();
    // Saving takes the frame out of its maximized state first, so the width stored is the normal
    // one and not 1000.
    SaveWindowGeometry(frame);
    EXPECT_FALSE(frame->IsMaximized());
    wxString w;
    ASSERT_TRUE(ReadConfigString(S("OrvelSort w"), w));
    EXPECT_EQ(w, wxString::Format(wxASCII_STR("%d"), normal.width));

    wxFrame* other = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("Other"));
    // Begins at a different place and size, so matching the saved rectangle proves that the
    // restore moved it.
    other->SetSize(5, 5, 200, 150);
    RestoreWindowGeometry(other, d, d, d, d);
    EXPECT_EQ(other->GetSize(), normal.GetSize());
    EXPECT_EQ(other->GetPosition(), normal.GetPosition());

    // Numbers are read from their leading digits: "12abc" gives 12 and "250x" gives 250. A
    // negative position becomes 0, so x "-20" restores at 0. A width or height that is not above
    // zero cancels the whole restore, position included.
    struct Case {
        const char *x, *y, *w, *h;
        wxRect expected;  // position and size after restoring
    } cases[] = {
        {"-20", "15", "300", "200", wxRect(0, 15, 300, 200)},
        {"12abc", "-1", "250x", "180", wxRect(12, 0, 250, 180)},
        {"30", "30", "0", "200", wxRect(5, 5, 200, 150)},       // no width: unchanged
        {"30", "30", "abc", "200", wxRect(5, 5, 200, 150)},
        {"30", "30", "300", "-4", wxRect(5, 5, 200, 150)},
    };
    for (const Case& c : cases) {
        // Back to the rectangle that the "unchanged" rows expect, as an earlier row may have moved
        // the window.
        other->SetSize(5, 5, 200, 150);
        WriteConfigString(S("OrvelSort x"), S(c.x));
        WriteConfigString(S("OrvelSort y"), S(c.y));
        WriteConfigString(S("OrvelSort w"), S(c.w));
        WriteConfigString(S("OrvelSort h"), S(c.h));
        RestoreWindowGeometry(other, d, d, d, d);
        EXPECT_EQ(other->GetRect(), c.expected) << c.x << " " << c.y << " " << c.w << " " << c.h;
    }

    // Nothing stored: the defaults apply.
    guitest::ClearSettings();
    // The last case left the window at (5, 5), 200 by 150, so all four numbers must come from
    // these defaults, in the order x, y, width, height.
    RestoreWindowGeometry(other, S("7"), S("8"), S("320"), S("240"));
    EXPECT_EQ(other->GetRect(), wxRect(7, 8, 320, 240));
    frame->Destroy();
    other->Destroy();
}

TEST(RegistryConfig, IsAConfigurationOverTheStore)
{
    installMachineStore("[Software\\Tarnwicke\\Products\\OrvelSort\\Machine Only]\n\"m\" = 1\n"
                        "[Software\\Tarnwicke\\Products\\OrvelSort]\n\"shared\" = \"machine\"\n");
    // Vendor path and application name together make the key
    // Software\Tarnwicke\Products\OrvelSort. The global flag lets reads fall back to the machine
    // store, while writes go to the user's.
    RegistryConfig config(S("OrvelSort"), S("Tarnwicke/Products"), wxCONFIG_USE_GLOBAL_FILE);
    ASSERT_TRUE(config.Write(S("shared"), S("user")));
    ASSERT_TRUE(config.Write(S("Recent/count"), 2L));
    EXPECT_EQ(config.Read(S("shared"), S("")), S("user"));
    EXPECT_EQ(config.ReadLong(S("Recent/count"), 0), 2);
    EXPECT_EQ(config.ReadLong(S("Machine Only/m"), 0), 1);
    EXPECT_EQ(config.GetEntryType(S("Recent/count")), wxConfigBase::Type_Integer);
    EXPECT_TRUE(config.HasGroup(S("Machine Only")));
    EXPECT_TRUE(config.HasEntry(S("Recent/count")));

    // Groups of both stores, each once.
    wxString name;
    // wx keeps its place in the enumeration here between GetFirstGroup and GetNextGroup.
    long index;
    wxArrayString groups;
    for (bool more = config.GetFirstGroup(name, index); more; more = config.GetNextGroup(name, index))
        groups.push_back(name);
    // The groups are "Recent" from the user's store and "Machine Only" from the machine's.
    // "shared" is in both stores but counts as one entry; with subgroups, Recent/count and Machine
    // Only/m make it three.
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(config.GetNumberOfEntries(), 1u);
    EXPECT_EQ(config.GetNumberOfEntries(true), 3u);

    config.SetPath(S("Recent"));
    EXPECT_EQ(config.GetPath(), S("/Recent"));
    // Relative to /Recent: up to the root, into Recent, "." stays, then into Deeper and out again.
    // Deeper does not have to exist.
    config.SetPath(S("../Recent/./Deeper/.."));
    EXPECT_EQ(config.GetPath(), S("/Recent"));
    EXPECT_TRUE(config.RenameEntry(S("count"), S("files")));
    EXPECT_EQ(config.ReadLong(S("files"), 0), 2);
    // Names are resolved against the current path, so DeleteGroup("Recent") below needs the root
    // again.
    config.SetPath(S("/"));
    EXPECT_EQ(config.GetPath(), S(""));
    EXPECT_TRUE(config.DeleteGroup(S("Recent")));
    EXPECT_FALSE(config.HasGroup(S("Recent")));
    // The parent key outlives the group because it still holds the user's "shared".
    EXPECT_TRUE(registry::KeyExists(Hive::User, "Software\\Tarnwicke\\Products\\OrvelSort"));

    // The recent-files list saves and loads through it.
    wxFileHistory saved, loaded;
    // The list puts the newest file first, so the accented name, added second, is expected at
    // index 0.
    saved.AddFileToHistory(S("/home/ann/b.twk"));
    saved.AddFileToHistory(S("/home/ann/caf\xC3\xA9.twk"));
    saved.Save(config);
    loaded.Load(config);
    ASSERT_EQ(loaded.GetCount(), 2u);
    EXPECT_EQ(loaded.GetHistoryFile(0), S("/home/ann/caf\xC3\xA9.twk"));

    // Deletes the user's key alone; the machine's "shared" shows through again afterwards.
    EXPECT_TRUE(config.DeleteAll());
    EXPECT_FALSE(registry::KeyExists(Hive::User, "Software\\Tarnwicke\\Products\\OrvelSort"));
    EXPECT_EQ(config.Read(S("shared"), S("")), S("machine"));
}

// Counts store replacements through the hook installed below. The test zeroes it before each
// stretch it measures.
int g_replacements = 0;
void countReplacement()
{
    ++g_replacements;
}

// Held writes reach the store together at the next Flush (the recent-files
// list of four in one replacement, each entry where it was written, "/" in
// a name reaching a subkey); the configuration's end makes the ones still
// held; without holding each write is in the store at once.
TEST(RegistryConfig, HeldWritesReachTheStoreTogether)
{
    const std::string key = "Software\\Tarnwicke\\Products\\OrvelSort";
    // Clears leftovers before the hook is installed, so that this deletion is not counted.
    RegistryConfig(S("OrvelSort"), S("Tarnwicke/Products"), 0).DeleteAll();
    registry::testing::SetBeforeReplaceHook(countReplacement);
    {
        // The inner block sets the moment of destruction, when held writes must go out.
        RegistryConfig config(S("OrvelSort"), S("Tarnwicke/Products"), wxCONFIG_USE_GLOBAL_FILE);
        wxFileHistory history(4);
        for (const char* name : {"/jobs/a.twk", "/jobs/b.twk", "/jobs/c.twk"})
            history.AddFileToHistory(S(name));
        g_replacements = 0;
        config.HoldWrites();
        // Three files in a list of four: the newest, c.twk, becomes file1 and a.twk file3, and
        // file4 is written too.
        history.Save(config);
        ASSERT_TRUE(config.Write(S("Recent/count"), 3L));
        EXPECT_EQ(g_replacements, 0);
        EXPECT_FALSE(registry::KeyExists(Hive::User, key));
        // Four list entries and Recent/count, five values in all, go out in a single replacement.
        EXPECT_TRUE(config.Flush());
        EXPECT_EQ(g_replacements, 1);
        const char* expected[][2] = {{"file1", "/jobs/c.twk"}, {"file2", "/jobs/b.twk"},
                                     {"file3", "/jobs/a.twk"}, {"file4", ""}};
        for (const auto& e : expected) {
            Value v;
            ASSERT_TRUE(registry::ReadValue(Hive::User, key, e[0], &v)) << e[0];
            EXPECT_EQ(v.text, e[1]) << e[0];
        }
        EXPECT_EQ(config.ReadLong(S("Recent/count"), 0), 3);

        // Held no more: a write is in the store at once.
        g_replacements = 0;
        ASSERT_TRUE(config.Write(S("file4"), S("/jobs/d.twk")));
        EXPECT_EQ(g_replacements, 1);
        // Flush ended the holding, so it has to be asked for again. Reads do not see held writes:
        // d.twk is still the answer after e.twk is written.
        config.HoldWrites();
        ASSERT_TRUE(config.Write(S("file4"), S("/jobs/e.twk")));
        EXPECT_EQ(config.Read(S("file4"), S("")), S("/jobs/d.twk"));
    }
    // Not zeroed since the write of d.twk, which made the first replacement; the second is e.twk,
    // written as the configuration was destroyed.
    EXPECT_EQ(g_replacements, 2);
    Value last;
    ASSERT_TRUE(registry::ReadValue(Hive::User, key, "file4", &last));
    EXPECT_EQ(last.text, "/jobs/e.twk");
    // The hook would otherwise stay installed and go on counting in later tests.
    registry::testing::SetBeforeReplaceHook(nullptr);
    EXPECT_TRUE(RegistryConfig(S("OrvelSort"), S("Tarnwicke/Products"), 0).DeleteAll());
}

} // namespace
