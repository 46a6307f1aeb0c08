// Keyed Paradox tables: see pxkey.h.
#include "platform/ado/pxkey.h"

#include "platform/ado/files.h"
#include "platform/ado/pxappend.h"
#include "util/replacefile.h"
#include "util/tablelock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace ado {

namespace {

// The engine's number and text for a blank key.
constexpr long kJetNullKey = 3058;
const char *const kNullKeyText = "Index or primary key cannot contain a Null value.";

// Block numbers are 16-bit words.
constexpr unsigned long long kMaxBlocks = 0xFFFF;
// The three words after an index entry's key: a block number, the records
// below the entry, and a word kept at 0.
constexpr unsigned kEntryTail = 6;

// Index entries store their words as the table stores numbers: high byte
// first, the top bit inverted.  Statistics are unsigned.
void putEntryWord(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)((v >> 8 & 0xFF) ^ 0x80);
    p[1] = (unsigned char)(v & 0xFF);
}
unsigned entryWord(const unsigned char *p) { return (unsigned)(p[0] ^ 0x80) << 8 | p[1]; }

[[noreturn]] void unreadable(const std::string &path) {
    JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'");
}

// A place in a sort entry: high byte first, the top bit for the work file.
void putPlace(unsigned char *p, unsigned long long at, bool added) {
    unsigned long long v = at | (added ? 1ull << 63 : 0);
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char)(v >> (56 - 8 * i));
}
unsigned long long placeOf(const unsigned char *p, bool &added) {
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    added = v >> 63;
    return v & ~(1ull << 63);
}

struct IndexEntry {
    std::string key;
    unsigned block;
    unsigned long count;
};

// Where a table header's parts lie: its field descriptions, the table's
// name and the fields' names follow the fixed part.
struct HeaderParts {
    unsigned fields = 0;
    size_t info = 0;      // the fields' type and size bytes
    size_t tableName = 0; // the name the table was made with
    size_t names = 0;     // the fields' names
    size_t nameLength = 0;
};
HeaderParts partsOf(const std::string &h) {
    const auto *p = reinterpret_cast<const unsigned char *>(h.data());
    HeaderParts parts;
    parts.fields = PxGet16(p + 0x21);
    unsigned version = p[0x39];
    parts.info = version >= 5 ? 0x78 : 0x58;
    parts.tableName = parts.info + 2 * parts.fields + 4 + 4 * parts.fields;
    parts.nameLength = version >= 12 ? 261 : 79;
    parts.names = parts.tableName + parts.nameLength;
    return parts;
}

// The name an old file is kept under while its replacement takes its
// place: hidden, beside it.
std::string keptAside(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return dir + "." + path.substr(dir.size()) + ".was";
}

// The name a table was made with, as its header keeps it; a header that
// ends before the name (some writers stop after the field descriptions)
// gives the name of the file, without its ending.
std::string tableNameOf(const std::string &h, const std::string &path) {
    HeaderParts parts = partsOf(h);
    if (parts.tableName < h.size()) {
        std::string name = h.substr(parts.tableName, parts.nameLength);
        return name.substr(0, std::min(name.find('\0'), parts.nameLength - 1));
    }
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.substr(0, std::min(base.rfind('.'), base.size()));
}

