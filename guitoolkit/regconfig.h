// Settings under the maker's key, over the settings store of
// platform/registry/. RegistryConfig is a wxConfigBase over one key of the
// store: reads look in the user's store first and, with
// wxCONFIG_USE_GLOBAL_FILE, in the machine's store next; writes, renames and
// deletes touch the user's store only. Names may hold '/' to reach subkeys
// ("Products/OrvelSort/Version"). Texts are stored as UTF-8; a stored text
// that is not UTF-8 reads as Windows-1252.
//
// The functions below open their own short-lived configuration on
// Software\Tarnwicke (user, then machine) and never report a failure: a read
// that finds nothing answers false with an empty (or the default) value, and
// a refused write changes nothing.
#ifndef GUITOOLKIT_REGCONFIG_H
#define GUITOOLKIT_REGCONFIG_H

#include <string>
#include <vector>

#include <wx/config.h>

#include "platform/registry/registry.h"

class wxTopLevelWindow;
class wxWindow;

class RegistryConfig : public wxConfigBase {
public:
    // The key Software\<vendor>\<app>, or Software\<app> without a vendor.
    RegistryConfig(const wxString& appName, const wxString& vendorName, long style);
    // Writes still held are made.
    ~RegistryConfig() override;

    // Writes from here on are held and made by the next Flush together, in
    // one replacement of the store instead of one each (two flushes to disk
    // apiece), for writes that belong together, as the recent files do.
    // Reads meanwhile see the store as it was before them.
    void HoldWrites() { holding_ = true; }

    void SetPath(const wxString& path) override;
    const wxString& GetPath() const override { return path_; }
    bool GetFirstGroup(wxString& name, long& index) const override;
    bool GetNextGroup(wxString& name, long& index) const override;
    bool GetFirstEntry(wxString& name, long& index) const override;
    bool GetNextEntry(wxString& name, long& index) const override;
    size_t GetNumberOfEntries(bool recursive = false) const override;
    size_t GetNumberOfGroups(bool recursive = false) const override;
    bool HasGroup(const wxString& name) const override;
    bool HasEntry(const wxString& name) const override;
    EntryType GetEntryType(const wxString& name) const override;
    bool Flush(bool currentOnly = false) override;
    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& name, bool deleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& name) override;
    bool DeleteAll() override;

protected:
    bool DoReadString(const wxString& name, wxString* value) const override;
    bool DoReadLong(const wxString& name, long* value) const override;
    bool DoReadBinary(const wxString& name, wxMemoryBuffer* buffer) const override;
    bool DoWriteString(const wxString& name, const wxString& value) override;
    bool DoWriteLong(const wxString& name, long value) override;
    bool DoWriteBinary(const wxString& name, const wxMemoryBuffer& buffer) override;

private:
    std::string keyOf(const wxString& path) const;
    bool write(const wxString& name, const registry::Value& value);
    // The value named (relative to the current path), user before machine.
    bool lookUp(const wxString& name, registry::Value* value) const;
    std::vector<std::string> listBoth(bool groups) const;

    std::string root_;  // Software\... in the store's bytes
    wxString path_;     // wx's form: "" or "/a/b"
    bool useMachine_;
    bool holding_ = false;
    std::vector<registry::Write> held_;
};

bool ReadConfigString(const wxString& name, wxString& value);
bool ReadConfigStringDefault(const wxString& name, wxString& value, const wxString& defaultValue);
bool ReadConfigBool(const wxString& name, bool& flag);
bool ReadConfigBoolDefault(const wxString& name, bool& flag, bool defaultValue);
void WriteConfigString(const wxString& name, const wxString& value);
void WriteConfigText(const wxString& name, const char* value);
void WriteConfigBool(const wxString& name, bool flag);
// Deletes the value, and its key when that is left empty.
void DeleteConfigEntry(const wxString& name);

// The "Version" and "InstallDir" an installer recorded for the product;
// empty when absent.
wxString GetProductVersion(const wxString& product);
wxString GetProductInstallDir(const wxString& product);
// Records the version in the machine's store, only under a product key an
// installer made there and only when that store may be written; never
// creates the key.
void SetProductVersion(const wxString& product, const wxString& version);
// No extra folder to search for data: always empty.
wxString GetAdditionalSearchDir();

// The window's normal position and size as "<AppName> x", " y", " w" and
// " h"; a maximized or iconized window is restored first.
void SaveWindowGeometry(wxTopLevelWindow* window);
// Moves and sizes the window from those values (each falling back to its
// default text); negative x or y become 0; nothing changes unless width and
// height are both above 0.
void RestoreWindowGeometry(wxWindow* window, const wxString& defaultX, const wxString& defaultY,
                           const wxString& defaultW, const wxString& defaultH);

#endif
