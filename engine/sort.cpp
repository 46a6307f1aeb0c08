// The merge sort's interface: context, set-up calls, work files, options,
// statistics and error texts.
#include "engine/sortint.h"

#include "util/closelater.h"
#include "util/heldfolder.h"
#include "util/util.h"
#include "util/utilos.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace twksort;

namespace {

// SORT_GetVersion builds its text from this, and the comment in sort.h quotes the same number, so
// the two change together.
const char kVersion[] = "6.2.6";
// Stream buffer of one work file; the maximum of nine files takes 576 KB.
const size_t kWorkBuffer = 64 * 1024;

// The last file error and the last recorded path or name. Process-wide:
// SORT_GetErrorText takes only a code.
struct LastError {
    unsigned err = 0;
    std::string name;
    // Printed in order by the text for code 6. FileError puts the size and the count in the middle
    // two and zeros in the outer two.
    unsigned long values[4] = {0, 0, 0, 0};
};
LastError g_last;
// Every text SORT_GetErrorText returns lies here, so the next call overwrites it and a caller that
// wants to keep one must copy it.
char g_errorText[1024];

// Rejected names can have any length. Cutting them at 700 bytes leaves room for the fixed words
// around them in the 1024 bytes of g_errorText.
std::string Truncated(const std::string &s)
{
    return s.size() > 700 ? s.substr(0, 700) : s;
}

// Looks at no more than limit + 1 bytes, so an endless string costs no long scan. The limit itself
// is allowed: with 259, a name of 259 bytes passes and one of 260 does not.
bool TooLong(const char *s, size_t limit)
{
    return strnlen(s, limit + 1) > limit;
}

}  // namespace

