#include "core/dat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/convert.h"
#include "core/dbinfo.h"
#include "core/dbmanager.h"
#include "core/debugtrace.h"
#include "core/datstage.h"
#include "util/commitset.h"
#include "util/heldfolder.h"
#include "util/ownedlink.h"
#include "util/stagedfiles.h"
#include "util/util.h"
#include "core/warnings.h"
#include "dataaccess/dtflib.h"
#include "dataaccess/twkdat32.h"

namespace {

const char* const kModeLetters[] = {"RS", "RR", "US", "UR", "WS", "WR", "AS"};
const char kNotReplaced[] = "The table '%s' could not be written: %s";
const char kNoStage[] = "The table '%s' cannot be written in its folder: %s";
const char kTableHeld[] = "The table '%s' is being written by %s: a table takes one writer at a time, and this one is "
                          "refused until that writer has closed it";
const char kNotHeld[] = "The table '%s' cannot be held for its writer: %s";
const char kNotInPlace[] = "The table '%s' is not written: %s";
// Why an output table is not written into a pipe of the user's own, which
// the run's other files are.
const char kPipeTable[] = "it is %s, which an output table is not written into: a table's writer goes back into what "
                          "it has written (where the table ends, its first record), and a pipe gives back nothing";
const char kOtherNames[] = "The table '%s' has other names: its file '%s' has %lu names (hard links), which would go "
                           "on naming the table as it was; it is not written while it has them";
const int kStatusPermissionDenied = 26; // the library's "Permission denied for the requested action"

// The option names a table may support, in the order they are listed. The
// list hands out these very pointers, so callers may compare by identity.
const char kOptDelimiter[] = "Delimiter";
const char kOptHasNameHeader[] = "HasNameHeader";
const char kOptQuoted[] = "Quoted";
const char kOptRecordSize[] = "RecordSize";
const char kOptFlush[] = "Flush";
// Read only, and no option a setup keeps.
const char kOptTextMark[] = "TextMark";

const char kFieldsGone[] =
    "The table '%s' has changed since it was chosen: it no longer has the field(s) %s. Choose it again, or "
    "link the fields it has now, before the run.";
const char kAppendNotByName[] =
    "The table '%s' cannot be appended to: its columns are not the output's fields (%s). Choose Overwrite, "
    "another table, or output fields named as its columns.";
const char kAppendNotByPlace[] =
    "The table '%s' cannot be appended to: it has %d columns and the output has %d fields. Choose Overwrite, "
    "another table, or as many output fields as it has columns.";
const char kAppendOverNames[] =
    "The table '%s' cannot be appended to without a header record: its first line holds the output's field names. "
    "If that line is a header, tick Header Record and append again; otherwise choose Overwrite or another table.";
const char kSameKeptName[] =
    "Two output fields are both named '%s' in a %s table, which keeps the first %d characters of a name. Rename "
    "one of them in the output mappings so that they differ within those characters, or choose another kind of "
    "output.";
const char kUserCancelled[] = "The User cancelled the operation";
const char kCountFieldTooLong[] = "Error finding true record count: record %ld, field '%s' is too long";
const char kCountFailed[] = "Error finding true record count: record %ld: %s";
const int kStatusFieldTooLong = 16;   // the library's "The field was too long"
const int kStatusFileFailed = 10;     // the library's "A file read/write operation failed"
const int kStatusFileNotFound = 9;    // the library's "File not found"

// Width of a shortened display path.
const int kDisplayPathWidth = 40;

std::ostream* traceStream()
{
    return DebugTraceOn() ? &DebugTraceStream() : nullptr;
}

#define DAT_TRACE(expr)                          \
    do {                                         \
        if (std::ostream* t_ = traceStream())    \
            *t_ << expr << "\n";                 \
    } while (0)

void copyName(char (&dest)[64], const char* name)
{
    std::memset(dest, 0, sizeof dest);
    if (name != nullptr)
        std::strncpy(dest, name, sizeof dest - 1);
}

flddesc makeDesc(const char* name, int type, int flags, int length, int start)
{
    flddesc d;
    std::memset(&d, 0, sizeof d);
    copyName(d.name, name);
    d.type = static_cast<uint8_t>(type < 0 ? FT_STRING : type);
    d.flags = static_cast<uint16_t>(flags);
    d.length = length;
    d.start = start;
    return d;
}

// The library's property as text; empty when it cannot be read.
// Room for the longest option text: a path as long as the system allows.
constexpr int kMaxOptionText = 4096;

KPString rawProperty(db* h, const char* name, int size)
{
    std::vector<char> buf(size, '\0');
    if (DAT_GetProperty(h, name, buf.data(), size, 0) == 0)
        return KPString();
    buf[size - 1] = '\0';
    return KPString(buf.data());
}

bool handleIsType(db* h, const char* code)
{
    return h != nullptr && DAT_IsDBType(h, code) != 0;
}

// The system's reason `err` for a file that could not be written at
// `target`, and whose link was refused there, where one was.
std::string refusedFor(int err, const std::string& target)
{
    std::string why = std::strerror(err), link;
    if (err == EACCES && !MayFollowLinkAt(target, &link))
        why += " (" + link + ")";
    return why;
}

} // namespace

// ---- the exception of a failed library call ----

TWKExDAT MakeDATException(db* h, const char* operation, const char* path, const char* staged, const char* named)
{
    // Everything here reads what the failed call left on the handle; every
    // framed library call replaces that status, so it is taken first. No
    // step may throw: an exception is being built.
    KPString statusMessage;
    int status = 0;
    int fullStatus = 0;
    KPString fieldName;
    int fieldLength = 0;
    KPString fieldValue;
    int kind = TWKExDAT::KIND_PLAIN;
    int warning = 0;
    KPString text;
    if (operation == nullptr)
        operation = "";
    try {
        if (h != nullptr) {
            statusMessage = DAT_GetStatusMessage(h);
            if (staged != nullptr && named != nullptr)
                statusMessage = NamedInPlace(statusMessage.c_str(), staged, named).c_str();
            status = DAT_GetStatus(h);
            fullStatus = DAT_GetFullStatus(h);
        }
        int st = h != nullptr ? DAT_GetDBState(h) : 0;
        if (st & DAT_ST_DBOPEN) {
            flddesc d;
            std::memset(&d, 0, sizeof d);
            if (DAT_GetFieldInError(h, &d) != 0) {
                d.name[sizeof d.name - 1] = '\0';
                fieldName = d.name;
                fieldLength = d.length;
            }
        }

        KPString source;
        if (handleIsType(h, "ODB")) {
            source = "ODBC";
        } else {
            source = path != nullptr ? KPString(path)
                     : h != nullptr  ? rawProperty(h, "Pathname", kMaxOptionText)
                                     : KPString();
            if (source.length() == 0)
                source = "<none>";
            if (!handleIsType(h, "DTF") && !handleIsType(h, "FRF") && !handleIsType(h, "LSQ") &&
                (st & DAT_ST_TABLENAMED))
                source = source + "::" + rawProperty(h, "Tablename", 512);
        }

        bool warningBit = fullStatus < 0;
        switch (status) {
        case 1005: {
            // Name the field and the value that did not fit. A field that
            // cannot be found or read leaves the value empty.
            int n = DAT_GetTableFieldCount(h);
            for (int i = 1; i <= n; ++i) {
                flddesc d;
                std::memset(&d, 0, sizeof d);
                if (DAT_GetFieldInfo(h, i, nullptr, &d) == 0)
                    continue;
                d.name[sizeof d.name - 1] = '\0';
                if (CompareNoCase(d.name, fieldName.c_str()) != 0)
                    continue;
                const char* value = nullptr;
                if (DAT_GetStringField(h, i, nullptr, &value, -1) != 0 && value != nullptr)
                    fieldValue = value;
                break;
            }
            kind = TWKExDAT::KIND_FIELD_TOO_LONG;
            break;
        }
        case 35:
            if (handleIsType(h, "DTF") && statusMessage.contains("Length of name exceeds limit"))
                statusMessage = "Field name too long - are you using the correct delimiter?";
            warning = warningBit ? 1 : 0;
            break;
        case 1:
            kind = TWKExDAT::KIND_BAD_STATE;
            break;
        case 17:
            break;
        case 25:
        case 10:
            if (!handleIsType(h, "ODB"))
                warning = warningBit ? 1 : 0;
            break;
        default:
            warning = warningBit ? 1 : 0;
            break;
        }

        if (std::strcmp(operation, "OPEN WRONG DATA TYPE") == 0)
            text.printf("DAT: %s - %s", source.c_str(), operation);
        else
            text.printf("DAT: %s (%s) - %s", source.c_str(), operation, statusMessage.c_str());
        if (staged != nullptr && named != nullptr)
            text = NamedInPlace(text.c_str(), staged, named).c_str();
        // A file named relative to the current folder that is not there:
        // the message says which folder it was looked for in.
        if (status == kStatusFileNotFound && !handleIsType(h, "ODB") && source.length() > 0 &&
            source.c_str()[0] != '/') {
            char here[4096];
            if (::getcwd(here, sizeof here) != nullptr)
                text = text + " (looked for in the folder " + here + ")";
        }
    } catch (...) {
        if (text.length() == 0)
            text.printf("DAT: (%s) - %s", operation, statusMessage.c_str());
    }
    TWKExDAT ex(text.c_str(), status, statusMessage.c_str(), fieldName.c_str(), fieldLength, kind, warning);
    ex.SetFieldValue(fieldValue.c_str());
    return ex;
}

namespace {

// A name as a table of the kind keeps it, as the library stores it: white
// space at its start skipped, cut to the kind's length, white space at the
// cut dropped (never the last character left). "Address 1" is the Paradox
// column "Address", "Customer Name" the dBase column "Customer N".
std::string KeptName(const char* name, int limit)
{
    const char* p = name != nullptr ? name : "";
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    std::string n = p;
    if (limit > 0 && n.size() > static_cast<size_t>(limit))
        n.resize(static_cast<size_t>(limit));
    while (n.size() > 1 && std::isspace(static_cast<unsigned char>(n.back())))
        n.pop_back();
    return n;
}

bool SameStoredName(const char* a, const char* b, int limit)
{
    return CompareNoCase(KeptName(a, limit).c_str(), KeptName(b, limit).c_str()) == 0;
}

// Earlier builds cut a dBase name to 9 characters where the kind keeps 10;
// the tables they made are still appended to.
const int kFormerDBaseCut = 9;

// The values of a delimited file's first line, split as its reader splits
// them; none when the file has no line or it cannot be read.
std::vector<std::string> FirstLineValues(const char* path, char delimiter)
{
    std::vector<std::string> values;
    DTF_control* c = DTF_AllocateGDB();
    if (c == nullptr)
        return values;
    c->mode = 'r';
    c->delimiter = delimiter != '\0' ? delimiter : ',';
    std::vector<char> line(4097, '\0'), value(4097, '\0');
    if (DTF_OpenNoIndex(c, path, 0, line.data(), static_cast<int>(line.size())) == 0) {
        int length = static_cast<int>(std::strlen(line.data()));
        for (unsigned long i = 0; length > 0 && i < c->fieldCount; ++i) {
            int quoted = 0;
            if (DTF_InterpretField(c, line.data(), length, i, value.data(), static_cast<int>(value.size()),
                                   &quoted) != 0)
                break;
            values.emplace_back(value.data());
        }
        DTF_Close(c);
    }
    DTF_ReleaseGDB(c);
    return values;
}

} // namespace

void SetRecordLimit(long n)
{
    DAT_SetLimitDat(n);
}

// ---- construction and type ----

DAT::DAT(bool withHandle)
    : tableExistedOnLoad_(false), marked_(false), maxFieldNameLength_(63), fieldCountToAnnounce_(0),
      handle_(nullptr), openedOnRequest_(false), refName_("A"), lastStatus_(0), nominated_(false),
      warningsTarget_(nullptr), invalid_(false)
{
    GetDBTypeRegistry();
    DAT_TRACE("DAT::DAT(" << (withHandle ? 1 : 0) << ")");
    DAT_TRACE("Create DB");
    if (!withHandle)
        return;
    handle_ = DAT_CreateDB();
    if (handle_ == nullptr)
        throw TWKEx("DAT", "CreateDB", "Unable to create DB");
    try {
        SetType("DTF", MODE_READ_RANDOM);
    } catch (...) {
        DAT_DeleteDB(handle_);
        handle_ = nullptr;
        throw;
    }
}