// The primary index file of `level1` (one entry per data block, in key
// order) for a table whose header is `h` (already keyed) and whose name
// is `tableName`.
std::string indexFile(const std::string &h, const std::string &tableName, const std::vector<IndexEntry> &level1,
                      unsigned keyLength, unsigned keyFields) {
    const auto *t = reinterpret_cast<const unsigned char *>(h.data());
    const unsigned blockSize = t[5] * 1024u, entrySize = keyLength + kEntryTail;
    const size_t perBlock = (blockSize - 6) / entrySize;
    if (perBlock < 2) { // no level above could take fewer entries than the one below
        errno = EFBIG;
        return std::string();
    }
    // Levels from the bottom up, until one block holds a level.
    std::vector<std::vector<IndexEntry>> levels{level1};
    while (levels.back().size() > perBlock) {
        const std::vector<IndexEntry> &below = levels.back();
        std::vector<IndexEntry> up;
        for (size_t i = 0; i < below.size(); i += perBlock) {
            unsigned long sum = 0;
            for (size_t j = i; j < std::min(below.size(), i + perBlock); ++j)
                sum += below[j].count;
            up.push_back(IndexEntry{below[i].key, 0, sum});
        }
        levels.push_back(std::move(up));
    }
    // Numbered from the root down: the root is block 1, the first level's
    // blocks come last, and the chain runs through all in that order.
    std::vector<unsigned> first(levels.size());
    unsigned long long blocks = 0, entries = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        first[l] = (unsigned)blocks + 1;
        blocks += (levels[l].size() + perBlock - 1) / perBlock;
        entries += levels[l].size();
    }
    if (blocks > kMaxBlocks) {
        errno = EFBIG;
        return std::string();
    }
    for (size_t l = 1; l < levels.size(); ++l)
        for (size_t c = 0; c < levels[l].size(); ++c)
            levels[l][c].block = first[l - 1] + (unsigned)c;
    if (level1.empty())
        levels.clear();

    std::string out(0x800, '\0');
    auto *p = reinterpret_cast<unsigned char *>(&out[0]);
    PxPut16(p, entrySize);
    PxPut16(p + 2, 0x800);
    p[4] = 1; // a primary index
    p[5] = t[5];
    PxPut32(p + 6, (unsigned long)entries);
    PxPut16(p + 0x0A, (unsigned)blocks);
    PxPut16(p + 0x0C, (unsigned)blocks);
    PxPut16(p + 0x0E, blocks ? 1 : 0);
    PxPut16(p + 0x10, (unsigned)blocks);
    PxPut16(p + 0x1E, blocks ? 1 : 0); // the root
    p[0x20] = (unsigned char)levels.size();
    PxPut16(p + 0x21, keyFields);
    p[0x29] = t[0x29]; // the table's sort order
    p[0x39] = t[0x39]; // and version
    PxPut16(p + 0x3A, (unsigned)blocks);
    // The key fields' descriptions, then the table's name.
    HeaderParts parts = partsOf(h);
    if (parts.info + 2 * keyFields > h.size()) {
        errno = EINVAL;
        return std::string();
    }
    memcpy(p + 0x58, &h[parts.info], 2 * keyFields);
    std::string name = tableName.substr(0, std::min<size_t>(tableName.size(), 0x800 - 0x58 - 2 * keyFields - 5));
    memcpy(p + 0x58 + 2 * keyFields + 4, name.data(), name.size());

    unsigned number = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        const std::vector<IndexEntry> &level = levels[l];
        for (size_t i = 0; i < level.size(); i += perBlock) {
            ++number;
            size_t n = std::min(perBlock, level.size() - i);
            std::string block(blockSize, '\0');
            auto *b = reinterpret_cast<unsigned char *>(&block[0]);
            PxPut16(b, number < blocks ? number + 1 : 0);
            PxPut16(b + 2, number - 1);
            PxPut16(b + 4, (unsigned)((n - 1) * entrySize));
            for (size_t k = 0; k < n; ++k) {
                const IndexEntry &e = level[i + k];
                unsigned char *at = b + 6 + k * entrySize;
                memcpy(at, e.key.data(), keyLength);
                putEntryWord(at + keyLength, e.block);
                putEntryWord(at + keyLength + 2, (unsigned)std::min<unsigned long>(e.count, 0xFFFF));
                putEntryWord(at + keyLength + 4, 0);
            }
            out += block;
        }
    }
    return out;
}

} // namespace