namespace twksort {

void Report(SORT_Context *c, const char *format, ...)
{
    if (c->progress == nullptr)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Cuts a longer text at 1023 bytes and ends it with a zero either way.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    c->progress(c, 2, 0, text);
}

// Resolves links and relative parts through realpath, which needs the path to exist; when it
// fails, the path comes back as given.
std::string FullPath(const std::string &path)
{
    char *full = realpath(path.c_str(), nullptr);
    if (full == nullptr)
        return path;
    std::string s(full);
    free(full);
    return s;
}

// Records the failure both in the context and in g_last, since the error text is asked for without
// a context. It returns the code so that callers can end with it directly. Pass errno as it was
// right after the failing call: clean-up done in between may change it.
int FileError(SORT_Context *c, int errnoValue, const std::string &path,
              const void *buffer, size_t size, size_t count, const void *stream)
{
    c->err = errnoValue;
    c->errName = path;
    g_last.err = static_cast<unsigned>(errnoValue);
    g_last.name = path;
    // Where the buffer and the stream lay in memory says nothing to the
    // operator (and tells what should stay private): only the sizes are
    // kept.
    (void)buffer;
    (void)stream;
    g_last.values[0] = 0;
    g_last.values[1] = size;
    g_last.values[2] = count;
    g_last.values[3] = 0;
    return SORT_ERR_FILE;
}

// Like FileError for errors without an errno: only the name is recorded, the earlier err and sizes
// stay, and the given code is passed back.
int NameError(SORT_Context *c, int code, const std::string &name)
{
    c->errName = name;
    g_last.name = name;
    return code;
}

// Counts the context itself, the work file slots and the selection tree. Stream buffers and the
// key and input lists are left out.
uint64_t ContextMemory(SORT_Context *c)
{
    uint64_t m = sizeof(SORT_Context);
    m += c->work.size() * (sizeof(WorkFile) + sizeof(WorkFile *));
    return m + c->treeMemory;
}

// Keeps the highest total seen, so it has to run while the streams are still open: a dropped file
// has no stream and counts nothing. The slot that holds the final output is skipped because its
// bytes are not work space.
void MeasureWorkSpace(SORT_Context *c)
{
    uint64_t total = 0;
    for (WorkFile *w : c->work)
        if (w->stream != nullptr && !w->output)
            total += w->size;
    if (total > c->peakWork)
        c->peakWork = total;
}

// The sort reaches its work files only through their streams, so their
// names go as soon as all of them are open. Each keeps its own name for the
// error texts.
static void UnlinkWork(SORT_Context *c)
{
    for (WorkFile *w : c->work)
        unlink(w->path.c_str());
}

namespace {

// The work files are made in a private folder of the process in each work
// directory, marked and locked while they are made: a process killed in
// between leaves that folder, which the next sort that makes its work
// files there removes with what it holds.
constexpr const char kWorkFolderPrefix[] = "quorra-sort-";

// Lives for one call of SORT_SetWorkFiles. Its destructor runs on every return from there, after
// the work files' names have been unlinked, and so removes the folders on success and on failure
// alike.
struct WorkFolders {
    std::map<std::string, std::pair<std::string, int>> of;   // work directory: the folder, its lock
    ~WorkFolders()
    {
        for (auto &f : of)
            RemoveHeldFolder(f.second.second, f.second.first);
    }
    // The private folder in `dir` ("" for the system's temporary folder);
    // "" with errno set when it cannot be made.
    std::string in(const std::string &dir)
    {
        // Work files that share a directory share one folder, so the removal of left folders below
        // also runs just once per directory.
        auto found = of.find(dir);
        if (found != of.end())
            return found->second.first;
        std::string parent = dir;
        if (parent.empty()) {
            char temp[4096] = "";
            twkutil::OsTempPath(temp, sizeof temp);
            // Without a temporary folder from the system the current directory serves.
            parent = temp[0] != '\0' ? temp : ".";
        }
        RemoveLeftFolders(parent, kWorkFolderPrefix);
        std::string path;
        int fd = -1;
        if (!MakeHeldFolder(parent, kWorkFolderPrefix, &path, &fd))
            return std::string();
        of[dir] = {path, fd};
        return path;
    }
};

} // namespace

// A work file's name went when all of them were open, so the last close of
// it frees what it holds, which for a large one takes the kernel a while:
// the helper thread spends it instead of the sort.
void DropWorkStream(WorkFile *w)
{
    // The buffered bytes are no longer wanted; without this fclose would still write them to the
    // file.
    __fpurge(w->stream);
    fclose(w->stream);
    w->stream = nullptr;
    // The stream leaves its descriptor open when it closes, so the descriptor is handed on
    // separately, and only after the stream is gone.
    UTIL_CloseLater(w->fd);
    w->fd = -1;
}

// May be called at any time and repeatedly: with no work files it does nothing. Set-up, run, reset
// and destruction all rely on that.
void CloseAndRemoveWork(SORT_Context *c)
{
    if (c->work.empty())
        return;
    // Must come before the loop, which closes the streams that the measurement counts.
    MeasureWorkSpace(c);
    for (WorkFile *w : c->work) {
        if (w->output) {
            // This slot's stream belongs to the context's output. The result is dropped here, so a
            // caller that needs it calls CloseOutput first, as SORT_Run does.
            CloseOutput(c);
        } else if (w->stream != nullptr) {
            DropWorkStream(w);
        }
        RecFree(w->current);
        RecFree(w->last);
        // The stream used this buffer through setvbuf, so it may be freed only after the stream is
        // closed.
        free(w->iobuf);
        delete w;
    }
    c->work.clear();
    // Stopped only once the streams opened over it are closed. The object stays, and the next
    // SORT_SetWorkFiles uses it again.
    if (c->writer)
        c->writer->Stop();
}

}  // namespace twksort

// Records are plain data without initial values; they need RecInit before RecFree or any other
// record function may see them.
SORT_Context::SORT_Context()
{
    RecInit(held);
    RecInit(base);
    RecInit(lastKey);
    RecInit(lastOut);
}

// Streams are closed before the buffers are freed, because outStreamBuf must outlive the output
// stream that uses it.
SORT_Context::~SORT_Context()
{
    CloseAndRemoveWork(this);
    CloseOutput(this);
    FreeTree(this);
    CloseInput(this);
    if (dupeFile != nullptr)
        fclose(dupeFile);
    RecFree(held);
    RecFree(base);
    RecFree(lastKey);
    RecFree(lastOut);
    free(outBuf);
    free(outStreamBuf);
}

