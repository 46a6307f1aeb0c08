/*
 * Holds an INI file in memory as an ordered list of sections, each with an ordered list of
 * entries, and moves it between text and memory. Loading reads the whole file and parses it;
 * callers then look up or change values by section and key, ignoring ASCII case, and saving writes
 * everything out through a replacement file. Setters and the saver share the same checks, which
 * refuse text the parser would read back differently. Outcome codes are kept in the file object's
 * lastError. That object owns its sections, entries and value texts until INI_Free.
 */
#include "core/ini.h"
#include "util/replacefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(unsigned char c)
{
    return c >= 1 && c <= 32;
}

// Folds ASCII letters only, whatever the locale; bytes from 128 up must match exactly.
int lowerByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool sameNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (lowerByte(static_cast<unsigned char>(*a)) != lowerByte(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

bool startsNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (lowerByte(static_cast<unsigned char>(*text)) != lowerByte(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

void copyCut(char* dst, const char* src, size_t n, size_t max)
{
    if (n > max)
        n = max;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// What the loader can give back exactly as it was stored.
bool nameReadsBack(const char* name)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p == ']' || *p < 32)
            return false;
    return true;
}

// Mirrors the key scan in parse: a leading ';' or '[' would start a comment or section, blanks at
// the ends are dropped, and '=' ends the key, so key "a=b" with value "c" would come back as key
// "a" with value "b=c". An empty key passes because "=v" is read as one.
bool keyReadsBack(const char* key)
{
    size_t n = std::strlen(key);
    if (n == 0)
        return true;
    if (key[0] == ';' || key[0] == '[' || isBlank(static_cast<unsigned char>(key[0])))
        return false;
    if (key[n - 1] == ' ')
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        if (*p == '=' || *p < 32)
            return false;
    return true;
}

bool valueReadsBack(const char* value)
{
    // The loader drops spaces after the '=', but keeps a leading tab and trailing spaces.
    if (value[0] == ' ')
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
        if (*p < 32 && *p != '\t')
            return false;
    return true;
}

INI_Section* newSection(const char* name, size_t n)
{
    INI_Section* s = new (std::nothrow) INI_Section;
    if (s)
        copyCut(s->name, name, n, INI_MAX_NAME);
    return s;
}

// The key is cut at INI_MAX_NAME but the value is kept whole. The value comes from malloc and the
// entry from new, so freeEntry must release each in its own way; INI_SetString relies on this when
// it swaps the value.
INI_Entry* newEntry(const char* key, size_t keyLen, const char* value, size_t valueLen)
{
    char* v = static_cast<char*>(std::malloc(valueLen + 1));
    if (!v)
        return nullptr;
    std::memcpy(v, value, valueLen);
    v[valueLen] = '\0';
    INI_Entry* e = new (std::nothrow) INI_Entry;
    if (!e) {
        std::free(v);
        return nullptr;
    }
    copyCut(e->key, key, keyLen, INI_MAX_NAME);
    e->value = v;
    return e;
}

void freeEntry(INI_Entry* e)
{
    std::free(e->value);
    delete e;
}

void freeSection(INI_Section* s)
{
    for (INI_Entry* e : s->entries)
        freeEntry(e);
    delete s;
}

INI_Entry* findEntry(INI_Section* s, const char* key)
{
    for (INI_Entry* e : s->entries)
        if (sameNoCase(e->key, key))
            return e;
    return nullptr;
}

INI_File* newFile(const char* fileName)
{
    // A longer name would be cut, and the file saved under another path.
    if (fileName && std::strlen(fileName) > INI_MAX_FILENAME)
        return nullptr;
    INI_File* ini = new (std::nothrow) INI_File;
    if (!ini)
        return nullptr;
    copyCut(ini->fileName, fileName ? fileName : "", fileName ? std::strlen(fileName) : 0,
            INI_MAX_FILENAME);
    ini->lastError = INI_OK;
    ini->comment[0] = '\0';
    return ini;
}

// Parses a NUL-terminated text. False when the text does not start with a
// section after at most one comment line, or memory runs short.
bool parse(INI_File* ini, const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (isBlank(*p))
        ++p;
    if (*p == '\0')
        return true;
    if (*p == ';') {
        while (*p >= 32 || *p == '\t')
            ++p;
        while (isBlank(*p))
            ++p;
    }
    if (*p != '[')
        return false;

    // The text is known to start with '[' here, so the first pass sets current before a key line
    // can use it. Each '[' makes a new section, even when the name was seen before.
    INI_Section* current = nullptr;
    bool memo = false;
    for (;;) {
        if (*p == '[' && !memo) {
            const unsigned char* name = ++p;
            while (*p != ']' && *p >= 32)
                ++p;
            if (*p == '\0')
                return true; // the text ended inside the name: drop it
            current = newSection(reinterpret_cast<const char*>(name), static_cast<size_t>(p - name));
            if (!current)
                return false;
            ini->sections.push_back(current);
            // Go on at the ']' itself, examined like the start of a key line.
        }
        while (isBlank(*p))
            ++p;
        if (*p == '\0')
            return true;
        // Comment and memo lines are skipped, not stored, so a later save does not write them.
        // Inside a memo block a '[' or '=' has no meaning until the finish mark turns memo off.
        if (*p == ';' || memo) {
            const char* line = reinterpret_cast<const char*>(p);
            if (startsNoCase(line, ";MEMO_START;"))
                memo = true;
            else if (startsNoCase(line, ";MEMO_FINISH;"))
                memo = false;
            while (*p >= 32)
                ++p;
            continue;
        }
        if (*p == '[')
            continue;
        // A key line.
        const unsigned char* key = p;
        while (*p != '=' && *p >= 32)
            ++p;
        if (*p != '=')
            continue; // no '=' before the line ended: ignore what was read
        const unsigned char* keyEnd = p;
        // Spaces around the '=' are dropped: "k = a b" gives key "k" and value "a b".
        while (keyEnd > key && keyEnd[-1] == ' ')
            --keyEnd;
        ++p;
        while (*p == ' ')
            ++p;
        const unsigned char* value = p;
        while (*p != '\0' && *p != '\r' && *p != '\n')
            ++p;
        INI_Entry* e = newEntry(reinterpret_cast<const char*>(key), static_cast<size_t>(keyEnd - key),
                                reinterpret_cast<const char*>(value), static_cast<size_t>(p - value));
        if (!e)
            return false;
        current->entries.push_back(e);
        // Reading goes on after the value's first control byte other than a
        // tab, which need not be the line end.
        p = value;
        while (*p >= 32 || *p == '\t')
            ++p;
        if (*p != '\0')
            ++p;
    }
}

bool readWholeFile(const char* path, std::string& out)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        // errno tells the caller why; a folder opens without one.
        int error = stated && S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // One read may return fewer bytes than asked for, hence the loop. An end or error before the
    // size given by fstat leaves got short, and the whole read counts as failed. An empty file
    // succeeds with empty text.
    while (got < out.size()) {
        ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == out.size();
}

} // namespace

INI_File* INI_Create(const char* fileName)
{
    return newFile(fileName);
}

INI_File* INI_Load(const char* fileName)
{
    if (fileName == nullptr || std::strlen(fileName) > INI_MAX_FILENAME)
        return nullptr;
    std::string text;
    if (!readWholeFile(fileName, text))
        return nullptr;
    INI_File* ini = newFile(fileName);
    if (!ini)
        return nullptr;
    // Parsing stops at the first NUL byte in the file. Sections are attached as they are read, so
    // freeing the object after a failure also frees what was built so far.
    if (!parse(ini, text.c_str())) {
        INI_Free(ini);
        return nullptr;
    }
    return ini;
}

// All names, keys and values are checked before anything is written. A loaded file can fail here
// too: a value holding a control byte is loaded whole but would be split on the next read.
int INI_Save(INI_File* ini)
{
    if (!ini)
        return 0;
    // Refuse rather than write a file that reads back differently.
    for (INI_Section* s : ini->sections) {
        if (!nameReadsBack(s->name)) {
            ini->lastError = INI_ERR_UNREADABLE;
            return 0;
        }
        for (INI_Entry* e : s->entries) {
            if (!keyReadsBack(e->key) || !valueReadsBack(e->value)) {
                ini->lastError = INI_ERR_UNREADABLE;
                return 0;
            }
        }
    }
    std::string out;
    if (ini->comment[0] != '\0')
        out.append("; ").append(ini->comment).append("\r\n");
    for (INI_Section* s : ini->sections) {
        out.append("\r\n[").append(s->name).append("]\r\n");
        for (INI_Entry* e : s->entries)
            out.append(e->key).append("=").append(e->value).append("\r\n");
    }
    // A failed save leaves the old file whole, never a cut one that loads.
    ReplaceFile file;
    if (!file.Open(ini->fileName) || !file.Write(out.data(), out.size()) || !file.Commit())
        return 0;
    ini->lastError = INI_OK;
    return 1;
}

void INI_Free(INI_File* ini)
{
    if (!ini)
        return;
    for (INI_Section* s : ini->sections)
        freeSection(s);
    delete ini;
}

// Returns the first match. Loading and INI_AddSection may leave several sections of one name; the
// later ones stay hidden from lookups by name until the first is deleted.
INI_Section* INI_FindSection(INI_File* ini, const char* name)
{
    if (!ini || !name)
        return nullptr;
    for (INI_Section* s : ini->sections)
        if (sameNoCase(s->name, name))
            return s;
    return nullptr;
}

// The error is set to not found first so that each early return below reports it. The returned
// text belongs to the entry: it is gone once the key is set again or deleted, or its section or
// file is freed. An empty value comes back as "", not null.
const char* INI_GetString(INI_File* ini, const char* section, const char* key)
{
    if (!ini)
        return nullptr;
    ini->lastError = INI_ERR_NOTFOUND;
    INI_Section* s = INI_FindSection(ini, section);
    if (!s || !key)
        return nullptr;
    INI_Entry* e = findEntry(s, key);
    if (!e)
        return nullptr;
    ini->lastError = INI_OK;
    return e->value;
}

// A result of 0 can mean a missing key or text without a leading number; lastError is INI_OK in
// the second case. "12abc" gives 12.
int INI_GetInt(INI_File* ini, const char* section, const char* key)
{
    const char* v = INI_GetString(ini, section, key);
    return v ? std::atoi(v) : 0;
}

int INI_GetBool(INI_File* ini, const char* section, const char* key)
{
    const char* v = INI_GetString(ini, section, key);
    if (!v)
        return 0;
    // The lookup set INI_OK, so this puts the error back for text that is no boolean. Only the
    // first character counts: "yes" and "10" give 1, while "on" gives 0 with INI_ERR_NOTFOUND.
    ini->lastError = INI_ERR_NOTFOUND;
    switch (v[0]) {
    case 'Y': case 'y': case 'T': case 't': case '1':
        ini->lastError = INI_OK;
        return 1;
    case 'N': case 'n': case 'F': case 'f': case '0':
        ini->lastError = INI_OK;
        return 0;
    default:
        return 0;
    }
}

INI_Section* INI_AddSection(INI_File* ini, const char* name)
{
    if (!ini)
        return nullptr;
    if (!name) {
        ini->lastError = INI_ERR_CREATE;
        return nullptr;
    }
    if (std::strlen(name) > INI_MAX_NAME) {
        ini->lastError = INI_ERR_TOOLONG;
        return nullptr;
    }
    if (!nameReadsBack(name)) {
        ini->lastError = INI_ERR_UNREADABLE;
        return nullptr;
    }
    INI_Section* s = newSection(name, std::strlen(name));
    if (!s) {
        ini->lastError = INI_ERR_CREATE;
        return nullptr;
    }
    ini->sections.push_back(s);
    ini->lastError = INI_OK;
    return s;
}

// Appends without looking for the key, so a repeated key adds a second entry and lookups go on
// finding the first; INI_SetString replaces instead. The section is taken as given, without a
// check that it belongs to ini.
int INI_AddEntry(INI_File* ini, INI_Section* section, const char* key, const char* value)
{
    if (!ini)
        return 0;
    if (!section || !key) {
        ini->lastError = INI_ERR_CREATE;
        return 0;
    }
    if (!value)
        value = "";
    if (std::strlen(key) > INI_MAX_NAME) {
        ini->lastError = INI_ERR_TOOLONG;
        return 0;
    }
    if (!keyReadsBack(key) || !valueReadsBack(value)) {
        ini->lastError = INI_ERR_UNREADABLE;
        return 0;
    }
    INI_Entry* e = newEntry(key, std::strlen(key), value, std::strlen(value));
    if (!e) {
        ini->lastError = INI_ERR_TOOLONG;
        return 0;
    }
    section->entries.push_back(e);
    ini->lastError = INI_OK;
    return 1;
}

int INI_SetString(INI_File* ini, const char* section, const char* key, const char* value)
{
    if (!ini)
        return 0;
    ini->lastError = INI_ERR_CREATE;
    if (!section || !key)
        return 0;
    if (!value)
        value = "";
    if (std::strlen(section) > INI_MAX_NAME || std::strlen(key) > INI_MAX_NAME) {
        ini->lastError = INI_ERR_TOOLONG;
        return 0;
    }
    // Checked before the section is looked up, so a refused key or value does not leave a new
    // empty section behind.
    if (!nameReadsBack(section) || !keyReadsBack(key) || !valueReadsBack(value)) {
        ini->lastError = INI_ERR_UNREADABLE;
        return 0;
    }
    INI_Section* s = INI_FindSection(ini, section);
    if (!s) {
        s = INI_AddSection(ini, section);
        if (!s)
            return 0;
    }
    INI_Entry* e = findEntry(s, key);
    if (!e)
        return INI_AddEntry(ini, s, key, value);
    size_t n = std::strlen(value);
    // Copying before freeing keeps the old value when memory runs out, and lets value point at the
    // very text being replaced, as when it came from INI_GetString.
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) {
        ini->lastError = INI_ERR_TOOLONG;
        return 0;
    }
    std::memcpy(copy, value, n + 1);
    std::free(e->value);
    e->value = copy;
    ini->lastError = INI_OK;
    return 1;
}

int INI_SetInt(INI_File* ini, const char* section, const char* key, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    return INI_SetString(ini, section, key, text);
}

int INI_SetBool(INI_File* ini, const char* section, const char* key, int flag)
{
    return INI_SetString(ini, section, key, flag ? "True" : "False");
}

// Searches the given section only, so it also reaches one hidden behind an earlier section of the
// same name. ini may be null; a miss leaves lastError unchanged.
const char* INI_GetSectionString(INI_File* ini, INI_Section* section, const char* key)
{
    if (!section || !key)
        return nullptr;
    INI_Entry* e = findEntry(section, key);
    if (!e)
        return nullptr;
    if (ini)
        ini->lastError = INI_OK;
    return e->value;
}

void INI_DeleteKey(INI_File* ini, const char* section, const char* key)
{
    if (!ini)
        return;
    ini->lastError = INI_OK;
    INI_Section* s = INI_FindSection(ini, section);
    if (!s || !key)
        return;
    // Removes the first match only, so a later duplicate of the key becomes visible to lookups.
    // The list holds plain pointers: the entry is freed by hand, and the return is needed because
    // erase invalidates the iterator.
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (sameNoCase((*it)->key, key)) {
            freeEntry(*it);
            s->entries.erase(it);
            return;
        }
    }
}