PxKeyed::PxKeyed(const std::string &path, int fd, const PxKeySpec &spec) : path_(path), fd_(fd), spec_(spec) {
    unsigned char h[0x58];
    if (!ReadAllAt(fd, h, sizeof h, 0))
        unreadable(path);
    recordSize_ = PxGet16(h);
    blockSize_ = h[5] * 1024u;
    header_.resize(PxGet16(h + 2));
    if (header_.size() < sizeof h || !ReadAllAt(fd, &header_[0], header_.size(), 0))
        unreadable(path);
    // The table is written anew with this header: it must hold what
    // follows the field descriptions (the table's name, the fields'
    // names), which some writers leave after a header that ends before.
    // The names may end exactly where the header does (Paradox 3 tables
    // keep nothing after them).
    HeaderParts parts = partsOf(header_);
    size_t end = parts.names;
    unsigned named = 0;
    for (; named < parts.fields && end < header_.size(); ++named) {
        end = header_.find('\0', end);
        if (end == std::string::npos)
            break;
        ++end;
    }
    if (named < parts.fields)
        JetFail(JET_INDEX_UNUSABLE, "Records cannot be added to '" + path +
                                        "': its header ends before the names of its fields, and the table could "
                                        "not be written anew in key order.");
    int at = 0;
    for (int len : spec.lengths) {
        offsets_.push_back(at);
        at += len;
    }
    if ((unsigned)at != recordSize_ || spec.keyFields < 1 || (size_t)spec.keyFields > spec.order.size() ||
        spec.order.size() != spec.lengths.size())
        unreadable(path);
    for (int i = 0; i < spec.keyFields; ++i) {
        keyParts_.emplace_back(offsets_[(size_t)spec.order[(size_t)i]], spec.lengths[(size_t)spec.order[(size_t)i]]);
        keyLength_ += (size_t)keyParts_.back().second;
    }
    entrySize_ = keyLength_ + 8;
    // Work files go beside the table (in its stage, when it has one).
    const std::string folder = FolderOfPath(path);
    KeySort held(entrySize_, folder);
    std::vector<unsigned char> entry(entrySize_);

    // The keys of the records the table holds, along its chain of blocks
    // (checked when the table was opened; walked here within the file's
    // blocks again).
    unsigned long records = PxGet32(h + 6);
    unsigned fileBlocks = PxGet16(h + 0x0C);
    std::vector<unsigned char> block(blockSize_);
    std::vector<bool> seen(fileBlocks + 1u, false);
    unsigned long found = 0;
    for (unsigned b = records ? PxGet16(h + 0x0E) : 0; b != 0;) {
        if (b > fileBlocks || seen[b])
            unreadable(path);
        seen[b] = true;
        unsigned long long blockAt = header_.size() + (unsigned long long)(b - 1) * blockSize_;
        if (!ReadAllAt(fd, block.data(), 6, blockAt))
            unreadable(path);
        int last = (int16_t)PxGet16(&block[4]);
        unsigned n = last < 0 ? 0 : (unsigned)last / recordSize_ + 1;
        if (n * recordSize_ > blockSize_ - 6 || (n && !ReadAllAt(fd, &block[6], n * recordSize_, blockAt + 6)))
            unreadable(path);
        for (unsigned k = 0; k < n; ++k) {
            std::string key = keyOf(&block[6 + k * recordSize_]);
            memcpy(entry.data(), key.data(), keyLength_);
            putPlace(&entry[keyLength_], blockAt + 6 + (unsigned long long)k * recordSize_, false);
            if (!held.add(entry.data()))
                PxWriteFailed(path, errno);
        }
        found += n;
        b = PxGet16(&block[0]);
    }
    if (found != records)
        unreadable(path);
    held_ = std::make_unique<KeySet>();
    if (!held.finish() || !held_->build(held, keyLength_, folder))
        PxWriteFailed(path, errno ? errno : EIO);
    addedOrder_ = std::make_unique<KeySort>(entrySize_, folder);
    work_ = OpenWorkFile(folder);
    if (work_ < 0)
        PxWriteFailed(path, errno);
}

PxKeyed::~PxKeyed() {
    if (work_ >= 0)
        close(work_);
}

std::string PxKeyed::keyOf(const unsigned char *record) const {
    std::string key;
    for (auto &part : keyParts_)
        key.append(reinterpret_cast<const char *>(record + part.first), (size_t)part.second);
    return key;
}