// Returns null when there is no memory for the context.
SORT_Context *SORT_Create(void)
{
    return new (std::nothrow) SORT_Context();
}

void SORT_Free(SORT_Context *c)
{
    delete c;
}

// Destroys the context and builds it anew in the same place, so the caller's pointer stays good
// while keys, inputs, options, counters and the callback all return to their defaults. The context
// must already be a constructed one from SORT_Create.
int SORT_Init(SORT_Context *c, int value)
{
    CloseAndRemoveWork(c);
    c->~SORT_Context();
    new (c) SORT_Context();
    c->initValue = value;
    c->workCount = 5;
    c->nodes = 100000;
    return SORT_OK;
}

// Ends the use of keys, inputs and the duplicates file but keeps the context, its options and its
// counters, so statistics can still be read. SORT_Free is still needed.
int SORT_Term(SORT_Context *c)
{
    c->keys.clear();
    c->inputs.clear();
    if (c->dupeFile != nullptr) {
        fclose(c->dupeFile);
        // Cleared so that the destructor does not close the file a second time.
        c->dupeFile = nullptr;
    }
    return SORT_OK;
}

// All checks come before the key is added, so a rejected call leaves the context as it was. Keys
// rank in the order of the calls, with keys[0] as the first key.
int SORT_AddKey(SORT_Context *c, char type, char order, short start,
                unsigned short length, const char *text, char keyOption)
{
    if (type != 'C' && type != 'I' && type != 'X')
        return SORT_ERR_KEY_TYPE;
    if (order != 'A' && order != 'D')
        return SORT_ERR_KEY_ORDER;
    if (text != nullptr && TooLong(text, kMaxKeyText))
        return NameError(c, SORT_ERR_ACTION, Truncated(text));
    Key k;
    k.type = type;
    k.order = order;
    k.start = start;
    k.length = length;
    k.text = text != nullptr ? text : "";
    k.width = 0;
    k.direct = false;
    c->keys.push_back(k);
    // One value for the whole context: the last accepted call decides it.
    c->keyOption = keyOption;
    return SORT_OK;
}

// A count or node number of 0 keeps the current setting. The files are opened here, not in
// SORT_Run, and serve one run, which removes them at its end.
int SORT_SetWorkFiles(SORT_Context *c, int count, const char *directories,
                      int nodes)
{
    if (count != 0 && count < kMinWorkFiles)
        return SORT_ERR_FEW_WORKFILES;
    if (count > kMaxWorkFiles)
        return SORT_ERR_MANY_WORKFILES;
    if (nodes != 0 && nodes < kMinNodes)
        return SORT_ERR_FEW_NODES;
    if (count != 0)
        c->workCount = count;
    if (nodes != 0)
        c->nodes = nodes;

    std::vector<std::string> dirs;
    std::string all = directories != nullptr ? directories : "";
    size_t from = 0;
    // Splits at each plus sign and takes at most nine entries, ignoring the rest. An empty list
    // still gives one empty entry, so dirs[0] always exists and stands for the temporary folder.
    while (dirs.size() < kMaxWorkFiles) {
        size_t plus = all.find('+', from);
        std::string d = all.substr(from, plus == std::string::npos ? std::string::npos
                                                                   : plus - from);
        if (d.size() > kMaxPath)
            return NameError(c, SORT_ERR_FILENAME, Truncated(d));
        dirs.push_back(d);
        if (plus == std::string::npos)
            break;
        from = plus + 1;
    }

    // A second call replaces the files of the first.
    CloseAndRemoveWork(c);
    if (!c->writer && SeveralProcessors())
        c->writer = std::make_unique<WorkWriter>();
    WorkFolders folders;
    size_t next = 0;
    for (int i = 0; i < c->workCount; ++i) {
        const std::string &dir = dirs[next];
        ++next;
        // Directories are used in turn, and an empty entry ends the cycle. With "a+b" and five
        // files the order is a, b, a, b, a; with "a++b" only a is used.
        if (next >= dirs.size() || dirs[next].empty())
            next = 0;
        std::string folder = folders.in(dir);
        if (folder.empty()) {
            // Saved first, because the clean-up calls below may change errno.
            int e = errno;
            UnlinkWork(c);
            CloseAndRemoveWork(c);
            return FileError(c, e, dir.empty() ? "<NOFILE>" : dir);
        }
        char *name = UTIL_TempFileName(nullptr, folder.c_str(), "tsrt", "srt");
        if (name == nullptr) {
            int e = errno;
            UnlinkWork(c);
            CloseAndRemoveWork(c);
            return FileError(c, e, "<NOFILE>");
        }
        std::string path(name);
        UTIL_Free(name);
        // The name was created exclusively with mode 0600; open that very
        // file again, never a link put in its place.
        int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        FILE *f = fd >= 0 ? OpenWorkStream(fd, c->writer.get()) : nullptr;
        if (f == nullptr) {
            int e = errno;
            if (fd >= 0)
                close(fd);
            // This file is not in the work list yet, so UnlinkWork would miss it.
            unlink(path.c_str());
            UnlinkWork(c);
            CloseAndRemoveWork(c);
            return FileError(c, e, path);
        }
        WorkFile *w = new WorkFile();
        RecInit(w->current);
        RecInit(w->last);
        w->stream = f;
        w->fd = fd;
        w->path = path;
        w->iobuf = static_cast<unsigned char *>(malloc(kWorkBuffer));
        // Has to happen before anything is written to the stream. If malloc failed, the stream
        // simply keeps a buffer of its own.
        if (w->iobuf != nullptr)
            setvbuf(f, reinterpret_cast<char *>(w->iobuf), _IOFBF, kWorkBuffer);
        c->work.push_back(w);
    }
    // Must precede the return, where the destructor of folders removes the now empty folders.
    UnlinkWork(c);
    return SORT_OK;
}