// Frees the section with its entries, so pointers to it from INI_FindSection or INI_AddSection go
// stale. A null name matches nothing.
void INI_DeleteSection(INI_File* ini, const char* name)
{
    if (!ini)
        return;
    ini->lastError = INI_OK;
    for (auto it = ini->sections.begin(); it != ini->sections.end(); ++it) {
        if (name && sameNoCase((*it)->name, name)) {
            freeSection(*it);
            ini->sections.erase(it);
            return;
        }
    }
}

int INI_SetComment(INI_File* ini, const char* text)
{
    if (!ini)
        return 0;
    if (!text)
        text = "";
    if (std::strlen(text) > INI_MAX_COMMENT)
        return 0;
    // The comment line ends at its first control byte other than a tab; what
    // followed would be a second line before the first section, and the
    // saved file would not load at all.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 32 && *p != '\t') {
            ini->lastError = INI_ERR_UNREADABLE;
            return 0;
        }
    }
    std::strcpy(ini->comment, text);
    ini->lastError = INI_OK;
    return 1;
}

void INI_Dump(INI_File* ini)
{
    if (!ini)
        return;
    std::printf("INI <%s>\n", ini->fileName);
    for (INI_Section* s : ini->sections) {
        std::printf("[%s]\n", s->name);
        for (INI_Entry* e : s->entries)
            std::printf("%s=%s\n", e->key, e->value);
    }
}