void PxKeyed::check(const std::vector<unsigned char> &record) const {
    // A field of all zeros holds no value.
    for (auto &part : keyParts_)
        if (std::all_of(record.begin() + part.first, record.begin() + part.first + part.second,
                        [](unsigned char c) { return c == 0; }))
            JetFail(kJetNullKey, kNullKeyText);
    std::string key = keyOf(record.data());
    if (held_->contains(key.data()) ||
        (addedKeys_.seen(key.data(), key.size()) && addedHolds(key)))
        DuplicateKey();
    if (held_->failed())
        PxWriteFailed(path_, errno ? errno : EIO);
}

bool PxKeyed::addedHolds(const std::string &key) const {
    ChunkReader in(work_);
    std::vector<unsigned char> record(recordSize_);
    for (unsigned long long at = 0; at < workEnd_; at += recordSize_) {
        if (!in.read(at, record.data(), recordSize_))
            PxWriteFailed(path_, errno ? errno : EIO);
        if (keyOf(record.data()) == key)
            return true;
    }
    return false;
}

bool PxKeyed::add(const std::vector<unsigned char> &record) {
    if (!WriteAllAt(work_, record.data(), recordSize_, workEnd_))
        return false;
    std::string key = keyOf(record.data());
    std::vector<unsigned char> entry(entrySize_);
    memcpy(entry.data(), key.data(), keyLength_);
    putPlace(&entry[keyLength_], workEnd_, true);
    if (!addedOrder_->add(entry.data()))
        return false;
    addedKeys_.insert(key.data(), key.size());
    workEnd_ += recordSize_;
    ++added_;
    return true;
}

void PxKeyed::readRecord(unsigned long long at, bool added, unsigned char *out) {
    raw_.resize(recordSize_);
    std::unique_ptr<ChunkReader> &in = added ? workIn_ : tableIn_;
    if (!in)
        in = std::make_unique<ChunkReader>(added ? work_ : fd_);
    if (!in->read(at, raw_.data(), raw_.size()))
        PxWriteFailed(path_, errno ? errno : EIO);
    // The fields as the file holds them: the key's first.
    for (int f : spec_.order) {
        memcpy(out, &raw_[(size_t)offsets_[(size_t)f]], (size_t)spec_.lengths[(size_t)f]);
        out += spec_.lengths[(size_t)f];
    }
}

bool PxKeyed::nextInOrder(unsigned char *entry) {
    if (!heldMore_ && !addedMore_)
        return false;
    bool fromHeld = heldMore_ && (!addedMore_ || memcmp(heldNext_.data(), addedNext_.data(), entrySize_) <= 0);
    if (fromHeld) {
        memcpy(entry, heldNext_.data(), entrySize_);
        heldMore_ = held_->next(heldNext_.data());
        if (held_->failed())
            PxWriteFailed(path_, errno ? errno : EIO);
    } else {
        memcpy(entry, addedNext_.data(), entrySize_);
        addedMore_ = addedOrder_->next(addedNext_.data());
        if (addedOrder_->failed())
            PxWriteFailed(path_, addedOrder_->error());
    }
    return true;
}