int SORT_AddInput(SORT_Context *c, const char *path, int type, int recordLength,
                  int /*value*/)
{
    if (path == nullptr)
        return SORT_ERR_FILENAME;
    int headers = 0;
    // Each leading asterisk stands for one header record to drop: "**data.txt" gives two headers
    // and the path data.txt.
    while (*path == '*') {
        ++headers;
        ++path;
    }
    if (TooLong(path, kMaxPath))
        return NameError(c, SORT_ERR_FILENAME, Truncated(path));
    if (type < SORT_TEXT || type > SORT_PACKED)
        return SORT_ERR_FILE_TYPE;
    struct stat st;
    if (stat(path, &st) != 0)
        return SORT_ERR_NOT_FOUND;
    // Opened only to find out now whether the file can be read; reading opens it again.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileError(c, errno, path);
    close(fd);
    Input in;
    in.type = type;
    in.recordLength = recordLength;
    in.headers = headers;
    in.path = path;
    in.count = 0;
    c->inputs.push_back(in);
    return SORT_OK;
}

// Only stores the settings; a path that cannot be written shows up when the sort opens it.
int SORT_SetOutputEx(SORT_Context *c, const char *path, int type,
                     unsigned short recordLength, uint32_t maxBytesLow,
                     uint32_t maxBytesHigh, int startColumn, int length,
                     int /*value*/)
{
    if (path == nullptr)
        return SORT_ERR_FILENAME;
    if (TooLong(path, kMaxPath))
        return NameError(c, SORT_ERR_FILENAME, Truncated(path));
    if (type < SORT_TEXT || type > SORT_PACKED)
        return SORT_ERR_FILE_TYPE;
    c->outPath = path;
    c->outType = type;
    c->outRecordLength = recordLength;
    // The two halves form one 64-bit limit: high 1 and low 0 give 4,294,967,296 bytes.
    c->outMaxBytes = (static_cast<uint64_t>(maxBytesHigh) << 32) | maxBytesLow;
    c->outStart = startColumn;
    c->outLength = length;
    return SORT_OK;
}

int SORT_SetOutput(SORT_Context *c, const char *path, int type,
                   unsigned short recordLength, uint32_t maxBytes,
                   int startColumn, int length)
{
    return SORT_SetOutputEx(c, path, type, recordLength, maxBytes, 0,
                            startColumn, length, 0);
}

