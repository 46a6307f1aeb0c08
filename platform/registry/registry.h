// Settings store standing in for the Windows registry: two hives, each one
// readable text file.
//
//   User     $XDG_CONFIG_HOME/quorra/registry.txt   (default ~/.config)
//   Machine  <dir>/quorra/registry.txt, dir the first folder of
//            $XDG_CONFIG_DIRS holding such a file, else its first folder
//            (default /etc/xdg)
//
// Keys are paths of names separated by '\' ("Software\Tarnwicke\Products"),
// compared without regard to ASCII case and kept in the case first written;
// empty pieces and leading or trailing separators are ignored. Value names
// compare the same way. Texts are bytes and come back byte for byte.
//
// No call caches: every read sees the file as the last writer left it. Every
// write takes an exclusive lock on the hive's "registry.lock", reads the
// file, changes it and replaces it whole (temporary file in the same folder,
// fsync, rename), so concurrent writers of any program lose nothing and a
// writer killed half-way leaves the previous store. A write that would leave
// the file's text as it is leaves the file alone and reports true. A failed
// write reports false and changes nothing; no call throws.
#ifndef PLATFORM_REGISTRY_REGISTRY_H
#define PLATFORM_REGISTRY_REGISTRY_H

#include <string>
#include <vector>

namespace registry {

enum class Hive { User, Machine };

struct Value {
    enum Type { String, Number };
    Type type = String;
    std::string text;     // String
    long long number = 0; // Number

    static Value Str(const std::string& text);
    static Value Num(long long number);
    bool operator==(const Value& other) const;
};

// The hive's store file (it may not exist yet); "" for the user's where no
// home folder is known.
std::string StorePath(Hive hive);

bool KeyExists(Hive hive, const std::string& key);
bool ReadValue(Hive hive, const std::string& key, const std::string& name, Value* out);
// Names of the key's values and of its direct subkeys, in store order.
std::vector<std::string> ListValues(Hive hive, const std::string& key);
std::vector<std::string> ListSubKeys(Hive hive, const std::string& key);

// Writes the value, creating the key, its parents and the store when missing.
bool WriteValue(Hive hive, const std::string& key, const std::string& name, const Value& value);
// Writes each value as WriteValue would, in order, in one replacement of the
// store: one lock and one pair of flushes for the lot. A key that cannot be
// written refuses the lot; nothing is written then.
struct Write {
    std::string key;
    std::string name;
    Value value;
};
bool WriteValues(Hive hive, const std::vector<Write>& writes);
// Writes the value only into a key that already exists, in a store that may
// be written; never creates the key, its folder or the store.
bool WriteExistingValue(Hive hive, const std::string& key, const std::string& name,
                        const Value& value);
// Removes the value; with deleteKeyIfEmpty also the key when it is left with
// neither values nor subkeys. False when there was no such value.
bool DeleteValue(Hive hive, const std::string& key, const std::string& name,
                 bool deleteKeyIfEmpty);
// Removes the key with all its values and subkeys. The empty key removes
// every key of the hive.
bool DeleteKey(Hive hive, const std::string& key);
// Renames a value within its key, or the key's last piece within its parent;
// false when the old name is missing or the new one is taken.
bool RenameValue(Hive hive, const std::string& key, const std::string& oldName,
                 const std::string& newName);
bool RenameKey(Hive hive, const std::string& key, const std::string& newName);

namespace testing {
// Called with the store's lock held after the new store is written and
// flushed, before it replaces the old one (tests kill a writer here).
void SetBeforeReplaceHook(void (*hook)());
}

} // namespace registry

#endif