void PxKeyed::commit(long autoIncrement) {
    if (added_ == 0 && !spec_.makeKeyed && !spec_.rebuildIndex)
        return;
    const unsigned long long total = held_->count() + added_;
    const unsigned perBlock = (blockSize_ - 6) / recordSize_;
    const unsigned long long blocks = (total + perBlock - 1) / perBlock;
    if (blocks > kMaxBlocks)
        PxWriteFailed(path_, EFBIG);
    // The table's records and those added, each in key order, merged.
    if (!addedOrder_->finish())
        PxWriteFailed(path_, addedOrder_->error());
    heldNext_.resize(entrySize_);
    addedNext_.resize(entrySize_);
    held_->rewind();
    heldMore_ = held_->next(heldNext_.data());
    addedMore_ = addedOrder_->next(addedNext_.data());
    if (held_->failed() || addedOrder_->failed())
        PxWriteFailed(path_, errno ? errno : EIO);

    // The header: counts, and for a new table its key and the key's fields first.
    std::string h = header_;
    auto *p = reinterpret_cast<unsigned char *>(&h[0]);
    PxPut32(p + 6, (unsigned long)total);
    PxPut16(p + 0x0A, (unsigned)blocks);
    PxPut16(p + 0x0C, (unsigned)blocks);
    PxPut16(p + 0x0E, blocks ? 1 : 0);
    PxPut16(p + 0x10, (unsigned)blocks);
    PxPut16(p + 0x3A, (unsigned)blocks);
    PxPut16(p + 0x4D, 0); // no free block
    PxPut32(p + kPxAutoIncrementAt, (unsigned long)autoIncrement);
    if (spec_.makeKeyed) {
        HeaderParts parts = partsOf(h);
        if (parts.fields != spec_.order.size() || parts.names >= h.size())
            unreadable(path_);
        p[4] = 0; // a keyed table
        PxPut16(p + 0x23, (unsigned)spec_.keyFields);
        std::string info = h.substr(parts.info, 2 * parts.fields);
        std::vector<std::string> names;
        size_t at = parts.names;
        for (unsigned i = 0; i < parts.fields; ++i) {
            size_t end = h.find('\0', at);
            if (end == std::string::npos)
                unreadable(path_);
            names.push_back(h.substr(at, end - at));
            at = end + 1;
        }
        std::string joined;
        for (size_t i = 0; i < spec_.order.size(); ++i) {
            h.replace(parts.info + 2 * i, 2, info, 2 * (size_t)spec_.order[i], 2);
            joined += names[(size_t)spec_.order[i]] + '\0';
        }
        h.replace(parts.names, joined.size(), joined);
        if (spec_.asciiOrder) {
            // After the names: a word per field, then the sort order's name.
            size_t order = at + 2ull * parts.fields;
            size_t end = order < h.size() ? h.find('\0', order) : std::string::npos;
            if (end != std::string::npos && end - order >= 5) {
                h.replace(order, end - order, std::string("ascii") + std::string(end - order - 5, '\0'));
                p[0x29] = 0;
            }
        }
    }

    ReplaceFile table, index;
    auto fail = [&](const std::string &file) {
        int e = errno ? errno : EIO;
        table.Discard();
        index.Discard();
        PxWriteFailed(file, e);
    };
    if (!table.Open(path_.c_str()) || !table.Write(h.data(), h.size()))
        fail(path_);
    std::vector<IndexEntry> level1;
    std::vector<unsigned char> block(blockSize_), entry(entrySize_);
    for (unsigned long long b = 0; b < blocks; ++b) {
        std::fill(block.begin(), block.end(), 0);
        size_t from = (size_t)(b * perBlock), n = (size_t)std::min<unsigned long long>(perBlock, total - from);
        PxPut16(&block[0], b + 1 < blocks ? (unsigned)b + 2 : 0);
        PxPut16(&block[2], (unsigned)b);
        PxPut16(&block[4], (unsigned)((n - 1) * recordSize_));
        std::string first;
        for (size_t k = 0; k < n; ++k) {
            if (!nextInOrder(entry.data())) {
                errno = EIO; // fewer records than counted
                fail(path_);
            }
            bool added;
            unsigned long long at = placeOf(&entry[keyLength_], added);
            readRecord(at, added, &block[6 + k * recordSize_]);
            if (k == 0)
                first.assign(reinterpret_cast<const char *>(entry.data()), keyLength_);
        }
        level1.push_back(IndexEntry{first, (unsigned)b + 1, (unsigned long)n});
        if (!table.Write(reinterpret_cast<const char *>(block.data()), block.size()))
            fail(path_);
    }
    unsigned keyLength = 0;
    for (auto &part : keyParts_)
        keyLength += (unsigned)part.second;
    errno = 0;
    std::string px = indexFile(h, tableNameOf(h, path_), level1, keyLength, (unsigned)spec_.keyFields);
    if (px.empty())
        fail(spec_.indexPath);
    if (!index.Open(spec_.indexPath.c_str()) || !index.Write(px.data(), px.size()))
        fail(spec_.indexPath);
    // Both on disk before either takes its place.
    if (!table.Flush())
        fail(path_);
    if (!index.Flush())
        fail(spec_.indexPath);
    // The old index is kept under a second name until the table follows,
    // so that it can go back when the table cannot.
    std::string saved = keptAside(spec_.indexPath);
    bool hadIndex = access(spec_.indexPath.c_str(), F_OK) == 0;
    unlink(saved.c_str());
    if (hadIndex && link(spec_.indexPath.c_str(), saved.c_str()) != 0)
        fail(spec_.indexPath);
    if (!index.Commit()) {
        int e = errno;
        unlink(saved.c_str());
        errno = e;
        fail(spec_.indexPath);
    }
    if (!table.Commit()) {
        int e = errno;
        if (hadIndex ? rename(saved.c_str(), spec_.indexPath.c_str()) != 0 : unlink(spec_.indexPath.c_str()) != 0)
            e = errno; // the new index stays: the next opening tells it, the next writer mends it
        errno = e;
        fail(path_);
    }
    unlink(saved.c_str());
    // The new names are on disk only once their folder is: until then the
    // close has not gone through.
    size_t slash = path_.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    if (!SyncPath(folder, O_RDONLY | O_DIRECTORY))
        PxWriteFailed(folder, errno);
}