// Code 0 means the caller did not know the action, and the name is recorded for the error text.
int SORT_SetSortAction(SORT_Context *c, int code, const char *name,
                       const char *text)
{
    if (name == nullptr)
        return SORT_ERR_FILENAME;
    if (code == 0)
        return NameError(c, SORT_ERR_ACTION, Truncated(name));
    if (TooLong(name, kMaxActionName))
        return NameError(c, SORT_ERR_ACTION, Truncated(name));
    if (text != nullptr && TooLong(text, kMaxActionText))
        return NameError(c, SORT_ERR_ACTION, Truncated(text));
    c->sortCode = code;
    c->sortName = name;
    c->sortText = text != nullptr ? text : "";
    return SORT_OK;
}

// The code decides what the name is: below -1 it is the path of a file to create, otherwise the
// name of an action with a much shorter limit.
int SORT_SetDupeAction(SORT_Context *c, int code, const char *name)
{
    if (name == nullptr || code == 0)
        return NameError(c, SORT_ERR_ACTION, name != nullptr ? Truncated(name) : "");
    if (code < -1) {
        if (TooLong(name, kMaxPath))
            return NameError(c, SORT_ERR_FILENAME, Truncated(name));
        if (c->dupeFile != nullptr) {
            fclose(c->dupeFile);
            c->dupeFile = nullptr;
        }
        // Empties an existing file at once, before any sort has run.
        FILE *f = fopen(name, "wb");
        if (f == nullptr)
            return FileError(c, errno, name);
        c->dupeFile = f;
        c->dupePath = name;
        c->dupeName.clear();
    } else {
        if (TooLong(name, kMaxDupeName))
            return NameError(c, SORT_ERR_ACTION, Truncated(name));
        c->dupeName = name;
    }
    c->dupeCode = code;
    return SORT_OK;
}

void SORT_SetCallback(SORT_Context *c, SORT_ProgressFn progress)
{
    c->progress = progress;
}

// An unknown kind or a null value is ignored and still reports success.
int SORT_SetOption(SORT_Context *c, int kind, const int *value)
{
    if (kind < 1 || kind > 8 || value == nullptr)
        return SORT_OK;
    int v = *value;
    switch (kind) {
    case SORT_OPT_FIRST_FIXED:
        // Off is stored as -1, which differs from the 0 of an option never set.
        c->options[kind] = v == 1 ? 1 : -1;
        break;
    case SORT_OPT_MAX_RECORDS:
    case SORT_OPT_CHARMODE:
        c->options[kind] = v;
        break;
    default:
        // The remaining options are switches, so any value but 0 counts as 1.
        c->options[kind] = v != 0 ? 1 : 0;
        break;
    }
    return SORT_OK;
}

int SORT_GetOption(SORT_Context *c, int kind)
{
    if (kind < 1 || kind > 8)
        return 0;
    return c->options[kind];
}

// Runs the two phases, then cleans up whatever their result. The first error wins: later ones
// replace only SORT_OK. Since the work files are gone afterwards, another run needs
// SORT_SetWorkFiles again.
int SORT_Run(SORT_Context *c)
{
    if (c->inputs.empty())
        return SORT_ERR_NO_INPUT;
    if (c->outPath.empty())
        return SORT_ERR_NO_OUTPUT;
    // Keeping the input order needs no keys, which then serve only to find duplicates.
    if (c->keys.empty() && c->options[SORT_OPT_KEEP_ORDER] == 0)
        return SORT_ERR_NO_KEYS;
    // Work files come only from SORT_SetWorkFiles; without them there is
    // nothing to sort on.
    if (c->work.size() < static_cast<size_t>(kMinWorkFiles))
        return SORT_ERR_FEW_WORKFILES;

    PrepareKeys(c);
    // Measured here and again after the distribution, so that a run that ends early by an
    // exception still has a figure.
    c->memory = ContextMemory(c);
    int rc;
    try {
        rc = Distribute(c);
        CloseInput(c);
        c->memory = ContextMemory(c);
        if (rc == SORT_OK)
            rc = Merge(c);
    } catch (const std::bad_alloc &) {
        // The interface never throws, so lack of memory is reported as a file error with ENOMEM.
        rc = FileError(c, ENOMEM, c->outPath);
    }
    FreeTree(c);
    CloseInput(c);
    // Comes before CloseAndRemoveWork, which would discard the result of closing the output.
    int rc2 = CloseOutput(c);
    if (rc == SORT_OK)
        rc = rc2;
    // Work files never outlive the run, whatever its result: each directory
    // has only 10,000 names to give.
    CloseAndRemoveWork(c);
    // Flushed even after a failed run, so the duplicates found so far reach the file; it stays
    // open until SORT_Term or the destructor.
    if (c->dupeFile != nullptr && fflush(c->dupeFile) != 0 && rc == SORT_OK)
        rc = FileError(c, errno, c->dupePath);
    return rc;
}

