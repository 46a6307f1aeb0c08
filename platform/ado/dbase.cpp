// dBase and FoxPro tables: a directory of .dbf files, one table each.
// Tables are read here from their bytes (the header's claims checked
// against the file first), with memo texts from the table's .dbt or .fpt
// file and texts converted from the code page the header names.  Records
// are added here too, a record at a time, with their memo texts in the
// memo file; the file is kept whole after every record (see DbfFile).
// A production index (.mdx) is read, kept as records are added, and made
// for a new table with indexes (dbfindex.h); a FoxPro .cdx is read only.
#include "platform/ado/dbfindex.h"
#include "platform/ado/files.h"
#include "platform/ado/keysort.h"
#include "util/replacefile.h"

#include <shapefil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

namespace {

struct DbfField {
    std::string raw;  // the name's bytes in the header, in the table's code page
    bstr wide;        // the name as the table's code page reads it
    std::string name; // the same for messages
    char type; // 'C', 'N', 'F', 'L', 'D', 'M', 'I', 'Y', 'T', 'B', 'V', ...
    int width;
    int decimals;
    int offset;       // in the raw record, after the deletion flag
    unsigned at = 0;  // its descriptor's place in the header
    int nullBit = -1; // FoxPro: its bit in the hidden null-flags field
    int sizeBit = -1; // FoxPro: set when a varchar's length is its last byte
};

// The block size a FoxPro memo file's header gives, in bytes (as every
// reader takes it: a file made with blocks of 1 byte says 1); none is 512.
unsigned long long foxBlockSize(const unsigned char *h) {
    unsigned size = (unsigned)h[6] << 8 | h[7];
    return size == 0 ? 512 : size;
}

// A table's memo file: blocks of texts that records point to by number.
class MemoFile {
public:
    enum Kind { kDbase3, kDbase4, kFoxPro };
    bool open(const std::string &path, Kind kind) {
        kind_ = kind;
        if (!file_.open(path))
            return false;
        unsigned char h[24];
        if (!file_.read(0, h, sizeof h))
            return false;
        blockSize_ = 512;
        if (kind == kFoxPro) {
            blockSize_ = foxBlockSize(h);
        } else if (kind == kDbase4) {
            unsigned size = (unsigned)h[20] | (unsigned)h[21] << 8;
            if (size >= 64 && size % 64 == 0)
                blockSize_ = size;
        }
        return true;
    }
    // The text of block `block`; false when the file does not hold it whole.
    // A dBase III text that the file's end cuts before its end mark is
    // read as far as it goes, and `cut` (when given) says so.
    bool text(unsigned long long block, std::string &out, bool *cut = nullptr) const {
        unsigned long long at = block * blockSize_;
        if (block == 0 || at >= file_.size())
            return false;
        unsigned char h[8];
        if (kind_ == kFoxPro || kind_ == kDbase4) {
            if (!file_.read(at, h, 8))
                return false;
            unsigned long long n;
            if (kind_ == kFoxPro) {
                n = (unsigned long long)h[4] << 24 | (unsigned)h[5] << 16 | (unsigned)h[6] << 8 | h[7];
            } else {
                if (h[0] != 0xFF || h[1] != 0xFF || h[2] != 0x08 || h[3] != 0x00)
                    return dbase3Text(at, out, cut);
                n = (unsigned long long)h[4] | (unsigned)h[5] << 8 | (unsigned)h[6] << 16 | (unsigned long long)h[7] << 24;
                if (n < 8)
                    return false;
                n -= 8; // the length counts the block's own header
            }
            if (n > file_.size() - at - 8)
                return false;
            out.resize((size_t)n);
            if (n && !file_.read(at + 8, &out[0], (size_t)n))
                return false;
            if (kind_ == kDbase4) {
                size_t end = out.find('\x1a'); // some writers end the text early
                if (end != std::string::npos)
                    out.resize(end);
            }
            return true;
        }
        return dbase3Text(at, out, cut);
    }

private:
    // A dBase III text runs through its blocks up to its end mark.
    bool dbase3Text(unsigned long long at, std::string &out, bool *cut) const {
        out.clear();
        char buf[512];
        while (at < file_.size()) {
            size_t n = (size_t)std::min<unsigned long long>(sizeof buf, file_.size() - at);
            if (!file_.read(at, buf, n))
                return false;
            const char *end = (const char *)memchr(buf, 0x1A, n);
            out.append(buf, end ? (size_t)(end - buf) : n);
            if (end)
                return true;
            at += n;
        }
        if (cut)
            *cut = true;
        return !out.empty(); // a last text without its mark, cut by the file's end
    }

    ByteFile file_;
    Kind kind_ = kDbase3;
    unsigned long long blockSize_ = 512;
};

// Where a table's header marks records its production index may lack.
constexpr unsigned kStaleMarkAt = 14;

// A write the disk refused, with the system's reason; errno stays `err`.
[[noreturn]] void writeFailed(const std::string &what, int err) {
    std::string text = what + ": " + strerror(err) + ".";
    errno = err;
    JetFail(JET_WRITE_FAILED, text);
}

void putLow(unsigned char *b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[i] = (unsigned char)(v >> (8 * i));
}
void putHigh(unsigned char *b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[i] = (unsigned char)(v >> (8 * (n - 1 - i)));
}

// A memo file that texts are added to: each text starts a new block,
// and the header's next free block follows it.
class MemoWriter {
public:
    ~MemoWriter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Opens an existing memo file; false when it cannot be opened for
    // writing or its header cannot be read.
    bool open(const std::string &path, MemoFile::Kind kind) {
        kind_ = kind;
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        unsigned char h[24];
        struct stat sb;
        if (fd_ < 0 || fstat(fd_, &sb) != 0 || pread(fd_, h, sizeof h, 0) != (ssize_t)sizeof h)
            return false;
        blockSize_ = 512;
        unsigned long long next;
        if (kind == MemoFile::kFoxPro) {
            blockSize_ = foxBlockSize(h);
            next = (unsigned long long)h[0] << 24 | (unsigned)h[1] << 16 | (unsigned)h[2] << 8 | h[3];
        } else {
            if (kind == MemoFile::kDbase4) {
                unsigned size = (unsigned)h[20] | (unsigned)h[21] << 8;
                if (size >= 64 && size % 64 == 0)
                    blockSize_ = size;
            }
            next = (unsigned long long)h[0] | (unsigned)h[1] << 8 | (unsigned)h[2] << 16 |
                   (unsigned long long)h[3] << 24;
        }
        // A header that lags behind the file would have new texts written
        // over old ones: the next block is never before the file's end.
        // One beyond it contradicts the file (a damaged header), and a text
        // written there would grow the file by as much as the header says.
        unsigned long long end = ((unsigned long long)sb.st_size + blockSize_ - 1) / blockSize_;
        if (next > std::max(end, 1ULL))
            JetFail(JET_BAD_FORMAT, "The memo file '" + path + "' is damaged: its header's next free block (" +
                                        std::to_string(next) + ") lies beyond its end (block " +
                                        std::to_string(end) + "), so no record is added to its table.");
        next_ = std::max(next, std::max(end, 1ULL));
        size_ = (unsigned long long)sb.st_size;
        begin();
        return true;
    }
    // The bytes of a new, empty memo file of a kind.
    static std::string emptyFile(MemoFile::Kind kind) {
        std::string b(512, '\0');
        unsigned char *h = reinterpret_cast<unsigned char *>(&b[0]);
        if (kind == MemoFile::kFoxPro) {
            putHigh(h, 512 / kFoxBlock, 4);
            putHigh(h + 6, kFoxBlock, 2);
        } else {
            putLow(h, 1, 4);
            if (kind == MemoFile::kDbase4) {
                putLow(h + 4, 512, 4);
                putLow(h + 20, 512, 2);
            }
        }
        return b;
    }
    MemoFile::Kind kind() const { return kind_; }
    // Marks where the texts of the next record start.
    void begin() {
        startSize_ = size_;
        startNext_ = next_;
    }
    // Adds a text; its block number.  When the disk refuses it, the texts
    // since begin() are taken back and the failure thrown.
    unsigned long long add(const std::string &text, const std::string &table) {
        std::string block;
        if (kind_ == MemoFile::kFoxPro) {
            block.assign(8, '\0');
            putHigh(reinterpret_cast<unsigned char *>(&block[0]), 1, 4); // a text
            putHigh(reinterpret_cast<unsigned char *>(&block[4]), text.size(), 4);
            block += text;
        } else if (kind_ == MemoFile::kDbase4) {
            block = std::string("\xff\xff\x08\x00", 4) + std::string(4, '\0') + text;
            putLow(reinterpret_cast<unsigned char *>(&block[4]), text.size() + 8, 4);
            // Readers that take the length without its header read on:
            // the field end mark stops them at the text's end.
            block += "\x1f\x1a";
        } else {
            block = text + "\x1a\x1a";
        }
        block.resize((block.size() + blockSize_ - 1) / blockSize_ * blockSize_, '\0');
        unsigned long long at = next_, blocks = block.size() / blockSize_;
        if (at + blocks > 0xFFFFFFFFULL)
            writeFailed("The memo file of table '" + table + "' is full", EFBIG);
        if (!WriteAllAt(fd_, block.data(), block.size(), at * blockSize_) || !writeNext(at + blocks)) {
            int e = errno;
            takeBack();
            writeFailed("Cannot write a memo of table '" + table + "'", e);
        }
        next_ = at + blocks;
        size_ = std::max(size_, next_ * blockSize_);
        return at;
    }
    // Takes back the texts added since begin(): their record was not written.
    void takeBack() {
        if (next_ == startNext_ && size_ == startSize_)
            return;
        if (ftruncate(fd_, (off_t)startSize_) == 0)
            (void)writeNext(startNext_);
        size_ = startSize_;
        next_ = startNext_;
    }
    // Closes the file; false with errno set when the system reports it
    // could not be written whole.
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    static constexpr unsigned kFoxBlock = 64;