std::string PxIndexProblem(const std::string &indexPath, const std::string &keyInfo, unsigned long records) {
    ByteFile f;
    if (indexPath.empty())
        return "is missing";
    if (!f.open(indexPath))
        return "cannot be opened";
    unsigned char h[0x58];
    const unsigned keyFields = (unsigned)keyInfo.size() / 2;
    std::string info(keyInfo.size(), '\0');
    if (!f.read(0, h, sizeof h) || !f.read(0x58, &info[0], info.size()))
        return "is cut short";
    unsigned keyLength = 0;
    for (unsigned i = 0; i < keyFields; ++i) {
        unsigned char type = (unsigned char)keyInfo[2 * i], size = (unsigned char)keyInfo[2 * i + 1];
        keyLength += type == 0x17 ? 17 : size; // a packed decimal's size byte counts its decimals
    }
    const unsigned entrySize = keyLength + kEntryTail, headerSize = PxGet16(h + 2), blockSize = h[5] * 1024u;
    if (h[4] != 1 || PxGet16(h) != entrySize || PxGet16(h + 0x21) != keyFields || info != keyInfo ||
        blockSize == 0 || blockSize > 32 * 1024u || entrySize > blockSize - 6 || headerSize < 0x58)
        return "is no index of this table's key";
    const unsigned fileBlocks = PxGet16(h + 0x0C), levels = h[0x20];
    if (records == 0)
        return std::string();
    if (levels < 1 || levels > 16)
        return "does not hold together";
    // Down from the root, every block once, to the first level's counts.
    std::vector<unsigned> at{PxGet16(h + 0x1E)};
    std::vector<bool> seen(fileBlocks + 1u, false);
    std::vector<unsigned char> block(blockSize);
    unsigned long counted = 0;
    for (unsigned level = levels; level >= 1; --level) {
        std::vector<unsigned> below;
        for (unsigned b : at) {
            unsigned long long where = headerSize + (unsigned long long)(b - 1) * blockSize;
            if (b < 1 || b > fileBlocks || seen[b] || !f.read(where, block.data(), 6))
                return "does not hold together";
            seen[b] = true;
            int last = (int16_t)PxGet16(&block[4]);
            unsigned n = last < 0 ? 0 : (unsigned)last / entrySize + 1;
            if (n * entrySize > blockSize - 6 || !f.read(where + 6, &block[6], n * entrySize))
                return "does not hold together";
            for (unsigned k = 0; k < n; ++k) {
                const unsigned char *e = &block[6 + k * entrySize + keyLength];
                if (level > 1)
                    below.push_back(entryWord(e));
                else
                    counted += entryWord(e + 2);
            }
        }
        at = below;
    }
    if (counted != records)
        return "counts " + std::to_string(counted) + " records where the table holds " + std::to_string(records);
    return std::string();
}

