// The index files of dBase and FoxPro tables: the tags of a production
// .mdx (dBase IV) and of a compound .cdx (FoxPro) read from their bytes,
// and a whole .mdx made from the keys of its tags.
//
// An .mdx is written whole from every key of every tag (a B-tree per tag,
// leaves filled in key order, each branch key the highest key below it);
// a table this system adds records to gets its index written anew when
// the additions end, from the keys of every record it then holds, sorted
// in bounded memory.
#ifndef PLATFORM_ADO_DBFINDEX_H
#define PLATFORM_ADO_DBFINDEX_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ado {

// One tag of an index file.
struct DbfIndexTag {
    std::string name;
    std::string expression; // the key expression as the file keeps it
    char keyType = 'C';     // 'C' text, 'N' number, 'D' date
    int keyLength = 0;
    bool unique = false, descending = false;
    bool filtered = false; // holds only the records a condition selects
    std::string condition; // that condition, when the file keeps its text
};

// The tags of an .mdx or a .cdx file; false with the reason when the
// file cannot be read as one.
bool ReadMdxTags(const std::string &path, std::vector<DbfIndexTag> &tags, std::string &why);
bool ReadCdxTags(const std::string &path, std::vector<DbfIndexTag> &tags, std::string &why);

// The field a key expression is, when it is exactly one field's name
// (without regard to case, an alias "T->NAME" allowed), or a longer name
// that only one field's ten-character stored name begins; -1 otherwise.
int KeyExpressionField(const std::string &expression, const std::vector<std::string> &fieldNames);

// One key of a tag: its bytes as a page keeps them, the value it sorts by
// (numbers and dates), and the record (1-based) it leads to.
struct MdxKey {
    std::string bytes;
    double value = 0;
    uint32_t record = 0;
};

struct MdxTag {
    DbfIndexTag tag;
    std::vector<MdxKey> keys; // in any order: sorted when written
};

// The key of a field's bytes in a record for a tag of key type `keyType`
// ('C' the bytes themselves; 'N' a number field's packed decimal digits;
// 'D' a date field's day number); false when the bytes are no such value.
bool MdxKeyOf(char fieldType, const char *bytes, int width, char keyType, MdxKey &out);

// Today's date as the files' headers keep it: years since 1900, month, day.
void StampToday(unsigned char *out);

// The most tags a production .mdx holds.
constexpr int kMaxMdxTags = 47;

// The bytes of a production .mdx of the table file `tableBase` (its name
// without ending) holding these tags; at most kMaxMdxTags of them.
std::string MdxFileBytes(const std::string &tableBase, std::vector<MdxTag> &tags);

// Gives every key of tag `tag` to `add`, in any order; false with errno
// set when a key cannot be made or taken.
using MdxKeyFeed = std::function<bool(size_t tag, const std::function<bool(const MdxKey &)> &add)>;

// Writes the same file as MdxFileBytes into the open file `fd`, in memory
// of a bounded size whatever the number of keys: each tag's keys are
// sorted through work files in `workFolder` (see keysort.h) and its pages
// written as they fill.  A unique tag holds the first record of each key.
// `counts`, when given, receives the keys each tag holds; `sortBudget` is
// the bytes of keys a sort holds in memory.  False with errno set.
bool WriteMdxFile(int fd, const std::string &tableBase, const std::vector<DbfIndexTag> &tags,
                  const MdxKeyFeed &keysOf, const std::string &workFolder, std::vector<unsigned long> *counts = nullptr,
                  size_t sortBudget = 8u << 20);

} // namespace ado

#endif