    bool writeNext(unsigned long long next) {
        unsigned char h[4];
        if (kind_ == MemoFile::kFoxPro)
            putHigh(h, next, 4);
        else
            putLow(h, next, 4);
        return WriteAllAt(fd_, h, 4, 0);
    }

    int fd_ = -1;
    MemoFile::Kind kind_ = MemoFile::kDbase3;
    unsigned long long blockSize_ = 512, next_ = 1, size_ = 0, startNext_ = 1, startSize_ = 0;
};

// The production index of a table that records are added to: its tags,
// the field each tag's key is, and the keys each unique tag holds (those
// of the table's records when it was opened, in a work file, and the
// hashes of those added since); written anew from the table's records
// when the additions end.
struct KeptIndex {
    std::string path, shown; // the .mdx, and its name as messages give it
    std::vector<MdxTag> tags; // without their keys
    std::vector<size_t> fields;
    std::vector<std::unique_ptr<KeySet>> held; // unique tags only
    std::vector<KeyHashes> added;              // unique tags only
    bool changed = false;
};

// A table file.  Read, it is a ByteFile with its field list; open for
// adding records, it also holds a descriptor and its memo file's writer.
// Each record is written with the end mark after it, then the header's
// record count, so the file always holds its whole records, counted, and
// its end mark; a record the disk refuses is cut away again, and every
// later record of this opening is refused with the same reason.
struct DbfFile {
    std::vector<DbfField> fields;
    int recordLength = 1;
    ByteFile file;
    std::string path;
    unsigned char version = 0;
    bool visualFoxPro = false;
    unsigned long records = 0;
    unsigned headerLength = 0;
    unsigned char languageMark = 0;
    unsigned char indexFlag = 0; // bit 0: the table has a production index
    // The header's mark of records added that the production index may
    // lack (the "incomplete transaction" byte): set before the first record
    // of a session is written, cleared once the index holds them.
    bool indexStale = false;
    int codePage = 0;
    int nullFlagsOffset = -1, nullFlagsWidth = 0;
    std::unique_ptr<MemoFile> memo; // none when the table has no memo file
    // the writer's
    int fd = -1;
    std::unique_ptr<MemoWriter> memoOut;
    int failed = 0; // the errno of a write this opening could not make
    std::unique_ptr<KeptIndex> index; // the production index kept up to date
    unsigned long recordsAtOpening = 0;
    ~DbfFile();
};

DbfFile::~DbfFile() {
    if (fd >= 0)
        close(fd);
}

// The library's file hooks, with its complaints about a damaged file kept
// off the terminal: the failure itself becomes the engine's error.
SAHooks &quietHooks() {
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.Error = [](const char *) {};
        return h;
    }();
    return hooks;
}

[[noreturn]] void badFile(const std::string &path) {
    JetFail(JET_BAD_FORMAT, "Unrecognized database format '" + path + "'.");
}

// The Windows code page of a header's language driver mark; 0 for none.
int codePageOf(unsigned char mark) {
    static const struct {
        unsigned char mark;
        int page;
    } kPages[] = {{0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x09, 437},
                  {0x0A, 850},  {0x0B, 437},  {0x0D, 437},  {0x0E, 850},   {0x0F, 437},  {0x10, 850},
                  {0x11, 437},  {0x12, 850},  {0x13, 932},  {0x14, 850},   {0x15, 437},  {0x16, 850},
                  {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},   {0x1B, 437},  {0x1C, 863},
                  {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},   {0x24, 860},  {0x25, 850},
                  {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x4D, 936},   {0x4E, 949},  {0x4F, 950},
                  {0x50, 874},  {0x57, 1252}, {0x58, 1252}, {0x59, 1252},  {0x64, 852},  {0x65, 866},
                  {0x66, 865},  {0x67, 861},  {0x68, 895},  {0x69, 620},   {0x6A, 737},  {0x6B, 857},
                  {0x6C, 863},  {0x78, 950},  {0x79, 949},  {0x7A, 936},   {0x7B, 932},  {0x7C, 874},
                  {0x7D, 1255}, {0x7E, 1256}, {0x86, 737},  {0x87, 852},   {0x88, 857},  {0x96, 10007},
                  {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253},
                  {0xCC, 1257}};
    for (auto &p : kPages)
        if (p.mark == mark)
            return p.page;
    return 0;
}

bool isMemoType(const DbfField &f, bool visualFoxPro) {
    return f.type == 'M' || f.type == 'G' || f.type == 'P' || (f.type == 'B' && !visualFoxPro);
}

// The memo file beside a table, and its kind: a .fpt file is FoxPro's,
// a .dbt file dBase IV's or dBase III's by the table's version.
std::string memoFileOf(const DbfFile &f, MemoFile::Kind &kind) {
    std::string fpt = FindBesideTable(f.path, ".fpt");
    if (!fpt.empty()) {
        kind = MemoFile::kFoxPro;
        return fpt;
    }
    bool dbase4 = (f.version & 0x0F) == 0x0B || f.version == 0x8E || f.version == 0xCB;
    kind = dbase4 ? MemoFile::kDbase4 : MemoFile::kDbase3;
    return FindBesideTable(f.path, ".dbt");
}

// Opens a table file for reading and reads its field list.  A file whose
// header does not hold together, or claims more records than the file
// holds, is refused here rather than read past its end.
std::unique_ptr<DbfFile> readDbf(const std::string &path) {
    auto f = std::make_unique<DbfFile>();
    f->path = path;
    unsigned char h[32];
    if (!f->file.open(path) || !f->file.read(0, h, sizeof h))
        badFile(path);
    f->version = h[0];
    f->visualFoxPro = h[0] == 0x30 || h[0] == 0x31 || h[0] == 0x32;
    f->records = (unsigned long)h[4] | (unsigned long)h[5] << 8 | (unsigned long)h[6] << 16 | (unsigned long)h[7] << 24;
    f->headerLength = (unsigned)h[8] | (unsigned)h[9] << 8;
    unsigned recordLength = (unsigned)h[10] | (unsigned)h[11] << 8;
    f->languageMark = h[29];
    f->indexFlag = h[28];
    f->indexStale = h[kStaleMarkAt] != 0;
    f->codePage = codePageOf(h[29]);
    // The count and the size as one view, beside a writer that adds
    // records now: every record counted is in the file.
    f->file.refresh();
    if (f->headerLength < 33 || f->headerLength > f->file.size() || recordLength < 1)
        badFile(path);
    unsigned long long room = f->file.size() - f->headerLength;
    if ((unsigned long long)f->records * recordLength > room)
        badFile(path);
    // Nor does the file hold more than its count says: a writer adds a
    // record and its end mark before it counts it, so the file may hold one
    // record more than its count, never more (a count cut short would have
    // the next record written over those it leaves out). The count is read
    // again after the size, so that the records a writer beside this
    // reader added meanwhile are counted.
    unsigned char count[4];
    if (!f->file.read(4, count, sizeof count))
        badFile(path);
    unsigned long countNow = (unsigned long)count[0] | (unsigned long)count[1] << 8 |
                             (unsigned long)count[2] << 16 | (unsigned long)count[3] << 24;
    if (room / recordLength > std::max<unsigned long long>(f->records, countNow) + 1ULL)
        badFile(path);
    std::string head(f->headerLength - 32, '\0');
    if (!f->file.read(32, &head[0], head.size()))
        badFile(path);
    int offset = 1, bit = 0;
    bool anyMemo = false;
    std::set<std::string> names;
    size_t at = 0;
    for (; at + 32 <= head.size() && head[at] != '\x0d'; at += 32) {
        const unsigned char *d = reinterpret_cast<const unsigned char *>(head.data() + at);
        DbfField fd;
        fd.raw.assign(reinterpret_cast<const char *>(d), strnlen(reinterpret_cast<const char *>(d), 11));
        fd.wide = FromCodePage(fd.raw, f->codePage);
        fd.name = ToNarrow(fd.wide);
        fd.type = (char)d[11];
        fd.width = d[16];
        fd.decimals = d[17];
        unsigned flags = d[18];
        fd.offset = offset;
        fd.at = 32 + (unsigned)at;
        if (fd.width <= 0 || offset + fd.width > (int)recordLength)
            badFile(path);
        offset += fd.width;
        if (f->visualFoxPro && fd.type == '0' && (flags & 0x01)) { // the hidden null flags
            f->nullFlagsOffset = fd.offset;
            f->nullFlagsWidth = fd.width;
            continue;
        }
        if (f->visualFoxPro && (fd.type == 'V' || fd.type == 'Q'))
            fd.sizeBit = bit++;
        if (f->visualFoxPro && (flags & 0x02))
            fd.nullBit = bit++;
        anyMemo = anyMemo || isMemoType(fd, f->visualFoxPro);
        f->fields.push_back(fd);
    }
    // The field list ends with its mark inside the header: a header length
    // short of it would have every record read from inside the fields.
    if (f->fields.empty() || at >= head.size() || head[at] != '\x0d' ||
        (f->nullFlagsOffset >= 0 && bit > f->nullFlagsWidth * 8))
        badFile(path);
    f->recordLength = (int)recordLength;
    if (anyMemo) {
        MemoFile::Kind kind;
        std::string memoPath = memoFileOf(*f, kind);
        auto memo = std::make_unique<MemoFile>();
        if (!memoPath.empty() && memo->open(memoPath, kind))
            f->memo = std::move(memo);
    }
    return f;
}

