#include "split/zepsplit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/field.h"
#include "core/twkex.h"
#include "util/bytesearch.h"
#include "util/regularfile.h"
#include "util/stagedfiles.h"
#include "util/tablelock.h"

namespace {

// The messages the operator sees, as the program has always worded them.
const char* const kUnableToOpenBecause = "Unable to open '%s': %s\n";
const char* const kTooLong = "Record '%d' is too long in '%s'\n";
const char* const kCorrupt = "Record '%d' is corrupt in '%s'\n";
const char* const kTableNotOpened = "table not opened\n";
// Ours: a write or read that fails part way must not pass as a finished
// split, since the input may be deleted next.
const char* const kUnableToWrite = "Unable to write '%s': %s\n";
const char* const kUnableToRead = "Unable to read '%s': %s\n";
const char* const kOutputIsInput = "The output '%s' is also an input of the split\n";
const char* const kNotInPlace = "Unable to put '%s' in place: %s\n";
const char* const kNotPutBack = "Unable to put '%s' in place: %s. These parts were put in place and could not be put "
                                "back as they were: %s. The journal of the split stays: the next program in that folder "
                                "puts them back.\n";
const char* const kNotOnDisk = "The parts were put in place, but the folder '%s' could not put them on disk: %s. The "
                               "journal of the split stays: the next program in that folder finishes it.\n";
const char* const kFolderHeld = "The folder '%s' is in use by another run, %s; the split does not write into it.\n";
const char* const kStopped = "The split was stopped\n";
// A part table that another writer has open (a run whose output it is, a
// split of another user's) is not replaced under it.
const char* const kPartHeld = "The table '%s' is being written by %s: a table takes one writer at a time, and the "
                              "split does not replace it until that writer has closed it\n";
const char* const kPartNotHeld = "The table '%s' cannot be held for its writer: %s\n";

const char* const kSortationField = "Sortation";
// A record of the output database that does not read as the sorting
// program wrote it (a field too many or too few, a value cut): its values
// would stand in other fields, and its sortation decide its part wrongly.
const char* const kRecordNotWhole = "Record %ld of %s does not read back whole: %s. Its values would land in the "
                                    "wrong fields and part; no part was put in place. Split the file the sorting "
                                    "program wrote, with the delimiter it was written with.\n";
const char* const kDirectSortation = "P";

// A record line of a submission or bag file fits a 1,024-byte line buffer
// with its CR LF and terminator.
constexpr size_t kMaxRecordLength = 1021;
constexpr size_t kMaxKeyLength = 10;

// Production file columns (1-based, inclusive): key 1-5, count 30-38,
// running total 39-47.
constexpr size_t kKeyColumns = 5;
constexpr size_t kCountStart = 29;
constexpr size_t kCountWidth = 9;
constexpr size_t kTotalStart = 38;
constexpr size_t kTotalWidth = 9;
constexpr size_t kProductionWidth = kTotalStart + kTotalWidth;

constexpr size_t kBufferSize = 1 << 20;

const char kLineEnd[] = "\r\n";

std::string formatText(const char* format, const char* path, int line = -1)
{
    int n = line < 0 ? std::snprintf(nullptr, 0, format, path) : std::snprintf(nullptr, 0, format, line, path);
    std::string text(static_cast<size_t>(n), '\0');
    if (line < 0)
        std::snprintf(text.data(), text.size() + 1, format, path);
    else
        std::snprintf(text.data(), text.size() + 1, format, line, path);
    return text;
}

std::string formatTexts(const char* format, const std::string& a, const std::string& b)
{
    int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
    return text;
}

// "Unable to open '...'" with the system's reason.
std::string unableToOpen(const std::string& path, int error)
{
    return formatTexts(kUnableToOpenBecause, path, RegularFileErrorText(error));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a file line by line through one growing buffer; a line is handed
// out without its line end. CR LF, LF and a lone CR each end a line, so a
// file written on one system and added to on another is read whole.
class LineReader {
public:
    // A folder or a FIFO is not opened: a FIFO would hold the step at its
    // opening, and neither holds records to split.
    explicit LineReader(const char* path) : fd_(OpenRegularFileForReading(path)), buffer_(kBufferSize) {}
    ~LineReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool Failed() const { return failed_; }
    // The system's error of the failed read.
    int Error() const { return error_; }

    // False at the end of the input or on a read error (Failed()).
    bool Next(std::string_view& line, bool& hadEnd)
    {
        for (;;) {
            const char* start = buffer_.data() + begin_;
            size_t held = end_ - begin_;
            size_t len = FindFirstOf(start, 0, held, '\r', '\n', '\n');
            // A CR that is the last byte held waits for the next: it may be
            // the first of a CR LF.
            if (len < held && (start[len] == '\n' || len + 1 < held || atEnd_)) {
                size_t ending = start[len] == '\r' && len + 1 < held && start[len + 1] == '\n' ? 2 : 1;
                begin_ += len + ending;
                line = std::string_view(start, len);
                hadEnd = true;
                return true;
            }
            if (atEnd_) {
                if (begin_ == end_)
                    return false;
                line = std::string_view(start, end_ - begin_);
                begin_ = end_;
                hadEnd = false;
                return true;
            }
            fill();
        }
    }

private:
    void fill()
    {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == buffer_.size())
            buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
        ssize_t n;
        do
            n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            failed_ = true;
            error_ = errno;
        }
        if (n <= 0)
            atEnd_ = true;
        else
            end_ += static_cast<size_t>(n);
    }

    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// A file written through one buffer; a failed write is remembered and
// reported by Close.
class LineWriter {
public:
    explicit LineWriter(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)), buffer_(new char[kBufferSize])
    {
    }
    ~LineWriter() { Close(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    void WriteLine(std::string_view text, bool withEnd)
    {
        size_t n = text.size() + (withEnd ? 2 : 0);
        if (fill_ + n > kBufferSize) {
            flush(buffer_.get(), fill_);
            fill_ = 0;
            if (n > kBufferSize) {  // a line longer than the buffer goes straight out
                flush(text.data(), text.size());
                if (withEnd)
                    flush(kLineEnd, 2);
                return;
            }
        }
        char* p = buffer_.get() + fill_;
        std::memcpy(p, text.data(), text.size());
        if (withEnd) {
            p[text.size()] = '\r';
            p[text.size() + 1] = '\n';
        }
        fill_ += n;
    }

    // True when every byte reached the file; Error() then tells why not.
    bool Close()
    {
        if (fd_ < 0)
            return !failed_;
        flush(buffer_.get(), fill_);
        fill_ = 0;
        if (::close(fd_) != 0 && !failed_) {
            failed_ = true;
            error_ = errno;
        }
        fd_ = -1;
        return !failed_;
    }

private:
    void flush(const char* data, size_t size)
    {
        size_t done = 0;
        while (!failed_ && done < size) {
            ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed_ = true;
                // A write that takes nothing and says no reason: the disk
                // has no room for it.
                error_ = n < 0 ? errno : ENOSPC;
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }

public:
    int Error() const { return error_; }

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t fill_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// The same file by name, or by identity when both exist.
bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The key of a submission record: from two characters after the first comma
// (past the comma and the opening quote) up to the next double quote.
bool zepKey(std::string_view line, std::string_view& key)
{
    // Plain loops: both marks lie near the start of the line, where a
    // library search costs more than it saves.
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end && *p != ',')
        ++p;
    if (end - p < 2)
        return false;  // no comma, or the key would start past the line
    const char* start = p + 2;
    const char* q = start;
    while (q < end && *q != '"')
        ++q;
    if (q == end)
        return false;
    key = std::string_view(start, static_cast<size_t>(q - start));
    return key.size() <= kMaxKeyLength;
}

// The key of a bag record: its second TAB-separated field.
bool bagKey(std::string_view line, std::string_view& key)
{
    size_t first = line.find('\t');
    if (first == std::string_view::npos)
        return false;
    size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos)
        return false;
    key = line.substr(first + 1, second - first - 1);
    return key.size() <= kMaxKeyLength;
}

// A count column: leading white space, an optional sign and digits up to
// the first other character; no digits count as 0.
long long readCount(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// Puts the running total into the total columns, left-aligned and padded to
// their width. A total wider than the columns is written whole, pushing the
// rest of the line to the right rather than losing digits or columns.
void putTotal(std::string& line, long long total)
{
    char text[32];
    int n = std::snprintf(text, sizeof text, "%-9lld", total);
    line.replace(kTotalStart, kTotalWidth, text, static_cast<size_t>(n));
}

// Releases a table of the registry when the step ends, whatever its result.
struct TableHolder {
    TableHolder() : table(NewDAT()) {}
    ~TableHolder() { ReleaseDAT(table); }
    TableHolder(const TableHolder&) = delete;
    TableHolder& operator=(const TableHolder&) = delete;
    DAT* operator->() const { return table; }
    DAT* table;
};

} // namespace

// ---- helpers

SplitPathParts SplitPath(std::string_view path)
{
    SplitPathParts parts;
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        slash = path.rfind('\\');
    size_t restStart = slash == std::string_view::npos ? 0 : slash + 1;
    parts.directory = std::string(path.substr(0, restStart));
    std::string_view rest = path.substr(restStart);
    size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
        parts.baseName = std::string(rest);
    } else {
        parts.baseName = std::string(rest.substr(0, dot));
        parts.extension = std::string(rest.substr(dot + 1));
    }
    return parts;
}

SplitKeyParts SplitKey(std::string_view key)
{
    SplitKeyParts parts;
    parts.head = std::string(key.substr(0, 3));
    if (key.size() <= 3) {
        parts.tail = "00";
    } else {
        parts.tail = std::string(key.substr(3));
        if (parts.tail.size() == 1)
            parts.tail += '0';
    }
    return parts;
}

bool IsExcludedHead(std::string_view head)
{
    std::string_view h = head.substr(0, 3);
    return h == "999" || h == "997" || h == "996";
}

namespace {

enum class KeyClass { Other, Direct, ZeroTail, ExcludedZeroTail };

// The class of a key straight from its characters: the head is its first 3
// characters, the tail the rest ("00" when there is none, a single character
// followed by "0"). Worked out without branches, since it runs once a record
// and the classes of a run's keys come in no predictable order.
KeyClass classifyKey(std::string_view key)
{
    size_t n = key.size();
    unsigned char k[5] = {0, 0, 0, 0, 0};
    std::memcpy(k, key.data(), n < 5 ? n : 5);
    // 0 or 1 as a number, so that the tests below combine with & as
    // numbers, every one of them evaluated.
    auto digit = [](unsigned char c) -> unsigned { return static_cast<unsigned char>(c - '0') <= 9; };
    bool head = (n >= 3) & digit(k[0]) & digit(k[1]) & digit(k[2]);
    bool excluded = (n >= 3) & (k[0] == '9') & (k[1] == '9') & ((k[2] == '9') | (k[2] == '7') | (k[2] == '6'));
    bool zeroTail = (n == 3) | ((n == 4) & (k[3] == '0')) | ((n == 5) & (k[3] == '0') & (k[4] == '0'));
    bool tailDigits = (n >= 4) & digit(k[3]) & ((n == 4) | digit(k[4]));
    bool direct = !zeroTail & !excluded & head & tailDigits;
    bool zero = zeroTail & !excluded & head;
    bool excludedZero = zeroTail & excluded;
    return static_cast<KeyClass>(direct * 1 + zero * 2 + excludedZero * 3);
}

} // namespace

bool IsDirectKey(std::string_view key)
{
    return classifyKey(key) == KeyClass::Direct;
}

bool IsZeroTailKey(std::string_view key)
{
    return classifyKey(key) == KeyClass::ZeroTail;
}

bool IsExcludedZeroTailKey(std::string_view key)
{
    return classifyKey(key) == KeyClass::ExcludedZeroTail;
}

void TrimRight(std::string& text)
{
    size_t n = text.size();
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n'))
        --n;
    text.resize(n);
}

SplitOutputNames SplitOutputPaths(SplitKind kind, std::string_view input)
{
    SplitPathParts p = SplitPath(input);
    if (kind == SplitKind::Bag) {
        // The bag file's first letter names its part; its own extension goes.
        std::string rest = p.baseName.empty() ? std::string() : p.baseName.substr(1);
        return {p.directory + "D" + rest + ".bag", p.directory + "R" + rest + ".bag"};
    }
    std::string tail = p.baseName + "." + p.extension;
    return {p.directory + "Direct_" + tail, p.directory + "Residue_" + tail};
}

// ---- the splitter

// The three files of a text step, opened in order, so that nothing is
// created when the input is missing.
struct ZEPSplit::StepFiles {
    SplitOutputNames names;
    std::unique_ptr<LineReader> in;
    std::unique_ptr<LineWriter> direct;
    std::unique_ptr<LineWriter> residue;
};

// A step outside Begin .. Commit is a set of its own: made when the step
// starts, put in place when it went through, dropped when it did not.
class ZEPSplit::StepSet {
public:
    explicit StepSet(ZEPSplit& split) : split_(split), own_(!split.set_)
    {
        if (own_)
            split_.Begin();
    }
    ~StepSet()
    {
        if (own_)
            split_.Discard();
    }
    StepSet(const StepSet&) = delete;
    StepSet& operator=(const StepSet&) = delete;

