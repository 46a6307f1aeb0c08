/*
 * Keeps a tree of keys and named values as one text file per hive. Reads go through load, which
 * finds the file, parses it and hands back a tree to search, without taking the lock. Writes hand
 * update a function that edits a tree freshly parsed under the lock; format then turns the tree
 * back into text and replaceStore puts it in place. Trees live only as long as the call that
 * parsed them, so pointers from findKey and findEntry must not outlast it. The test hook is the
 * one variable that lasts between calls.
 */
#include "platform/registry/registry.h"
#include "util/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace registry {

namespace {

const char kFolder[] = "quorra";
const char kStoreName[] = "registry.txt";
const char kLockName[] = "registry.lock";
// Temporary stores are named from this; one left by a killed writer is
// removed by the next writer, which holds the lock no other writer has.
const char kTempPrefix[] = "registry.txt.new";

// Run by replaceStore between closing the finished temporary file and renaming it; null means
// nothing runs.
void (*beforeReplaceHook)() = nullptr;

struct Entry {
    std::string name;
    Value value;
};

// A key stands alone with its full path rather than inside its parent, so moving or removing a
// subtree means going through the whole list.
struct Key {
    std::string path;  // pieces joined by '\'
    std::vector<Entry> values;
};

// Flat list in file order. Adding or erasing a key can move the others, so a Key pointer or
// reference must be looked up again afterwards.
typedef std::vector<Key> Tree;

// ---- names ----

bool sameName(const std::string& a, const std::string& b)
{
    // Folding ASCII case never changes a length, so texts of different sizes cannot match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Unsigned, because std::tolower is undefined for negative values other than EOF. Bytes
        // from 128 up must be equal exactly, so accented letters in UTF-8 keep their case
        // distinction.
        unsigned char x = a[i], y = b[i];
        if (x != y && !(x < 128 && y < 128 && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return true;
}

// "\Software\\Tarnwicke\" becomes "Software\Tarnwicke".
std::string normalKey(const std::string& key)
{
    std::string out;
    size_t i = 0;
    while (i < key.size()) {
        size_t end = key.find('\\', i);
        if (end == std::string::npos)
            end = key.size();
        // An empty piece has end == i and adds nothing, which drops leading, trailing and doubled
        // separators. A key made only of separators comes out empty.
        if (end > i) {
            if (!out.empty())
                out += '\\';
            out.append(key, i, end - i);
        }
        // For the last piece this goes one past the size, which ends the loop.
        i = end + 1;
    }
    return out;
}

// A key text that the file can hold: no line breaks or other control bytes,
// no ']' (which ends a key line).
bool writableKey(const std::string& key)
{
    // Key paths are written raw between brackets, without the escapes that value names get, so
    // whatever would break the line has to be refused here. Bytes from 0x80 up pass.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7F || c == ']')
            return false;
    return true;
}

// True for keys at any depth below parent, not for parent itself. The separator test keeps
// "SoftwareX" from counting as below "Software". Every non-empty path is below the empty parent,
// which stands for the whole hive.
bool isBelow(const std::string& path, const std::string& parent)
{
    if (parent.empty())
        return !path.empty();
    return path.size() > parent.size() && path[parent.size()] == '\\' &&
           sameName(path.substr(0, parent.size()), parent);
}

Key* findKey(Tree& tree, const std::string& path)
{
    for (Key& k : tree)
        if (sameName(k.path, path))
            return &k;
    return nullptr;
}

Entry* findEntry(Key& key, const std::string& name)
{
    for (Entry& e : key.values)
        if (sameName(e.name, name))
            return &e;
    return nullptr;
}

// The key and every parent it lacks, as the Windows registry creates them.
Key& makeKey(Tree& tree, const std::string& path)
{
    // For "A\B\C" the loop tries "A", "A\B" and "A\B\C", adding those not found. The path must be
    // normalized and not empty, or a key with an empty path would be added. Keys already present
    // keep the case they were stored with.
    size_t from = 0;
    while (true) {
        size_t sep = path.find('\\', from);
        std::string prefix = path.substr(0, sep);
        if (!findKey(tree, prefix))
            tree.push_back(Key{prefix, {}});
        if (sep == std::string::npos)
            break;
        from = sep + 1;
    }
    // Looked up again because each push_back above may have moved the keys. The reference holds
    // only until the next key is added.
    return *findKey(tree, path);
}

bool hasChildren(const Tree& tree, const std::string& path)
{
    for (const Key& k : tree)
        if (isBelow(k.path, path))
            return true;
    return false;
}

// ---- the text format ----
//
//   # comment
//   [Software\Tarnwicke]
//   "Default Setup Path" = "/home/ann/setups"
//   "QuorraSplitDeleteOriginalFiles" = 1
//
// Quoted texts escape '"', '\', control bytes and bytes that are not part of
// well-formed UTF-8 (\xHH), so the file stays readable and every byte
// returns as written.

size_t utf8Length(const std::string& s, size_t i)
{
    // Returns the length in bytes, 2 to 4, of the well-formed sequence starting at i, or 0 when
    // there is none. Meant for bytes from 0x80 up; ASCII also gives 0.
    unsigned char c = s[i];
    // The lead byte picks the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. Continuation bytes
    // and 0xC0 or 0xC1 give 0; 0xF5 and above fall into the 3 case and are turned away by the next
    // test.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size() || c >= 0xF5)
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    unsigned char c1 = s[i + 1];
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0;
    return n;
}

void quote(std::string& out, const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    // No increment here: a well-formed UTF-8 sequence advances by its own length, everything else
    // by the one byte at the bottom.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x80) {
            size_t n = utf8Length(s, i);
            if (n > 0) {
                out.append(s, i, n);
                i += n;
                continue;
            }
            // Only this one byte is escaped; the next one is examined afresh, so valid text after
            // a stray byte stays readable.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c < 0x20 || c == 0x7F) {
            // Both digits are always written, as unquote expects exactly two: byte 27 becomes
            // \x1B, from 27 >> 4 = 1 and 27 & 15 = 11.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at line[i]; i moves past the closing quote.
bool unquote(const std::string& line, size_t& i, std::string& out)
{
    // Undoes quote. On false, out may hold part of the text and i may have moved, so the caller
    // has to drop both.
    if (i >= line.size() || line[i] != '"')
        return false;
    out.clear();
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size())
            return false;
        switch (line[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // i stands on the 'x', so both digits fit only if i + 2 is inside the line. -1 marks a
            // missing or bad digit and fails the whole text.
            int hi = i + 2 < line.size() ? hexDigit(line[i + 1]) : -1;
            int lo = hi >= 0 ? hexDigit(line[i + 2]) : -1;
            if (lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            // Steps over the two digits; the loop's own increment then leaves the last one.
            i += 2;
            break;
        }
        // Covers \" and \\, and takes any other escaped character as itself.
        default: out += line[i]; break;
        }
    }
    return false;
}

void skipBlanks(const std::string& line, size_t& i)
{
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
}

bool parseValueLine(const std::string& line, Entry& entry)
{
    // Accepts blanks around the name, the '=' and the value, but nothing else after the value. On
    // false, entry may be half filled.
    size_t i = 0;
    skipBlanks(line, i);
    if (!unquote(line, i, entry.name))
        return false;
    skipBlanks(line, i);
    if (i >= line.size() || line[i] != '=')
        return false;
    ++i;
    skipBlanks(line, i);
    if (i < line.size() && line[i] == '"') {
        entry.value = Value::Str(std::string());
        if (!unquote(line, i, entry.value.text))
            return false;
    } else {
        const char* start = line.c_str() + i;
        char* end = nullptr;
        // strtoll reports an out-of-range number only through errno, which it does not clear on
        // success, so it is zeroed first. 9223372036854775808, one past the largest 64-bit value,
        // is refused instead of being clamped.
        errno = 0;
        long long n = std::strtoll(start, &end, 10);
        if (end == start || errno != 0)
            return false;
        entry.value = Value::Num(n);
        i = end - line.c_str();
    }
    skipBlanks(line, i);
    // Text left over refuses the line: for 12abc strtoll stops at the 'a', short of the end.
    return i == line.size();
}

// Lines the store cannot read are skipped; a value before any key has no
// place and is skipped too.
Tree parse(const std::string& text)
{
    Tree tree;
    // Points into tree, which makeKey may move, so it is set anew at each key line and no key is
    // added between two of them.
    Key* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Lets files with CRLF line ends read the same as those with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t i = 0;
        skipBlanks(line, i);
        if (i >= line.size() || line[i] == '#')
            continue;
        if (line[i] == '[') {
            size_t close = line.rfind(']');
            // Cleared before the key line is checked, so values under an unusable key line are
            // skipped rather than credited to the key above it.
            current = nullptr;
            if (close == std::string::npos || close < i)
                continue;
            std::string path = normalKey(line.substr(i + 1, close - i - 1));
            // A key listed twice in the file gets its values merged here, since makeKey returns
            // the existing one.
            if (!path.empty())
                current = &makeKey(tree, path);
            continue;
        }
        Entry entry;
        if (current && parseValueLine(line, entry)) {
            // The last of several values with the same name wins, in the place and spelling of the
            // first.
            if (Entry* old = findEntry(*current, entry.name))
                old->value = entry.value;
            else
                current->values.push_back(entry);
        }
    }
    return tree;
}

// Writes what parse reads back as the same tree. Keys without values get their line too, or they
// would vanish at the next write. Only keys and values are in the tree, so comments and skipped
// lines of the old file are not carried over.
std::string format(const Tree& tree, Hive hive)
{
    std::string out = hive == Hive::User
        ? "# Settings of the current user.\n"
        : "# Settings of this machine, read where the user's own settings have none.\n";
    out += "# Each [key] line is followed by its values: \"name\" = \"text\" or \"name\" = number.\n";
    for (const Key& k : tree) {
        out += "\n[";
        out += k.path;
        out += "]\n";
        for (const Entry& e : k.values) {
            quote(out, e.name);
            out += " = ";
            if (e.value.type == Value::Number)
                out += std::to_string(e.value.number);
            else
                quote(out, e.value.text);
            out += '\n';
        }
    }
    return out;
}

// ---- files ----

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string storeDir(Hive hive)
{
    if (hive == Hive::User) {
        // No store at all where no home folder is known (HOME unset for a
        // service's user), rather than one at the file system's root.
        std::string base = UserConfigHome();
        return base.empty() ? std::string() : base + "/" + kFolder;
    }
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    std::string first;
    size_t i = 0;
    // Takes the first absolute folder that already holds a store. With "/a:/b" and a store only
    // under /b the answer is /b/quorra; with none in either it is /a/quorra.
    while (i <= list.size()) {
        size_t end = list.find(':', i);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(i, end - i);
        i = end + 1;
        // Empty and relative entries are passed over, so the result does not depend on the working
        // directory.
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string folder = dir + "/" + kFolder;
        if (fileExists(folder + "/" + kStoreName))
            return folder;
        if (first.empty())
            first = folder;
    }
    // Reached with first empty when the list had no absolute folder at all.
    return first.empty() ? std::string("/etc/xdg/") + kFolder : first;
}

// True with empty text when the file does not exist, false on other failures. update relies on the
// difference: a store it could not read must not be replaced by one built from nothing.
bool readFile(const std::string& path, std::string& text)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;  // no store yet: an empty one
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

Tree load(Hive hive)
{
    std::string text;
    std::string dir = storeDir(hive);
    // With no folder known the text stays empty and so does the tree, so lookups simply find
    // nothing.
    if (!dir.empty())
        readFile(dir + "/" + kStoreName, text);
    return parse(text);
}

bool writeAll(int fd, const std::string& text)
{
    // write may take fewer bytes than asked, so it goes on from where the last call stopped.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool makeDirs(const std::string& dir)
{
    // Starts at 1 so that a leading '/' does not yield an empty path. "/a/b" makes "/a" at i = 2
    // and "/a/b" at i = 4; folders that exist already are fine.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void removeStaleTemps(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    // Call only with the lock held, or it would remove the temporary file another writer is
    // filling. The store's own name is shorter than the prefix and so does not match.
    while (struct dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0)
            ::unlink((dir + "/" + e->d_name).c_str());
    ::closedir(d);
}

bool replaceStore(const std::string& dir, const std::string& text)
{
    std::string store = dir + "/" + kStoreName;
    // mkstemp fills in the six X's in place. The file sits in the store's own folder because
    // rename cannot cross file systems.
    std::string temp = dir + "/" + kTempPrefix + "XXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    // mkstemp creates the file readable by its owner alone, so the mode has to be set: that of the
    // store being replaced, or the usual one for a new file, such as 0644 under a umask of 022.
    struct stat st;
    mode_t mode;
    if (::stat(store.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, hence the second call to put it back.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // The flush has to come before the rename, or a crash could leave the store's name on a file
    // whose contents never reached the disk.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    // close comes first in the test so that the descriptor is released even when an earlier step
    // failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && beforeReplaceHook)
        beforeReplaceHook();
    if (!ok || ::rename(temp.c_str(), store.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is no failure: the new store is already in place by now.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Read-modify-replace under the hive's lock. change returns false when it
// changed nothing (or refuses); then the store is left alone and the answer
// is false.
bool update(Hive hive, bool mayCreate, const std::function<bool(Tree&)>& change)
{
    std::string dir = storeDir(hive);
    if (dir.empty())
        return false;
    // With mayCreate the folders are made as needed; without it a missing store ends the call
    // before the lock file is created.
    if (mayCreate ? !makeDirs(dir) : !fileExists(dir + "/" + kStoreName))
        return false;
    // The lock is on a file of its own because each replacement gives the store's name to a new
    // file; a lock on the store would stay with the old one, and a later writer could lock the new
    // one at the same time.
    std::string lockPath = dir + "/" + kLockName;
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0)
        return false;
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lock);
            return false;
        }
    }
    bool ok = false;
    std::string text;
    // Read only once the lock is held, so the change builds on the last finished write.
    if (readFile(dir + "/" + kStoreName, text)) {
        removeStaleTemps(dir);
        Tree tree = parse(text);
        if (change(tree)) {
            // A change that leaves the store's text as it is (a setting
            // saved again with the value it has, as the programs save theirs
            // at every start and close) replaces nothing: a replacement costs
            // two flushes to disk, slow while a run's files are being written.
            std::string changed = format(tree, hive);
            // Compared as text, so a hand-edited file laid out differently from format's output is
            // rewritten even when no value changed.
            ok = changed == text || replaceStore(dir, changed);
        }
    }
    ::close(lock);  // releases the lock
    return ok;
}

} // namespace

Value Value::Str(const std::string& text)
{
    Value v;
    v.type = String;
    v.text = text;
    return v;
}

Value Value::Num(long long number)
{
    Value v;
    v.type = Number;
    v.number = number;
    return v;
}

bool Value::operator==(const Value& other) const
{
    // Only the member that the type selects counts. Texts compare exactly, unlike names.
    return type == other.type && (type == String ? text == other.text : number == other.number);
}

std::string StorePath(Hive hive)
{
    std::string dir = storeDir(hive);
    return dir.empty() ? std::string() : dir + "/" + kStoreName;
}

bool KeyExists(Hive hive, const std::string& key)
{
    std::string path = normalKey(key);
    Tree tree = load(hive);
    // The empty key stands for the hive itself, which exists once it has any key.
    return path.empty() ? !tree.empty() : findKey(tree, path) != nullptr;
}

bool ReadValue(Hive hive, const std::string& key, const std::string& name, Value* out)
{
    Tree tree = load(hive);
    Key* k = findKey(tree, normalKey(key));
    Entry* e = k ? findEntry(*k, name) : nullptr;
    if (!e)
        return false;
    // out may be null to ask only whether the value exists, as DeleteValue and RenameValue do.
    if (out)
        *out = e->value;
    return true;
}

std::vector<std::string> ListValues(Hive hive, const std::string& key)
{
    std::vector<std::string> names;
    Tree tree = load(hive);
    if (Key* k = findKey(tree, normalKey(key)))
        for (const Entry& e : k->values)
            names.push_back(e.name);
    return names;
}

std::vector<std::string> ListSubKeys(Hive hive, const std::string& key)
{
    std::string path = normalKey(key);
    std::vector<std::string> names;
    for (const Key& k : load(hive)) {
        if (!isBelow(k.path, path))
            continue;
        // For path "A", key "A\B" leaves "B", a direct subkey, while "A\B\C" leaves "B\C" and is
        // passed over. The extra 1 skips the separator, which the empty path does not have.
        std::string rest = k.path.substr(path.empty() ? 0 : path.size() + 1);
        if (rest.find('\\') == std::string::npos)
            names.push_back(rest);
    }
    return names;
}

bool WriteValue(Hive hive, const std::string& key, const std::string& name, const Value& value)
{
    return WriteValues(hive, {Write{key, name, value}});
}

bool WriteValues(Hive hive, const std::vector<Write>& writes)
{
    std::vector<std::string> paths;
    // Every key is checked before the lock is taken, so one bad key stops the lot with nothing
    // written. Value names need no check, since quote can escape any byte.
    for (const Write& w : writes) {
        paths.push_back(normalKey(w.key));
        if (paths.back().empty() || !writableKey(paths.back()))
            return false;
    }
    if (writes.empty())
        return true;
    return update(hive, true, [&](Tree& tree) {
        for (size_t i = 0; i < writes.size(); ++i) {
            // The reference is used only until the next round, as makeKey may move the keys. Where
            // two writes name the same value, the later one stands.
            Key& k = makeKey(tree, paths[i]);
            if (Entry* e = findEntry(k, writes[i].name))
                e->value = writes[i].value;
            else
                k.values.push_back(Entry{writes[i].name, writes[i].value});
        }
        return true;
    });
}

bool WriteExistingValue(Hive hive, const std::string& key, const std::string& name,
                        const Value& value)
{
    std::string path = normalKey(key);
    // A look without the lock turns away a missing key early; the key is looked up again inside
    // update, since another writer may have removed it meanwhile.
    if (path.empty() || !KeyExists(hive, path))
        return false;
    return update(hive, false, [&](Tree& tree) {
        Key* k = findKey(tree, path);
        if (!k)
            return false;  // removed since we looked
        if (Entry* e = findEntry(*k, name))
            e->value = value;
        else
            k->values.push_back(Entry{name, value});
        return true;
    });
}

bool DeleteValue(Hive hive, const std::string& key, const std::string& name,
                 bool deleteKeyIfEmpty)
{
    std::string path = normalKey(key);
    if (!ReadValue(hive, path, name, nullptr))
        return false;
    return update(hive, false, [&](Tree& tree) {
        Key* k = findKey(tree, path);
        Entry* e = k ? findEntry(*k, name) : nullptr;
        if (!e)
            return false;
        // The pointer's distance from the start of the array gives the index to erase. e is no
        // longer usable afterwards, but k is, because the tree itself has not changed yet.
        k->values.erase(k->values.begin() + (e - k->values.data()));
        if (deleteKeyIfEmpty && k->values.empty() && !hasChildren(tree, path))
            tree.erase(tree.begin() + (k - tree.data()));
        return true;
    });
}

bool DeleteKey(Hive hive, const std::string& key)
{
    std::string path = normalKey(key);
    if (!KeyExists(hive, path))
        return false;
    return update(hive, false, [&](Tree& tree) {
        Tree kept;
        // With an empty path isBelow holds for every stored key, so nothing is kept.
        for (Key& k : tree)
            if (!(sameName(k.path, path) || isBelow(k.path, path)))
                kept.push_back(k);
        if (kept.size() == tree.size())
            return false;
        tree.swap(kept);
        return true;
    });
}

bool RenameValue(Hive hive, const std::string& key, const std::string& oldName,
                 const std::string& newName)
{
    std::string path = normalKey(key);
    if (!ReadValue(hive, path, oldName, nullptr))
        return false;
    return update(hive, false, [&](Tree& tree) {
        Key* k = findKey(tree, path);
        Entry* e = k ? findEntry(*k, oldName) : nullptr;
        // A new name differing only in case would find the value itself, so that case skips the
        // test for a name already taken.
        if (!e || (!sameName(oldName, newName) && findEntry(*k, newName)))
            return false;
        e->name = newName;
        return true;
    });
}

bool RenameKey(Hive hive, const std::string& key, const std::string& newName)
{
    std::string path = normalKey(key);
    // newName is one piece, not a path: a separator in it would move the key elsewhere in the
    // tree.
    if (path.empty() || newName.empty() || newName.find('\\') != std::string::npos ||
        !writableKey(newName) || !KeyExists(hive, path))
        return false;
    size_t sep = path.rfind('\\');
    // Keeps the parent with its separator: "A\B" renamed to "C" gives "A\C", and a top-level key
    // gives just "C".
    std::string target = (sep == std::string::npos ? std::string() : path.substr(0, sep + 1)) + newName;
    return update(hive, false, [&](Tree& tree) {
        if (!findKey(tree, path) || (!sameName(path, target) && findKey(tree, target)))
            return false;
        for (Key& k : tree)
            if (sameName(k.path, path) || isBelow(k.path, path))
                k.path = target + k.path.substr(path.size());
        return true;
    });
}

namespace testing {
void SetBeforeReplaceHook(void (*hook)())
{
    beforeReplaceHook = hook;
}
}

} // namespace registry
