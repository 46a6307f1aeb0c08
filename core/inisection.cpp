/*
 * Keeps setup data as ordered key and value strings and moves it between memory and an INI text
 * file. INIFile is itself the root section and holds a list of further ones; writing stores the
 * root and then the attached sections in an in-memory INI file and saves that last, so a pair that
 * cannot be stored throws before saving. Reading checks that the text is a setup file, decides
 * whether its values need converting, and only then fills the root and makes new sections. The
 * remaining functions rename old field names and work on connect strings.
 */
#include "core/inisection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/ini.h"
#include "core/twkex.h"
#include "util/util.h"

namespace {

const char* const kRootName = "TWKGeneral";

// Files written now carry this section so that the old-format test sees
// them as current; without it every load would swap "ISal1" and "ISal2"
// values again. It is consumed on reading and written afresh on saving.
const char* const kFormatSection = "AboutBox_1";
const char* const kFormatKey = "About_01";
const char* const kFormatValue = "Kelmist Version 2.0.44.5";
const char* const kVersionText = "Kelmist Version ";
const char* const kNotASetupFile = "' is not a setup file";
const char* const kUnrecognisedSetup =
    "Unrecognised setup file '%s': %s. A setup file starts with the section [TWKGeneral] and its lines "
    "Product=QuorraSort and Setup Version=3.116.9";

// A regular file that can be read: when such a file does not load, it is
// not a setup file, rather than one that cannot be opened.
bool readableFile(const char* path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && std::ifstream(path, std::ios::binary).is_open();
}

struct IniCloser {
    void operator()(INI_File* ini) const { INI_Free(ini); }
};
using IniHandle = std::unique_ptr<INI_File, IniCloser>;

const char* errorPrefix(int error)
{
    switch (error) {
    case INI_ERR_NOTFOUND: return "Requested file/item not found: ";
    case INI_ERR_CREATE: return "Cannot create item: ";
    case INI_ERR_TOOLONG: return "Key name or value too long: ";
    case INI_ERR_UNREADABLE: return "Name, key or value cannot be read back: ";
    default: return "";
    }
}

// Old files hold "ISal1" where current ones hold "ISal2" and the reverse.
KPString convertOldValue(const KPString& value)
{
    KPString v(value);
    // index_of throws on an empty string, hence the length test. Only the first hit is changed,
    // and the early return matters: without it an "ISal1" just turned into "ISal2" would be found
    // by the second search and turned back.
    int at = v.length() > 0 ? v.index_of("ISal1", 0) : -1;
    if (at >= 0)
        return v.replace_substr("ISal2", at, 5);
    at = v.length() > 0 ? v.index_of("ISal2", 0) : -1;
    if (at >= 0)
        return v.replace_substr("ISal1", at, 5);
    return v;
}

// Cuts a section name at its first underscore, which undoes the numbering that INIFile::Write
// adds: "DAT_2" gives "DAT". A name that starts with an underscore has an empty type.
KPString typeOf(const char* sectionName)
{
    const char* underscore = std::strchr(sectionName, '_');
    if (!underscore)
        return KPString(sectionName);
    KPString s(sectionName);
    int n = static_cast<int>(underscore - sectionName);
    return n > 0 ? s.substr(0, n) : KPString();
}

} // namespace

// ---- INISection ----

INISection::INISection(const char* name) : name_(name) {}

INISection::~INISection() {}

void INISection::Remove(const char* key)
{
    KPString k(key);
    KPList<Pair> kept;
    for (int i = 0; i < pairs_.count(); ++i)
        if (pairs_[i].key != k)
            kept.append(pairs_[i]);
    pairs_ = kept;
}

// Removing first keeps a key unique in the section but moves it to the end: with a=1, b=2, setting
// a to 3 gives b=2, a=3, which is also the order Write uses.
void INISection::Set(const char* key, const char* value)
{
    Remove(key);
    pairs_.append(Pair(KPString(key), KPString(value)));
}

void INISection::SetOrRemove(const char* key, const char* value)
{
    if (value != nullptr && *value != '\0')
        Set(key, value);
    else
        Remove(key);
}

void INISection::SetInt(const char* key, int value)
{
    Set(key, IntToString(value).c_str());
}

// A missing key yields the member empty_, so there is something to refer to in either case; Has
// tells a missing key from an empty value. A reference to a stored value ends with the next Set or
// Remove, since both rebuild the list of pairs.
const KPString& INISection::Get(const char* key) const
{
    KPString k(key);
    for (int i = 0; i < pairs_.count(); ++i)
        if (pairs_[i].key == k)
            return pairs_[i].value;
    return empty_;
}

int INISection::GetInt(const char* key) const
{
    return std::atoi(Get(key).c_str());
}

bool INISection::Has(const char* key) const
{
    KPString k(key);
    for (int i = 0; i < pairs_.count(); ++i)
        if (pairs_[i].key == k)
            return true;
    return false;
}