DAT::~DAT() noexcept(false)
{
    DAT_TRACE("Delete DB");
    if (handle_ != nullptr) {
        // The handle must go whatever the close says.
        try {
            CloseDB();
        } catch (TWKEx&) {
            // A close refused part-way (its last records could not be
            // written) leaves the table and database open in the library,
            // which then keeps the handle: close once more, whatever it says.
            DAT_CloseTable(handle_);
            DAT_CloseDatabase(handle_);
        }
        DAT_DeleteDB(handle_);
        handle_ = nullptr;
    }
}

int DAT::state()
{
    return handle_ != nullptr ? DAT_GetDBState(handle_) : 0;
}

bool DAT::isType(const char* code)
{
    return handleIsType(handle_, code);
}

bool DAT::isFileType()
{
    return isType("DTF") || isType("FRF") || isType("LSQ");
}

void DAT::clearLastWarning()
{
    // Every read, move and write passes here, and a warning is rare: what is
    // already clear is left alone.
    if (lastWarningText_.length() != 0)
        lastWarningText_ = "";
    if (lastWriteWarning_)
        lastWriteWarning_.reset();
    if (lastWarningField_.length() != 0)
        lastWarningField_ = "";
    lastStatus_ = 0;
}

void DAT::failed(const char* operation)
{
    if (DAT_GetFullStatus(handle_) >= 0)
        throw failure(operation);
    lastStatus_ = DAT_GetStatus(handle_);
    lastWarningText_ = statusText();
    // A value cut to what the table can hold names its field, which the
    // caller may need whole.
    DATFieldInError field;
    if (lastStatus_ == 1005 && GetFieldInError(field))
        lastWarningField_ = field.name;
    if (warningsTarget_ != nullptr && lastWarningText_.length() > 0)
        warningsTarget_->Add(warningsName_.c_str(), lastWarningText_.c_str(),
                             static_cast<int>(GetRecordNumber()));
}

void DAT::copyFailed(const char* target, DAT& source, const char* sourceName)
{
    if (DAT_GetFullStatus(handle_) < 0) {
        failed("Copy");
        return;
    }
    TWKExDAT said = failure("Copy");
    // The value as the source holds it, where it has a text.
    const char* value = nullptr;
    if (DAT_GetStringField(source.handle_, 0, sourceName, &value, -1) == 0)
        value = nullptr;
    TWKExDATCopy named(said.GetText(), said.GetStatus(), said.GetStatusText().c_str(),
                   said.GetFieldName().length() > 0 ? said.GetFieldName().c_str() : target, said.GetFieldLength(),
                   said.GetKind(), said.GetWarning());
    named.SetFieldValue(value != nullptr ? value : "");
    throw named;
}

void DAT::SetType(const char* type, int mode)
{
    if (type != nullptr) {
        CloseDB();
        if (DAT_SetDBType(handle_, type) == 0)
            throw failure("SetType");
    }
    if (mode >= MODE_READ_SEQUENTIAL && mode <= MODE_APPEND_SEQUENTIAL) {
        if (DAT_SetProperty(handle_, "Mode", kModeLetters[mode], 0) == 0)
            throw failure("SetType");
    } else if (mode != MODE_KEEP) {
        throw failure("SetType");
    }
    // As many characters as the library keeps of a name in the kind: a
    // field's description holds 63 and the NUL after them.
    if (isType("PDX"))
        maxFieldNameLength_ = 8;
    else if (isType("XBS"))
        maxFieldNameLength_ = 10;
    else
        maxFieldNameLength_ = 63;
}

int DAT::GetMode()
{
    if (handle_ == nullptr)
        return -1;
    KPString m = rawProperty(handle_, "Mode", 128);
    for (int i = 0; i <= MODE_APPEND_SEQUENTIAL; ++i)
        if (m == kModeLetters[i])
            return i;
    return -1;
}

const char* DAT::GetTypeHandle()
{
    return handle_ != nullptr ? DAT_GetDBType(handle_) : nullptr;
}

const DBInfo* DAT::typeInfo()
{
    char buf[32] = {0};
    if (handle_ == nullptr)
        return nullptr;
    DAT_GetDBDescription(handle_, buf, sizeof buf);
    return GetDBTypeRegistry().FindByName(buf);
}

const char* DAT::GetTypeName()
{
    const DBInfo* info = typeInfo();
    return info != nullptr ? info->GetName().c_str() : nullptr;
}

const char* DAT::GetTypeExtension()
{
    const DBInfo* info = typeInfo();
    return info != nullptr ? info->GetPattern().c_str() : nullptr;
}

bool DAT::IsDatabase()
{
    return !isFileType();
}

bool DAT::CanAppend()
{
    // A page's table (HTML) and a worksheet are written whole: their
    // first row is read as a record, so the fields a run writes by name
    // are not theirs.
    return !isType("HTM") && !isType("XLS");
}

KPString DAT::CannotAppendText()
{
    const char* type = GetTypeName();
    return KPString("A table of type ") + (type != nullptr ? type : "") + " cannot be appended to.";
}

bool DAT::IsAccessOrODBC()
{
    return isType("MDB") || isType("ODB");
}

KPList<KPString> DAT::GetVersionInfo()
{
    std::vector<char> buf(4096, '\0');
    DAT_GetVersionInfoAll(buf.data(), static_cast<int>(buf.size()), "^");
    buf.back() = '\0';
    KPString all(buf.data());
    int cut = all.index_of('^');
    KPList<KPString> out;
    out.append(cut >= 0 ? all.substr(0, cut) : all);
    return out;
}

KPList<const char*> DAT::ListSupportedOptions()
{
    static const char* const options[] = {kOptDelimiter, kOptHasNameHeader, kOptQuoted, kOptRecordSize,
                                          kOptFlush};
    KPList<const char*> out;
    if (handle_ == nullptr)
        return out;
    for (const char* o : options)
        if (DAT_IsPropertySupported(handle_, o) == 1)
            out.append(o);
    return out;
}

KPString DAT::GetTextMark()
{
    char mark[16] = {0};
    if (handle_ == nullptr || DAT_IsPropertySupported(handle_, kOptTextMark) != 1 ||
        DAT_GetProperty(handle_, kOptTextMark, mark, sizeof mark, 0) == 0)
        return KPString();
    return KPString(mark);
}

KPString DAT::GetOption(const char* name)
{
    std::vector<char> buf(kMaxOptionText, '\0');
    if (DAT_GetProperty(handle_, name, buf.data(), kMaxOptionText, 0) == 0)
        throw failure("GetOption");
    buf.back() = '\0';
    return KPString(buf.data());
}

int DAT::SetOption(const char* name, const char* value)
{
    int r = DAT_SetProperty(handle_, name, value != nullptr ? value : "", 0);
    if (r != 0)
        return r;
    if (name != nullptr && CompareNoCase(name, kOptFlush) == 0)
        return 0;
    KPString op = KPString("SetOption [") + name + "]";
    throw failure(op.c_str());
}

KPString DAT::GetRecordRef(long recordNumber)
{
    if (recordNumber == 0)
        return KPString(' ', 9);
    return KPString::format("%1.1s%08ld", refName_.c_str(), recordNumber);
}

void DAT::SetWarningsTarget(const char* name, Warnings* target)
{
    warningsName_ = name;
    warningsTarget_ = target;
}

// ---- database and table ----

KPString DAT::GetPath()
{
    return GetOption(isType("ODB") ? "ODBCConnect" : "Pathname");
}

KPString DAT::GetFileDirectory()
{
    if (isType("ODB"))
        return KPString();
    KPString path = GetOption("Pathname");
    return PathDirectory(path.c_str());
}

KPString DAT::GetDisplayPath(bool shorten)
{
    KPString out;
    if (isType("ODB")) {
        out = "ODBC";
    } else {
        KPString path = GetPath();
        if (path.length() == 0)
            return KPString("<none>");
        if (shorten && path.length() > kDisplayPathWidth) {
            std::vector<char> buf(path.length() + 1, '\0');
            UTIL_ShortenMiddle(buf.data(), path.c_str(), kDisplayPathWidth);
            out = buf.data();
        } else {
            out = path;
        }
    }
    if (!isFileType())
        out = out + "::" + GetTableName();
    return out;
}