// ---- the production index ----

// The production index a table's header says it has, as found beside it.
struct ProductionIndex {
    bool named = false;  // the header says there is one
    bool foxPro = false; // a compound .cdx rather than an .mdx
    std::string path;    // "" when missing
    std::string shown;   // the file's name as messages give it
    std::vector<DbfIndexTag> tags;
    std::string why; // why it cannot be read; "" when it was
};

std::string fileNameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutEnding(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// An .mdx names the table it was made for. One made for another table
// (copied beside this one under its name) keys fields this table does not
// have: it is that table's index, not one of computed keys. A table copied
// under a new name with its index keeps fields the index keys, and its
// index serves.
void otherTablesIndex(const DbfFile &f, ProductionIndex &x) {
    ByteFile mdx;
    char named[17] = {};
    if (!mdx.open(x.path) || !mdx.read(4, named, 16))
        return;
    std::string owner = named;
    while (!owner.empty() && owner.back() == ' ')
        owner.pop_back();
    std::string own = withoutEnding(fileNameOf(f.path));
    if (owner.empty() || EqualNoCase(ToWide(owner), ToWide(own)))
        return;
    std::vector<std::string> names;
    for (auto &fd : f.fields)
        names.push_back(fd.raw);
    for (auto &t : x.tags)
        if (KeyExpressionField(t.expression, names) < 0) {
            x.why = "it is the index of another table ('" + owner + "')";
            x.tags.clear();
            return;
        }
}

ProductionIndex productionIndex(const DbfFile &f) {
    ProductionIndex x;
    x.named = (f.indexFlag & 1) != 0;
    if (!x.named)
        return x;
    std::string mdx = FindBesideTable(f.path, ".mdx"), cdx = FindBesideTable(f.path, ".cdx");
    // FoxPro's tables name their compound index with the same bit.
    bool foxVersion = f.visualFoxPro || f.version == 0xF5 || f.version == 0xFB;
    x.foxPro = foxVersion || (mdx.empty() && !cdx.empty());
    x.path = x.foxPro ? cdx : mdx;
    x.shown = x.path.empty() ? withoutEnding(fileNameOf(f.path)) + (x.foxPro ? ".cdx" : ".mdx") : fileNameOf(x.path);
    if (x.path.empty())
        x.why = "it is missing";
    else if (!(x.foxPro ? ReadCdxTags(x.path, x.tags, x.why) : ReadMdxTags(x.path, x.tags, x.why)))
        x.tags.clear();
    // The table names it as its index, so it holds a tag at least: one that
    // counts none contradicts itself (a count damaged), and a close that
    // believed it would write the table's keys away for good.
    else if (x.tags.empty())
        x.why = "it counts no tag in its tag table";
    else if (!x.foxPro)
        otherTablesIndex(f, x);
    return x;
}

// Why a table's records cannot be added to without leaving its index
// behind: the index file and the reason.
[[noreturn]] void cannotKeep(const DbfFile &f, const std::string &shown, const std::string &why) {
    JetFail(JET_INDEX_UNUSABLE, "Records cannot be added to table '" + fileNameOf(f.path) + "': its index file '" +
                                    shown + "' " + why + ", and the index would lack them.");
}

// The key of tag `t` in a record's bytes; the field's bytes must be a
// value of the key's kind.
MdxKey keyOf(const DbfFile &f, const KeptIndex &k, size_t t, const char *rec) {
    const DbfField &fd = f.fields[k.fields[t]];
    MdxKey key;
    if (!MdxKeyOf(fd.type, rec + fd.offset, fd.width, k.tags[t].tag.keyType, key))
        JetFail(JET_TYPE_MISMATCH, "Field '" + fd.name + "' holds no value its index '" + k.tags[t].tag.name +
                                       "' can keep.");
    return key;
}

// A record starts with its deletion mark: '*' for a deleted record, a
// blank for a live one, which some writers of FoxPro tables mark with a
// NUL instead. Any other byte there is a damaged record (or a count or
// header length that does not lead to the records), which would go into an
// index as it stands.
void checkMark(const DbfFile &f, unsigned long record, char mark) {
    if (mark != ' ' && mark != '*' && mark != '\0')
        JetFail(JET_BAD_FORMAT, "Record " + std::to_string(record) + " of table '" + fileNameOf(f.path) +
                                    "' is damaged: it does not start with a deletion mark.");
}

// Every record of the table as it is now after the first `from`, through
// `each` (its number and bytes); false with errno set when the file cannot
// be read, or when `each` says so.
template <class Each> bool eachRecord(const DbfFile &f, Each each, unsigned long from = 0) {
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ChunkReader in(fd, 1u << 20);
    std::vector<char> rec((size_t)f.recordLength);
    bool ok = true;
    try {
        for (unsigned long i = from; ok && i < f.records; ++i) {
            ok = in.read(f.headerLength + (unsigned long long)i * rec.size(), rec.data(), rec.size());
            if (ok)
                checkMark(f, i + 1, rec[0]);
            ok = ok && each(i + 1, rec.data());
        }
    } catch (...) {
        close(fd);
        throw;
    }
    int e = errno;
    close(fd);
    errno = e;
    return ok;
}

// Reads the keys of every record of the table for the tags (with the
// fields their keys are), so that a record no tag can keep refuses the
// additions before anything is written, and keeps the keys of each unique
// tag for telling a key it holds.
void holdKeys(const DbfFile &f, KeptIndex &k) {
    k.held.clear();
    k.added.assign(k.tags.size(), KeyHashes());
    std::vector<std::unique_ptr<KeySort>> sorts(k.tags.size());
    const std::string folder = FolderOfPath(f.path);
    for (size_t t = 0; t < k.tags.size(); ++t)
        if (k.tags[t].tag.unique)
            sorts[t] = std::make_unique<KeySort>((size_t)k.tags[t].tag.keyLength, folder);
    auto cannot = [&f](int e) {
        writeFailed("Cannot read the keys of table '" + fileNameOf(f.path) + "'", e ? e : EIO);
    };
    std::string entry;
    bool read = eachRecord(f, [&](unsigned long, const char *rec) {
        for (size_t t = 0; t < k.tags.size(); ++t) {
            MdxKey key = keyOf(f, k, t, rec);
            if (sorts[t]) {
                entry.assign((size_t)k.tags[t].tag.keyLength, '\0');
                entry.replace(0, std::min(key.bytes.size(), entry.size()), key.bytes, 0, entry.size());
                if (!sorts[t]->add(entry.data()))
                    return false;
            }
        }
        return true;
    });
    if (!read)
        cannot(errno);
    k.held.resize(k.tags.size());
    for (size_t t = 0; t < k.tags.size(); ++t)
        if (sorts[t]) {
            k.held[t] = std::make_unique<KeySet>();
            if (!sorts[t]->finish() || !k.held[t]->build(*sorts[t], (size_t)k.tags[t].tag.keyLength, folder))
                cannot(errno);
            sorts[t].reset();
        }
}

// The index a table's records are added with: its production .mdx, every
// tag a key of one field; refused, before anything is written, for an
// index this system cannot keep.
std::unique_ptr<KeptIndex> keepIndex(const DbfFile &f) {
    ProductionIndex x = productionIndex(f);
    if (!x.named)
        return nullptr;
    if (x.foxPro)
        cannotKeep(f, x.shown,
                   x.path.empty() ? "is missing" : "is a compound index, which this system does not write");
    if (!x.why.empty())
        cannotKeep(f, x.shown, "cannot be used: " + x.why);
    // The file's tag table holds 47 entries; a file that counts more is
    // not written again here.
    if (x.tags.size() > (size_t)kMaxMdxTags)
        cannotKeep(f, x.shown, "has " + std::to_string(x.tags.size()) + " tags, more than the " +
                                   std::to_string(kMaxMdxTags) + " an index file is written with here");
    auto k = std::make_unique<KeptIndex>();
    k->path = x.path;
    k->shown = x.shown;
    std::vector<std::string> names;
    for (auto &fd : f.fields)
        names.push_back(fd.raw);
    for (auto &t : x.tags) {
        // A tag that holds only the records meeting its condition would
        // take every record here: its condition is not evaluated.
        if (t.filtered)
            cannotKeep(f, x.shown, "has the tag '" + t.name + "', which holds only the records that meet " +
                                       (t.condition.empty() ? std::string("its condition")
                                                            : "its condition '" + t.condition + "'") +
                                       " (a condition this system does not evaluate)");
        int field = KeyExpressionField(t.expression, names);
        MdxKey probe;
        std::string blank(field >= 0 ? (size_t)f.fields[(size_t)field].width : 0, ' ');
        if (field < 0 ||
            !MdxKeyOf(f.fields[(size_t)field].type, blank.data(), (int)blank.size(), t.keyType, probe) ||
            (int)probe.bytes.size() != t.keyLength)
            cannotKeep(f, x.shown, "has the tag '" + t.name + "' (key '" + t.expression +
                                       "'), which is not a field this system keeps keys of");
        k->tags.push_back(MdxTag{t, {}});
        k->fields.push_back((size_t)field);
    }
    holdKeys(f, *k);
    return k;
}

// The key of unique tag `t` in a record as the tag holds it: its key's
// length, padded with zeros.
std::string heldKey(const KeptIndex &k, size_t t, const MdxKey &key) {
    std::string bytes((size_t)k.tags[t].tag.keyLength, '\0');
    bytes.replace(0, std::min(key.bytes.size(), bytes.size()), key.bytes, 0, bytes.size());
    return bytes;
}

// Whether a record added since the opening has this key in unique tag
// `t`: asked only when the key's hash was met before.
bool addedHolds(const DbfFile &f, const KeptIndex &k, size_t t, const std::string &bytes) {
    bool found = false;
    bool read = eachRecord(
        f,
        [&](unsigned long, const char *rec) {
            found = heldKey(k, t, keyOf(f, k, t, rec)) == bytes;
            return !found;
        },
        f.recordsAtOpening);
    if (!read && !found)
        writeFailed("Cannot read the keys of table '" + fileNameOf(f.path) + "'", errno ? errno : EIO);
    return found;
}

// The keys of a record about to be added; refused when a unique index
// holds one already.
std::vector<MdxKey> newKeys(const DbfFile &f, const KeptIndex &k, const std::string &rec) {
    std::vector<MdxKey> keys;
    for (size_t t = 0; t < k.tags.size(); ++t) {
        keys.push_back(keyOf(f, k, t, rec.data()));
        if (!k.tags[t].tag.unique)
            continue;
        std::string bytes = heldKey(k, t, keys.back());
        if ((k.held[t] && k.held[t]->contains(bytes.data())) ||
            (k.added[t].seen(bytes.data(), bytes.size()) && addedHolds(f, k, t, bytes)))
            DuplicateKey();
        if (k.held[t] && k.held[t]->failed())
            writeFailed("Cannot read the keys of table '" + fileNameOf(f.path) + "'", errno ? errno : EIO);
    }
    return keys;
}

// Writes the index whole from the keys of every record the table now
// holds into `out`, a file that is to replace the index; `counts` gets
// the keys each tag holds.  False with errno set.
bool writeIndex(ReplaceFile &out, const DbfFile &f, const KeptIndex &k, std::vector<unsigned long> *counts = nullptr) {
    if (!out.Open(k.path.c_str()))
        return false;
    std::vector<DbfIndexTag> tags;
    for (const MdxTag &t : k.tags)
        tags.push_back(t.tag);
    return WriteMdxFile(
        out.Fd(), withoutEnding(fileNameOf(f.path)), tags,
        [&](size_t t, const std::function<bool(const MdxKey &)> &add) {
            return eachRecord(f, [&](unsigned long n, const char *rec) {
                MdxKey key = keyOf(f, k, t, rec);
                key.record = (uint32_t)n;
                return add(key);
            });
        },
        FolderOfPath(f.path), counts);
}

// Whether a writer, of this process or another, is writing the table at
// this moment: its mark is then that writer's, which has not stopped.
bool writtenNow(const DbfFile &f) { return TableWrittenNow(f.path, ".dbf", true); }

// Whether the mark of records the production index may lack, read with
// the header, is one a writer that stopped left: no writer is at work now,
// and the header still holds it (a writer that closed since the header was
// read here cleared it first, and one that began since holds the table).
bool leftByAStoppedWriter(const DbfFile &f) {
    if (writtenNow(f))
        return false;
    ByteFile now;
    unsigned char mark = 0;
    return now.open(f.path) && now.read(kStaleMarkAt, &mark, 1) && mark != 0 && !writtenNow(f);
}

// The indexes a table's production index gives it: each tag of one field
// an index of that field; a tag of another key, one of no field (which
// the driver reports as an index it cannot use). A production index that
// is missing or cannot be read is a warning: the table reads without it.
void describeIndex(const DbfFile &f, TableDef &def) {
    ProductionIndex x = productionIndex(f);
    if (!x.why.empty())
        def.warnings.push_back(JetRecord(JET_INDEX_UNUSABLE, "The index file '" + x.shown + "' of table '" +
                                                                 fileNameOf(f.path) + "' cannot be used: " + x.why +
                                                                 "; the table is read without it."));
    else if (x.named && f.indexStale && leftByAStoppedWriter(f))
        def.warnings.push_back(JetRecord(JET_INDEX_STALE, "The index file '" + x.shown + "' of table '" +
                                                                 fileNameOf(f.path) +
                                                                 "' may lack the records added last (their writer "
                                                                 "stopped before it closed the table); it is written "
                                                                 "anew when records are next added here."));
    std::vector<std::string> names;
    for (auto &fd : f.fields)
        names.push_back(fd.raw);
    for (auto &t : x.tags) {
        IndexDef ix;
        ix.name = ToWide(t.name);
        int field = KeyExpressionField(t.expression, names);
        if (field >= 0)
            ix.columns.push_back(f.fields[(size_t)field].wide);
        ix.unique = t.unique && !t.filtered; // a filtered tag leaves records out
        def.indexes.push_back(ix);
    }
}

// The tag a new index of one field makes.
DbfIndexTag newTag(const IndexDef &ix, const std::string &field, char type, int width, const std::string &table) {
    std::string name = ToNarrow(ix.name);
    if (ix.columns.size() != 1)
        JetFail(JET_BAD_NAME, "Index '" + name + "' of table '" + table +
                                  "' is not of one field: dBase indexes are kept here of one field each.");
    DbfIndexTag t;
    t.name = name.empty() ? field : name;
    for (char &c : t.name)
        c = (char)toupper((unsigned char)c);
    if (t.name.size() > 10)
        t.name.resize(10);
    t.expression = field;
    t.unique = ix.unique || ix.primaryKey;
    if (type == 'C' && width <= 100) {
        t.keyType = 'C';
        t.keyLength = width;
    } else if (type == 'N' || type == 'F') {
        t.keyType = 'N';
        t.keyLength = 12;
    } else if (type == 'D') {
        t.keyType = 'D';
        t.keyLength = 8;
    } else {
        JetFail(JET_BAD_NAME, "Field '" + field + "' of table '" + table + "' cannot be indexed.");
    }
    return t;
}

// A production index's tags, checked before it is written: every index
// of a field of the table, each tag's name its own, at most kMaxMdxTags.
void checkTags(const TableDef &def, const std::vector<MdxTag> &tags, const std::string &table) {
    for (auto &ix : def.indexes) {
        bool found = false;
        for (auto &c : def.columns)
            found = found || (!ix.columns.empty() && EqualNoCase(ix.columns[0], c.name));
        if (ix.columns.size() != 1)
            newTag(ix, "", 0, 0, table); // refused as an index not of one field
        if (!found)
            JetFail(JET_BAD_NAME, "Index '" + ToNarrow(ix.name) + "' of table '" + table + "' names no field of it.");
    }
    std::set<std::string> names;
    for (auto &t : tags)
        if (!names.insert(t.tag.name).second)
            JetFail(JET_BAD_NAME, "Table '" + table + "' cannot have two indexes named '" + t.tag.name + "'.");
    if (tags.size() > (size_t)kMaxMdxTags)
        JetFail(JET_BAD_NAME, "Table '" + table + "' cannot have more than " + std::to_string(kMaxMdxTags) +
                                  " indexes.");
}

long long memoBlock(const DbfField &f, const char *p);

// Texts added go after the memo file's end, which may cut the text a
// record refers to furthest into the file: cut, that text would read on
// into the texts added (up to the next end mark, or as far as its length
// says), so such a file takes no record.
void checkMemoEnd(const DbfFile &f, const std::string &memoPath) {
    std::vector<const DbfField *> memos;
    for (const DbfField &fd : f.fields)
        if (isMemoType(fd, f.visualFoxPro))
            memos.push_back(&fd);
    long long furthest = 0;
    unsigned long record = 0;
    bool read = eachRecord(f, [&](unsigned long n, const char *rec) {
        for (const DbfField *fd : memos) {
            long long block = memoBlock(*fd, rec + fd->offset);
            if (block > furthest) {
                furthest = block;
                record = n;
            }
        }
        return true;
    });
    if (!read)
        writeFailed("Cannot read the records of table '" + fileNameOf(f.path) + "'", errno ? errno : EIO);
    std::string text;
    bool cut = false;
    if (furthest > 0 && (!f.memo->text((unsigned long long)furthest, text, &cut) || cut))
        JetFail(JET_BAD_FORMAT, "The memo file '" + memoPath + "' is damaged: it does not hold the text of record " +
                                    std::to_string(record) + " (block " + std::to_string(furthest) +
                                    ") whole, so no record is added to its table.");
}

// Opens a table file for adding records: its field list as the reader
// reads it, a descriptor to write with, and its memo file's writer when
// it has one.
std::unique_ptr<DbfFile> openDbf(const std::string &path, bool write) {
    std::unique_ptr<DbfFile> f = readDbf(path);
    if (!write)
        return f;
    f->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (f->fd < 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            ReadOnlySession::refuse();
        writeFailed("Cannot open table '" + path + "' for writing", errno);
    }
    if (f->memo) {
        MemoFile::Kind kind;
        std::string memoPath = memoFileOf(*f, kind);
        auto out = std::make_unique<MemoWriter>();
        if (!out->open(memoPath, kind)) {
            if (errno == EACCES || errno == EROFS || errno == EPERM)
                ReadOnlySession::refuse();
            writeFailed("Cannot open the memo file '" + memoPath + "' for writing", errno);
        }
        f->memoOut = std::move(out);
        checkMemoEnd(*f, memoPath);
    }
    f->index = keepIndex(*f);
    // The memo file's check and the index's keys read every record's mark
    // on the way; a table with neither has them read here, so that a
    // record out of its place is refused records after it all the same.
    if (!f->memo && !f->index && !eachRecord(*f, [](unsigned long, const char *) { return true; }))
        writeFailed("Cannot read the records of table '" + fileNameOf(f->path) + "'", errno ? errno : EIO);
    // An index left behind by a writer that stopped is written anew from
    // the records at this close, whether or not records are added.
    if (f->index && f->indexStale)
        f->index->changed = true;
    f->recordsAtOpening = f->records;
    return f;
}

// A field whose values this reader has no form for: its table opens with
// the warning that names such fields, and its values read as none.
constexpr DataType kUnreadable = adLongVarBinary;

// Fields of a fixed width are read only at that width: a field the
// header gives another width would be read past its end, and is
// unreadable instead.
DataType columnType(const DbfFile &file, const DbfField &f) {
    switch (f.type) {
    case 'C':
    case 'V':
        return adVarWChar;
    case 'L':
        return f.width == 1 ? adBoolean : kUnreadable;
    case 'D':
    case 'T': // "YYYYMMDD"; FoxPro's day and milliseconds, 4 bytes each
        return f.width == 8 ? adDate : kUnreadable;
    case 'N':
    case 'F':
        // Whole numbers by the digits their width holds: nine always fit
        // 32 bits, eighteen 64; wider ones keep every digit as a decimal.
        if (f.decimals == 0 && f.width <= 9)
            return adInteger;
        if (f.decimals == 0 && f.width <= 18)
            return adBigInt;
        if (f.decimals == 0)
            return adNumeric;
        return adDouble;
    case 'I':
        return f.width == 4 ? adInteger : kUnreadable;
    case 'Y':
        return f.width == 8 ? adCurrency : kUnreadable;
    case 'B':
        return file.visualFoxPro && f.width == 8 ? adDouble : kUnreadable;
    case 'M':
        return file.memo ? adLongVarWChar : kUnreadable; // without its memo file no text can be read
    default:
        return kUnreadable;
    }
}

std::vector<PropertySpec> columnProperties() {
    return {PropertySpec{u"Autoincrement", adBoolean, Variant::Bool(false), false},
            PropertySpec{u"Nullable", adBoolean, Variant::Bool(true), false}};
}

std::string trimmed(const char *p, int n) {
    int b = 0, e = n;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\0'))
        --e;
    while (b < e && p[b] == ' ')
        ++b;
    return std::string(p + b, (size_t)(e - b));
}

Variant overflow() { return Variant::Error((int32_t)DB_E_DATAOVERFLOW); }
// A field holding what is no value of its kind (a date "20230230", a
// logical "X", a number "1x"): read as none, and told.
Variant notAValue() { return Variant::Error((int32_t)DB_E_CANTCONVERTVALUE); }

// The day a field's "YYYYMMDD" names (a part may be padded with blanks,
// " 2" for "02"); false when it names none (a month 13, 30 February).
bool storedDay(const std::string &s, double &out) {
    if (s.size() != 8)
        return false;
    int parts[3];
    const size_t at[] = {0, 4, 6, 8};
    for (int i = 0; i < 3; ++i) {
        std::string digits = trimmed(s.data() + at[i], (int)(at[i + 1] - at[i]));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[i] = std::stoi(digits);
    }
    int y = parts[0], m = parts[1], d = parts[2];
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    out = DateFromParts(y, m, d, 0, 0, 0);
    int yy, mm, dd, h, mi, sec;
    DateToParts(out, yy, mm, dd, h, mi, sec);
    return yy == y && mm == m && dd == d;
}

// A whole number wider than 64 bits hold, as its digits: a sign, no
// leading zeros.  Anything else in the field is no number.
Variant wholeDecimal(const std::string &s) {
    size_t at = s[0] == '-' || s[0] == '+' ? 1 : 0;
    if (at == s.size() || s.find_first_not_of("0123456789", at) != std::string::npos)
        return notAValue();
    size_t lead = s.find_first_not_of('0', at);
    std::string digits = lead == std::string::npos ? "0" : s.substr(lead);
    return Variant::Decimal(ToWide(s[0] == '-' && digits != "0" ? "-" + digits : digits));
}

uint64_t littleEndian(const char *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | (unsigned char)p[i];
    return v;
}

// The text of a record's memo reference: its block number, 0 for none;
// -1 when the reference is no number.
long long memoBlock(const DbfField &f, const char *p) {
    if (f.width == 4) // a binary block number
        return (long long)littleEndian(p, 4);
    std::string s = trimmed(p, f.width);
    if (s.empty())
        return 0;
    if (s.find_first_not_of("0123456789") != std::string::npos || s.size() > 12)
        return -1;
    return std::stoll(s);
}

// One field's value from its bytes in the record.  A memo that the memo
// file does not hold gives `unreadable` and an error value.
Variant decode(const DbfFile &file, const DbfField &f, const char *rec, bool &unreadable) {
    const char *p = rec + f.offset;
    if (f.nullBit >= 0 && file.nullFlagsOffset >= 0 &&
        ((unsigned char)rec[file.nullFlagsOffset + f.nullBit / 8] >> (f.nullBit % 8) & 1))
        return Variant::Null();
    if (columnType(file, f) == kUnreadable)
        return Variant::Null();
    switch (f.type) {
    case 'C': {
        int e = f.width;
        while (e > 0 && (p[e - 1] == ' ' || p[e - 1] == '\0'))
            --e;
        return Variant::Str(FromCodePage(std::string(p, (size_t)e), file.codePage));
    }
    case 'V': {
        int n = f.width;
        if (f.sizeBit >= 0 && file.nullFlagsOffset >= 0 &&
            ((unsigned char)rec[file.nullFlagsOffset + f.sizeBit / 8] >> (f.sizeBit % 8) & 1))
            n = std::min<int>((unsigned char)p[f.width - 1], f.width - 1);
        return Variant::Str(FromCodePage(std::string(p, (size_t)n), file.codePage));
    }
    case 'L':
        switch (p[0]) {
        case 'T': case 't': case 'Y': case 'y':
            return Variant::Bool(true);
        case 'F': case 'f': case 'N': case 'n':
            return Variant::Bool(false);
        case ' ': case '?': case '\0': // not set
            return Variant::Null();
        default:
            return notAValue();
        }
    case 'D': {
        // Blanks or zeros are the date writers leave unset.
        std::string s(p, (size_t)f.width);
        if (s.find_first_not_of(std::string(" 0\0", 3)) == std::string::npos)
            return Variant::Null();
        double day;
        return storedDay(s, day) ? DayOrDate(day) : notAValue();
    }
    case 'N':
    case 'F': {
        std::string s = trimmed(p, f.width);
        if (s.empty() || s.find_first_not_of('*') == std::string::npos) // '*' fill: no value
            return Variant::Null();
        DataType t = columnType(file, f);
        char *end = nullptr;
        if (t == adInteger || t == adBigInt) {
            errno = 0;
            long long n = strtoll(s.c_str(), &end, 10);
            if (*end || end == s.c_str())
                return notAValue();
            if (errno || (t == adInteger && (n < INT32_MIN || n > INT32_MAX)))
                return overflow();
            return t == adInteger ? Variant::I4((int32_t)n) : Variant::I8(n);
        }
        if (t == adNumeric)
            return wholeDecimal(s);
        double d;
        if (!StoredDecimal(s, d))
            return notAValue();
        if (!std::isfinite(d))
            return overflow();
        return Variant::R8(d);
    }
    default:
        break;
    }
    switch (columnType(file, f)) {
    case adInteger: // FoxPro integer
        return Variant::I4((int32_t)(uint32_t)littleEndian(p, 4));
    case adCurrency: // FoxPro currency: ten-thousandths
        return Variant::Currency((int64_t)littleEndian(p, 8));
    case adDouble: { // FoxPro double
        uint64_t bits = littleEndian(p, 8);
        double d;
        memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? Variant::R8(d) : overflow();
    }
    case adDate: { // FoxPro date and time: a Julian day and milliseconds
        if (trimmed(p, f.width).empty())
            return Variant::Null();
        uint64_t day = littleEndian(p, 4), ms = littleEndian(p + 4, 4);
        if (day == 0 && ms == 0)
            return Variant::Null();
        // Julian day 2415019 is 30 December 1899, day 0 of a variant date
        if (day < 1721426 || day > 5373484 || ms >= 86400000)
            return notAValue();
        return DayOrDate(DateFromDayCount((double)day - 2415019.0 + (double)ms / 86400000.0));
    }
    case adLongVarWChar: { // a memo text
        long long block = memoBlock(f, p);
        if (block == 0)
            return Variant::Null();
        std::string text;
        if (block < 0 || !file.memo->text((unsigned long long)block, text)) {
            unreadable = true;
            return Variant::Error((int32_t)E_FAIL_);
        }
        return Variant::Str(FromCodePage(text, file.codePage));
    }
    default:
        return Variant::Null();
    }
}

bool isBlank(const Variant &v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// A value's text in the table's code page, as the reader converts it
// back; refused when a letter has no place in that code page.
std::string tableText(const DbfFile &file, const DbfField &f, const Variant &v) {
    if (v.vt != VT_BSTR || file.codePage == 0 || file.codePage == 1252)
        return VariantBytes(v);
    std::string out;
    if (!ToCodePage(v.str, file.codePage, out))
        NoPlaceInCodePage(f.name, std::to_string(file.codePage));
    return out;
}

// The bytes a memo field's value keeps in the memo file; refused when the
// table's memo file cannot hold them.
std::string memoText(const DbfFile &file, const DbfField &f, const Variant &v) {
    if (!file.memoOut)
        JetFail(JET_TYPE_MISMATCH, "Field '" + f.name + "' cannot be written: the table has no memo file.");
    std::string text = tableText(file, f, v);
    // dBase memo files end a text at this byte; FoxPro's count its length.
    if (file.memoOut->kind() != MemoFile::kFoxPro && text.find('\x1a') != std::string::npos)
        JetFail(JET_TYPE_MISMATCH, "The memo of field '" + f.name + "' holds the byte 0x1A, which this table's memo "
                                   "file cannot keep.");
    return text;
}

// The reference to memo block `block` as a record keeps it.
std::string memoReference(const DbfField &f, unsigned long long block) {
    std::string out((size_t)f.width, ' ');
    if (f.width == 4) { // a binary block number
        putLow(reinterpret_cast<unsigned char *>(&out[0]), block, 4);
        return out;
    }
    std::string digits = std::to_string(block);
    if ((int)digits.size() > f.width)
        writeFailed("The memo file of field '" + f.name + "' is full", EFBIG);
    out.replace(out.size() - digits.size(), digits.size(), digits);
    return out;
}

// One field's bytes (exactly its width) for a value; memo fields are
// written by appendRecord.
std::string encode(const DbfFile &file, const DbfField &f, const Variant &v) {
    std::string out;
    if (isBlank(v)) { // the fields of digits and letters are blank as spaces, the binary ones as zeros
        bool text = strchr("CNFLDMGP", f.type) && !(file.visualFoxPro && f.width == 4);
        return std::string((size_t)f.width, text ? ' ' : '\0');
    }
    // a value would not fit a fixed-width field the header gives another width
    char type = f.type != 'M' && columnType(file, f) == kUnreadable ? '\0' : f.type;
    switch (type) {
    case 'C': {
        out = tableText(file, f, v);
        if ((int)out.size() > f.width)
            FieldTooSmall(f.name);
        break;
    }
    case 'L': {
        bool b;
        if (!VariantBool(v, b))
            TypeMismatch(f.name);
        out = b ? "T" : "F";
        break;
    }
    case 'D': {
        FieldDate d = DateForField(v, f.name, true, false);
        int y, m, dd, h, mi, s;
        DateToParts((double)d.day, y, m, dd, h, mi, s);
        char buf[16];
        snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
        out = buf;
        break;
    }
    case 'N':
    case 'F': {
        // every digit the text gives, right-aligned
        if (!FixedDigits(v, f.decimals, out, f.name))
            TypeMismatch(f.name);
        if ((int)out.size() > f.width)
            JetFail(JET_OVERFLOW, "Numeric field overflow.");
        return std::string((size_t)f.width - out.size(), ' ') + out;
    }
    case 'M':
        memoText(file, f, v);
        return std::string((size_t)f.width, f.width == 4 ? '\0' : ' '); // the reference comes with the record
    default:
        // A value is never dropped: a field this writer has no form for
        // takes none.
        JetFail(JET_TYPE_MISMATCH, "Field '" + f.name + "' (type '" + std::string(1, f.type) +
                                       "') cannot be written by this system.");
    }
    out.resize((size_t)f.width, ' ');
    return out;
}

// The field a new column makes.
void nativeType(const ColumnDef &c, char &type, int &width, int &dec) {
    dec = 0;
    if (IsTextType(c.type)) {
        // A long text, or one longer than a character field holds, is a memo.
        if (c.type == adLongVarWChar || c.type == adLongVarChar || c.definedSize > 254) {
            type = 'M';
            width = 10;
            return;
        }
        type = 'C';
        width = c.definedSize > 0 ? (int)c.definedSize : 254;
        return;
    }
    switch (c.type) {
    case adBoolean: type = 'L'; width = 1; return;
    case adTinyInt:
    case adUnsignedTinyInt: type = 'N'; width = 4; return;
    case adSmallInt: type = 'N'; width = 6; return;
    case adInteger: type = 'N'; width = 11; return;
    case adBigInt: type = 'N'; width = 20; return;
    case adSingle:
    case adDouble:
    case adNumeric: type = 'N'; width = 20; dec = 6; return;
    case adCurrency: type = 'N'; width = 20; dec = 4; return;
    case adDate:
    case adDBDate:
    case adDBTimeStamp: type = 'D'; width = 8; return;
    default:
        JetFail(JET_TYPE_MISMATCH, "Field '" + ToNarrow(c.name) + "' has a type dBase files cannot hold.");
    }
}

// Writes a new file whole (`replace`: over a file of that name left
// behind); nothing of it stays when it cannot be.
void writeNew(const std::string &path, const std::string &bytes, const std::string &table, bool replace) {
    if (!WriteNewFile(path, bytes.data(), bytes.size(), replace))
        writeFailed("Cannot create table '" + table + "' as '" + path + "'", errno);
}

class DbfCursor : public RowCursor {
public:
    explicit DbfCursor(std::unique_ptr<DbfFile> f) : f_(std::move(f)), rec_((size_t)f_->recordLength) {}
    bool next(std::vector<Variant> &row) override {
        while (at_ < f_->records) {
            unsigned long i = at_++;
            if (!f_->file.read(f_->headerLength + (unsigned long long)i * rec_.size(), rec_.data(), rec_.size()))
                JetFail(JET_BAD_FORMAT, "The table's record " + std::to_string(i + 1) + " cannot be read.");
            checkMark(*f_, i + 1, rec_[0]);
            if (rec_[0] == '*') // deleted
                continue;
            row.clear();
            unreadable_.assign(f_->fields.size(), false);
            notValues_.assign(f_->fields.size(), false);
            for (size_t k = 0; k < f_->fields.size(); ++k) {
                bool bad = false;
                row.push_back(decode(*f_, f_->fields[k], rec_.data(), bad));
                unreadable_[k] = bad;
                notValues_[k] = row.back().vt == VT_ERROR && (uint32_t)row.back().v.scode == DB_E_CANTCONVERTVALUE;
            }
            return true;
        }
        return false;
    }
    std::vector<ErrorRecord> valueErrors(size_t column) override {
        if (column < unreadable_.size() && unreadable_[column])
            return {MemoUnreadable(f_->fields[column].name, at_, f_->path)};
        if (column < notValues_.size() && notValues_[column]) {
            const DbfField &fd = f_->fields[column];
            const char *kind = fd.type == 'D' ? "a date" : fd.type == 'T' ? "a date and time"
                               : fd.type == 'L' ? "a logical value" : "a number";
            std::string stored = fd.type == 'T' ? std::string() : trimmed(rec_.data() + fd.offset, fd.width);
            return {NotAValueOfItsKind(fd.name, at_, stored, kind)};
        }
        return {JetRecord(JET_OVERFLOW, "Numeric field overflow.")};
    }

private:
    std::unique_ptr<DbfFile> f_;
    unsigned long at_ = 0;
    std::vector<char> rec_;
    std::vector<bool> unreadable_, notValues_;
};

class DbaseSession : public DirectorySession<DbfFile> {
public:
    explicit DbaseSession(std::string dir) : DirectorySession(std::move(dir), ".dbf", "dBase", kDbaseFamily) {}

    TableDef describeTable(const bstr &table) override {
        auto f = reader(table);
        TableDef def;
        def.name = table;
        for (auto &fd : f->fields) {
            ColumnDef c;
            c.name = fd.wide;
            c.type = columnType(*f, fd);
            c.definedSize = fd.type == 'C' ? fd.width : 0;
            c.properties = columnProperties();
            def.columns.push_back(c);
        }
        describeIndex(*f, def);
        if (f->languageMark && !f->codePage) {
            char mark[8];
            snprintf(mark, sizeof mark, "0x%02X", f->languageMark);
            def.warnings.push_back(JetRecord(JET_BAD_FORMAT, "The code page of table '" + ToNarrow(table) +
                                                                 "' (language driver " + mark +
                                                                 ") is not known: its texts read as Windows-1252."));
        }
        return def;
    }

    std::vector<PropertySpec> newColumnProperties() override { return columnProperties(); }

    // A new table: its header (dBase III, with a memo file when a field
    // needs one), then its empty memo file.  Nothing of it stays when
    // either cannot be written whole.
    void createTable(const TableDef &def) override {
        std::string path = newPath(def.name), table = ToNarrow(def.name);
        std::string fields;
        std::set<std::string> names;
        int recordLength = 1;
        bool anyMemo = false;
        std::vector<MdxTag> tags;
        for (auto &c : def.columns) {
            char type;
            int width, dec;
            nativeType(c, type, width, dec);
            // Its indexes: tags of the table's production index.
            bool indexed = false;
            for (auto &ix : def.indexes)
                if (!ix.columns.empty() && EqualNoCase(ix.columns[0], c.name)) {
                    tags.push_back(MdxTag{newTag(ix, ToNarrow(c.name), type, width, table), {}});
                    indexed = true;
                }
            std::string name = ToNarrow(c.name), upper = name;
            for (char &ch : upper)
                ch = (char)toupper((unsigned char)ch);
            recordLength += width;
            if (name.empty() || name.size() > 10 || !names.insert(upper).second || recordLength > 65535)
                JetFail(JET_BAD_NAME, "Field '" + name + "' cannot be added to table '" + table + "'.");
            std::string d(32, '\0');
            memcpy(&d[0], name.data(), name.size());
            d[11] = type;
            d[16] = (char)width;
            d[17] = (char)dec;
            d[31] = indexed ? 1 : 0; // a tag of the production index
            fields += d;
            anyMemo = anyMemo || type == 'M';
        }
        std::string head(32, '\0');
        unsigned char *h = reinterpret_cast<unsigned char *>(&head[0]);
        h[0] = anyMemo ? 0x83 : 0x03;
        StampToday(h + 1);
        putLow(h + 8, 32 + fields.size() + 1, 2);
        putLow(h + 10, (uint64_t)recordLength, 2);
        h[29] = 0x57; // Windows-1252
        checkTags(def, tags, table);
        h[28] = tags.empty() ? 0 : 1;
        std::string base = path.substr(0, path.size() - ext_.size());
        std::string memoPath = anyMemo ? base + ".dbt" : std::string();
        try {
            writeNew(path, head + fields + "\x0d\x1a", table, false);
            if (anyMemo)
                writeNew(memoPath, MemoWriter::emptyFile(MemoFile::kDbase3), table, true);
            if (!tags.empty())
                writeNew(base + ".mdx", MdxFileBytes(table, tags), table, true);
        } catch (...) {
            unlink(path.c_str());
            if (anyMemo)
                unlink(memoPath.c_str());
            throw;
        }
    }

    // An index of an existing table: a tag of its production index, made
    // (with the header's mark) when the table has none, and written whole
    // with the keys of every record. A key that a unique index would hold
    // twice refuses it.
    void addIndex(const bstr &table, const IndexDef &ix) override {
        flush();
        std::string path = pathOf(table), name = ToNarrow(table);
        std::unique_ptr<DbfFile> f = readDbf(path);
        std::unique_ptr<KeptIndex> k = keepIndex(*f);
        if (!k) {
            k = std::make_unique<KeptIndex>();
            k->path = path.substr(0, path.size() - ext_.size()) + ".mdx";
        }
        size_t field = f->fields.size();
        // The first field of the name: a later one of the same name is
        // another column (read as "NAME~2").
        for (size_t i = 0; i < f->fields.size() && field == f->fields.size(); ++i)
            if (!ix.columns.empty() && EqualNoCase(f->fields[i].wide, ix.columns[0]))
                field = i;
        if (ix.columns.size() != 1)
            newTag(ix, "", 0, 0, name); // refused as an index not of one field
        if (field == f->fields.size())
            JetFail(JET_BAD_NAME, "Index '" + ToNarrow(ix.name) + "' of table '" + name + "' names no field of it.");
        const DbfField &fd = f->fields[field];
        k->tags.push_back(MdxTag{newTag(ix, fd.raw, fd.type, fd.width, name), {}});
        k->fields.push_back(field);
        for (auto &t : k->tags)
            if (&t != &k->tags.back() && t.tag.name == k->tags.back().tag.name)
                JetFail(JET_BAD_NAME, "Table '" + name + "' has an index named '" + t.tag.name + "' already.");
        if (k->tags.size() > (size_t)kMaxMdxTags)
            JetFail(JET_BAD_NAME, "Table '" + name + "' cannot have more than " + std::to_string(kMaxMdxTags) +
                                      " indexes.");
        holdKeys(*f, *k);
        ReplaceFile out;
        std::vector<unsigned long> counts;
        if (!writeIndex(out, *f, *k, &counts))
            writeFailed("Cannot write the index file of table '" + name + "'", errno);
        // A unique tag holds the first record of each key: one it left out
        // is a duplicate.
        if (k->tags.back().tag.unique && counts.back() != f->records) {
            out.Discard();
            DuplicateKey();
        }
        if (!out.Commit())
            writeFailed("Cannot write the index file of table '" + name + "'", errno);
        // The header's mark, and the field's.
        int fdw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // The index now holds every record: a mark of records it lacked goes.
        unsigned char one = 1, zero = 0;
        bool marked = fdw >= 0 && WriteAllAt(fdw, &one, 1, 28) && WriteAllAt(fdw, &one, 1, fd.at + 31) &&
                      (!f->indexStale || WriteAllAt(fdw, &zero, 1, kStaleMarkAt));
        int e = errno;
        if (fdw >= 0 && close(fdw) != 0 && marked)
            marked = false, e = errno;
        if (!marked)
            writeFailed("Cannot mark the index of table '" + name + "'", e);
    }

    // Columns are added by the library, which rewrites the file; memo
    // columns need a memo file it does not make.
    void addColumn(const bstr &table, const ColumnDef &c) override {
        flush();
        std::string path = pathOf(table);
        char type;
        int width, dec;
        nativeType(c, type, width, dec);
        if (type == 'M')
            JetFail(JET_BAD_NAME, "Memo field '" + ToNarrow(c.name) + "' cannot be added to an existing table.");
        // The name is written in the table's code page, as its other names
        // and its texts are.
        std::string name;
        int codePage = reader(table)->codePage;
        if (!ToCodePage(c.name, codePage, name))
            JetFail(JET_BAD_NAME, "Field '" + ToNarrow(c.name) + "' cannot be added: code page " +
                                      std::to_string(codePage) + " has no place for a letter of its name.");
        DBFHandle h = DBFOpenLL(path.c_str(), "rb+", &quietHooks());
        if (!h)
            badFile(path);
        int added = DBFAddNativeFieldType(h, name.c_str(), type, width, dec);
        DBFClose(h);
        if (added < 0)
            JetFail(JET_BAD_NAME, "Field '" + ToNarrow(c.name) + "' cannot be added.");
    }

    std::unique_ptr<RowCursor> openRows(const bstr &table) override {
        return std::make_unique<DbfCursor>(reader(table));
    }

    long countRows(const bstr &table) override {
        auto f = reader(table);
        long n = 0;
        for (unsigned long i = 0; i < f->records; ++i) {
            char mark = 0;
            if (!f->file.read(f->headerLength + (unsigned long long)i * (unsigned)f->recordLength, &mark, 1))
                JetFail(JET_BAD_FORMAT, "The table's record " + std::to_string(i + 1) + " cannot be read.");
            if (mark != '*')
                ++n;
        }
        return n;
    }

    // The values of a record go to the table's fields by their place, as
    // insertRow takes them: two fields of one name are two columns.
    void checkValue(const bstr &table, const std::vector<ColumnDef> &, size_t column, const Variant &value) override {
        DbfFile &f = writer(table);
        if (column < f.fields.size())
            encode(f, f.fields[column], value);
    }

    void insertRow(const bstr &table, const std::vector<ColumnDef> &, const std::vector<Variant> &values) override {
        DbfFile &f = writer(table);
        std::string name = ToNarrow(table);
        if (f.failed) // the records after one that is missing would not follow it
            writeFailed("Cannot write to table '" + name + "'", f.failed);
        // Marked live with a blank, whatever the table's own records carry:
        // every reader takes the blank, not every one a NUL.
        std::string rec((size_t)f.recordLength, ' ');
        if (f.nullFlagsOffset >= 0)
            rec.replace((size_t)f.nullFlagsOffset, (size_t)f.nullFlagsWidth, (size_t)f.nullFlagsWidth, '\0');
        std::vector<size_t> memos;
        for (size_t i = 0; i < f.fields.size(); ++i) {
            const DbfField &fd = f.fields[i];
            const Variant &v = i < values.size() ? values[i] : Variant();
            rec.replace((size_t)fd.offset, (size_t)fd.width, encode(f, fd, v));
            if (isBlank(v) && fd.nullBit >= 0)
                rec[(size_t)(f.nullFlagsOffset + fd.nullBit / 8)] |= (char)(1 << (fd.nullBit % 8));
            if (fd.type == 'M' && !isBlank(v))
                memos.push_back(i);
        }
        std::vector<std::string> texts;
        for (size_t i : memos)
            texts.push_back(memoText(f, f.fields[i], values[i]));
        // A key a unique index holds already refuses the record here,
        // before anything of it is written.
        std::vector<MdxKey> keys;
        if (f.index) {
            keys = newKeys(f, *f.index, rec);
            markStale(f, true);
        }
        // Memo texts first: a record never points past its memo file.
        if (f.memoOut)
            f.memoOut->begin();
        try {
            for (size_t k = 0; k < memos.size(); ++k) {
                const DbfField &fd = f.fields[memos[k]];
                if (!texts[k].empty())
                    rec.replace((size_t)fd.offset, (size_t)fd.width,
                                memoReference(fd, f.memoOut->add(texts[k], name)));
            }
        } catch (const ProviderError &) {
            f.failed = errno;
            f.memoOut->takeBack();
            throw;
        }
        unsigned long long at = f.headerLength + (unsigned long long)f.records * (unsigned)f.recordLength;
        unsigned char count[7];
        StampToday(count);
        putLow(count + 3, f.records + 1, 4);
        if (f.records == 0xFFFFFFFFUL || !WriteAllAt(f.fd, (rec + "\x1a").data(), rec.size() + 1, at) ||
            !WriteAllAt(f.fd, count, sizeof count, 1)) {
            int e = f.records == 0xFFFFFFFFUL ? EFBIG : errno;
            // Back to the last whole record, counted, and the end mark.
            if (ftruncate(f.fd, (off_t)at) == 0)
                (void)!pwrite(f.fd, "\x1a", 1, (off_t)at);
            putLow(count + 3, f.records, 4);
            (void)!pwrite(f.fd, count + 3, 4, 4);
            if (f.memoOut)
                f.memoOut->takeBack();
            f.failed = e;
            writeFailed("Cannot write to table '" + name + "'", e);
        }
        ++f.records;
        if (f.index) {
            KeptIndex &k = *f.index;
            for (size_t t = 0; t < keys.size(); ++t)
                if (k.tags[t].tag.unique) {
                    std::string bytes = heldKey(k, t, keys[t]);
                    k.added[t].insert(bytes.data(), bytes.size());
                }
            k.changed = true;
        }
    }

    // The table's files are whole after every record; what is left is to
    // report a record that could not be written, and a close that failed.
    void finish(DbfFile &f) override {
        // The records added reach the disk before the close says they are
        // there, and before the mark that covers them goes: one that cannot
        // be put there keeps the mark (the next writer writes the index
        // anew) and fails the close.
        int unsynced = 0;
        if (!f.failed && f.fd >= 0 && f.records != f.recordsAtOpening && fsync(f.fd) != 0)
            unsynced = errno;
        if (!unsynced && f.index && f.index->changed)
            finishIndex(f);
        else if (!unsynced && f.index && f.indexStale && f.records == f.recordsAtOpening && f.fd >= 0)
            markStale(f, false); // marked for a record the disk then refused: the index holds every record
        int fd = f.fd;
        f.fd = -1;
        bool closed = fd < 0 || close(fd) == 0;
        int e = errno;
        if (f.memoOut && !f.memoOut->close() && closed) {
            closed = false;
            e = errno;
        }
        if (f.failed)
            writeFailed("Table '" + f.path + "' ends before the records that could not be written", f.failed);
        if (unsynced)
            writeFailed("Cannot put the records added to table '" + f.path + "' on disk", unsynced);
        if (!closed)
            writeFailed("Cannot finish table '" + f.path + "'", e);
    }

private:
    // Sets or clears the header's mark of records the index may lack; set,
    // it is on disk before the record that needs it.
    static void markStale(DbfFile &f, bool stale) {
        if (f.indexStale == stale)
            return;
        unsigned char mark = stale ? 1 : 0;
        if (!WriteAllAt(f.fd, &mark, 1, kStaleMarkAt) || (stale && fdatasync(f.fd) != 0)) {
            // A table whose mark is not on disk takes no record: every
            // later write and the close report it.
            int e = errno;
            if (stale)
                f.failed = e;
            writeFailed("Cannot write to table '" + fileNameOf(f.path) + "'", e);
        }
        f.indexStale = stale;
    }

    // The index takes the records added; when it cannot be written they
    // are taken back, so that the table holds no record its index lacks.
    void finishIndex(DbfFile &f) {
        KeptIndex &k = *f.index;
        k.changed = false;
        ReplaceFile out;
        if (writeIndex(out, f, k) && out.Commit()) {
            markStale(f, false);
            return;
        }
        int e = errno;
        unsigned long long at = f.headerLength + (unsigned long long)f.recordsAtOpening * (unsigned)f.recordLength;
        unsigned char count[4];
        putLow(count, f.recordsAtOpening, 4);
        bool back = ftruncate(f.fd, (off_t)at) == 0 && pwrite(f.fd, "\x1a", 1, (off_t)at) == 1 &&
                    pwrite(f.fd, count, 4, 4) == 4;
        f.records = f.recordsAtOpening;
        // Back to the records the old index holds: the two agree again.
        if (back) {
            try {
                markStale(f, false);
            } catch (const ProviderError &) {
            }
        }
        f.failed = e;
        writeFailed("Cannot write the index file '" + k.shown + "' of table '" + fileNameOf(f.path) +
                        "'; the records added to the table were taken back",
                    e);
    }

protected:
    std::unique_ptr<DbfFile> openFile(const std::string &path, bool write) override { return openDbf(path, write); }
};

using DbaseProvider = DirectoryProvider<DbaseSession>;

} // namespace

std::shared_ptr<Provider> MakeDbaseProvider() { return std::make_shared<DbaseProvider>(); }

} // namespace ado