// Goes on after a failure and notes the index and error code of each failed pair, so that one
// exception can report them together. With the name "DAT", n = -1 writes [DAT] and n = 2 writes
// [DAT_2].
void INISection::Write(INI_File* ini, int n) const
{
    KPString name = n < 0 ? name_ : KPString::format("%s_%d", name_.c_str(), n);
    KPList<KPTuple<int, int>> failures;
    for (int i = 0; i < pairs_.count(); ++i) {
        // Keys differing only in case are one key in the file, where a read
        // finds the first: a later one must not overwrite the value kept.
        if (INI_GetString(ini, name.c_str(), pairs_[i].key.c_str()) != nullptr)
            continue;
        INI_SetString(ini, name.c_str(), pairs_[i].key.c_str(), pairs_[i].value.c_str());
        if (ini->lastError != 0)
            failures.append(KPTuple<int, int>(i, ini->lastError));
    }
    if (failures.count() == 0)
        return;
    KPString text("The following errors occurred:\r\n");
    for (int i = 0; i < failures.count(); ++i) {
        const Pair& p = pairs_[failures[i].first()];
        text = text + errorPrefix(failures[i].second()) + p.key + "=" + p.value + "\r\n";
    }
    throw TWKEx("INISection", text.c_str());
}

// ---- INIFile ----

INIFile::INIFile(const char* product, const char* setupVersion) : INISection(kRootName)
{
    Set("Product", product);
    Set("Setup Version", setupVersion);
}

INIFile::~INIFile()
{
    for (int i = 0; i < owned_.count(); ++i)
        delete owned_[i];
}

INISection* INIFile::FindSection(const char* type) const
{
    KPString t(type);
    for (int i = 0; i < attached_.count(); ++i)
        if (attached_[i]->GetName() == t)
            return attached_[i];
    return nullptr;
}

INISection* INIFile::FindSectionByValue(const char* key, const char* value) const
{
    KPString v(value);
    for (int i = 0; i < attached_.count(); ++i)
        if (attached_[i]->Get(key) == v)
            return attached_[i];
    return nullptr;
}

// The new section is owned at once and deleted with this object, but it is neither written nor
// found until AddSection attaches it.
INISection* INIFile::NewSection(const char* type)
{
    INISection* s = new INISection(type);
    owned_.append(s);
    return s;
}

// Attaches without taking ownership: a section that did not come from NewSection must stay alive
// while attached, and its maker deletes it.
void INIFile::AddSection(INISection* section)
{
    if (section)
        attached_.append(section);
}

// Only detaches: a section made by NewSection stays in owned_ and lives on until the destructor.
void INIFile::RemoveSection(INISection* section)
{
    KPList<INISection*> kept;
    for (int i = 0; i < attached_.count(); ++i)
        if (attached_[i] != section)
            kept.append(attached_[i]);
    attached_ = kept;
}

void INIFile::Write(const char* path) const
{
    KPString p(path);
    IniHandle ini(INI_Create(path));
    if (!ini)
        throw TWKEx("INI", ("Unable to open setup file '" + p + "'").c_str());
    INISection::Write(ini.get(), -1);
    for (int i = 0; i < attached_.count(); ++i) {
        // k counts this section among the earlier ones of the same type. Three sections named
        // "DAT" become [DAT], [DAT_2] and [DAT_3], and a "dat" that follows one "DAT" becomes
        // [dat_2].
        int k = 1;
        // Types differing only in case would share one section in the file.
        for (int j = 0; j < i; ++j)
            if (CompareNoCase(attached_[j]->GetName().c_str(), attached_[i]->GetName().c_str()) == 0)
                ++k;
        attached_[i]->Write(ini.get(), k == 1 ? -1 : k);
    }
    INI_SetString(ini.get(), kFormatSection, kFormatKey, kFormatValue);
    if (!INI_Save(ini.get()))
        throw TWKEx("INI", "Error writing to the setup file");
}

// Adds to what the object already holds: root keys of the same name are replaced, and sections
// read go behind those attached earlier. The checks that refuse a file come before the first
// change to this object.
void INIFile::Read(const char* path)
{
    KPString p(path);
    errno = 0;
    IniHandle ini(INI_Load(path));
    // Taken at once, because the file probe below may change errno before the message is made.
    int error = errno;
    if (!ini && readableFile(path))
        throw TWKEx("INI", ("'" + p + kNotASetupFile).c_str());
    if (!ini)
        throw TWKEx("INI", ("Unable to open setup file '" + p + "'" +
                            (error != 0 ? KPString(": ") + std::strerror(error) : KPString()))
                               .c_str());
    if (INI_GetString(ini.get(), kRootName, "Product") == nullptr)
        throw TWKEx("INI", KPString::format(kUnrecognisedSetup, path,
                                            INI_FindSection(ini.get(), kRootName) != nullptr
                                                ? "its [TWKGeneral] section has no Product= line"
                                                : "it has no [TWKGeneral] section")
                               .c_str());
    bool old = IsOldFormat(ini.get());
    for (INI_Section* s : ini->sections) {
        KPString type = typeOf(s->name);
        bool root = type == kRootName;
        if (!root && CompareNoCase(s->name, kFormatSection) == 0)
            continue;
        INISection* target = root ? this : NewSection(type.c_str());
        if (!root)
            target->SetHeading(s->name);
        for (INI_Entry* e : s->entries) {
            KPString value(e->value);
            if (old)
                value = convertOldValue(value);
            target->Set(e->key, value.c_str());
        }
        if (!root)
            AddSection(target);
    }
}