namespace {

// The files beside a table named "<table>.<letter>??", without regard to
// case, that are the table's own (not those of a table whose name differs
// from it in case only).
std::vector<std::string> filesEnding(const std::string &tablePath, char letter) {
    size_t slash = tablePath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : tablePath.substr(0, slash);
    std::string base = slash == std::string::npos ? tablePath : tablePath.substr(slash + 1);
    base.resize(std::min(base.rfind('.'), base.size()));
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == base.size() + 4 && strncasecmp(n.c_str(), base.c_str(), base.size()) == 0 &&
            n[base.size()] == '.' && tolower((unsigned char)n[base.size() + 1]) == letter &&
            BelongsToTable(dir + "/" + n, tablePath))
            out.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the fields a secondary index's data file orders by; "" or why not.
std::string secondaryFields(const std::string &path, int keyFields, int fields, PxSecondary &out) {
    ByteFile f;
    unsigned char h[0x58];
    if (!f.open(path) || !f.read(0, h, sizeof h))
        return "cannot be read";
    unsigned headerSize = PxGet16(h + 2);
    std::string head(std::min<unsigned long long>(headerSize, f.size()), '\0');
    if (head.size() < sizeof h || !f.read(0, &head[0], head.size()))
        return "cannot be read";
    HeaderParts parts = partsOf(head);
    // The index's fields, then the table's key fields and a block hint; in
    // the index of a table without a key, the record's number, its block
    // and its place in the block ("Tup No", "Blk Num", "Tup Offset").
    int ordered = (int)parts.fields - (keyFields > 0 ? keyFields + 1 : 3);
    if (ordered < 1 || parts.names >= head.size())
        return "is no index of this table";
    size_t at = parts.names;
    for (unsigned i = 0; i < parts.fields; ++i) {
        at = head.find('\0', at);
        if (at == std::string::npos)
            return "is cut short";
        ++at;
    }
    // A word per field: the table's field number of each of the index's.
    if (at + 2ull * parts.fields > head.size())
        return "is cut short";
    // The top bit of a field's word marks a field in descending order,
    // which orders by the field all the same.
    for (int i = 0; i < ordered; ++i) {
        unsigned word = PxGet16(reinterpret_cast<const unsigned char *>(&head[at + 2 * (size_t)i]));
        int n = (int)(word & 0x7FFF);
        if (n < 1 || n > fields)
            return "is no index of this table";
        out.fields.push_back(n);
    }
    // Then the sort order's name and the index's.
    at += 2ull * parts.fields;
    at = head.find('\0', at);
    if (at != std::string::npos && at + 1 < head.size())
        out.name = head.substr(at + 1, head.find('\0', at + 1) - at - 1);
    return std::string();
}

} // namespace

std::vector<PxSecondary> PxSecondaryIndexes(const std::string &tablePath, int keyFields, int fields) {
    std::vector<PxSecondary> out;
    std::vector<std::string> data = filesEnding(tablePath, 'x'), trees = filesEnding(tablePath, 'y');
    auto partner = [](const std::string &file, const std::vector<std::string> &among) {
        for (const std::string &other : among)
            if (strcasecmp(other.c_str() + other.size() - 2, file.c_str() + file.size() - 2) == 0)
                return other;
        return std::string();
    };
    for (const std::string &x : data) {
        PxSecondary s;
        s.file = x;
        s.problem = secondaryFields(x, keyFields, fields, s);
        if (s.problem.empty() && partner(x, trees).empty())
            s.problem = "has no index file beside it";
        out.push_back(s);
    }
    for (const std::string &y : trees)
        if (partner(y, data).empty())
            out.push_back(PxSecondary{y, {}, std::string(), "has no data file beside it"});
    return out;
}

} // namespace ado
