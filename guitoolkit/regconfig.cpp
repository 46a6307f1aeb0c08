#include "guitoolkit/regconfig.h"

#include <strings.h>

#include <cstdlib>

#include <wx/toplevel.h>

#include "guitoolkit/appglobals.h"
#include "guitoolkit/textedge.h"
#include "platform/registry/registry.h"

using registry::Hive;
using registry::Value;

namespace {

const char kMaker[] = "Tarnwicke";
const char kProductKey[] = "SOFTWARE\\Tarnwicke\\Products\\";

std::string bytesOf(const wxString& text)
{
    return WxToPath(text);
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The configuration every function below opens for itself.
RegistryConfig makerConfig()
{
    return RegistryConfig(wxASCII_STR(kMaker), wxString(), wxCONFIG_USE_GLOBAL_FILE);
}

} // namespace

RegistryConfig::RegistryConfig(const wxString& appName, const wxString& vendorName, long style)
    : wxConfigBase(appName, vendorName, wxString(), wxString(), style),
      useMachine_((style & wxCONFIG_USE_GLOBAL_FILE) != 0)
{
    // Stored texts come back as written; a "$HOME" in a path stays so.
    SetExpandEnvVars(false);
    root_ = "Software\\";
    if (!vendorName.empty())
        root_ += bytesOf(vendorName) + "\\";
    root_ += bytesOf(appName);
    // Either separator may name a deeper key ("Tarnwicke/Products").
    for (char& c : root_)
        if (c == '/')
            c = '\\';
}

RegistryConfig::~RegistryConfig()
{
    Flush();
}

void RegistryConfig::SetPath(const wxString& path)
{
    wxArrayString parts;
    // An empty path is the root, as wx's own configurations take it: a
    // caller that saved GetPath() at the root gets the root back (the help
    // window does so around its own settings).
    wxString whole = path.empty() || path.StartsWith(wxASCII_STR("/")) ? path : path_ + wxASCII_STR("/") + path;
    wxString piece;
    for (size_t i = 0; i <= whole.length(); ++i) {
        if (i < whole.length() && whole[i] != '/') {
            piece += whole[i];
            continue;
        }
        if (piece == wxASCII_STR("..")) {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != wxASCII_STR(".")) {
            parts.push_back(piece);
        }
        piece.clear();
    }
    path_.clear();
    for (const wxString& p : parts)
        path_ += wxASCII_STR("/") + p;
}

std::string RegistryConfig::keyOf(const wxString& path) const
{
    std::string key = root_;
    std::string rest = bytesOf(path);
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    if (!rest.empty() && rest[0] != '\\')
        key += '\\';
    return key + rest;
}

bool RegistryConfig::lookUp(const wxString& name, Value* value) const
{
    wxConfigPathChanger change(this, name);
    std::string key = keyOf(GetPath());
    std::string entry = bytesOf(change.Name());
    return registry::ReadValue(Hive::User, key, entry, value) ||
           (useMachine_ && registry::ReadValue(Hive::Machine, key, entry, value));
}

std::vector<std::string> RegistryConfig::listBoth(bool groups) const
{
    std::string key = keyOf(path_);
    auto list = groups ? registry::ListSubKeys : registry::ListValues;
    std::vector<std::string> names = list(Hive::User, key);
    if (useMachine_) {
        for (const std::string& m : list(Hive::Machine, key)) {
            bool seen = false;
            for (const std::string& n : names)
                seen = seen || sameName(n, m);
            if (!seen)
                names.push_back(m);
        }
    }
    return names;
}

bool RegistryConfig::GetFirstGroup(wxString& name, long& index) const
{
    index = 0;
    return GetNextGroup(name, index);
}

bool RegistryConfig::GetNextGroup(wxString& name, long& index) const
{
    std::vector<std::string> names = listBoth(true);
    if (index < 0 || index >= static_cast<long>(names.size()))
        return false;
    name = PathToWx(names[index++]);
    return true;
}

bool RegistryConfig::GetFirstEntry(wxString& name, long& index) const
{
    index = 0;
    return GetNextEntry(name, index);
}

bool RegistryConfig::GetNextEntry(wxString& name, long& index) const
{
    std::vector<std::string> names = listBoth(false);
    if (index < 0 || index >= static_cast<long>(names.size()))
        return false;
    name = PathToWx(names[index++]);
    return true;
}

size_t RegistryConfig::GetNumberOfEntries(bool recursive) const
{
    size_t count = listBoth(false).size();
    if (recursive) {
        for (const std::string& group : listBoth(true)) {
            wxConfigPathChanger change(this, PathToWx(group) + wxASCII_STR("/"));
            count += GetNumberOfEntries(true);
        }
    }
    return count;
}

size_t RegistryConfig::GetNumberOfGroups(bool recursive) const
{
    std::vector<std::string> groups = listBoth(true);
    size_t count = groups.size();
    if (recursive) {
        for (const std::string& group : groups) {
            wxConfigPathChanger change(this, PathToWx(group) + wxASCII_STR("/"));
            count += GetNumberOfGroups(true);
        }
    }
    return count;
}

bool RegistryConfig::HasGroup(const wxString& name) const
{
    wxConfigPathChanger change(this, name + wxASCII_STR("/"));
    std::string key = keyOf(GetPath());
    return registry::KeyExists(Hive::User, key) ||
           (useMachine_ && registry::KeyExists(Hive::Machine, key));
}

bool RegistryConfig::HasEntry(const wxString& name) const
{
    return lookUp(name, nullptr);
}

wxConfigBase::EntryType RegistryConfig::GetEntryType(const wxString& name) const
{
    Value value;
    if (!lookUp(name, &value))
        return Type_Unknown;
    return value.type == Value::Number ? Type_Integer : Type_String;
}

bool RegistryConfig::Flush(bool)
{
    // Without held writes every write is already in the store.
    holding_ = false;
    if (held_.empty())
        return true;
    std::vector<registry::Write> writes;
    writes.swap(held_);
    return registry::WriteValues(Hive::User, writes);
}

bool RegistryConfig::RenameEntry(const wxString& oldName, const wxString& newName)
{
    return registry::RenameValue(Hive::User, keyOf(path_), bytesOf(oldName), bytesOf(newName));
}

bool RegistryConfig::RenameGroup(const wxString& oldName, const wxString& newName)
{
    return registry::RenameKey(Hive::User, keyOf(path_ + wxASCII_STR("/") + oldName),
                               bytesOf(newName));
}

bool RegistryConfig::DeleteEntry(const wxString& name, bool deleteGroupIfEmpty)
{
    wxConfigPathChanger change(this, name);
    std::string key = keyOf(GetPath());
    std::string entry = bytesOf(change.Name());
    // Deleting what is not there leaves the store as asked.
    return registry::DeleteValue(Hive::User, key, entry, deleteGroupIfEmpty) ||
           !registry::ReadValue(Hive::User, key, entry, nullptr);
}

bool RegistryConfig::DeleteGroup(const wxString& name)
{
    wxConfigPathChanger change(this, name + wxASCII_STR("/"));
    std::string key = keyOf(GetPath());
    return registry::DeleteKey(Hive::User, key) || !registry::KeyExists(Hive::User, key);
}

bool RegistryConfig::DeleteAll()
{
    return registry::DeleteKey(Hive::User, root_) || !registry::KeyExists(Hive::User, root_);
}

bool RegistryConfig::DoReadString(const wxString& name, wxString* value) const
{
    Value found;
    if (!lookUp(name, &found))
        return false;
    *value = found.type == Value::Number ? wxString::Format(wxASCII_STR("%lld"), found.number)
                                         : PathToWx(found.text);
    return true;
}

bool RegistryConfig::DoReadLong(const wxString& name, long* value) const
{
    Value found;
    if (!lookUp(name, &found))
        return false;
    if (found.type == Value::Number) {
        *value = static_cast<long>(found.number);
        return true;
    }
    return PathToWx(found.text).ToLong(value);
}

bool RegistryConfig::DoReadBinary(const wxString& name, wxMemoryBuffer* buffer) const
{
    Value found;
    if (!lookUp(name, &found) || found.type != Value::String)
        return false;
    buffer->SetDataLen(0);
    buffer->AppendData(found.text.data(), found.text.size());
    return true;
}

bool RegistryConfig::write(const wxString& name, const Value& value)
{
    wxConfigPathChanger change(this, name);
    registry::Write w{keyOf(GetPath()), bytesOf(change.Name()), value};
    if (!holding_)
        return registry::WriteValues(Hive::User, {w});
    held_.push_back(std::move(w));
    return true;
}

bool RegistryConfig::DoWriteString(const wxString& name, const wxString& value)
{
    return write(name, Value::Str(bytesOf(value)));
}

bool RegistryConfig::DoWriteLong(const wxString& name, long value)
{
    return write(name, Value::Num(value));
}

bool RegistryConfig::DoWriteBinary(const wxString& name, const wxMemoryBuffer& buffer)
{
    const char* data = static_cast<const char*>(buffer.GetData());
    return write(name, Value::Str(std::string(data, buffer.GetDataLen())));
}

// ---- the maker's settings ----

bool ReadConfigString(const wxString& name, wxString& value)
{
    value.clear();
    return makerConfig().Read(name, &value);
}

bool ReadConfigStringDefault(const wxString& name, wxString& value, const wxString& defaultValue)
{
    if (ReadConfigString(name, value))
        return true;
    value = defaultValue;
    return false;
}

bool ReadConfigBool(const wxString& name, bool& flag)
{
    long number = 0;
    bool found = makerConfig().Read(name, &number);
    flag = found && number != 0;
    return found;
}

bool ReadConfigBoolDefault(const wxString& name, bool& flag, bool defaultValue)
{
    if (ReadConfigBool(name, flag))
        return true;
    flag = defaultValue;
    return false;
}

void WriteConfigString(const wxString& name, const wxString& value)
{
    makerConfig().Write(name, value);
}

void WriteConfigText(const wxString& name, const char* value)
{
    WriteConfigString(name, PathToWx(value ? value : ""));
}

void WriteConfigBool(const wxString& name, bool flag)
{
    makerConfig().Write(name, static_cast<long>(flag ? 1 : 0));
}

void DeleteConfigEntry(const wxString& name)
{
    makerConfig().DeleteEntry(name, true);
}

wxString GetProductVersion(const wxString& product)
{
    wxString value;
    ReadConfigString(wxString::Format(wxASCII_STR("Products/%s/Version"), product), value);
    return value;
}

wxString GetProductInstallDir(const wxString& product)
{
    wxString value;
    ReadConfigString(wxString::Format(wxASCII_STR("Products/%s/InstallDir"), product), value);
    return value;
}

void SetProductVersion(const wxString& product, const wxString& version)
{
    registry::WriteExistingValue(Hive::Machine, kProductKey + bytesOf(product), "Version",
                                 Value::Str(bytesOf(version)));
}

wxString GetAdditionalSearchDir()
{
    return wxString();
}

namespace {

const char* const kGeometryNames[4] = {" x", " y", " w", " h"};

wxString geometryName(int i)
{
    return AppName + wxASCII_STR(kGeometryNames[i]);
}

// The leading decimal number of the text, 0 when it has none.
int leadingNumber(const wxString& text)
{
    return static_cast<int>(std::strtol(bytesOf(text).c_str(), nullptr, 10));
}

} // namespace

void SaveWindowGeometry(wxTopLevelWindow* window)
{
    if (window->IsMaximized())
        window->Maximize(false);
    if (window->IsIconized())
        window->Iconize(false);
    wxPoint pos = window->GetPosition();
    wxSize size = window->GetSize();
    const int values[4] = {pos.x, pos.y, size.x, size.y};
    for (int i = 0; i < 4; ++i)
        WriteConfigString(geometryName(i), wxString::Format(wxASCII_STR("%d"), values[i]));
}

void RestoreWindowGeometry(wxWindow* window, const wxString& defaultX, const wxString& defaultY,
                           const wxString& defaultW, const wxString& defaultH)
{
    const wxString* defaults[4] = {&defaultX, &defaultY, &defaultW, &defaultH};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        wxString text;
        ReadConfigStringDefault(geometryName(i), text, *defaults[i]);
        v[i] = leadingNumber(text);
    }
    if (v[0] < 0)
        v[0] = 0;
    if (v[1] < 0)
        v[1] = 0;
    if (v[2] > 0 && v[3] > 0)
        window->SetSize(v[0], v[1], v[2], v[3]);
}