bool INIFile::IsOldFormat(INI_File* ini)
{
    const size_t prefix = std::strlen(kVersionText);
    for (int i = 1; i <= 99; ++i) {
        KPString key = KPString::format("About_%02d", i);
        const char* value = INI_GetString(ini, kFormatSection, key.c_str());
        if (value == nullptr)
            break;
        if (std::strstr(value, kVersionText) != nullptr) {
            if (std::strlen(value) >= prefix && std::atoi(value + prefix) > 1)
                return false;
            break;
        }
    }
    return true;
}

// ---- legacy names and connect strings ----

void RenameLegacyFieldName(KPString& name)
{
    if (CompareNoCase(name.c_str(), "VIVOName") == 0)
        name = "STQuillmark";
    else if (CompareNoCase(name.c_str(), "MatchedPAFID") == 0)
        name = "MatchedKRBID";
}

void RenameLegacyFieldNames(KPList<KPString>& names)
{
    for (int i = names.count() - 1; i >= 0; --i)
        RenameLegacyFieldName(names[i]);
}

namespace {

// The items of a connect string, split at ';' outside a braced value
// ("PWD={se;cret}" is one item; "}}" inside braces is a brace).
std::vector<std::string> connectItems(const std::string& text)
{
    std::vector<std::string> items(1);
    bool atValue = false, braced = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (braced) {
            // A doubled brace is copied whole and stepped over, so "PWD={a}};b}" stays one item:
            // the "}}" does not end the braces, and the ';' after it does not split.
            if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
                items.back() += "}}";
                ++i;
                continue;
            }
            if (c == '}')
                braced = false;
        } else if (c == ';') {
            items.emplace_back();
            atValue = false;
            continue;
        } else if (c == '=' && !atValue) {
            atValue = true;
            items.back() += c;
            // Blanks before the value are passed over so that "PWD= {a;b}" is still seen as
            // braced. A '{' further inside a value does not open braces.
            while (i + 1 < text.size() && text[i + 1] == ' ')
                items.back() += text[++i];
            if (i + 1 < text.size() && text[i + 1] == '{') {
                braced = true;
                items.back() += text[++i];
            }
            continue;
        }
        items.back() += c;
    }
    return items;
}

// The key of an item when it names a password ("PWD" or "Password", any
// case, blanks around it ignored), else empty.
std::string passwordKey(const std::string& item)
{
    size_t eq = item.find('=');
    if (eq == std::string::npos)
        return std::string();
    // With '=' as the first character, eq - 1 wraps round and the second search covers the whole
    // item, but b is then 0, which is not below eq, so the item counts as having no key.
    size_t b = item.find_first_not_of(' '), e = item.find_last_not_of(' ', eq - 1);
    if (b >= eq || e == std::string::npos)
        return std::string();
    std::string key = item.substr(b, e - b + 1);
    if (CompareNoCase(key.c_str(), "PWD") == 0)
        return "PWD";
    if (CompareNoCase(key.c_str(), "Password") == 0)
        return key;
    return std::string();
}

} // namespace

// "Uid=a;pwd=b;Db=c" becomes "Uid=a;PWD=********;Db=c", or "Uid=a;Db=c" when drop is true. The row
// of stars is fixed, so it does not show the password's length. A "Password" key keeps the
// spelling it had.
KPString MaskConnectPassword(const char* connect, bool drop)
{
    std::string text(connect ? connect : "");
    std::vector<std::string> items = connectItems(text);
    bool any = false;
    std::string out;
    bool first = true;
    for (const std::string& item : items) {
        std::string key = passwordKey(item);
        if (!key.empty()) {
            any = true;
            if (drop)
                continue;
        }
        if (!first)
            out += ';';
        first = false;
        out += key.empty() ? item : key + "=********";
    }
    return any ? KPString(out.c_str()) : KPString(text.c_str());
}

KPString EncodeConnectString(const char* text, int key)
{
    if (text == nullptr)
        text = "";
    size_t n = std::strlen(text);
    std::unique_ptr<char[]> out(new char[2 * n + 4]);
    UTIL_Scramble(text, out.get(), key);
    return KPString(out.get());
}

KPString DecodeConnectString(const char* text)
{
    if (text == nullptr || *text == '\0')
        return KPString();
    size_t n = std::strlen(text);
    // The trailing () fills the buffer with zeros before the call writes to it. Its size is half
    // the text plus 2, so 24 characters give 14 bytes.
    std::unique_ptr<char[]> out(new char[n / 2 + 2]());
    UTIL_Unscramble(text, out.get());
    return KPString(out.get());
}

int CheckCharacterOf(const char* a, const char* b, const char* c)
{
    return UTIL_CheckCharacter(a ? a : "", b ? b : "", c ? c : "");
}