// Passing a null value only tests whether the kind is known.
int SORT_GetStatistic(SORT_Context *c, int kind, int *value)
{
    uint64_t v;
    switch (kind) {
    case SORT_STAT_READ: v = c->read; break;
    case SORT_STAT_WRITTEN: v = c->written; break;
    case SORT_STAT_MEMORY: v = c->memory; break;
    case SORT_STAT_WORKSPACE: v = c->peakWork; break;
    case SORT_STAT_ZERO: v = 0; break;
    case SORT_STAT_DROPPED: v = c->dropped; break;
    case SORT_STAT_CHANGED: v = c->changed; break;
    default: return SORT_ERR_NOT_IMPLEMENTED;
    }
    // Counters have 64 bits, the result only an int: 3,000,000,000 is reported as 2,147,483,647.
    if (value != nullptr)
        *value = v > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
    return SORT_OK;
}

// The texts for 6, 7 and 22 take their details from g_last, so ask for them before another
// operation fails.
const char *SORT_GetErrorText(int code)
{
    const char *fixed = nullptr;
    switch (code) {
    case -1: fixed = "EOF"; break;
    case 0: fixed = "OK"; break;
    case 1: fixed = "No keys defined"; break;
    case 2: fixed = "Bad key type"; break;
    case 3: fixed = "Bad key order"; break;
    case 4: fixed = "Bad key start"; break;
    case 5: fixed = "Bad key size"; break;
    case 6:
        snprintf(g_errorText, sizeof g_errorText,
                 "File error %u <%s>\n       %08lX, %08lx, %08lX, %08lX",
                 g_last.err, g_last.name.c_str(), g_last.values[0],
                 g_last.values[1], g_last.values[2], g_last.values[3]);
        return g_errorText;
    case 7:
        snprintf(g_errorText, sizeof g_errorText, "Short record read <%s>",
                 g_last.name.c_str());
        return g_errorText;
    case 8: fixed = "Too few workfiles (min 3)"; break;
    case 9: fixed = "Too few selection nodes (min 5)"; break;
    case 10: fixed = "spare1"; break;
    case 11: fixed = "Bad filename"; break;
    case 12: fixed = "File not found"; break;
    case 13: fixed = "Not implemented"; break;
    case 14: fixed = "Record too large"; break;
    case 15: fixed = "No input files specified"; break;
    case 16: fixed = "No output file specified"; break;
    case 17: fixed = "Too many workfiles (max 9)"; break;
    case 18: fixed = "Bad file type"; break;
    case 19: fixed = "Bad end-of-line"; break;
    case 20: fixed = "Illegal character in input"; break;
    case 21: fixed = "Bad dupe handler action code"; break;
    case 22:
        snprintf(g_errorText, sizeof g_errorText, "Unknown sort action <%s>",
                 g_last.name.c_str());
        return g_errorText;
    case 23: fixed = "Unknown dedupe action"; break;
    case 24: fixed = "Pending record blocked operation"; break;
    default:
        snprintf(g_errorText, sizeof g_errorText, "Error %d", code);
        return g_errorText;
    }
    snprintf(g_errorText, sizeof g_errorText, "%s", fixed);
    return g_errorText;
}

int SORT_CloseWorkFiles(SORT_Context *c)
{
    CloseAndRemoveWork(c);
    return SORT_OK;
}

int SORT_GetVersion(SORT_Context * /*context*/, char *buffer)
{
    // Returns 22, the length without the closing zero, so the text takes 23 bytes of the buffer.
    return sprintf(buffer, "TWKSort Version: %s", kVersion);
}