// ---- application data ----

namespace {

std::string appDataRoot()
{
    return UserConfigHome();
}

// Returns malloc memory, NUL included, which the caller must release with free; null when memory
// runs out.
char* heapText(const std::string& s)
{
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

} // namespace

char* AppDataPath(const char* folder)
{
    std::string root = appDataRoot();
    if (root.empty())
        return nullptr;
    return heapText(root + "/" + (folder ? folder : ""));
}

// With root "/r", folder "f" and file "x.ini" this gives "/r/f/x.ini". It only builds the text:
// nothing is created or checked in that folder.
char* AppDataFilePath(const char* folder, const char* file)
{
    std::string root = appDataRoot();
    if (root.empty())
        return nullptr;
    return heapText(root + "/" + (folder ? folder : "") + "/" + (file ? file : ""));
}

// Makes the folder but not the file, which first appears with INI_Save. mkdir makes one level
// only, so a folder "a/b" needs "a" to exist already.
INI_File* INI_CreateInAppData(const char* folder, const char* file)
{
    std::string root = appDataRoot();
    if (root.empty())
        return nullptr;
    ::mkdir(root.c_str(), 0700);
    std::string dir = root + "/" + (folder ? folder : "");
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return nullptr;
    char* path = AppDataFilePath(folder, file);
    if (!path)
        return nullptr;
    INI_File* ini = INI_Create(path);
    std::free(path);
    return ini;
}

INI_File* INI_LoadFromAppData(const char* folder, const char* file)
{
    char* path = AppDataFilePath(folder, file);
    if (!path)
        return nullptr;
    INI_File* ini = INI_Load(path);
    std::free(path);
    return ini;
}
