// Index files of dBase and FoxPro tables (see dbfindex.h).
#include "platform/ado/dbfindex.h"
#include "platform/ado/files.h"
#include "platform/ado/keysort.h"
#include "util/replacefile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <strings.h>

namespace ado {

namespace {

uint32_t low32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint32_t high32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
unsigned low16(const unsigned char *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }
void putLow(unsigned char *p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

// A text held in a fixed place: up to its first NUL, blanks at its ends off.
std::string fixedText(const unsigned char *p, size_t n) {
    size_t e = strnlen(reinterpret_cast<const char *>(p), n), b = 0;
    while (e > 0 && p[e - 1] == ' ')
        --e;
    while (b < e && p[b] == ' ')
        ++b;
    return std::string(reinterpret_cast<const char *>(p) + b, e - b);
}

constexpr unsigned kBlock = 512;  // what page numbers count
constexpr unsigned kPage = 1024;  // an .mdx page: two blocks
constexpr int kMaxTags = kMaxMdxTags; // the tag table's room, to the end of the file's header
constexpr unsigned kTagTable = 544;
constexpr unsigned kTagEntry = 32;
// In a tag's header: the mark of a condition, and the condition's text.
constexpr unsigned kTagHasCondition = 245;
constexpr unsigned kTagCondition = 762;
constexpr unsigned kTagHeaderRead = kTagCondition + 220;

// A tag's name as the index keeps it: a letter first, then letters,
// digits and underscores.
bool isTagName(const std::string &name) {
    if (name.empty() || !isalpha((unsigned char)name[0]))
        return false;
    for (char c : name)
        if (!isalnum((unsigned char)c) && c != '_')
            return false;
    return true;
}

// Whether the tag table's threads (1-based: lower, higher, parent; all 0
// where a writer kept none) make a search tree of the tags' names from the
// one tag without a parent: every tag reached once, the names in order.
bool threadsInOrder(const std::vector<DbfIndexTag> &tags, const std::vector<std::array<unsigned char, 3>> &threads) {
    bool any = false;
    for (auto &t : threads)
        any = any || t[0] || t[1] || t[2];
    if (!any || tags.empty())
        return true;
    std::vector<bool> seen(tags.size(), false);
    std::vector<const std::string *> order;
    std::function<bool(unsigned, unsigned)> walk = [&](unsigned n, unsigned parent) {
        if (n == 0)
            return true;
        if (n > tags.size() || seen[n - 1] || threads[n - 1][2] != parent)
            return false;
        seen[n - 1] = true;
        if (!walk(threads[n - 1][0], n))
            return false;
        order.push_back(&tags[n - 1].name);
        return walk(threads[n - 1][1], n);
    };
    unsigned root = 0;
    for (size_t i = 0; i < threads.size(); ++i)
        if (threads[i][2] == 0) {
            if (root)
                return false;
            root = (unsigned)i + 1;
        }
    if (!walk(root, 0) || order.size() != tags.size())
        return false;
    for (size_t i = 1; i < order.size(); ++i)
        if (strcmp(order[i - 1]->c_str(), order[i]->c_str()) > 0)
            return false;
    return true;
}

} // namespace

void StampToday(unsigned char *out) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    out[0] = (unsigned char)t.tm_year;
    out[1] = (unsigned char)(t.tm_mon + 1);
    out[2] = (unsigned char)t.tm_mday;
}

bool ReadMdxTags(const std::string &path, std::vector<DbfIndexTag> &tags, std::string &why) {
    tags.clear();
    ByteFile f;
    unsigned char h[kTagTable];
    if (!f.open(path) || !f.read(0, h, sizeof h)) {
        why = "it cannot be read";
        return false;
    }
    unsigned used = low16(h + 28), entry = h[26];
    if (entry < 21 || used > (unsigned)kMaxTags + 1 || !f.read(kTagTable, nullptr, 0)) {
        why = "its tag table does not hold together";
        return false;
    }
    // Only a table's production index is read here (the table names it):
    // one that says otherwise is another index under the table's name.
    if (h[24] != 1) {
        why = "it is not marked as a table's production index";
        return false;
    }
    // The threads of the tag table, a search tree of the tag names.
    std::vector<std::array<unsigned char, 3>> threads;
    for (unsigned i = 0; i < used; ++i) {
        unsigned char e[kTagEntry] = {};
        unsigned char t[kTagHeaderRead + 1] = {};
        if (!f.read(kTagTable + (unsigned long long)i * entry, e, std::min<unsigned>(entry, kTagEntry))) {
            why = "its tag table is cut short";
            return false;
        }
        unsigned long long at = (unsigned long long)low32(e) * kBlock;
        if (at < kTagTable || !f.read(at, t, 24)) {
            why = "the header of tag " + std::to_string(i + 1) + " lies outside the file";
            return false;
        }
        size_t room = (size_t)std::min<unsigned long long>(kTagHeaderRead - 24, f.size() - at - 24);
        f.read(at + 24, t + 24, room);
        DbfIndexTag tag;
        tag.name = fixedText(e + 4, 11);
        if (!isTagName(tag.name)) {
            why = "the name of tag " + std::to_string(i + 1) + " is no name";
            return false;
        }
        threads.push_back({e[16], e[17], e[18]});
        tag.keyType = (char)e[20];
        tag.keyLength = (int)low16(t + 12);
        tag.descending = (t[8] & 0x08) != 0;
        tag.unique = t[23] != 0;
        tag.expression = fixedText(t + 24, 220);
        tag.condition = fixedText(t + kTagCondition, 220);
        tag.filtered = t[kTagHasCondition] != 0 || !tag.condition.empty();
        unsigned long long root = (unsigned long long)low32(t) * kBlock;
        if (tag.name.empty() || tag.keyLength <= 0 || tag.keyLength > 100 || root < kTagTable ||
            root + 8 > f.size()) {
            why = "tag " + std::to_string(i + 1) + " does not hold together";
            return false;
        }
        tags.push_back(tag);
    }
    if (!threadsInOrder(tags, threads)) {
        why = "its tag table's names are not in the order its threads give";
        return false;
    }
    return true;
}

namespace {

// The keys of the leaves of a compact index's tree whose root is at `root`
// (a byte offset), with their record numbers, in order; false when the
// tree does not hold together or holds more than `most` keys.
bool cdxKeys(const ByteFile &f, unsigned long long root, int keyLength, size_t most,
             std::vector<std::pair<std::string, uint32_t>> &out) {
    unsigned char n[512];
    unsigned long long at = root;
    // Down the left edge to the first leaf.
    for (int depth = 0;; ++depth) {
        if (depth > 32 || at % 512 != 0 || !f.read(at, n, sizeof n))
            return false;
        if (low16(n) & 2)
            break;
        if (low16(n + 2) == 0 || 12 + (unsigned)keyLength + 8 > sizeof n)
            return false;
        at = high32(n + 12 + keyLength + 4);
    }
    // Along the leaves.
    for (unsigned long long visited = 0; visited <= f.size() / 512; ++visited) {
        unsigned keys = low16(n + 2), bytes = n[23];
        unsigned recBits = n[20], dupBits = n[21], trailBits = n[22];
        if (bytes < 1 || bytes > 8 || recBits + dupBits + trailBits > bytes * 8u || 24 + keys * bytes > 512 ||
            recBits > 32 || dupBits > 16 || trailBits > 16)
            return false;
        std::string prev((size_t)keyLength, ' ');
        unsigned pos = 512;
        for (unsigned k = 0; k < keys; ++k) {
            uint64_t v = 0;
            for (unsigned b = 0; b < bytes; ++b)
                v |= (uint64_t)n[24 + k * bytes + b] << (8 * b);
            uint32_t rec = (uint32_t)(v & ((1ULL << recBits) - 1));
            unsigned dup = (unsigned)(v >> recBits & ((1ULL << dupBits) - 1));
            unsigned trail = (unsigned)(v >> (recBits + dupBits) & ((1ULL << trailBits) - 1));
            if (dup + trail > (unsigned)keyLength)
                return false;
            unsigned fresh = (unsigned)keyLength - dup - trail;
            if (pos < 24 + keys * bytes + fresh)
                return false;
            pos -= fresh;
            if (out.size() >= most)
                return false;
            std::string key = prev.substr(0, dup) + std::string(reinterpret_cast<char *>(n) + pos, fresh) +
                              std::string(trail, ' ');
            out.emplace_back(key, rec);
            prev = key;
        }
        uint32_t right = low32(n + 8);
        if (right == 0xFFFFFFFFu)
            return true;
        if (right % 512 != 0 || !f.read(right, n, sizeof n) || !(low16(n) & 2))
            return false;
    }
    return false; // a loop of leaves
}

} // namespace

bool ReadCdxTags(const std::string &path, std::vector<DbfIndexTag> &tags, std::string &why) {
    tags.clear();
    ByteFile f;
    unsigned char h[1024];
    if (!f.open(path) || !f.read(0, h, sizeof h)) {
        why = "it cannot be read";
        return false;
    }
    std::vector<std::pair<std::string, uint32_t>> directory;
    int nameLength = (int)low16(h + 12);
    // Each tag the list names has a header of two blocks in the file: a
    // list of more names than the file has room for does not hold together
    // (and is not read into memory many times the file's size).
    size_t most = (size_t)(f.size() / 1024);
    if (nameLength <= 0 || nameLength > 240 || !cdxKeys(f, low32(h), nameLength, most, directory)) {
        why = "its list of tags does not hold together";
        return false;
    }
    for (auto &d : directory) {
        unsigned char t[1024];
        if (d.second % 512 != 0 || !f.read(d.second, t, sizeof t)) {
            why = "the header of tag '" + fixedText(reinterpret_cast<const unsigned char *>(d.first.data()),
                                                    d.first.size()) + "' lies outside the file";
            return false;
        }
        DbfIndexTag tag;
        tag.name = fixedText(reinterpret_cast<const unsigned char *>(d.first.data()), d.first.size());
        tag.keyType = 0; // the table's field tells
        tag.keyLength = (int)low16(t + 12);
        tag.unique = (t[14] & 0x05) != 0; // unique, or a candidate key
        tag.filtered = (t[14] & 0x08) != 0;
        tag.descending = low16(t + 502) != 0;
        tag.expression = fixedText(t + 512, 512);
        tags.push_back(tag);
    }
    return true;
}

int KeyExpressionField(const std::string &expression, const std::vector<std::string> &fieldNames) {
    std::string e = expression;
    size_t arrow = e.find("->");
    if (arrow != std::string::npos)
        e = e.substr(arrow + 2);
    e = fixedText(reinterpret_cast<const unsigned char *>(e.c_str()), e.size());
    for (size_t i = 0; i < fieldNames.size(); ++i)
        if (!e.empty() && strcasecmp(e.c_str(), fieldNames[i].c_str()) == 0)
            return (int)i;
    // A table file keeps a field's name to its first ten characters, while
    // the program that made the index may have keyed it by the whole, longer
    // name: that name is the field whose stored name begins it, when just
    // one does.
    const size_t kStored = 10;
    if (e.size() <= kStored || e.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
                                   std::string::npos)
        return -1;
    int found = -1;
    for (size_t i = 0; i < fieldNames.size(); ++i)
        if (fieldNames[i].size() == kStored && strncasecmp(e.c_str(), fieldNames[i].c_str(), kStored) == 0) {
            if (found >= 0)
                return -1;
            found = (int)i;
        }
    return found;
}

namespace {

// A number field's text as a key: an exponent byte (0x34 plus the places
// before the point), the count of digits with the sign, then the digits
// packed two to a byte.
bool numberKey(const std::string &text, MdxKey &out) {
    std::string s = fixedText(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.erase(0, 1);
    size_t point = s.find('.');
    std::string whole = s.substr(0, point), part = point == std::string::npos ? "" : s.substr(point + 1);
    if ((whole + part).find_first_not_of("0123456789") != std::string::npos)
        return false;
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    int exponent = (int)whole.size();
    std::string digits = whole + part;
    if (whole.empty()) {
        size_t zeros = std::min(part.find_first_not_of('0'), part.size());
        exponent = -(int)zeros;
        digits = part.substr(zeros);
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    if (digits.size() > 20)
        digits.resize(20);
    if (digits.empty())
        exponent = 0, negative = false;
    out.bytes.assign(12, '\0');
    out.bytes[0] = (char)(0x34 + exponent);
    out.bytes[1] = (char)((digits.size() << 2) | 1 | (negative ? 0x80 : 0));
    for (size_t i = 0; i < digits.size(); ++i)
        out.bytes[2 + i / 2] |= (char)((digits[i] - '0') << (i % 2 ? 0 : 4));
    double value = 0;
    if (!s.empty() && !StoredDecimal(s, value))
        return false;
    out.value = value * (negative ? -1 : 1);
    return true;
}

// A date field's text (YYYYMMDD) as a key: its day number as a double.
bool dateKey(const std::string &text, MdxKey &out) {
    std::string s = fixedText(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    double day = 0;
    if (!s.empty()) {
        int y, m, d;
        if (s.size() != 8 || s.find_first_not_of("0123456789") != std::string::npos ||
            sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &d) != 3)
            return false;
        int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
        day = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    }
    out.bytes.assign(8, '\0');
    memcpy(&out.bytes[0], &day, 8); // little-endian, as the files keep it
    out.value = day;
    return true;
}

} // namespace

bool MdxKeyOf(char fieldType, const char *bytes, int width, char keyType, MdxKey &out) {
    std::string text(bytes, (size_t)width);
    out.value = 0;
    switch (keyType) {
    case 'C':
        if (fieldType != 'C')
            return false;
        out.bytes = text;
        return true;
    case 'N':
        return (fieldType == 'N' || fieldType == 'F') && numberKey(text, out);
    case 'D':
        return fieldType == 'D' && dateKey(text, out);
    default:
        return false;
    }
}

namespace {

bool keyBefore(const DbfIndexTag &t, const MdxKey &a, const MdxKey &b) {
    int c = t.keyType == 'C' ? a.bytes.compare(b.bytes) : (a.value < b.value ? -1 : a.value > b.value ? 1 : 0);
    if (t.descending)
        c = -c;
    return c != 0 ? c < 0 : a.record < b.record;
}

// Where the pages of an .mdx go: bytes at their place, in any order.
using PageSink = std::function<bool(unsigned long long at, const void *bytes, size_t n)>;

// A tag's keys in the order its tree holds them: each key's bytes (the
// tag's key length) and its record.
using KeyStream = std::function<bool(const unsigned char *&bytes, uint32_t &record)>;

// The tree of one tag, its pages put from block `next` on as its keys come
// in order; its root's block number in `root`.  Only the first level's
// pages and their last keys are held, not the keys.  False with errno set.
bool writeTree(const PageSink &sink, uint32_t &next, const MdxTag &t, unsigned itemLength, unsigned maxKeys,
               const KeyStream &keys, uint32_t &root, unsigned long &count) {
    const size_t keyLength = (size_t)t.tag.keyLength;
    std::vector<unsigned char> page(kPage);
    auto putItem = [&](unsigned slot, uint32_t pointer, const unsigned char *key) {
        unsigned char *item = &page[8 + slot * itemLength];
        putLow(item, pointer, 4);
        if (key)
            memcpy(item + 4, key, keyLength);
    };
    auto putPage = [&](uint32_t &block) {
        block = next;
        next += kPage / kBlock;
        bool ok = sink((unsigned long long)block * kBlock, page.data(), page.size());
        std::fill(page.begin(), page.end(), 0);
        return ok;
    };
    // A level: each page's block and the highest key under it.
    std::vector<uint32_t> blocks;
    std::string lasts;
    size_t n = 0;
    const unsigned char *bytes = nullptr;
    uint32_t record = 0;
    count = 0;
    std::string last(keyLength, '\0');
    auto endLeaf = [&] {
        putLow(page.data(), n, 4);
        uint32_t block;
        if (!putPage(block))
            return false;
        blocks.push_back(block);
        lasts += last;
        n = 0;
        return true;
    };
    while (keys(bytes, record)) {
        putItem((unsigned)n, record, bytes);
        memcpy(&last[0], bytes, keyLength);
        ++count;
        if (++n == maxKeys && !endLeaf())
            return false;
    }
    if (errno != 0)
        return false;
    if ((n > 0 || blocks.empty()) && !endLeaf())
        return false;
    // Each branch: its children but the last with the highest key under
    // each, then the last child alone; children spread evenly so that no
    // branch has a single one.
    while (blocks.size() > 1) {
        size_t groups = (blocks.size() + maxKeys) / (maxKeys + 1);
        std::vector<uint32_t> up;
        std::string upLasts;
        size_t from = 0;
        for (size_t g = 0; g < groups; ++g) {
            size_t to = blocks.size() * (g + 1) / groups;
            putLow(page.data(), to - from - 1, 4);
            for (size_t c = from; c < to; ++c)
                putItem((unsigned)(c - from), blocks[c],
                        c + 1 < to ? reinterpret_cast<const unsigned char *>(&lasts[c * keyLength]) : nullptr);
            uint32_t block;
            if (!putPage(block))
                return false;
            up.push_back(block);
            upLasts.append(lasts, (to - 1) * keyLength, keyLength);
            from = to;
        }
        blocks.swap(up);
        lasts.swap(upLasts);
    }
    root = blocks[0];
    return true;
}

// The whole file: each tag's header page and tree in turn, then the file's
// header with its tag table.
bool writeMdx(const PageSink &sink, const std::string &tableBase, const std::vector<MdxTag> &tags,
              const std::function<KeyStream(size_t)> &keysOf, std::vector<unsigned long> *counts) {
    uint32_t next = 4;
    std::vector<uint32_t> headers;
    std::vector<unsigned char> h(kPage);
    for (size_t i = 0; i < tags.size(); ++i) {
        const MdxTag &t = tags[i];
        unsigned itemLength = ((unsigned)t.tag.keyLength + 4 + 3) / 4 * 4;
        unsigned maxKeys = (kPage - 12) / itemLength;
        uint32_t header = next, root = 0;
        next += kPage / kBlock;
        unsigned long count = 0;
        errno = 0;
        if (!writeTree(sink, next, t, itemLength, maxKeys, keysOf(i), root, count))
            return false;
        if (counts)
            counts->push_back(count);
        std::fill(h.begin(), h.end(), 0);
        putLow(&h[0], root, 4);
        putLow(&h[4], next - header, 4);
        h[8] = (unsigned char)(0x10 | (t.tag.descending ? 0x08 : 0));
        h[9] = (unsigned char)t.tag.keyType;
        putLow(&h[12], (unsigned)t.tag.keyLength, 2);
        putLow(&h[14], maxKeys, 2);
        putLow(&h[18], itemLength, 2);
        h[23] = t.tag.unique ? 0x40 : 0;
        memcpy(&h[24], t.tag.expression.data(), std::min<size_t>(t.tag.expression.size(), 220));
        if (!sink((unsigned long long)header * kBlock, h.data(), h.size()))
            return false;
        headers.push_back(header);
    }
    std::vector<unsigned char> head(4 * kBlock);
    unsigned char *p = head.data();
    p[0] = 2;
    StampToday(p + 1);
    memcpy(p + 4, tableBase.data(), std::min<size_t>(tableBase.size(), 16));
    putLow(p + 20, kPage / kBlock, 2);
    putLow(p + 22, kPage, 2);
    p[24] = 1; // the table's production index
    p[25] = kMaxTags + 1;
    p[26] = kTagEntry;
    putLow(p + 28, tags.size(), 2);
    putLow(p + 32, next, 4);
    StampToday(p + 44);
    // The tag table, with its threads: a search tree of the tag names
    // (1-based: lower, higher, parent).
    for (size_t i = 0; i < tags.size(); ++i) {
        unsigned char *e = p + kTagTable + i * kTagEntry;
        putLow(e, headers[i], 4);
        memcpy(e + 4, tags[i].tag.name.data(), std::min<size_t>(tags[i].tag.name.size(), 10));
        e[15] = 0x10;
        e[19] = 0x02;
        e[20] = (unsigned char)tags[i].tag.keyType;
        if (i == 0)
            continue;
        size_t at = 0;
        for (;;) {
            unsigned char *q = p + kTagTable + at * kTagEntry;
            int side = strcmp(tags[i].tag.name.c_str(), tags[at].tag.name.c_str()) < 0 ? 16 : 17;
            if (!q[side]) {
                q[side] = (unsigned char)(i + 1);
                e[18] = (unsigned char)(at + 1);
                break;
            }
            at = q[side] - 1u;
        }
    }
    return sink(0, head.data(), head.size());
}

// A key as a sort entry whose bytes sort as the tag orders its keys: the
// key (texts) or its value made to sort as bytes (numbers, dates),
// inverted for a descending tag; then the record, high byte first; then,
// for a value, the key's bytes.
struct SortEntry {
    size_t keyLength, sortLength, size;
    bool byValue, descending;
    explicit SortEntry(const DbfIndexTag &t)
        : keyLength((size_t)t.keyLength), sortLength(t.keyType == 'C' ? (size_t)t.keyLength : 8),
          size(sortLength + 4 + (t.keyType == 'C' ? 0 : (size_t)t.keyLength)), byValue(t.keyType != 'C'),
          descending(t.descending) {}
    void encode(const MdxKey &k, unsigned char *e) const {
        memset(e, 0, size);
        if (byValue) {
            double v = k.value == 0 ? 0 : k.value; // one zero
            uint64_t bits;
            memcpy(&bits, &v, 8);
            bits = bits >> 63 ? ~bits : bits | 1ull << 63;
            for (int i = 0; i < 8; ++i)
                e[i] = (unsigned char)(bits >> (56 - 8 * i));
            memcpy(e + 12, k.bytes.data(), std::min(k.bytes.size(), keyLength));
        } else {
            memcpy(e, k.bytes.data(), std::min(k.bytes.size(), keyLength));
        }
        if (descending)
            for (size_t i = 0; i < sortLength; ++i)
                e[i] = (unsigned char)~e[i];
        for (int i = 0; i < 4; ++i)
            e[sortLength + (size_t)i] = (unsigned char)(k.record >> (24 - 8 * i));
    }
    // The key's bytes in `bytes` (in place for a value) and its record.
    void decode(unsigned char *e, const unsigned char *&bytes, uint32_t &record) const {
        record = (uint32_t)e[sortLength] << 24 | (uint32_t)e[sortLength + 1] << 16 |
                 (uint32_t)e[sortLength + 2] << 8 | e[sortLength + 3];
        if (byValue) {
            bytes = e + 12;
            return;
        }
        if (descending)
            for (size_t i = 0; i < sortLength; ++i)
                e[i] = (unsigned char)~e[i];
        bytes = e;
    }
};

} // namespace

std::string MdxFileBytes(const std::string &tableBase, std::vector<MdxTag> &tags) {
    std::string file;
    PageSink sink = [&file](unsigned long long at, const void *bytes, size_t n) {
        if (file.size() < at + n)
            file.resize((size_t)(at + n), '\0');
        memcpy(&file[(size_t)at], bytes, n);
        return true;
    };
    std::string padded;
    auto keysOf = [&](size_t i) -> KeyStream {
        MdxTag &t = tags[i];
        std::stable_sort(t.keys.begin(), t.keys.end(),
                         [&](const MdxKey &a, const MdxKey &b) { return keyBefore(t.tag, a, b); });
        auto at = std::make_shared<size_t>(0);
        return [&t, &padded, at](const unsigned char *&bytes, uint32_t &record) {
            if (*at >= t.keys.size()) {
                errno = 0;
                return false;
            }
            const MdxKey &k = t.keys[(*at)++];
            padded.assign((size_t)t.tag.keyLength, '\0');
            padded.replace(0, std::min(k.bytes.size(), padded.size()), k.bytes, 0, padded.size());
            bytes = reinterpret_cast<const unsigned char *>(padded.data());
            record = k.record;
            return true;
        };
    };
    writeMdx(sink, tableBase, tags, keysOf, nullptr);
    return file;
}

bool WriteMdxFile(int fd, const std::string &tableBase, const std::vector<DbfIndexTag> &tags, const MdxKeyFeed &keysOf,
                  const std::string &workFolder, std::vector<unsigned long> *counts, size_t sortBudget) {
    std::vector<MdxTag> defs;
    for (const DbfIndexTag &t : tags)
        defs.push_back(MdxTag{t, {}});
    PageSink sink = [fd](unsigned long long at, const void *bytes, size_t n) { return WriteAllAt(fd, bytes, n, at); };
    std::unique_ptr<KeySort> sort;
    std::vector<unsigned char> entry, previous;
    int error = 0;
    auto streamOf = [&](size_t i) -> KeyStream {
        SortEntry form(tags[i]);
        sort = std::make_unique<KeySort>(form.size, workFolder, sortBudget);
        entry.assign(form.size, 0);
        bool fed = keysOf(i, [&](const MdxKey &k) {
            form.encode(k, entry.data());
            return sort->add(entry.data());
        });
        if (!fed || !sort->finish()) {
            error = errno ? errno : EIO;
            return [&error](const unsigned char *&, uint32_t &) {
                errno = error;
                return false;
            };
        }
        previous.clear();
        const bool unique = tags[i].unique;
        return [&, form, unique](const unsigned char *&bytes, uint32_t &record) {
            for (;;) {
                if (!sort->next(entry.data())) {
                    errno = sort->failed() ? sort->error() : 0;
                    return false;
                }
                form.decode(entry.data(), bytes, record);
                // A unique tag holds the first record of a key.
                if (unique && !previous.empty() && memcmp(previous.data(), bytes, form.keyLength) == 0)
                    continue;
                if (unique)
                    previous.assign(bytes, bytes + form.keyLength);
                return true;
            }
        };
    };
    return writeMdx(sink, tableBase, defs, streamOf, counts);
}

} // namespace ado