bool DAT::HasSourceOf(DAT* asker)
{
    if (GetDisplayPath(false) == asker->GetDisplayPath(false))
        return true;
    // Other spellings of one file ("/d/./in.csv", "/d//in.csv", a link to
    // it) are the same source: an output opened on one would truncate it.
    if (isType("ODB") || asker->isType("ODB"))
        return false;
    KPString mine = GetPath(), theirs = asker->GetPath();
    struct stat a, b;
    if (mine.length() == 0 || theirs.length() == 0 || ::stat(mine.c_str(), &a) != 0 ||
        ::stat(theirs.c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return false;
    return (isFileType() && asker->isFileType()) || GetTableName() == asker->GetTableName();
}

void DAT::traceTableList()
{
    if (!DebugTraceOn())
        return;
    for (int i = 0; i < tableList_.count(); ++i)
        DAT_TRACE("table_list[" << i << "]=" << tableList_[i]);
}

void DAT::OpenDB(const char* path, bool create, bool listTables)
{
    CloseDB();
    lastWarningText_ = "";
    if (path != nullptr) {
        if (isType("ODB")) {
            SetOption("Pathname", "");
            SetOption("ODBCConnect", path);
        } else {
            SetOption("Pathname", path);
        }
    }
    if (openDatabase(!isType("ODB") && create) == 0) {
        if (std::strcmp(DAT_GetStatusMessage(handle_), kUserCancelled) == 0)
            throw TWKEx("");
        throw failure("OpenDB");
    }
    // The tables the database has, before a name this table is given
    // joins the library's list.
    ownTables_.clear();
    openedToWrite_.clear();
    for (int i = 1, n = DAT_GetTableCount(handle_); i <= n; ++i) {
        char buf[512] = {0};
        DAT_GetTableName(handle_, i, buf, sizeof buf);
        buf[sizeof buf - 1] = '\0';
        ownTables_.push_back(buf);
    }
    if ((state() & DAT_ST_TABLENAMED) && DAT_GetTableFieldCount(handle_) > 0 && tableList_.count() > 0)
        SetOption("Tablename", tableList_[0].c_str());
    if (listTables) {
        DAT_TRACE("create table list");
        tableList_.clear();
        int n = DAT_GetTableCount(handle_);
        for (int i = 1; i <= n; ++i) {
            char buf[512] = {0};
            DAT_GetTableName(handle_, i, buf, sizeof buf);
            buf[sizeof buf - 1] = '\0';
            tableList_.append(KPString(buf));
        }
        traceTableList();
    }
}

void DAT::CloseDB()
{
    if (handle_ == nullptr)
        return;
    try {
        CloseTable();
    } catch (TWKEx&) {
        // A table whose last records could not be written is closed all the
        // same; the database goes too, so that the handle can be deleted,
        // and the failure is reported.
        if (state() != 0)
            DAT_CloseDatabase(handle_);
        throw;
    }
    if (state() != 0 && DAT_CloseDatabase(handle_) == 0)
        throw failure("CloseDB");
}

void DAT::Reset()
{
    int mode = GetMode();
    CloseDB();
    stage_.reset();
    targetLock_.Release();
    stageLockFile_.clear();
    targetTaken_ = false;
    held_ = false;
    Side(0).clear();
    Side(1).clear();
    fields_.clear();
    retired_.clear();
    tableList_.clear();
    clearLastWarning();
    if (handle_ != nullptr)
        DAT_DeleteDB(handle_);
    handle_ = DAT_CreateDB();
    if (handle_ == nullptr)
        throw TWKEx("DAT", "CreateDB", "Unable to create DB");
    SetType("DTF", mode);
    rebuildIndex();
}

KPString DAT::GetTableName()
{
    if (handle_ == nullptr)
        return KPString();
    if (isFileType()) {
        if (DAT_GetTableCount(handle_) <= 0)
            return readAnewTable_;
        char buf[512] = {0};
        DAT_GetTableName(handle_, 1, buf, sizeof buf);
        buf[sizeof buf - 1] = '\0';
        return KPString(buf);
    }
    if (state() & DAT_ST_TABLENAMED)
        return GetOption("Tablename");
    // A table whose source could not be opened again is still the one
    // chosen: the windows name it and a run tries it once more.
    return readAnewTable_;
}

bool DAT::TableExists(const char* name)
{
    if (!(state() & DAT_ST_DBOPEN))
        return false;
    KPString n = name != nullptr ? KPString(name) : GetTableName();
    if (n.length() == 0)
        return false;
    if (isFileType())
        return DAT_CheckDatabaseExists(handle_) == 1;
    if (DAT_CheckTableExists(handle_, n.c_str()) != 1)
        return false;
    // The library lists a table once it is named (to be made by its first
    // write): only one the database had, or that this table has opened for
    // writing, exists.
    for (const std::string& own : ownTables_)
        if (CompareNoCase(own.c_str(), n.c_str()) == 0)
            return true;
    for (const std::string& made : openedToWrite_)
        if (CompareNoCase(made.c_str(), n.c_str()) == 0)
            return true;
    return false;
}

bool DAT::IsTableOpen()
{
    return (state() & DAT_ST_TABLEOPEN) != 0;
}

bool DAT::IsTableOpenedByRequest()
{
    return IsTableOpen() && openedOnRequest_;
}

void DAT::OpenTable(const char* name, bool defer)
{
    if (IsTableOpen())
        return;
    if (!defer && readAnewTable_.length() > 0 && !(state() & DAT_ST_DBOPEN) &&
        (name == nullptr || *name == '\0' || readAnewTable_ == name)) {
        // Its database went with a ReadAnew that could not open it again
        // (a data source missing for a while): it is opened as ReadAnew
        // opens it, so that a source that is back is read, and one still
        // missing says why.
        ReadAnew();
        return;
    }
    if (defer)
        openedOnRequest_ = true;
    bool named = name != nullptr && *name != '\0';
    if (named) {
        if (isFileType())
            SetOption("Tablename", tableList_.count() > 0 ? tableList_[0].c_str() : name);
        else
            SetOption("Tablename", name);
    }

    if (!defer) {
        // Fields whose names the kind cuts to one would be refused by the
        // library in its own words; said before anything is opened.
        KPString clash = SameKeptName();
        if (clash.length() > 0)
            throw TWKEx(clash.c_str());
        CloseTable();
        // Before the mode and fields are given: a staged table of a
        // database reaches its stage through a database opened anew.
        bool staged = beginReplacement();
        KPString mode = rawProperty(handle_, "Mode", 20);
        DAT_SetProperty(handle_, "Mode", mode.c_str(), 0);
        DAT_TRACE("Mode: " << mode);
        DAT_TRACE("Opening table ");
        DAT_ClearFieldDefs(handle_);
        if (fieldCountToAnnounce_ != 0)
            DAT_SetProperty(handle_, "FieldCount", IntToString(fieldCountToAnnounce_).c_str(), 1);

        // An error is thrown only once the fields are in step; a warning
        // lets the open succeed.
        bool pending = false;
        TWKExDAT pendingEx;
        int opened = DAT_OpenTable(handle_);
        // Taken before a stage is given up: that reconnects the database,
        // which clears the handle's status.
        if (opened == 0) {
            KPString message = statusText();
            int status = DAT_GetStatus(handle_);
            int full = DAT_GetFullStatus(handle_);
            if (full != 0) {
                pendingEx = failure("OpenTable", staged ? stageTarget_.c_str() : nullptr);
                pending = full > 0;
            }
            DAT_TRACE("DAT OPEN TABLE FAILED " << (full != 0 ? pendingEx.GetText() : message));
            lastWarningText_ = message;
            lastStatus_ = status;
        }
        if (staged) {
            if (opened == 0 || !IsTableOpen())
                endReplacement(false);
            else
                namesItsOwnPath();
        }
        if (opened != 0 && IsTableOpen() && GetMode() != MODE_READ_SEQUENTIAL && GetMode() != MODE_READ_RANDOM)
            openedToWrite_.push_back(GetTableName().c_str());
        // A library whose open failed takes no field definitions; the
        // open's own failure is the one to report, not theirs.
        auto addInternal = [&](Field* field) {
            if (!pending)
                return AddInternal(field);
            try {
                AddInternal(field);
            } catch (const TWKEx&) {
                throw pendingEx;
            }
        };

        int sum = 0;
        for (KPIterator<DBField*> it(fields_); it; ++it)
            if (it.current()->GetLength() > 0)
                sum += it.current()->GetLength();
        int n = (state() & DAT_ST_TABLENAMED) ? DAT_GetTableFieldCount(handle_) : 0;
        int m = GetMode();
        bool fixedKind = isType("FRF") || isType("LSQ");

        // A fixed-record table written or appended to without a record size
        // that holds its fields takes the one its writer gives such a table,
        // so that an Append finds the records a run of the same setup wrote.
        auto settleRecordSize = [&] {
            long size = std::strtol(GetOption(kOptRecordSize).c_str(), nullptr, 10);
            if (sum > 0 && size < sum)
                SetOption(kOptRecordSize, IntToString(recordSizeOf(sum)).c_str());
            else if (size < 0)
                SetOption(kOptRecordSize, "0");
        };

        if (n > 0 || m == MODE_READ_SEQUENTIAL || m == MODE_READ_RANDOM || m == MODE_APPEND_SEQUENTIAL) {
            if (fixedKind && m == MODE_APPEND_SEQUENTIAL)
                settleRecordSize();
            if (fixedKind && fields_.count() > 0) {
                // The table's own definitions replace what the library derived.
                for (int i = 0; i < n; ++i)
                    DAT_RemoveField(handle_, 1, nullptr);
                for (KPIterator<DBField*> it(fields_); it; ++it)
                    addInternal(it.current());
            } else if (m == MODE_APPEND_SEQUENTIAL && fields_.count() > 0) {
                // A failed open keeps the output's fields for the next try.
                if (pending)
                    throw pendingEx;
                std::vector<int> from;
                KPString refusal = appendColumns(n, from);
                if (refusal.length() > 0) {
                    // Nothing is written to a table the output's records
                    // do not fit; the output keeps its fields and links.
                    DAT_CloseTable(handle_);
                    if (staged)
                        endReplacement(false);
                    rebuildIndex();
                    throw TWKEx(refusal.c_str());
                }
                if (n == 0) {
                    // An empty file: the output's fields are its columns.
                    for (KPIterator<DBField*> it(fields_); it; ++it)
                        addInternal(it.current());
                } else {
                    KPList<MapFrom> old = retireFields();
                    bool byPlace = appendsByPlace();
                    for (int i = 1; i <= n; ++i) {
                        flddesc d = columnDesc(i);
                        const MapFrom& e = old[from[static_cast<size_t>(i - 1)]];
                        // The output's names stay (a column's may differ
                        // in case); columns without names take them too,
                        // and so do those an earlier build cut shorter, so
                        // that each value finds its column by its name.
                        bool other = CompareNoCase(d.name, e.target->GetName().c_str()) != 0;
                        std::snprintf(d.name, sizeof d.name, "%s", e.target->GetName().c_str());
                        if (byPlace || other)
                            DAT_SetFieldName(handle_, i, nullptr, d.name);
                        d.name[sizeof d.name - 1] = '\0';
                        appendField(newField(d), e.source, e.sourceField);
                    }
                }
            } else {
                KPList<MapFrom> old = retireFields();
                for (int i = 1; i <= n; ++i) {
                    flddesc d = columnDesc(i);
                    DBField* f = newField(d);
                    DAT_TRACE("Adding field to input list");
                    // A map survives a re-open only where the field at the
                    // same position still has the same name.
                    Mappable* source = nullptr;
                    Field* sourceField = nullptr;
                    if (i - 1 < old.count()) {
                        const MapFrom& e = old[i - 1];
                        if (SameStoredName(e.target->GetName().c_str(), d.name, maxFieldNameLength_)) {
                            source = e.source;
                            sourceField = e.sourceField;
                        }
                    }
                    appendField(f, source, sourceField);
                }
            }
        } else {
            if (fixedKind)
                settleRecordSize();
            for (KPIterator<DBField*> it(fields_); it; ++it)
                addInternal(it.current());
        }

        if (named)
            listTable(name);
        rebuildIndex();
        if (pending)
            throw pendingEx;
        return;
    }

    if (named)
        listTable(name);
    rebuildIndex();
}

flddesc DAT::columnDesc(int i)
{
    flddesc d;
    std::memset(&d, 0, sizeof d);
    DAT_GetFieldInfo(handle_, i, nullptr, &d);
    d.name[sizeof d.name - 1] = '\0';
    return d;
}

int DAT::recordSizeOf(int sum)
{
    // One byte past the fields, as every fixed-record table this program
    // makes has had: the record size of the files it wrote before.
    return sum + 1;
}

std::string DAT::columnName(int i)
{
    char name[256] = "";
    if (DAT_GetColumnName(handle_, i, nullptr, name, static_cast<int>(sizeof name)) != 0)
        return name;
    return columnDesc(i).name;
}

KPList<MapFrom> DAT::retireFields()
{
    KPList<MapFrom> old = Side(0);
    Side(0).clear();
    for (KPIterator<DBField*> it(fields_); it; ++it)
        retired_.append(it.current());
    fields_.clear();
    return old;
}

bool DAT::appendsByPlace()
{
    return isType("DTF") && !StringToBool(GetOption(kOptHasNameHeader).c_str());
}

KPString DAT::appendColumns(int n, std::vector<int>& from)
{
    // A record appended goes under the table's columns: each output field
    // under the column of its name, or, in a delimited file without a
    // header record, under the column at its place. Any other fit would
    // write the records' values empty or under another field's name.
    const KPList<MapFrom>& out = Side(0);
    from.assign(static_cast<size_t>(n), -1);
    if (n == 0)
        return KPString();
    if (appendsByPlace()) {
        if (n != out.count())
            return KPString::format(kAppendNotByPlace, GetDisplayPath(false).c_str(), n, out.count());
        // A first line of the output's own names is a header the setup
        // does not know of: read without one, the records would go under
        // its columns by place, under another field's name where the order
        // differs. The Append is refused, saying so: the operator ticks
        // Header Record when the line is a header.
        std::vector<std::string> first = FirstLineValues(GetPath().c_str(), GetOption(kOptDelimiter).c_str()[0]);
        if (static_cast<int>(first.size()) == n) {
            std::vector<bool> named(static_cast<size_t>(n), false);
            int found = 0;
            for (const std::string& value : first)
                for (int j = 0; j < n; ++j)
                    if (!named[static_cast<size_t>(j)] &&
                        SameStoredName(out[j].target->GetName().c_str(), value.c_str(), maxFieldNameLength_)) {
                        named[static_cast<size_t>(j)] = true;
                        ++found;
                        break;
                    }
            if (found == n)
                return KPString::format(kAppendOverNames, GetDisplayPath(false).c_str());
        }
        for (int i = 0; i < n; ++i)
            from[static_cast<size_t>(i)] = i;
        return KPString();
    }
    // Each column takes the output field whose name, as the kind keeps it,
    // is the column's name as the table holds it: never a field whose name
    // only begins the same ("Selection" is not the column SELECTIONX), nor
    // one the table's longer name was cut to ("Address 1" is not the
    // Paradox column "Address 2").
    std::vector<std::string> held(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i)
        held[static_cast<size_t>(i - 1)] = columnName(i);
    std::vector<bool> used(static_cast<size_t>(out.count()), false);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < out.count() && from[static_cast<size_t>(i)] < 0; ++j)
            if (!used[static_cast<size_t>(j)] &&
                CompareNoCase(cutName(out[j].target->GetName().c_str()).c_str(), held[static_cast<size_t>(i)].c_str()) ==
                    0) {
                used[static_cast<size_t>(j)] = true;
                from[static_cast<size_t>(i)] = j;
            }
    // A dBase table an earlier build made holds the names cut to 9: such a
    // column left over takes the one field left whose name that cut made it.
    if (isType("XBS"))
        for (int i = 0; i < n; ++i) {
            if (from[static_cast<size_t>(i)] >= 0)
                continue;
            int only = -1, found = 0;
            for (int j = 0; j < out.count(); ++j) {
                const char* name = out[j].target->GetName().c_str();
                std::string former = KeptName(name, kFormerDBaseCut);
                if (!used[static_cast<size_t>(j)] && former != KeptName(name, maxFieldNameLength_) &&
                    CompareNoCase(former.c_str(), held[static_cast<size_t>(i)].c_str()) == 0) {
                    only = j;
                    ++found;
                }
            }
            if (found == 1) {
                used[static_cast<size_t>(only)] = true;
                from[static_cast<size_t>(i)] = only;
            }
        }
    std::string extra;
    for (int i = 0; i < n; ++i)
        if (from[static_cast<size_t>(i)] < 0)
            extra += (extra.empty() ? "'" : ", '") + held[static_cast<size_t>(i)] + "'";
    std::string missing;
    for (int j = 0; j < out.count(); ++j)
        if (!used[static_cast<size_t>(j)])
            missing += (missing.empty() ? "'" : ", '") + std::string(out[j].target->GetName().c_str()) + "'";
    if (extra.empty() && missing.empty())
        return KPString();
    std::string why;
    if (!missing.empty())
        why = "no column for " + missing;
    if (!extra.empty())
        why += (why.empty() ? "" : "; ") + std::string("columns ") + extra + " are no output field";
    return KPString::format(kAppendNotByName, GetDisplayPath(false).c_str(), why.c_str());
}

void DAT::listTable(const char* name)
{
    for (KPIterator<KPString> it(tableList_); it; ++it)
        if (it.current() == name)
            return;
    tableList_.append(KPString(name));
    traceTableList();
}

void DAT::CloseTable()
{
    if (!IsTableOpen())
        return;
    char buf[128] = {0};
    if (DAT_GetTableName(handle_, 1, buf, sizeof buf) == 0)
        throw failure("CloseTable");
    buf[sizeof buf - 1] = '\0';
    DAT::CloseTableOnly();
    if (tableList_.count() > 1) {
        for (int i = 0; i < tableList_.count(); ++i) {
            if (tableList_[i] == buf) {
                tableList_.remove(i);
                break;
            }
        }
    }
}

int DAT::CloseTableOnly()
{
    if (!IsTableOpen())
        return 1;
    int r = DAT_CloseTable(handle_);
    if (r == 0) {
        TWKExDAT closing = failure("CloseTable");
        if (!held_)
            endReplacement(false);
        throw closing;
    }
    if (!held_)
        endReplacement(recordWritten_);
    return r;
}

namespace {

// Makes saved field objects and their map entries a table's own again: the
// ones in place now retire, and the saved ones leave the retired list, so
// that each object is owned once.
void putFieldsBack(KPList<DBField*>& fields, KPList<DBField*>& retired, KPList<MapFrom>& map,
                   const KPList<DBField*>& saved, const KPList<MapFrom>& savedMap)
{
    for (KPIterator<DBField*> it(fields); it; ++it)
        retired.append(it.current());
    fields = saved;
    map = savedMap;
    KPList<DBField*> keep;
    for (KPIterator<DBField*> it(retired); it; ++it) {
        bool back = false;
        for (KPIterator<DBField*> f(saved); f && !back; ++f)
            back = f.current() == it.current();
        if (!back)
            keep.append(it.current());
    }
    retired = keep;
}

} // namespace

void DAT::ReadAnew()
{
    if (handle_ == nullptr || (!IsTableOpen() && readAnewTable_.length() == 0))
        return;
    std::vector<std::string> before;
    for (KPIterator<DBField*> it(fields_); it; ++it)
        before.push_back(it.current()->GetName().c_str());
    KPString table = IsTableOpen() ? GetTableName() : readAnewTable_;
    // Until it opens again with its fields: the table stays closed with the
    // fields it had, so that the links to them hold, and the next ReadAnew
    // (a run's start, a view) tries once more, as for a file moved away and
    // back.
    readAnewTable_ = table;
    KPList<DBField*> savedFields = fields_;
    KPList<MapFrom> savedMap = Side(0);
    auto refuse = [&]() {
        try {
            CloseDB();
        } catch (const TWKEx&) {
            // The refusal's own reason is the one to report.
        }
        putFieldsBack(fields_, retired_, Side(0), savedFields, savedMap);
        rebuildIndex();
    };
    // The library holds what it read at the open (the file it opened,
    // however it is named now, the records it indexed, the workbook or page
    // it loaded, a data source's columns): only a database opened again
    // reads what now has the name, as the record count does.
    KPString path = GetPath();
    try {
        CloseDB();
        OpenDB(path.c_str(), false, false);
        OpenTable(table.c_str(), false);
    } catch (const TWKEx&) {
        refuse();
        throw;
    }
    std::string gone;
    for (const std::string& name : before) {
        bool found = false;
        for (KPIterator<DBField*> it(fields_); it && !found; ++it)
            found = CompareNoCase(it.current()->GetName().c_str(), name.c_str()) == 0;
        if (!found)
            gone += (gone.empty() ? "'" : ", '") + name + "'";
    }
    if (!gone.empty() || !IsTableOpen()) {
        KPString shown = GetDisplayPath(false);
        refuse();
        if (!gone.empty())
            throw TWKEx(KPString::format(kFieldsGone, shown.c_str(), gone.c_str()).c_str());
        throw TWKEx("DAT", "ReadAnew", (shown + " could not be opened").c_str());
    }
    readAnewTable_ = KPString();
}

namespace {

// The files that make up one table of a folder database, as its driver
// finds and removes them: data, memo blocks, indexes, settings.
const std::vector<std::string> kDbaseFiles = {"dbf", "dbt", "fpt", "cdx", "mdx", "ndx", "ntx", "idx", "cpg"};
const std::vector<std::string> kParadoxFiles = {"db", "px", "mb", "val", "tv", "fam", "x??", "y??"};

// A folder database's path names the folder, or a table file in it.
std::string folderOf(const std::string& path, const char* tableEnding)
{
    size_t n = std::strlen(tableEnding);
    if (path.size() < n || strcasecmp(path.c_str() + path.size() - n, tableEnding) != 0)
        return path;
    size_t cut = path.find_last_of("/\\", path.size() - n);
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

} // namespace

KPString DAT::TableNamedByPath()
{
    // A folder database's path may name a table file in the folder.
    const char* ending = isType("XBS") ? ".dbf" : isType("PDX") ? ".db" : nullptr;
    if (ending == nullptr)
        return KPString();
    std::string path = GetOption("Pathname").c_str();
    std::string folder = folderOf(path, ending);
    if (folder == path)
        return KPString();
    size_t from = path.find_last_of("/\\");
    from = from == std::string::npos ? 0 : from + 1;
    return KPString(path.substr(from, path.size() - std::strlen(ending) - from).c_str());
}

bool DAT::beginReplacement()
{
    if (stage_)
        endReplacement(false);
    recordWritten_ = false;
    int mode = GetMode();
    // A held table appended to is written on a copy of itself, so that the
    // records a run adds go with the run; outside a run they are added in
    // place.
    bool append = mode == MODE_APPEND_SEQUENTIAL && held_;
    if (mode != MODE_WRITE_SEQUENTIAL && mode != MODE_WRITE_RANDOM && !append)
        return false;
    auto stage = std::make_unique<TableStage>();
    if (isType("ODB")) {
        // A data source replaces the table inside a transaction: the
        // library keeps the old table until its Commit (or refuses to
        // replace it). Where none can be begun, the table is not written,
        // as the old one could be lost.
        int needed = DAT_ST_DBOPEN | DAT_ST_TABLENAMED;
        if ((state() & needed) != needed)
            return false;
        if (DAT_SetProperty(handle_, "Transaction", "Begin", 0) == 0)
            throw failure("OpenTable");
        // The run stops at its first refused record and its table goes
        // whole or not at all: its records may go several at a time.
        if (DAT_SetProperty(handle_, "BatchWrites", "1", 0) == 0)
            throw failure("OpenTable");
        stage->BeginInSource();
        stageTarget_ = KPString();
        stage_ = std::move(stage);
        return true;
    }
    KPString target = GetOption("Pathname");
    if (target.length() == 0)
        return false;
    bool made = false;
    // The table the stage replaces is this writer's from its first record
    // until the stage ends (holdTarget).
    std::string lockFile;
    if (isFileType() || isType("HTM") || isType("XLS")) {
        lockFile = target.c_str();
    } else if ((state() & (DAT_ST_DBOPEN | DAT_ST_TABLENAMED)) == (DAT_ST_DBOPEN | DAT_ST_TABLENAMED)) {
        std::string table = rawProperty(handle_, "Tablename", 512).c_str();
        if (isType("XBS"))
            lockFile = FolderTableFile(folderOf(target.c_str(), ".dbf"), table, ".dbf");
        else if (isType("PDX"))
            lockFile = FolderTableFile(folderOf(target.c_str(), ".db"), table, ".db");
    }
    // What a writer of the table that was killed left of its hold goes.
    RemoveLeftLock(lockFile);
    if (isFileType()) {
        // Outside a held replacement an empty file (or a device) is written
        // in place. A file not there yet is made only when a record is
        // written: opening a setup's output table makes no empty file, nor
        // does a table whose writes all failed leave one.
        struct stat st;
        bool exists = ::stat(target.c_str(), &st) == 0;
        bool holds = exists && S_ISREG(st.st_mode) && st.st_size > 0;
        // Another user's FIFO or device takes none of the user's records;
        // no pipe takes a table, whoever made it.
        std::string why;
        if (exists && !MayWriteInPlace(st, &why))
            why = std::string(std::strerror(EACCES)) + " (" + why + ")";
        else if (exists && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
            why = KPString::format(kPipeTable, DescribeNode(st).c_str()).c_str();
        if (!why.empty()) {
            KPString text = KPString::format(kNotInPlace, GetDisplayPath(false).c_str(), why.c_str());
            throw TWKExDAT(text.c_str(), kStatusPermissionDenied, text.c_str());
        }
        if (!held_ && exists && !holds)
            return false;
        made = stage->BeginFile(target.c_str(), append);
        if (made) {
            SetOption("Pathname", stage->Where().c_str());
        } else if (holds && !held_) {
            // Opened in place, the file would be emptied before a record
            // is written (a setup's output in a folder that takes no new
            // files): refused, as the library refuses a table it cannot
            // open, and the file stays as it is.
            int err = errno;
            KPString text = KPString::format(kNoStage, GetDisplayPath(false).c_str(),
                                             refusedFor(err, target.c_str()).c_str());
            throw TWKExDAT(text.c_str(), kStatusFileFailed, text.c_str());
        }
    } else {
        int needed = DAT_ST_DBOPEN | DAT_ST_TABLENAMED;
        if ((state() & needed) != needed)
            return false;
        std::string table = rawProperty(handle_, "Tablename", 512).c_str();
        if (isType("XBS"))
            made = stage->BeginFolder(folderOf(target.c_str(), ".dbf"), table, kDbaseFiles, ".dbf", append);
        else if (isType("PDX"))
            made = stage->BeginFolder(folderOf(target.c_str(), ".db"), table, kParadoxFiles, ".db", append);
        else if (append)
            return false; // a page's table is written whole
        else if (isType("HTM") || isType("XLS"))
            made = stage->BeginPage(target.c_str());
        else
            return false; // data sources are not files
    }
    if (!made) {
        if (held_) {
            int err = errno;
            // Without the user's key: the key is named, not the table.
            std::string why = err == ENOKEY ? KeyFault() : refusedFor(err, target.c_str());
            throw TWKEx(KPString::format(kNoStage, GetDisplayPath(false).c_str(), why.c_str()).c_str());
        }
        return false; // where nothing can be made beside it, in place
    }
    stageTarget_ = target;
    // The database is closed before its stage's files move, and a closed
    // database names no table: it is named again from here.
    stageTable_ = rawProperty(handle_, "Tablename", 512);
    stageLockFile_ = lockFile;
    targetTaken_ = false;
    stage_ = std::move(stage);
    if (stage_->GetShape() != TableStage::ONE_FILE) {
        try {
            reconnect(stage_->Where().c_str(), stageTable_);
        } catch (...) {
            endReplacement(false);
            throw;
        }
    }
    return true;
}

TWKExDAT DAT::failure(const char* operation, const char* path) const
{
    bool staged = stage_ && stage_->GetShape() != TableStage::IN_SOURCE;
    return MakeDATException(handle_, operation, path, staged ? stage_->Where().c_str() : nullptr,
                            staged ? stage_->Named().c_str() : nullptr);
}

KPString DAT::statusText() const
{
    KPString text = DAT_GetStatusMessage(handle_);
    if (stage_ && stage_->GetShape() != TableStage::IN_SOURCE)
        text = NamedInPlace(text.c_str(), stage_->Where(), stage_->Named()).c_str();
    return text;
}

void DAT::namesItsOwnPath()
{
    // The library keeps the file or database it opened.
    if (stage_ && stage_->GetShape() != TableStage::IN_SOURCE)
        SetOption("Pathname", stageTarget_.c_str());
}

namespace {

long g_odbcLockWait = 0;

} // namespace

void SetOdbcLockWait(long seconds)
{
    g_odbcLockWait = seconds > 0 ? seconds : 0;
}

int DAT::openDatabase(bool create)
{
    if (isType("ODB") && g_odbcLockWait > 0)
        DAT_SetProperty(handle_, "LockWait", std::to_string(g_odbcLockWait).c_str(), 0);
    // A commit a process that ended left in the table's folder is finished
    // (or taken back) before any file of it is read; one that stays
    // unsettled keeps the table closed.
    if (!isType("ODB")) {
        KPString path = GetOption("Pathname");
        std::string unsettled = path.length() > 0 ? SettleLeftCommits(path.c_str()) : std::string();
        if (!unsettled.empty())
            throw TWKEx(unsettled.c_str());
    }
    bool made = false;
    if (create && DAT_CheckDatabaseExists(handle_) == 0) {
        if (DAT_CreateDatabase(handle_) == 0)
            throw failure("OpenDB");
        made = true;
    }
    int opened = DAT_OpenDatabase(handle_);
    // A page made only so that it could be opened holds no table: it must
    // not stay behind as if a run had written it (a setup loaded, a run
    // that failed). The page is read whole when it is opened, and writing
    // its first table makes the file anew.
    if (made && isType("HTM"))
        ::unlink(GetOption("Pathname").c_str());
    return opened;
}

void DAT::reconnect(const char* path, const KPString& table)
{
    if ((state() & DAT_ST_DBOPEN) && DAT_CloseDatabase(handle_) == 0)
        throw failure("CloseDB");
    SetOption("Pathname", path);
    if (openDatabase(true) == 0)
        throw failure("OpenDB");
    if (table.length() > 0 && DAT_SetProperty(handle_, "Tablename", table.c_str(), 0) == 0)
        throw failure("OpenTable");
}

void DAT::endReplacement(bool commit, bool planned)
{
    if (!stage_)
        return;
    std::unique_ptr<TableStage> stage = std::move(stage_);
    if (stage->GetShape() == TableStage::IN_SOURCE) {
        // A connection closed in between took the transaction back.
        bool open = (state() & DAT_ST_DBOPEN) != 0;
        if (commit && !open)
            throw TWKEx(KPString::format(kNotReplaced, GetDisplayPath(false).c_str(), "its data source was closed")
                            .c_str());
        if (commit && DAT_SetProperty(handle_, "Transaction", "Commit", 0) == 0)
            throw failure("CloseTable");
        if (!commit && open)
            DAT_SetProperty(handle_, "Transaction", "Rollback", 0);
        return;
    }
    bool ofDatabase = stage->GetShape() != TableStage::ONE_FILE;
    // The database lets go of its stage before the files move.
    if (ofDatabase && (state() & DAT_ST_DBOPEN))
        DAT_CloseDatabase(handle_);
    bool ok = true;
    if (commit && !planned)
        ok = stage->Commit();
    else
        stage->Discard();
    int err = errno;
    targetLock_.Release();
    stageLockFile_.clear();
    targetTaken_ = false;
    if (ofDatabase)
        reconnect(stageTarget_.c_str(), stageTable_);
    else
        SetOption("Pathname", stageTarget_.c_str());
    if (!ok)
        throw TWKEx(KPString::format(kNotReplaced, GetDisplayPath(false).c_str(), std::strerror(err)).c_str());
}

void DAT::closeReplacement()
{
    try {
        CloseTable();
    } catch (...) {
        DropReplacement();
        throw;
    }
}

void DAT::CommitReplacement()
{
    if (!stage_)
        return;
    closeReplacement();
    endReplacement(true);
}

void DAT::PlanReplacement(CommitSet& set, const TableStage::StageFor& stageFor)
{
    if (!stage_)
        return;
    closeReplacement();
    // The database lets go of its stage before the files move.
    if (stage_->GetShape() != TableStage::ONE_FILE && stage_->GetShape() != TableStage::IN_SOURCE &&
        (state() & DAT_ST_DBOPEN))
        DAT_CloseDatabase(handle_);
    errno = 0;
    if (!stage_->Plan(set, stageFor)) {
        int err = errno;
        DropReplacement();
        throw TWKEx(KPString::format(kNotReplaced, GetDisplayPath(false).c_str(), std::strerror(err)).c_str());
    }
}

void DAT::EndReplacement(bool committed)
{
    if (!stage_)
        return;
    if (!committed) {
        DropReplacement();
        return;
    }
    endReplacement(true, true);
}

bool DAT::ReplacesInSource() const
{
    return stage_ && stage_->GetShape() == TableStage::IN_SOURCE;
}

std::string DAT::SourceQuestion()
{
    if (!ReplacesInSource() || !(state() & DAT_ST_DBOPEN))
        return std::string();
    return rawProperty(handle_, "CommitQuestion", 8192).c_str();
}

SourceAnswer AskDataSource(const std::string& question, std::string* why)
{
    std::vector<char> said(2048, '\0');
    int answer = DATUTIL_CommitWentThrough(question.c_str(), said.data(), static_cast<int>(said.size()));
    *why = said.data();
    return answer == 1 ? SourceAnswer::COMMITTED : answer == 0 ? SourceAnswer::NOT_COMMITTED : SourceAnswer::CANNOT_TELL;
}

void KnowDataSource(const char* connect)
{
    db* h = DAT_CreateDB();
    if (h == nullptr)
        return;
    if (DAT_SetDBType(h, "ODB") == 1)
        DAT_SetProperty(h, "ODBCConnect", connect, 0);
    DAT_DeleteDB(h);
}

void AskDataSourcesOfLeftCommits()
{
    SetSourceDecider(&AskDataSource);
}

void DAT::DropReplacement()
{
    if (!stage_)
        return;
    try {
        CloseTable();
    } catch (...) {
        // What could not be written goes with the stage.
    }
    try {
        endReplacement(false);
    } catch (...) {
    }
}

void DAT::ClearFieldDefs()
{
    if (handle_ != nullptr)
        DAT_ClearFieldDefs(handle_);
}

// ---- records ----

bool DAT::IsBeforeFirstRecord()
{
    return handle_ == nullptr || (state() & DAT_ST_BEFOREFIRST) != 0;
}

bool DAT::IsBOF()
{
    return handle_ != nullptr && DAT_IsBOF(handle_) != 0;
}

bool DAT::IsEOF()
{
    return handle_ != nullptr && DAT_IsEOF(handle_) != 0;
}

long DAT::GetRecordNumber()
{
    return IsTableOpen() ? DAT_GetRecordNumber(handle_) : 0;
}

long DAT::GetRecordNumberRegardless()
{
    return handle_ != nullptr ? DAT_GetRecordNumberRegardless(handle_) : 0;
}

bool DAT::SetRecordNumber(long n)
{
    if (!IsTableOpen())
        return false;
    DAT_SetRecordNumber(handle_, n);
    return true;
}

unsigned long DAT::GetRecordCRC32()
{
    return IsTableOpen() ? DAT_GetRecordCRC32(handle_) : 0;
}

bool DAT::IsRecordEmpty()
{
    if (!IsTableOpen())
        return false;
    // Most records end the look at the first character of their first field.
    // A field of blanks and tabs alone counts as empty: a line of them, as
    // spreadsheets leave, holds no address either.
    for (const IndexEntry& e : index_) {
        int length = 0;
        if (DAT_GetStringField(handle_, e.position + 1, nullptr, nullptr, reinterpret_cast<intptr_t>(&length)) == 0)
            return false;
        if (length == 0)
            continue;
        const char* text = nullptr;
        if (DAT_GetStringField(handle_, e.position + 1, nullptr, &text, -1) == 0 || text == nullptr)
            return false;
        for (int i = 0; i < length; ++i)
            if (text[i] != ' ' && text[i] != '\t')
                return false;
    }
    return !index_.empty();
}

long DAT::GetRecordCount()
{
    if (!IsTableOpen())
        return 0;
    long count = DAT_GetRecordCount(handle_, 0);
    if (isType("DTF")) {
        char buf[64] = {0};
        if (DAT_GetProperty(handle_, "LargeFile", buf, sizeof buf, 0) == 0)
            count -= StringToBool(GetOption(kOptHasNameHeader).c_str()) ? 2 : 1;
    }
    return count;
}

// A count prepared on a table: a table of its own opened on the same data,
// and the names the table's fields are known by, for a count that fails.
class DAT::TableCount : public DAT::TrueCount {
public:
    TableCount(DAT* table, bool counted, int header, std::vector<KPString> names)
        : table_(table), counted_(counted), header_(header), names_(std::move(names))
    {
    }
    ~TableCount() override
    {
        if (table_ != nullptr)
            ReleaseDAT(table_);
    }
    TableCount(const TableCount&) = delete;
    TableCount& operator=(const TableCount&) = delete;

    long Count(const std::atomic<bool>& stop) override
    {
        if (table_ == nullptr)
            return 0;
        if (counted_) {
            // Counted on the table of its own: the library leaves the file
            // it counts positioned at its end, which must not be the
            // table's (an update would then write at the end instead of in
            // place).
            int32_t n = 0;
            DAT_ObtainTrueRecordCount(table_->handle_, &n);
            return n - header_;
        }
        long count = 0;
        if (positioned_) {
            count = 1;
            // Read as DAT::Read reads, the end told by its status and not by
            // a failure made for it: a counting thread that takes no memory
            // gets no arena of the C library's, which would stay with the
            // process.
            db* handle = table_->handle_;
            while (!stop.load(std::memory_order_relaxed)) {
                if (DAT_ReadRecord(handle) == 0 && DAT_GetFullStatus(handle) >= 0) {
                    if (DAT_GetStatus(handle) == TWKExDAT::STATUS_EOF)
                        break;
                    throw failed(table_->failure("Read"), count + 1 - header_);
                }
                ++count;
            }
        }
        return count - header_;
    }

    // The table of its own at its first record, on the thread that
    // prepares the count: the first read makes the reader's buffers, which
    // would otherwise be the counting thread's first allocation.
    void Position()
    {
        if (table_ == nullptr || counted_)
            return;
        try {
            table_->Goto(GOTO_FIRST);
            positioned_ = true;
        } catch (TWKExDAT& e) {
            if (e.GetStatus() == kStatusFieldTooLong)
                throw failed(e, 1);
        } catch (...) {
        }
    }

private:
    // The operator must learn which record stopped the count and why, not
    // only that it stopped.
    TWKEx failed(const TWKExDAT& e, long record) const
    {
        KPString text;
        if (e.GetStatus() == kStatusFieldTooLong && e.GetFieldName().length() > 0) {
            // The count reads without the header, so its fields are named
            // by position: the table's field there is the one the operator
            // knows.
            KPString field = e.GetFieldName();
            unsigned column = 0;
            if (std::sscanf(field.c_str(), "Field%u", &column) == 1 && column >= 1 && column <= names_.size())
                field = names_[column - 1];
            text.printf(kCountFieldTooLong, record, field.c_str());
        } else
            text.printf(kCountFailed, record, e.GetStatusText().c_str());
        return TWKEx(text.c_str());
    }

    DAT* table_;
    bool counted_;
    int header_;
    std::vector<KPString> names_;
    bool positioned_ = false;
};

long DAT::GetTrueRecordCount()
{
    std::atomic<bool> never{false};
    return PrepareTrueRecordCount()->Count(never);
}

std::unique_ptr<DAT::TrueCount> DAT::PrepareTrueRecordCount()
{
    if (!IsTableOpen())
        return std::make_unique<TableCount>(nullptr, false, 0, std::vector<KPString>());
    int header = (isType("DTF") && StringToBool(GetOption(kOptHasNameHeader).c_str())) ? 1 : 0;
    bool counted = isType("LSQ") || isType("FRF") || isType("MDB") || isType("ODB");
    std::vector<KPString> names;
    if (!counted)
        for (int column = 1, n = DAT_GetTableFieldCount(handle_); column <= n; ++column) {
            flddesc d;
            std::memset(&d, 0, sizeof d);
            if (DAT_GetFieldInfo(handle_, column, nullptr, &d) == 0)
                break;
            d.name[sizeof d.name - 1] = '\0';
            names.emplace_back(d.name);
        }
    DAT* tmp = NewDAT();
    auto count = std::make_unique<TableCount>(tmp, counted, header, std::move(names));
    tmp->SetNominated(nominated_);
    tmp->SetRefName(refName_.c_str());
    tmp->SetType(GetTypeName(), MODE_READ_SEQUENTIAL);
    if (isType("DTF"))
        tmp->SetOption(kOptDelimiter, GetOption(kOptDelimiter).c_str());
    if ((isType("FRF") || isType("LSQ")) && DAT_IsPropertySupported(handle_, kOptRecordSize) == 1) {
        // The library counts these by the record size; before the first
        // record it may still be the negative running total of the fields.
        long size = std::labs(std::strtol(GetOption(kOptRecordSize).c_str(), nullptr, 10));
        tmp->SetOption(kOptRecordSize, LongToString(size).c_str());
    }
    KPString path = GetPath();
    tmp->OpenDB(path.c_str(), false, true);
    KPString table = GetTableName();
    if (table.length() > 0)
        tmp->OpenTable(table.c_str(), false);
    count->Position();
    return count;
}

void DAT::Read()
{
    clearLastWarning();
    if (DAT_ReadRecord(handle_) == 0)
        failed("Read");
}

int DAT::Goto(int position, long n)
{
    long target = 0;
    switch (position) {
    case GOTO_FIRST:
        target = DAT_MOVE_FIRST;
        break;
    case GOTO_LAST:
        target = DAT_MOVE_LAST;
        break;
    case GOTO_PREVIOUS:
        target = DAT_MOVE_PREV;
        break;
    case GOTO_NEXT:
        target = DAT_MOVE_NEXT;
        break;
    case GOTO_END:
        target = DAT_MOVE_END;
        break;
    case GOTO_RECORD:
        if (n < 0)
            throw TWKEx("DAT", "Goto", "Invalid recno");
        target = n;
        break;
    default:
        target = 0;
        break;
    }
    clearLastWarning();
    // A table read to its end is taken back to its start first, so that it
    // can be positioned again.
    if (!IsBeforeFirstRecord() && IsEOF())
        DAT_MoveToRecord(handle_, DAT_MOVE_FIRST);
    int r = DAT_MoveToRecord(handle_, target);
    if (r != 0)
        return r;
    failed("Read");
    return 0;
}

void DAT::PrefetchRecord(long n)
{
    if (handle_ != nullptr && n > 0)
        DAT_PrefetchRecord(handle_, n);
}

void DAT::PrefetchPlace(long n)
{
    if (handle_ != nullptr && n > 0)
        DAT_PrefetchPlace(handle_, n);
}

KPString DAT::ReadLastRawInput()
{
    clearLastWarning();
    std::vector<char> buf(4096, '\0');
    if (DAT_RawReadLastRecord(handle_, buf.data(), static_cast<int>(buf.size())) == 0)
        failed("ReadLastRawInput");
    buf.back() = '\0';
    return KPString(buf.data());
}

void DAT::holdTarget()
{
    if (!stage_ || stageLockFile_.empty() || targetTaken_)
        return;
    // The program's own objects that stand for the table (a loaded setup's
    // output, the run's) share the hold.
    std::string holder;
    errno = 0;
    bool held = targetLock_.Take(stageLockFile_, &holder, true);
    if (!held && errno == EWOULDBLOCK) {
        KPString text = KPString::format(kTableHeld, GetDisplayPath(false).c_str(), holder.c_str());
        throw TWKExDAT(text.c_str(), kStatusPermissionDenied, text.c_str());
    } else if (!held && errno != ENOENT && errno != ENOTDIR) {
        // No table is written without its hold: a lock's name that holds
        // something else, or no lock that can be made.
        KPString text = KPString::format(kNotHeld, GetDisplayPath(false).c_str(),
                                         holder.empty() ? std::strerror(errno) : holder.c_str());
        throw TWKExDAT(text.c_str(), kStatusPermissionDenied, text.c_str());
    }
    // The stage takes the table's place by renames: a file of the table
    // with other names (hard links) would leave them naming the old table.
    unsigned long names = 0;
    std::string linked = FileWithOtherNames(TableFiles(stageLockFile_), &names);
    if (!linked.empty()) {
        targetLock_.Release();
        KPString text = KPString::format(kOtherNames, GetDisplayPath(false).c_str(), linked.c_str(), names);
        throw TWKExDAT(text.c_str(), kStatusPermissionDenied, text.c_str());
    }
    targetTaken_ = true;
}

void DAT::Write()
{
    holdTarget();
    recordWritten_ = true;
    clearLastWarning();
    if (DAT_WriteRecord(handle_) != 0)
        return;
    // A hard failure (disk full, an I/O error) must stop the caller; only a
    // warning is kept and collected, and the caller goes on.
    if (DAT_GetFullStatus(handle_) >= 0)
        throw failure("Write");
    // The field in error can be asked for only once, right after the write:
    // the whole description is kept for the caller that deals with it.
    lastWriteWarning_.reset(new TWKExDAT(failure("Write")));
    const TWKExDAT& ex = *lastWriteWarning_;
    lastWarningText_ = ex.GetStatusText();
    lastStatus_ = ex.GetStatus();
    if (warningsTarget_ != nullptr && lastWarningText_.length() > 0)
        warningsTarget_->Add(warningsName_.c_str(), lastWarningText_.c_str(),
                             static_cast<int>(GetRecordNumber()));
}

DATWriteAttempt AttemptWrite(DAT& table)
{
    DATWriteAttempt attempt;
    attempt.before = table.GetRecordNumberRegardless();
    try {
        table.Write();
    } catch (...) {
        attempt.raised = std::current_exception();
    }
    return attempt;
}

void DAT::WriteString(DAT* source)
{
    KPString text = source->ReadLastRawInput();
    holdTarget();
    recordWritten_ = true;
    clearLastWarning();
    if (DAT_WriteString(handle_, text.c_str()) == 0)
        failed("Write");
}

int DAT::GetLastWarningKind() const
{
    switch (lastStatus_) {
    case 1001:
        return WARN_FEWER_FIELDS;
    case 1002:
        return WARN_MORE_FIELDS;
    case 1004:
        return WARN_UNHANDLED_FIELD;
    case 1005:
        return WARN_DATA_TOO_LONG;
    case 1008:
        return WARN_FIELD_IO;
    default:
        return WARN_NONE;
    }
}

bool DAT::GetFieldInError(DATFieldInError& out)
{
    flddesc d;
    std::memset(&d, 0, sizeof d);
    int r = handle_ != nullptr ? DAT_GetFieldInError(handle_, &d) : 0;
    d.name[sizeof d.name - 1] = '\0';
    out.name = d.name;
    out.type = d.type;
    out.flagByte = d.nativeType;
    out.flags = d.flags;
    out.length = d.length;
    out.start = d.start;
    out.dataLength = d.valueLength;
    return r != 0;
}

bool DAT::IsFieldQuoted(const char* name)
{
    return DAT_IsFieldQuoted(handle_, name) != 0;
}

// ---- values ----

const char* DAT::GetValue(int side, const char* name, int)
{
    int pos = findPosition(name);
    if (pos < 0)
        throw TWKEx("DAT", "No such field", name);
    return GetValueAtSlot(side, pos);
}

int DAT::FindValueSlot(int, const char* name)
{
    return findPosition(name);
}

const char* DAT::GetValueAtSlot(int, int pos)
{
    if (pos < 0 || pos >= static_cast<int>(index_.size()))
        throw TWKEx("DAT", "No such field", IntToString(pos).c_str());
    DBField* f = index_[static_cast<size_t>(pos)].field;
    if (DAT_GetStringField(handle_, index_[static_cast<size_t>(pos)].position + 1, nullptr, f->ValuePointerAddress(),
                           -1) == 0)
        throw failure("Get : Unrecognised field type");
    return f->GetValuePointer();
}

const char* DAT::GetValueAt(int i)
{
    if (i < 1 || i > fields_.count())
        throw TWKEx("DAT", "No such field", IntToString(i).c_str());
    DBField* f = fields_[i - 1];
    if (DAT_GetStringField(handle_, i, nullptr, f->ValuePointerAddress(), -1) == 0)
        throw failure("Get");
    return f->GetValuePointer();
}

void DAT::SetValue(int, const char* name, const char* value)
{
    int pos = findPosition(name);
    if (pos < 0)
        throw TWKEx("DAT", "No such field", name);
    char delimiter = 0;
    bool quoting = quotesValues(delimiter);
    setValueAt(pos, value, quoting, delimiter);
}

bool DAT::quotesValues(char& delimiter)
{
    delimiter = 0;
    if (!isType("DTF"))
        return false;
    char buf[64] = {0};
    DAT_GetProperty(handle_, kOptDelimiter, buf, sizeof buf, 0);
    delimiter = buf[0];
    return true;
}

void DAT::setValueAt(int pos, const char* value, bool quoting, char delimiter)
{
    const char* v = value != nullptr ? value : "";
    int quoted = quoting ? DATFLD_NeedsQuoting(v, delimiter) : 0;
    // A value the library did not take would leave the field's old one to
    // be written: the failure is told, as for a whole record's values.
    if (DAT_SetStringField(handle_, index_[static_cast<size_t>(pos)].position + 1, nullptr, v,
                           static_cast<int>(std::strlen(v)), quoted) == 0)
        throw failure("Set");
}

int DAT::SetValueQuoted(int, const char* name, const char* value, bool quoted)
{
    int pos = findPosition(name);
    if (pos < 0)
        throw TWKEx("DAT", "No such field", name);
    const char* v = value != nullptr ? value : "";
    return DAT_SetStringField(handle_, index_[pos].position + 1, nullptr, v, static_cast<int>(std::strlen(v)),
                              quoted ? 1 : 0);
}

int DAT::CopyFieldFrom(Mappable* source, const char* sourceName, const char* targetName)
{
    const char* target = targetName != nullptr ? targetName : sourceName;
    DAT* s = source != nullptr ? source->AsDAT() : nullptr;
    if (s != nullptr && !s->IsMultiDAT() && !isType("DTF")) {
        int copied = DAT_CopyField(handle_, 0, target, s->handle_, 0, sourceName);
        if (copied == 0)
            copyFailed(target, *s, sourceName);
        return copied;
    }
    const char* value = source->GetValue(1, sourceName, 0);
    SetValue(0, target, value);
    return 1;
}

// ---- a record filled from the map entries ----

MappedValueCopy::MappedValueCopy(DAT& target)
    : target_(target), ownCopy_(target.IsMultiDAT()), quoting_(false), delimiter_(0), setAhead_(true), pending_(0)
{
    if (ownCopy_)
        return;
    quoting_ = target.quotesValues(delimiter_);
    bool delimited = target.isType("DTF");
    // A fixed-layout file writes each value's text as it is; a delimited
    // table's values are all texts of their own. Copied together as texts
    // they reach such a file as the library's copy of one value at a time
    // puts them, without its look-ups for every value.
    bool fixedLayout = !delimited && target.isFileType();
    for (KPIterator<MapFrom> it(target.Side(0)); it; ++it) {
        const MapFrom& e = it.current();
        if (!e.IsComplete())
            continue;
        Link link;
        link.source = e.source;
        link.sourceName = e.sourceField->GetName();
        link.targetName = e.target->GetName();
        DAT* s = e.source->AsDAT();
        bool texts = delimited || (fixedLayout && s != nullptr && s->isType("DTF"));
        link.sourceTable = s != nullptr && !s->IsMultiDAT() && !texts ? s : nullptr;
        link.sourceSlot = link.sourceTable != nullptr ? -1 : e.source->FindValueSlot(1, link.sourceName.c_str());
        link.targetSlot = target.findPosition(link.targetName.c_str());
        link.batch = -1;
        int number = link.targetSlot >= 0 ? target.index_[static_cast<size_t>(link.targetSlot)].position + 1 : 0;
        if (link.source == static_cast<Mappable*>(&target))
            setAhead_ = false;
        for (int other : numbers_)
            if (other == number)
                setAhead_ = false;
        // A plain table's value by its place, from another table: such
        // values can be read together. A table copying into itself reads
        // what the entries before set, so it is read value by value.
        if (link.sourceTable == nullptr && s != nullptr && !s->IsMultiDAT() && s != &target && link.sourceSlot >= 0 &&
            static_cast<size_t>(link.sourceSlot) < s->index_.size()) {
            size_t b = 0;
            while (b < batches_.size() && batches_[b].table != s)
                ++b;
            if (b == batches_.size()) {
                batches_.emplace_back();
                batches_.back().table = s;
            }
            batches_[b].numbers.push_back(s->index_[static_cast<size_t>(link.sourceSlot)].position + 1);
            batches_[b].targetNumbers.push_back(number);
            batches_[b].links.push_back(links_.size());
            link.batch = static_cast<int>(b);
            if (link.targetSlot < 0)
                setAhead_ = false;
        }
        links_.push_back(link);
        numbers_.push_back(number);
    }
    for (Batch& b : batches_) {
        b.texts.resize(b.numbers.size());
        b.lengths.resize(b.numbers.size());
    }
    pendingNumbers_.resize(links_.size());
    pendingTexts_.resize(links_.size());
    pendingLengths_.resize(links_.size());
    pending_ = 0;
}

inline void MappedValueCopy::gather(int number, const char* text, int length)
{
    pendingNumbers_[pending_] = number;
    pendingTexts_[pending_] = text;
    pendingLengths_[pending_] = length;
    ++pending_;
}

void MappedValueCopy::readBatch(Batch& b)
{
    b.read = true;
    b.copied = false;
    if (setAhead_) {
        // The library copies field to field; it declines a value it cannot
        // take that way, which is then read and set as any other.
        int r = DAT_CopyStringTexts(target_.handle_, static_cast<int>(b.numbers.size()), b.targetNumbers.data(),
                                    b.table->handle_, b.numbers.data(),
                                    quoting_ ? static_cast<unsigned char>(delimiter_) : -1);
        if (r == 0)
            throw target_.failure("Set");
        if (r == 1) {
            b.copied = true;
            return;
        }
    }
    // The values stay in place until the flush: the table is not read or
    // moved meanwhile.
    if (DAT_GetStringFields(b.table->handle_, static_cast<int>(b.numbers.size()), b.numbers.data(), b.texts.data(),
                            b.lengths.data()) == 0)
        throw b.table->failure("Get : Unrecognised field type");
}

int MappedValueCopy::Copy()
{
    if (ownCopy_)
        return target_.CopyMappedValues(nullptr);
    for (Batch& b : batches_)
        b.read = false;
    pending_ = 0;
    for (size_t i = 0; i < links_.size(); ++i) {
        const Link& link = links_[i];
        if (link.sourceTable != nullptr) {
            // The values gathered wait for the next flush where no other
            // entry sets the same field or reads the target (as with a
            // batch's values set ahead): one library call a record.
            if (!setAhead_)
                flush();
            if (DAT_CopyField(target_.handle_, 0, link.targetName.c_str(), link.sourceTable->handle_, 0,
                              link.sourceName.c_str()) == 0)
                target_.copyFailed(link.targetName.c_str(), *link.sourceTable, link.sourceName.c_str());
            continue;
        }
        if (link.batch >= 0) {
            Batch& b = batches_[static_cast<size_t>(link.batch)];
            if (!b.read)
                readBatch(b);
            if (link.targetSlot < 0) {
                flush();
                throw TWKEx("DAT", "No such field", link.targetName.c_str());
            }
            if (!b.copied) {
                size_t k = 0;
                while (b.links[k] != i)
                    ++k;
                gather(numbers_[i], b.texts[k], b.lengths[k]);
            }
            continue;
        }
        // A table copying into itself reads what the entries before set.
        if (link.source == static_cast<Mappable*>(&target_))
            flush();
        const char* value = link.sourceSlot >= 0 ? link.source->GetValueAtSlot(1, link.sourceSlot)
                                                 : link.source->GetValue(1, link.sourceName.c_str(), 0);
        if (link.targetSlot < 0) {
            flush();
            throw TWKEx("DAT", "No such field", link.targetName.c_str());
        }
        // The text stays in place until the flush: another table's value is
        // its own field's, a service's its buffer's, which nothing here
        // changes meanwhile.
        gather(numbers_[i], value, -1);
    }
    flush();
    return static_cast<int>(links_.size());
}

void MappedValueCopy::flush()
{
    if (pending_ == 0)
        return;
    // The library measures each text and, for a delimited table, tells
    // which need quotes in the same pass.
    int r = DAT_SetStringTexts(target_.handle_, static_cast<int>(pending_), pendingNumbers_.data(),
                               pendingTexts_.data(), pendingLengths_.data(),
                               quoting_ ? static_cast<unsigned char>(delimiter_) : -1);
    pending_ = 0;
    if (r == 0)
        throw target_.failure("Set");
}

bool DAT::IsSameSource(Mappable* other)
{
    if (other == nullptr)
        return false;
    DAT* d = other->AsDAT();
    if (d == nullptr)
        return false;
    return d->HasSourceOf(this);
}

// ---- replicas ----

DAT* DAT::Replicate(int mode, bool open)
{
    DAT_TRACE("DAT::Replicate " << static_cast<const void*>(handle_) << " Starts");
    DAT* r = NewDAT();
    try {
        DAT_TRACE("DAT::Replicate " << static_cast<const void*>(r->handle_) << " -> "
                                    << static_cast<const void*>(handle_));
        r->warningsTarget_ = warningsTarget_;
        r->warningsName_ = warningsName_;
        r->nominated_ = nominated_;
        r->refName_ = refName_;
        r->fieldCountToAnnounce_ = fieldCountToAnnounce_;
        if (mode == MODE_KEEP)
            mode = GetMode();
        r->SetType(GetTypeName(), mode);
        KPList<const char*> options = ListSupportedOptions();
        for (KPIterator<const char*> it(options); it; ++it)
            r->SetOption(it.current(), GetOption(it.current()).c_str());
        r->tableList_ = tableList_;
        if (state() & DAT_ST_DBOPEN) {
            KPString path = GetPath();
            // An output page not written yet was made only so that it could
            // be opened, and removed again (see openDatabase): its replica
            // is opened the same way.
            bool make = isType("HTM") && mode != MODE_READ_SEQUENTIAL && mode != MODE_READ_RANDOM;
            r->OpenDB(path.c_str(), make, false);
        }
        if (mode == MODE_APPEND_SEQUENTIAL) {
            // The replica's open puts the output's fields and links under
            // the table's columns, as this table's own open did.
            for (KPIterator<MapFrom> it(Side(0)); it; ++it) {
                const Field* f = it.current().target;
                flddesc d = makeDesc(f->GetName().c_str(), f->GetType(), f->GetFlags(), f->GetLength(), f->GetStart());
                r->appendField(r->newField(d), it.current().source, it.current().sourceField);
            }
        }
        if (state() & DAT_ST_TABLENAMED) {
            KPString table = GetTableName();
            r->OpenTable(table.c_str(), true);
        }
        bool inputOrAppend =
            mode == MODE_READ_SEQUENTIAL || mode == MODE_READ_RANDOM || mode == MODE_APPEND_SEQUENTIAL;
        if (IsTableOpen() && inputOrAppend) {
            if (!open)
                return r;
            r->OpenTable(nullptr, false);
        }
        bool input = mode == MODE_READ_SEQUENTIAL || mode == MODE_READ_RANDOM;
        if (isType("FRF") || isType("LSQ") || mode == MODE_APPEND_SEQUENTIAL ||
            (!input && r->GetFieldCount() == 0)) {
            bool empty = r->fields_.count() == 0;
            int at = 0;
            for (KPIterator<MapFrom> it(Side(0)); it; ++it, ++at) {
                const MapFrom& e = it.current();
                if (empty)
                    r->AddFieldDef(e.target);
                // The replica's own field at the same place takes the link,
                // so that of two fields of one name each keeps its own.
                Field* target = empty && at < r->Side(0).count() ? r->Side(0)[at].target : e.target;
                if (e.IsComplete())
                    r->MapFromField(e.source, e.sourceField, target);
            }
        }
        r->rebuildIndex();
    } catch (...) {
        ReleaseDAT(r);
        throw;
    }
    DAT_TRACE("DAT::Replicate " << static_cast<const void*>(r->handle_) << " -> "
                                << static_cast<const void*>(handle_) << "Ends");
    return r;
}

// ---- fields ----

KPString DAT::cutName(const char* name) const
{
    return KPString(KeptName(name, maxFieldNameLength_).c_str());
}


DBField* DAT::newField(const flddesc& desc)
{
    owned_.emplace_back(new DBField(desc));
    return owned_.back().get();
}

void DAT::retire(DBField* field)
{
    retired_.append(field);
}

void DAT::appendField(DBField* field, Mappable* source, Field* sourceField)
{
    fields_.append(field);
    Side(0).append(MapFrom(source, sourceField, field));
}

void DAT::rebuildIndex()
{
    ++slotEpoch_;
    index_.clear();
    int pos = 0;
    for (KPIterator<DBField*> it(fields_); it; ++it, ++pos)
        index_.push_back(IndexEntry{it.current()->GetName(), pos, it.current()});
    std::stable_sort(index_.begin(), index_.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return CompareNoCase(a.name.c_str(), b.name.c_str()) < 0;
    });
}

int DAT::findPosition(const char* name)
{
    if (name == nullptr || index_.empty())
        return -1;
    auto it = std::lower_bound(index_.begin(), index_.end(), name, [](const IndexEntry& e, const char* n) {
        return CompareNoCase(e.name.c_str(), n) < 0;
    });
    if (it == index_.end() || CompareNoCase(it->name.c_str(), name) != 0)
        return -1;
    return static_cast<int>(it - index_.begin());
}

int DAT::lastPositionOf(const char* name)
{
    int found = -1;
    int pos = 0;
    for (KPIterator<DBField*> it(fields_); it; ++it, ++pos)
        if (CompareNoCase(it.current()->GetName().c_str(), name) == 0)
            found = pos;
    return found;
}

KPList<Field*> DAT::ListFields(int) const
{
    return Mappable::ListFields(0);
}

KPList<Field*> DAT::ListMappableFields(int) const
{
    return Mappable::ListMappableFields(0);
}

bool DAT::HasField(int, const char* name) const
{
    KPString n = cutName(name);
    return Mappable::HasField(0, n.c_str());
}

bool DAT::HasMappableField(int, const char* name) const
{
    KPString n = cutName(name);
    return Mappable::HasMappableField(0, n.c_str());
}

int DAT::GetFieldCount(db* handle)
{
    if (!(state() & DAT_ST_TABLENAMED))
        return 0;
    return DAT_GetTableFieldCount(handle != nullptr ? handle : handle_);
}

void DAT::CheckNoData()
{
    int mode = GetMode();
    if (mode != MODE_READ_SEQUENTIAL && mode != MODE_READ_RANDOM && GetRecordCount() > 0)
        throw TWKEx("DAT", "Operation not permitted - table contains data");
}

void DAT::AddFieldDef(Field* field)
{
    CheckNoData();
    KPString name = cutName(field->GetName().c_str());
    flddesc d = makeDesc(name.c_str(), field->GetType(), field->GetFlags(), field->GetLength(), field->GetStart());
    // A field the kind keeps under the name of another (two outputs
    // fields cut alike) stays in the list, unknown to the library, so that
    // the output mappings show both and a rename mends it; the table's
    // open refuses them in words (SameKeptName) until then.
    if (IsTableOpen() || lastPositionOf(name.c_str()) < 0)
        createInLibrary(name.c_str(), d, "Add");
    appendField(newField(d));
    rebuildIndex();
}

KPString DAT::SameKeptName()
{
    int asked = GetMode();
    if (asked == MODE_READ_SEQUENTIAL || asked == MODE_READ_RANDOM)
        return KPString();
    for (KPIterator<DBField*> it(fields_); it; ++it)
        for (KPIterator<DBField*> other(fields_); other && other.current() != it.current(); ++other)
            if (CompareNoCase(it.current()->GetName().c_str(), other.current()->GetName().c_str()) == 0)
                return KPString::format(kSameKeptName, it.current()->GetName().c_str(), GetTypeName(),
                                        maxFieldNameLength_);
    return KPString();
}

void DAT::AddInternal(Field* field)
{
    KPString name = cutName(field->GetName().c_str());
    flddesc d = makeDesc(name.c_str(), field->GetType(), field->GetFlags(), field->GetLength(), field->GetStart());
    createInLibrary(name.c_str(), d, "AddInternal");
}

void DAT::createInLibrary(const char* name, flddesc& d, const char* operation)
{
    int n = GetFieldCount();
    // A field the library would not define writes no value: it stops the
    // caller as a field it would not create does.
    if (DAT_CreateField(handle_, n + 1, name) == 0 || DAT_DefineField(handle_, n + 1, nullptr, &d) == 0)
        throw failure(operation);
}

void DAT::Map(Mappable* source, Field* sourceField, const char* targetName)
{
    if (targetName != nullptr && lastPositionOf(targetName) < 0) {
        for (KPIterator<DBField*> it(fields_); it; ++it) {
            if (SameStoredName(it.current()->GetName().c_str(), targetName, maxFieldNameLength_)) {
                KPString own = it.current()->GetName();
                Mappable::Map(source, sourceField, own.c_str());
                return;
            }
        }
    }
    Mappable::Map(source, sourceField, targetName);
}

void DAT::AddMappedField(Mappable* source, Field* sourceField, const char* name)
{
    CheckNoData();
    if (sourceField->GetType() == FT_UNHANDLED)
        throw TWKEx("DAT", "Can't add field of unhandled type", sourceField->GetName().c_str());
    KPString fieldName = cutName(name != nullptr ? name : sourceField->GetName().c_str());
    if (source != nullptr && source->AsDAT() != nullptr) {
        flddesc d =
            makeDesc(fieldName.c_str(), sourceField->GetType(), sourceField->GetFlags(), sourceField->GetLength(), 0);
        createInLibrary(fieldName.c_str(), d, "Add");
        appendField(newField(d));
    } else {
        MField copy(*sourceField, fieldName.c_str());
        AddFieldDef(&copy);
    }
    Map(source, sourceField, fieldName.c_str());
    rebuildIndex();
}

DBField* DAT::fullField(const char* name, int start, int length, int type, int flags, const char* operation)
{
    KPString fieldName = cutName(name);
    flddesc d = makeDesc(fieldName.c_str(), type, flags, length, start);
    if (IsTableOpen()) {
        // The library always appends; only the field list takes a position.
        int n = GetFieldCount();
        if (DAT_CreateField(handle_, n + 1, fieldName.c_str()) == 0 ||
            DAT_DefineField(handle_, n + 1, nullptr, &d) == 0)
            throw failure(operation);
    }
    DBField* f = newField(d);
    f->SetStart(start);
    return f;
}

void DAT::InsertFull(int position, const char* name, int start, int length, int type, int flags)
{
    CheckNoData();
    DBField* f = fullField(name, start, length, type, flags, "InsertFull");
    fields_.insert(position, f);
    Side(0).insert(position, MapFrom(nullptr, nullptr, f));
    rebuildIndex();
}

void DAT::AddFull(const char* name, int start, int length, int type, int flags)
{
    CheckNoData();
    appendField(fullField(name, start, length, type, flags, "AddFull"));
    rebuildIndex();
}

void DAT::ModifyFull(const char* oldName, const char* newName, int start, int length)
{
    CheckNoData();
    int pos = lastPositionOf(oldName);
    if (pos < 0)
        throw TWKEx("DAT", "ModifyFull", "No such field");
    DAT_SetFieldName(handle_, pos + 1, nullptr, newName);
    DBField* old = fields_[pos];
    owned_.emplace_back(new DBField(*old));
    DBField* copy = owned_.back().get();
    copy->SetName(newName);
    copy->SetLength(length);
    copy->SetStart(start);
    retire(old);
    fields_[pos] = copy;
    MapFrom& e = Side(0)[pos];
    Side(0)[pos] = MapFrom(e.source, e.sourceField, copy);
    rebuildIndex();
}

void DAT::RemoveField(Field* field)
{
    CheckNoData();
    if (field == nullptr)
        return;
    KPString name = field->GetName();
    for (int i = fields_.count() - 1; i >= 0; --i) {
        DBField* f = fields_[i];
        if (CompareNoCase(f->GetName().c_str(), name.c_str()) != 0)
            continue;
        DAT_RemoveField(handle_, i + 1, nullptr);
        retire(f);
        fields_.remove(i);
        Side(0).remove(i);
    }
    rebuildIndex();
}

void DAT::Rename(Field* field, const char* newName)
{
    CheckNoData();
    KPString oldName = field->GetName();
    if (CompareNoCase(oldName.c_str(), newName) == 0)
        return;
    if (lastPositionOf(newName) >= 0)
        throw TWKEx("DAT", "Rename", "Field already exists");
    // The field itself: of two fields of one name, the one chosen.
    int pos = -1;
    for (int i = 0; i < fields_.count() && pos < 0; ++i)
        if (fields_[i] == field)
            pos = i;
    for (int i = 0; i < fields_.count() && pos < 0; ++i)
        if (CompareNoCase(fields_[i]->GetName().c_str(), oldName.c_str()) == 0)
            pos = i;
    if (pos < 0)
        throw TWKEx("DAT", "Rename", "No such field");
    DAT_SetFieldName(handle_, pos + 1, nullptr, newName);
    DBField* old = fields_[pos];
    owned_.emplace_back(new DBField(*old));
    DBField* copy = owned_.back().get();
    copy->SetName(newName);
    retire(old);
    fields_[pos] = copy;
    MapFrom e = Side(0)[pos];
    Side(0)[pos] = MapFrom(e.source, e.sourceField, copy);
    rebuildIndex();
}

void DAT::moveField(Field* field, bool up)
{
    KPList<MapFrom> entries = Side(0);
    while (Side(0).count() > 0)
        RemoveField(Side(0)[0].target);

    int at = -1;
    for (int i = 0; i < entries.count() && at < 0; ++i)
        if (entries[i].target == field)
            at = i;
    if (up && at > 0) {
        MapFrom t = entries[at];
        entries[at] = entries[at - 1];
        entries[at - 1] = t;
    } else if (!up && at >= 0 && at < entries.count() - 1) {
        MapFrom t = entries[at];
        entries[at] = entries[at + 1];
        entries[at + 1] = t;
    }

    for (KPIterator<MapFrom> it(entries); it; ++it) {
        const MapFrom& e = it.current();
        if (e.IsComplete()) {
            KPString name = e.target->GetName();
            AddMappedField(e.source, e.sourceField, name.c_str());
        } else {
            AddFieldDef(e.target);
        }
    }
}

void DAT::MoveField(int side, Field* field, bool up)
{
    if (side != 0)
        throw TWKEx("DAT", "Can't move field on output list");

    // What is needed to put everything back when the move fails half way.
    KPList<DBField*> savedFields = fields_;
    KPList<MapFrom> savedMap = Side(0);
    std::vector<flddesc> savedDefs;
    int n = GetFieldCount();
    for (int i = 1; i <= n; ++i) {
        flddesc d;
        std::memset(&d, 0, sizeof d);
        if (DAT_GetFieldInfo(handle_, i, nullptr, &d) != 0)
            savedDefs.push_back(d);
    }

    try {
        moveField(field, up);
    } catch (TWKEx&) {
        // The library's definitions first, when they changed.
        bool same = GetFieldCount() == static_cast<int>(savedDefs.size());
        for (int i = 0; same && i < static_cast<int>(savedDefs.size()); ++i) {
            flddesc d;
            std::memset(&d, 0, sizeof d);
            same = DAT_GetFieldInfo(handle_, i + 1, nullptr, &d) != 0 &&
                   CompareNoCase(d.name, savedDefs[i].name) == 0;
        }
        if (!same) {
            for (int i = GetFieldCount(); i >= 1; --i)
                DAT_RemoveField(handle_, i, nullptr);
            for (flddesc& d : savedDefs) {
                int k = GetFieldCount();
                if (DAT_CreateField(handle_, k + 1, d.name) != 0)
                    DAT_DefineField(handle_, k + 1, nullptr, &d);
            }
        }
        // Then the same field objects and map entries as before, so other
        // objects' maps that point at them stay right.
        putFieldsBack(fields_, retired_, Side(0), savedFields, savedMap);
        rebuildIndex();
        throw TWKEx("DAT", "Unable to move field");
    }
}

void DAT::SetPrimaryKey(const char* name, bool set)
{
    CheckNoData();
    int pos = lastPositionOf(name);
    int keyPos = -1;
    for (int i = 0; i < fields_.count() && keyPos < 0; ++i)
        if (fields_[i]->GetFlags() & FIELD_FLAG_PRIMARY_KEY)
            keyPos = i;
    if (set && keyPos >= 0)
        throw TWKEx("DAT", "Already set as primary key", fields_[keyPos]->GetName().c_str());
    if (pos < 0)
        throw TWKEx("DAT", "No such field", name);
    flddesc d;
    std::memset(&d, 0, sizeof d);
    if (DAT_GetFieldInfo(handle_, pos + 1, nullptr, &d) == 0)
        throw failure(name);
    if (set)
        d.flags = static_cast<uint16_t>(d.flags | FIELD_FLAG_PRIMARY_KEY);
    else
        d.flags = static_cast<uint16_t>(d.flags & ~FIELD_FLAG_PRIMARY_KEY);
    if (DAT_DefineField(handle_, pos + 1, nullptr, &d) == 0)
        throw failure(name);
    fields_[pos]->SetFlags(d.flags);
}

void DAT::SetFieldLength(const char* name, int length)
{
    CheckNoData();
    int pos = lastPositionOf(name);
    if (pos < 0)
        throw TWKEx("DAT", "No such field", name);
    flddesc d;
    std::memset(&d, 0, sizeof d);
    if (DAT_GetFieldInfo(handle_, pos + 1, nullptr, &d) == 0)
        return;
    d.type = FT_STRING;
    d.length = length;
    if (DAT_DefineField(handle_, pos + 1, nullptr, &d) == 0)
        throw failure(name);
    fields_[pos]->SetFlags(d.flags);
}

bool DAT::HasFieldInList(const KPList<Field*>& list, Field* field)
{
    if (field == nullptr)
        return true;
    KPString name = field->GetName();
    for (KPIterator<Field*> it(list); it; ++it)
        if (CompareNoCase(it.current()->GetName().c_str(), name.c_str()) == 0)
            return true;
    return false;
}

int DAT::CopyMapListTo(KPList<MapFrom>& list)
{
    for (KPIterator<MapFrom> it(Side(0)); it; ++it)
        list.append(it.current());
    return Side(0).count();
}

int DAT::RebuildFields(KPList<MapFrom>& list)
{
    while (Side(0).count() > 0)
        RemoveField(Side(0)[0].target);
    int sum = 0;
    for (KPIterator<MapFrom> it(list); it; ++it) {
        const MapFrom& e = it.current();
        AddFieldDef(e.target);
        sum += e.target->GetLength();
        if (e.IsComplete())
            MapFromField(e.source, e.sourceField, e.target);
    }
    list.clear();
    if (sum > 0 && (isType("FRF") || isType("LSQ")))
        return SetOption(kOptRecordSize, IntToString(recordSizeOf(sum)).c_str());
    return 0;
}