    // The step went through: its own set goes in place.
    int Done() { return own_ ? split_.Commit() : RESULT_DONE; }

private:
    ZEPSplit& split_;
    bool own_;
};

ZEPSplit::ZEPSplit() = default;

ZEPSplit::~ZEPSplit() = default;

int ZEPSplit::fail(int result, std::string text)
{
    for (const auto& staged : stagedNames_)
        text = NamedInPlace(std::move(text), staged.first, staged.second);
    errorText_ = std::move(text);
    // What the set staged so far goes with it: no part of a split that
    // did not go through may take its name later.
    if (set_) {
        set_->Discard();
        setFailed_ = true;
    }
    partLocks_.clear();
    return result;
}

void ZEPSplit::Begin()
{
    set_ = std::make_unique<StagedFiles>();
    setFailed_ = false;
    inputsToDelete_.clear();
    stagedNames_.clear();
}

int ZEPSplit::Commit()
{
    if (!set_ || setFailed_) {
        Discard();
        return RESULT_FAILED;  // the failure's text stays
    }
    std::string failed, unrestored;
    bool inPlace = set_->Commit(&failed, &unrestored);
    int error = errno;
    bool unsynced = set_->CommitUnsynced();
    set_.reset();
    // The parts are in place (or as they were): their writers may come.
    partLocks_.clear();
    if (!inPlace) {
        inputsToDelete_.clear();
        const char* reason = std::strerror(error);
        const char* format = unsynced ? kNotOnDisk : unrestored.empty() ? kNotInPlace : kNotPutBack;
        errorText_.resize(
            static_cast<size_t>(std::snprintf(nullptr, 0, format, failed.c_str(), reason, unrestored.c_str())));
        std::snprintf(errorText_.data(), errorText_.size() + 1, format, failed.c_str(), reason, unrestored.c_str());
        return RESULT_FAILED;
    }
    // Only now that every part is in place may an input go.
    if (deleteOriginals_)
        for (const std::string& input : inputsToDelete_)
            std::remove(input.c_str());  // a failure to delete is not reported
    inputsToDelete_.clear();
    return RESULT_DONE;
}

void ZEPSplit::Discard()
{
    set_.reset();
    partLocks_.clear();
    setFailed_ = false;
    inputsToDelete_.clear();
}

int ZEPSplit::Hold(const char* path)
{
    if (!set_) {
        errno = EINVAL;
        return fail(RESULT_FAILED, unableToOpen(path, errno));
    }
    std::string folder = SplitPath(path).directory;
    std::string holder;
    errno = 0;
    if (set_->Hold(folder, &holder))
        return RESULT_DONE;
    if (errno == EWOULDBLOCK) {
        if (folder.size() > 1)
            folder.pop_back();   // its separator
        return fail(RESULT_FAILED, formatTexts(kFolderHeld, folder.empty() ? std::string(".") : folder, holder));
    }
    // A commit left unsettled there: no file of that folder is read.
    if (errno == ENOTRECOVERABLE)
        return fail(RESULT_FAILED, holder + "\n");
    return fail(RESULT_FAILED, unableToOpen(path, errno));
}

std::string ZEPSplit::stagedOutput(const std::string& name)
{
    if (Hold(name.c_str()) != RESULT_DONE)
        return std::string();
    // A name that cannot be staged (a folder, a FIFO) is refused: a part
    // written in place would be there before the set went through.
    errno = 0;
    std::string staged = set_->Where(name, StagedFiles::WRITE);
    if (!staged.empty() && staged != name) {
        stagedNames_.emplace_back(staged, name);
        return staged;
    }
    struct stat st;
    int error = errno != 0 ? errno : ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // What the set found there, and whose (another user's link or pipe).
    std::string said = unableToOpen(name, error);
    if (!set_->Refusal().empty() && !said.empty() && said.back() == '\n')
        said.insert(said.size() - 1, " (" + set_->Refusal() + ")");
    fail(RESULT_FAILED, said);
    return std::string();
}

int ZEPSplit::holdPart(const std::string& name)
{
    auto lock = std::make_unique<TableLock>();
    std::string holder;
    errno = 0;
    if (lock->Take(name, &holder)) {
        partLocks_.push_back(std::move(lock));
        return RESULT_DONE;
    }
    if (errno == EWOULDBLOCK)
        return fail(RESULT_FAILED, formatTexts(kPartHeld, name, holder));
    // A folder that is not there: opening the part says so.
    if (errno == ENOENT || errno == ENOTDIR)
        return RESULT_DONE;
    return fail(RESULT_FAILED, formatTexts(kPartNotHeld, name, holder.empty() ? std::strerror(errno) : holder));
}

int ZEPSplit::checkOwnOutputs(const SplitOutputNames& names, const char* path)
{
    for (const std::string* name : {&names.direct, &names.residue})
        if (sameFile(*name, path))
            return fail(RESULT_FAILED, formatText(kOutputIsInput, name->c_str()));
    return RESULT_DONE;
}

int ZEPSplit::openStep(SplitKind kind, const char* path, StepFiles& files)
{
    files.names = SplitOutputPaths(kind, path);
    // The folders are held (what a run that ended left there finished)
    // before any file of them is read.
    std::string staged[2];
    if (Hold(path) != RESULT_DONE || (staged[0] = stagedOutput(files.names.direct)).empty() ||
        (staged[1] = stagedOutput(files.names.residue)).empty())
        return RESULT_FAILED;
    if (checkOwnOutputs(files.names, path) != RESULT_DONE)
        return RESULT_FAILED;
    files.in = std::make_unique<LineReader>(path);
    if (!files.in->IsOpen())
        return fail(RESULT_FAILED, unableToOpen(path, errno));
    for (int i = 0; i < 2; ++i) {
        const std::string& name = i == 0 ? files.names.direct : files.names.residue;
        auto& writer = i == 0 ? files.direct : files.residue;
        writer = std::make_unique<LineWriter>(staged[i]);
        if (!writer->IsOpen())
            return fail(RESULT_FAILED, unableToOpen(name, errno));
    }
    return RESULT_DONE;
}

int ZEPSplit::finishStep(StepFiles& files, const char* path)
{
    if (files.in->Failed())
        return fail(RESULT_FAILED, formatTexts(kUnableToRead, path, std::strerror(files.in->Error())));
    for (auto* part : {&files.direct, &files.residue})
        if (!(*part)->Close())
            return fail(RESULT_FAILED, formatTexts(kUnableToWrite,
                                                   part == &files.direct ? files.names.direct : files.names.residue,
                                                   std::strerror((*part)->Error())));
    inputsToDelete_.push_back(path);
    return RESULT_DONE;
}

int ZEPSplit::CheckOutputs(const char* zepPath, const char* bagPath, const char* productionPath,
                           const char* databasePath)
{
    const std::pair<SplitKind, const char*> inputs[] = {{SplitKind::Zep, zepPath},
                                                        {SplitKind::Bag, bagPath},
                                                        {SplitKind::Production, productionPath},
                                                        {SplitKind::Database, databasePath}};
    for (const auto& step : inputs)
        for (const auto& input : inputs)
            if (checkOwnOutputs(SplitOutputPaths(step.first, step.second), input.second) != RESULT_DONE)
                return RESULT_FAILED;
    return RESULT_DONE;
}

int ZEPSplit::splitKeyedFile(SplitKind kind, const char* path)
{
    errorText_.clear();
    StepSet set(*this);
    StepFiles files;
    if (openStep(kind, path, files) != RESULT_DONE)
        return RESULT_FAILED;
    LineReader& in = *files.in;
    LineWriter& direct = *files.direct;
    LineWriter& residue = *files.residue;

    std::string_view text;
    bool hadEnd = false;
    int lineNumber = 0;
    while (in.Next(text, hadEnd)) {
        if (stopped())
            return fail(RESULT_STOPPED, kStopped);
        ++lineNumber;
        if (text.size() > kMaxRecordLength)
            return fail(RESULT_BAD_RECORD, formatText(kTooLong, path, lineNumber));
        if (kind == SplitKind::Zep && lineNumber == 1) {
            direct.WriteLine(text, hadEnd);
            residue.WriteLine(text, hadEnd);
            continue;
        }
        std::string_view key;
        if (!(kind == SplitKind::Zep ? zepKey(text, key) : bagKey(text, key)))
            return fail(RESULT_BAD_RECORD, formatText(kCorrupt, path, lineNumber));
        (classifyKey(key) == KeyClass::Direct ? direct : residue).WriteLine(text, hadEnd);
    }
    if (finishStep(files, path) != RESULT_DONE)
        return RESULT_FAILED;
    return set.Done();
}

int ZEPSplit::SplitZepFile(const char* path)
{
    return splitKeyedFile(SplitKind::Zep, path);
}

int ZEPSplit::SplitBagFile(const char* path)
{
    return splitKeyedFile(SplitKind::Bag, path);
}

int ZEPSplit::SplitProductionFile(const char* path)
{
    errorText_.clear();
    StepSet set(*this);
    StepFiles files;
    if (openStep(SplitKind::Production, path, files) != RESULT_DONE)
        return RESULT_FAILED;
    LineReader& in = *files.in;
    LineWriter& direct = *files.direct;
    LineWriter& residue = *files.residue;

    long long directTotal = 0;
    long long residueTotal = 0;
    std::string line;
    std::string_view text;
    bool hadEnd = false;
    while (in.Next(text, hadEnd)) {
        if (stopped())
            return fail(RESULT_STOPPED, kStopped);
        line.assign(text.data(), text.size());
        TrimRight(line);
        if (line.empty()) {
            direct.WriteLine(line, true);
            residue.WriteLine(line, true);
            continue;
        }
        std::string_view key(line.data(), std::min(line.size(), kKeyColumns));
        while (!key.empty() && key.back() == ' ')
            key.remove_suffix(1);
        KeyClass keyClass = classifyKey(key);
        bool isDirect = keyClass == KeyClass::Direct;
        if (keyClass != KeyClass::Other) {
            // A short line has blank count and total columns.
            if (line.size() < kProductionWidth)
                line.resize(kProductionWidth, ' ');
            long long& total = isDirect ? directTotal : residueTotal;
            total += readCount(std::string_view(line).substr(kCountStart, kCountWidth));
            putTotal(line, total);
            (isDirect ? direct : residue).WriteLine(line, true);
        } else {
            residue.WriteLine(line, true);
            direct.WriteLine(line, true);
        }
    }
    if (finishStep(files, path) != RESULT_DONE)
        return RESULT_FAILED;
    return set.Done();
}

int ZEPSplit::SplitOutputDatabase(const char* path, bool quoteAllFields, char delimiter)
{
    errorText_.clear();
    SplitOutputNames names = SplitOutputPaths(SplitKind::Database, path);
    if (checkOwnOutputs(names, path) != RESULT_DONE)
        return RESULT_FAILED;
    // Left after the tables, which close their files first.
    StepSet set(*this);
    if (Hold(path) != RESULT_DONE)
        return RESULT_FAILED;
    try {
        TableHolder input, direct, residue;
        DAT* outputs[] = {direct.table, residue.table};

        input->SetType("DTF", DAT::MODE_READ_SEQUENTIAL);
        for (DAT* out : outputs)
            out->SetType("DTF", DAT::MODE_WRITE_SEQUENTIAL);
        input->OpenDB(path, false, true);
        for (const std::string* name : {&names.direct, &names.residue}) {
            // Held under its own name, as every writer of that table holds
            // it, from now until the set is in place: its stage's name is
            // one no other writer knows.
            if (holdPart(*name) != RESULT_DONE)
                return RESULT_FAILED;
            std::string staged = stagedOutput(*name);
            if (staged.empty())
                return RESULT_FAILED;
            // The table opens a file that exists.
            int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0)
                return fail(RESULT_FAILED, unableToOpen(*name, errno));
            ::close(fd);
            (name == &names.direct ? direct : residue)->OpenDB(staged.c_str(), false, true);
        }

        const char delimiterText[2] = {delimiter, '\0'};
        input->SetOption("Delimiter", delimiterText);
        input->SetOption("HasNameHeader", "true");
        for (DAT* out : outputs) {
            out->SetOption("HasNameHeader", "true");
            out->SetOption("Quoted", quoteAllFields ? "true" : "false");
            out->SetOption("Delimiter", input->GetOption("Delimiter").c_str());
        }

        KPString table = input->GetTableName();
        DAT* all[] = {input.table, direct.table, residue.table};
        for (DAT* t : all)
            t->CloseTable();
        for (DAT* t : all)
            t->OpenTable(table.c_str(), false);

        KPList<Field*> fields = input->ListMappableFields(0);
        for (KPIterator<Field*> it(fields); it; ++it)
            for (DAT* out : outputs)
                out->AddMappedField(input.table, it.current(), it.current()->GetName().c_str());

        if (!input->IsTableOpen())
            return fail(RESULT_TABLE_NOT_OPEN, kTableNotOpened);

        for (;;) {
            try {
                input->Read();
            } catch (TWKExDAT& e) {
                if (!e.IsEOF())
                    throw;
                // Closing writes the last buffered records; a failure there
                // must fail the step, not vanish when the tables are released.
                for (DAT* out : outputs)
                    out->CloseTable();
                return set.Done();
            }
            if (stopped())
                return fail(RESULT_STOPPED, kStopped);
            if (input->GetLastWarningKind() != DAT::WARN_NONE) {
                std::string why = input->GetLastWarningText().c_str();
                std::replace(why.begin(), why.end(), '\n', ' ');
                return fail(RESULT_FAILED, KPString::format(kRecordNotWhole, input->GetRecordNumber(), path,
                                                            why.c_str())
                                               .c_str());
            }
            const char* sortation = input->GetValue(0, kSortationField, 0);
            DAT* target = std::strcmp(sortation, kDirectSortation) == 0 ? direct.table : residue.table;
            // Only the part that gets the record needs its values.
            target->CopyMappedValues(input.table);
            target->Write();
        }
    } catch (TWKEx& e) {
        return fail(RESULT_FAILED, e.GetText());
    }
}
