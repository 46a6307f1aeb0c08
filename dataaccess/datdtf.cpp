// Delimited text driver module "DTF".
#include "dataaccess/datfile.h"
#include "dataaccess/datsys.h"

#include "dataaccess/dtflib.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHeaderSize = 4097;
constexpr int kFieldBuffer = 4096;
// The warning of a read that cut a value to what a value may hold
// (kFieldBuffer - 1 bytes); the library adds the field's name.
const char kValueCut[] = "A value longer than 4,095 bytes, the most a value of a delimited text file holds, was cut "
                         "to its first 4,095 bytes";
// The warning of a write whose value a reader would not read back whole. A
// run stops at it and puts nothing in place: the text says what the value
// is, not that it was written.
const char kNotReadBack[] = "A value that a reader will not read back whole (a single double quote before the "
                            "delimiter or at the value's end, or a value that starts with a quote or holds the "
                            "delimiter unquoted)";

// The length of a file's first line without its line end (and without a
// UTF-8 byte-order mark), or -1 when the file cannot be read.
int64_t firstLineLength(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[65536];
    int64_t length = 0;
    bool first = true;
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0)
            break;
        size_t from = first && got >= 3 && memcmp(buf, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        first = false;
        size_t k = from;
        while (k < (size_t)got && buf[k] != '\r' && buf[k] != '\n')
            ++k;
        length += (int64_t)(k - from);
        if (k < (size_t)got)
            break;
    }
    close(fd);
    return length;
}

struct dtfstate {
    dbstate *owner = nullptr;
    DTF_control *control = nullptr;
    char delimiter = ',';
    uint8_t hasNameHeader = 0;
    uint8_t headerPending = 0;
    uint8_t quoted = 0;
    uint16_t fieldCount = 0;
    int indexPending = 0;
    DatMadeFile made; // the file the open made, if it made one
    std::string scratch; // a value with its quotes, while a record is built
};

dtfstate *S(dbstate *st) { return static_cast<dtfstate *>(st->driver); }

int dtfAttach(dbstate *st) {
    dtfstate *s = new (std::nothrow) dtfstate();
    if (!s)
        return 0;
    s->owner = st;
    st->driver = s;
    st->driverKind = DAT_DK_DTF;
    return 1;
}

void releaseControl(dtfstate *s) {
    if (s->control) {
        DTF_Close(s->control);
        DTF_ReleaseGDB(s->control);
        s->control = nullptr;
    }
}

int dtfDetach(dbstate *st) {
    dtfstate *s = S(st);
    if (s)
        releaseControl(s);
    delete s;
    st->driver = nullptr;
    return 1;
}

int dtfOpenDatabase(dbstate *st) {
    datFileListTable(st);
    return 1;
}

int dtfNothing(dbstate *) { return 1; }

int dtfCheckDatabaseExists(dbstate *st) { return datFileExists(st, 9); }

// Names from a header line: checked among themselves, then given to the
// fields (a header "Field2,Field1" is valid).
void nameFieldsFromHeader(dbstate *st, dtfstate *s, const char *header) {
    DTF_control *c = s->control;
    int headerLength = (int)strlen(header);
    std::vector<std::string> names;
    char buf[kHeaderSize];
    for (unsigned i = 0; i < c->fieldCount; ++i) {
        int quoted = 0;
        errno = 0;
        int r = DTF_InterpretField(c, header, headerLength, i, buf, kHeaderSize, &quoted);
        if (r == DTF_EFEWFIELDS && !s->hasNameHeader)
            break;
        if (r == DTF_EFIELDSIZE) {
            datSetExtra(st, "Field %d%s is too long", (int)i + 1, s->hasNameHeader ? " header" : "");
            datRaise(st, 35);
        }
        if (r != 0) {
            datSetExtra(st, "DTF_GetField returned %d reading field number %u.", r, i);
            datRaise(st, 35);
        }
        if (s->hasNameHeader)
            names.emplace_back(buf);
    }
    if (!s->hasNameHeader)
        return;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty())
            continue;
        if (names[i].size() > 64) {
            datSetExtra(st, "Length of name exceeds limit");
            datRaise(st, 35);
        }
    }
    // Final names: the header's, or the field's own where the header is empty.
    std::vector<std::string> finalNames;
    for (size_t i = 0; i < st->fields.size(); ++i) {
        finalNames.push_back(i < names.size() && !names[i].empty() ? names[i] : st->fields[i]->desc.name);
    }
    for (size_t i = 0; i < finalNames.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            std::string a = datNormaliseName(st, finalNames[i].c_str());
            if (datStrICmp(a.c_str(), datNormaliseName(st, finalNames[j].c_str())) == 0) {
                datSetExtra(st, "Field already exists: %-.32s", finalNames[i].c_str());
                datRaise(st, 35);
            }
        }
    for (size_t i = 0; i < names.size() && i < st->fields.size(); ++i)
        if (!names[i].empty())
            datCopy(st->fields[i]->desc.name, sizeof st->fields[i]->desc.name,
                    datNormaliseName(st, names[i].c_str()));
}

int dtfOpenTable(dbstate *st) {
    dtfstate *s = S(st);
    releaseControl(s);
    DTF_control *c = DTF_AllocateGDB();
    if (!c) {
        datSetExtra(st, "DTF_AllocateGDB failed");
        datRaise(st, 18);
    }
    switch (st->access) {
    case 'A':
        c->mode = 'a';
        break;
    case 'R':
        c->mode = 'r';
        break;
    case 'W':
        c->mode = 'w';
        break;
    default:
        DTF_ReleaseGDB(c);
        datRaise(st, 27);
    }
    c->indexing = st->randomAccess ? 1 : 0;
    c->delimiter = s->delimiter;
    c->fieldCount = s->fieldCount;
    s->indexPending = 1;
    s->control = c;
    char header[kHeaderSize];
    s->made = DatMadeFile();
    if (c->mode != 'r')
        datMadeFileBefore(&s->made, st->path);
    errno = 0;
    int r = DTF_OpenNoIndex(c, st->path, s->hasNameHeader, header, kHeaderSize);
    if (r) {
        int keep = errno;
        releaseControl(s);
        s->fieldCount = 0;
        errno = keep;
        if (r == DTF_ENOMEM)
            datRaise(st, 18);
        if (r == DTF_EHEADERSIZE) {
            // Every opening copies the first line into the header buffer.
            datRefuse(st, 10,
                      "The first line of '%s' is %lld bytes long; the first line of a delimited text file may be "
                      "at most %d bytes (with a header record: the names of all fields, with their delimiters). "
                      "Shorten it: leave out the columns the run does not need, or give them shorter names.",
                      st->path, (long long)firstLineLength(st->path), kHeaderSize - 1);
        }
        datRaiseNotOpened(st, keep);
    }
    datMadeFileOpened(&s->made, st->path);
    try {
        if (c->mode == 'w') {
            s->headerPending = s->hasNameHeader;
            return 1;
        }
        if (c->textMark == DTF_MARK_UTF16LE || c->textMark == DTF_MARK_UTF16BE) {
            datRefuseUtf16(st, "Delimited text files", "CSV");
        }
        s->fieldCount = c->fieldCount;
        for (unsigned i = 1; i <= s->fieldCount; ++i) {
            char name[16];
            snprintf(name, sizeof name, "Field%u", i);
            datfield *f = datCreateFieldRecord(st, 0, name);
            if (!f)
                datRaise(st, 35);
            flddesc d{};
            d.type = DAT_FT_STRING;
            d.length = 80;
            d.start = -1;
            datApplyDesc(f, &d);
        }
        if (s->fieldCount)
            nameFieldsFromHeader(st, s, header);
        if (c->mode == 'a') {
            // An empty file gets its first records: the name header first,
            // as a file written anew gets it.
            if (c->fileSize == 0 || (c->textMark == DTF_MARK_UTF8 && c->fileSize == 3))
                s->headerPending = s->hasNameHeader;
            // Records added after a last record that opens a quote it never
            // closes would be read as part of that record's value.
            int inside = 0;
            errno = 0;
            if (dtfEndsInsideQuotes(c, &inside))
                datRaiseErrno(st, 10);
            if (inside) {
                datSetExtra(st,
                            "The last record of '%s' opens a quote it never closes: records added after it would be "
                            "read as part of it.",
                            st->path);
                datRaise(st, 10);
            }
            if (st->randomAccess) {
                errno = 0;
                if (DTF_Index(c))
                    datRaiseErrno(st, 10);
                s->indexPending = 0;
            }
            errno = 0;
            if (int m = DTF_MoveToEOF(c)) {
                datSetExtra(st, "DTF_MoveToEOF returned %d.", m);
                datRaiseErrno(st, 10);
            }
            st->recordFlags |= DAT_RF_EOF;
            st->recordNumber = 0;
        }
    } catch (const DatRaise &) {
        int keep = errno;
        releaseControl(s);
        s->fieldCount = 0;
        errno = keep;
        throw;
    }
    return 1;
}

// Writes a pending name header: 0 or the library's failure.
int writeHeaderIfPending(dbstate *st, dtfstate *s) {
    if (!s->headerPending || !s->control)
        return 0;
    DTF_control *c = s->control;
    DTF_DeleteFields(c);
    for (datfield *f : st->fields) {
        int r;
        if (s->quoted) {
            s->scratch.assign(1, '"');
            s->scratch += f->desc.name;
            s->scratch += '"';
            r = DTF_PutField(c, s->scratch.data(), s->scratch.size());
        } else {
            r = DTF_PutField(c, f->desc.name, strlen(f->desc.name));
        }
        if (r)
            datAssertFail("datdtf", __LINE__, "DTF_PutField failed.");
    }
    errno = 0;
    s->headerPending = 0;
    return DTF_Write(c);
}

[[noreturn]] void raiseWriteFailure(dbstate *st, int r, const char *what) {
    datSetExtra(st, "DTF_Write returned %d when writing %s.", r, what);
    datRaiseErrno(st, 10);
}

int dtfCloseTable(dbstate *st) {
    dtfstate *s = S(st);
    int header = 0, closed = 0;
    if (s->control) {
        header = writeHeaderIfPending(st, s);
        errno = 0;
        closed = DTF_Close(s->control);
    }
    int keep = errno;
    s->fieldCount = 0;
    s->indexPending = 0;
    s->headerPending = 0;
    releaseControl(s);
    if (header || closed) {
        // Records could not all be written; the file is closed all the same,
        // ending at its last whole record, and a second close finds nothing
        // left to do.  A file the disk took nothing of goes when this
        // table made it.
        datMadeFileDropIfEmpty(&s->made, st->path);
        errno = keep;
        raiseWriteFailure(st, header ? header : closed, header ? "header" : "record");
    }
    return 1;
}

// Builds a pending index and brings the record count up to date. For a
// step that reads in order (a read, a move to a record by its number) a
// file opened for reading is indexed as far as the reads reach, so that a
// file read from its start to its end is read once: its count is then
// known at the end, or when a step needs it.
void prepare(dbstate *st, dtfstate *s, bool inOrder) {
    DTF_control *c = s->control;
    if (!c)
        datRaise(st, 1);
    if (s->indexPending) {
        errno = 0;
        if (inOrder ? dtfIndexAsRead(c) : DTF_Index(c))
            datRaiseErrno(st, 10);
        s->indexPending = 0;
    }
    if (!inOrder) {
        errno = 0;
        if (dtfIndexWhole(c))
            datRaiseErrno(st, 10);
    }
    if (!c->indexGrowing)
        st->recordCount = (int32_t)c->indexCount - (s->hasNameHeader ? 1 : 0);
}

void dtfUpdateRecordCount(dbstate *st) {
    dtfstate *s = S(st);
    // Only a file opened for reading is indexed as it is read; the count
    // of one not indexed yet stays unknown until its first step.
    if (s->control && s->control->mode == 'r' && !s->indexPending)
        prepare(st, s, false);
}

// takeRecord for a record that plainDelimiters marked: every field ends at
// the next marked delimiter.  The results are those of the walk below.
uint32_t takePlainRecord(dbstate *st, const DTF_control *c, const uint64_t *masks) {
    const char *rec = c->record;
    size_t len = c->recordLength;
    size_t blocks = (len + 63) / 64, word = 0;
    uint64_t bits = blocks ? masks[0] : 0;
    size_t pos = 0;
    bool ended = false; // the record's last field was given
    uint32_t warning = 0;
    size_t count = st->fields.size();
    for (size_t i = 0; i < count; ++i) {
        datfield *f = st->fields[i];
        if (i > c->fieldCount || ended) {
            datSetFieldText(st, f, "", 0, 0);
            warning = 1001;
            continue;
        }
        while (!bits && word + 1 < blocks)
            bits = masks[++word];
        size_t end = len;
        if (bits) {
            end = word * 64 + (size_t)__builtin_ctzll(bits);
            bits &= bits - 1;
        } else {
            ended = true;
        }
        // Copied in whole steps when the record buffer holds the last one.
        if (pos + ((end - pos + 15) & ~(size_t)15) <= c->recordCapacity)
            datSetFieldTextPadded(st, f, rec + pos, end - pos, 0);
        else
            datSetFieldText(st, f, rec + pos, end - pos, 0);
        pos = end + 1;
    }
    if (!ended && count <= c->fieldCount)
        warning = 1002;
    return warning;
}

// Takes the current library record into the field values: the record is
// walked once, each value copied once.
void takeRecord(dbstate *st, dtfstate *s) {
    DTF_control *c = s->control;
    uint64_t masks[dtf::kPlainMax / 64];
    if (c->record &&
        dtf::plainDelimiters(c->record, c->recordLength, c->recordCapacity, c->delimiter, c->quote, masks)) {
        uint32_t warning = takePlainRecord(st, c, masks);
        st->fieldsInRecord = (int32_t)st->fields.size();
        if (warning)
            datRaiseWarning(st, warning);
        return;
    }
    DtfFieldWalk walk;
    uint32_t warning = 0;
    const char *text = nullptr;
    size_t length = 0;
    int quoted = 0;
    // A value ends at a NUL in its field, as a copied text would; records
    // rarely hold one, so look once per record rather than per value.
    bool nul = c->record && memchr(c->record, '\0', c->recordLength);
    datfield *cut = nullptr;
    for (size_t i = 0; i < st->fields.size(); ++i) {
        datfield *f = st->fields[i];
        int r = dtfNextField(c, &walk, &text, &length, &quoted);
        if (r == 0) {
            // A value longer than a value may be is cut, and the read ends
            // with a warning naming its field: whether the value was needed
            // whole is the caller's to say, and the record's other values
            // are still read.
            if (length > (size_t)kFieldBuffer - 1) {
                length = (size_t)kFieldBuffer - 1;
                if (!cut)
                    cut = f;
            }
            datSetFieldText(st, f, text, nul ? strnlen(text, length) : length, quoted);
        } else if (r == DTF_EFEWFIELDS || r == DTF_ERANGE) {
            // Also a field defined beyond the file's field count: empty.
            datSetFieldText(st, f, "", 0, 0);
            warning = 1001;
        } else {
            datAssertFail("datdtf", __LINE__, "DTF_GetField failed.");
        }
    }
    // Is there a field after the last defined one (whatever its length)?
    if (dtfNextField(c, &walk, &text, &length, &quoted) == 0)
        warning = 1002;
    st->fieldsInRecord = (int32_t)st->fields.size();
    if (cut) {
        st->fieldInError = cut;
        st->warningText = kValueCut;
        datRaise(st, DAT_SF_WARNING | DAT_SF_FIELD | 1005);
    }
    if (warning)
        datRaiseWarning(st, warning);
}

int dtfReadRecord(dbstate *st) {
    dtfstate *s = S(st);
    prepare(st, s, true);
    DTF_control *c = s->control;
    if (s->hasNameHeader && c->currentRecord == 0) {
        errno = 0;
        int r = DTF_MoveToRecord(c, 1);
        if (r == DTF_EOF) {
            st->recordFlags |= DAT_RF_EOF;
            datRaise(st, 13);
        }
        if (r) {
            datSetExtra(st, "DTF_MoveToRecord returned status code %d", r);
            datRaiseErrno(st, 10);
        }
    }
    errno = 0;
    int r = DTF_Read(c);
    if (r == DTF_EOF) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    if (r)
        datRaiseErrno(st, 10);
    takeRecord(st, s);
    return 1;
}

int dtfWriteRecord(dbstate *st) {
    dtfstate *s = S(st);
    prepare(st, s, false);
    if (int r = writeHeaderIfPending(st, s))
        raiseWriteFailure(st, r, "header");
    DTF_control *c = s->control;
    dtfBeginRecord(c);
    // Read once: the stores into the record below could otherwise be taken
    // to change them.
    const char delimiter = c->delimiter, quoteChar = c->quote;
    const bool allQuoted = s->quoted;
    // The record is built here and handed back at the end; room is made
    // for each value with its delimiter, two quotes and a sixteen-byte
    // step past it.
    char *rec = c->record;
    size_t used = 0, cap = rec ? c->recordCapacity : 0;
    // Values that cannot be read back as written are still written; the
    // write then ends with a warning naming the first such field.
    uint32_t warning = 0;
    datfield *culprit = nullptr;
    for (size_t i = 0, count = st->fields.size(); i < count; ++i) {
        datfield *f = st->fields[i];
        const char *text = "";
        size_t n = 0;
        if (!datFieldText(st, f, &text, &n) || !text) {
            text = "";
            n = 0;
        }
        // The reader takes at most kFieldBuffer - 1 bytes a value: a longer
        // one would be written and then never read back.
        if (n > (size_t)kFieldBuffer - 1)
            datRaiseField(st, 16, f);
        bool quote = allQuoted || (f->valueFlags & DAT_VF_QUOTED);
        // A short text in the field's own buffer can be read in whole
        // sixteen-byte steps, past its end: looked at and copied without a
        // call.
        bool padded = text == f->inlineText && n < sizeof f->inlineText;
        size_t need = used + n + 4 + 16;
        if (cap < need) {
            c->recordLength = (uint32_t)used;
            if (dtfReserveRecord(c, need))
                datAssertFail("datdtf", __LINE__, "DTF_PutField failed.");
            rec = c->record;
            cap = c->recordCapacity;
        }
        char *p = rec + used;
        if (i > 0)
            *p++ = delimiter;
        if (quote)
            *p++ = '"';
        // A value without a line end, a double quote, the delimiter or the
        // quote character reads back as written, quoted or not: only the
        // others need a closer look.  A padded one is looked at as it is
        // copied.
        bool special;
        if (padded) {
            special = dtf::copyAnyOfPadded(p, text, n, '\r', '\n', '"', delimiter);
        } else {
            special = dtf::anyOf(text, n, '\r', '\n', '"', delimiter);
            if (n)
                memcpy(p, text, n);
        }
        if (special || (n > 0 && text[0] == quoteChar)) {
            const bool lineEnd = memchr(text, '\r', n) || memchr(text, '\n', n);
            const bool holdsDelimiter = memchr(text, delimiter, n) != nullptr;
            dtf::QuotedCheck check{dtf::QuotedFit::Whole, false};
            if (quote)
                check = dtf::quotedFit(text, n, delimiter, '"');
            if (quote && check.fit != dtf::QuotedFit::Whole && !lineEnd && !holdsDelimiter && text[0] != quoteChar) {
                // A quote that is not doubled makes a spreadsheet end the
                // quoted text there (Tom "Tommy" Reid would read as
                // Tom Tommy" Reid"); without quotes both this reader and a
                // spreadsheet take the value as it stands.
                memmove(p - 1, p, n);
                --p;
                quote = false;
            } else if (warning != 1009 && (quote ? check.fit == dtf::QuotedFit::Breaks && check.beforeLineEnd
                                                 : lineEnd)) {
                // A line end is data inside quotes only: unquoted, or after
                // a single quote (which closes the field there), it ends the
                // record.
                warning = 1009;
                culprit = f;
            } else if (!warning && (quote ? check.fit == dtf::QuotedFit::Breaks
                                          : n > 0 && (text[0] == quoteChar || holdsDelimiter))) {
                // Quoted, a single quote before the delimiter or at the
                // end closes the field early or lets it run on; unquoted, a
                // delimiter splits the value and a leading quote makes it
                // read as a quoted field.
                warning = 1003;
                culprit = f;
            } else if (!warning && check.fit == dtf::QuotedFit::Stray) {
                // Read back whole here, but not by a spreadsheet.
                warning = DAT_W_SPREADSHEET_READS_OTHERWISE;
                culprit = f;
            }
        }
        p += n;
        if (quote)
            *p++ = '"';
        used = (size_t)(p - rec);
    }
    if (rec) {
        rec[used] = '\0';
        c->recordLength = (uint32_t)used;
    }
    errno = 0;
    if (int r = DTF_Write(c))
        raiseWriteFailure(st, r, "record");
    if (warning) {
        st->fieldInError = culprit;
        if (warning == 1003)
            st->warningText = kNotReadBack;
        datRaise(st, DAT_SF_WARNING | DAT_SF_FIELD | warning);
    }
    return 1;
}

int dtfMoveToRecord(dbstate *st, long n) {
    dtfstate *s = S(st);
    // The moves by number and to the first record need only the records
    // up to theirs; the others need the count.
    prepare(st, s, n == DAT_MOVE_FIRST || n >= 1);
    DTF_control *c = s->control;
    if (n == DAT_MOVE_END) {
        errno = 0;
        if (DTF_MoveToEOF(c))
            datRaiseErrno(st, 10);
        st->recordNumber = st->recordCount + 1;
        return 1;
    }
    if (n == DAT_MOVE_FIRST)
        n = 1;
    if (!st->randomAccess && n != 1)
        datRaise(st, 28);
    if (n == DAT_MOVE_NEXT) {
        n = (long)st->recordNumber + 1;
        if (n > st->recordCount) {
            st->recordNumber = st->recordCount;
            st->recordFlags |= DAT_RF_EOF;
            datRaise(st, 13);
        }
    } else if (n == DAT_MOVE_LAST) {
        n = st->recordCount;
        if (n < 1) {
            // No records (a header line alone): there is no last record to
            // read, and record 0 would be the header.
            st->recordFlags |= DAT_RF_EOF;
            datRaise(st, 13);
        }
    } else if (n == DAT_MOVE_PREV) {
        n = (long)st->recordNumber - 1;
        if (n <= 0) {
            st->recordNumber = 0;
            st->recordFlags |= DAT_RF_BOF;
            datRaise(st, 13);
        }
    }
    errno = 0;
    int r = dtfMoveForRead(c, (unsigned long)(s->hasNameHeader ? n : n - 1));
    // A record number past the last record is the end of the file, not a
    // failed read.
    if (r == DTF_EOF || (r == DTF_ERANGE && n >= 1)) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    if (r)
        datRaiseErrno(st, 10);
    st->recordNumber = (int32_t)n;
    errno = 0;
    r = DTF_Read(c);
    if (r == DTF_EOF) {
        st->recordFlags |= DAT_RF_EOF;
        datRaise(st, 13);
    }
    if (r)
        datRaiseErrno(st, 10);
    takeRecord(st, s);
    return 1;
}

void dtfPrefetch(dbstate *st, long n) {
    dtfstate *s = S(st);
    if (n >= 1 && s->control && !s->indexPending)
        dtfPrefetchRecord(s->control, (unsigned long)(s->hasNameHeader ? n : n - 1));
}

void dtfPrefetchPlace(dbstate *st, long n) {
    dtfstate *s = S(st);
    if (n >= 1 && s->control && !s->indexPending)
        dtfPrefetchEntry(s->control, (unsigned long)(s->hasNameHeader ? n : n - 1));
}

int dtfRawRead(dbstate *, char *, int) { return 0; }
int dtfWriteString(dbstate *, const char *) { return 0; }
int dtfFieldOp(dbstate *, datfield *) { return 1; }
int dtfMaxName(dbstate *) { return 64; }
int dtfTrueCount(dbstate *, int32_t *count) {
    *count = 0;
    return 0;
}

const datmodops kOps = {
    dtfAttach,       dtfDetach,     dtfOpenDatabase, dtfNothing,     dtfNothing,  dtfCheckDatabaseExists,
    dtfOpenTable,    dtfCloseTable, dtfReadRecord,   dtfRawRead,     dtfWriteRecord, dtfWriteString,
    dtfMoveToRecord, dtfFieldOp,    dtfFieldOp,      dtfNothing,     dtfMaxName,  dtfTrueCount,
    dtfPrefetch,     dtfPrefetchPlace, dtfUpdateRecordCount,
};

// ---- properties ----

int getDelimiter(dbstate *st, char *buf, int len) {
    if (len < 2) {
        st->status = 12;
        return 0;
    }
    buf[0] = S(st)->delimiter;
    buf[1] = '\0';
    return 1;
}

int setDelimiter(dbstate *st, const char *t) {
    if (strlen(t) > 1) {
        st->status = 12;
        return 0;
    }
    S(st)->delimiter = t[0];
    return 1;
}

int getHeader(dbstate *st, char *buf, int len) { return datPropPutBool(st, buf, len, S(st)->hasNameHeader); }
int setHeader(dbstate *st, const char *t) {
    int v = S(st)->hasNameHeader;
    UTIL_TextToBool(t, &v);
    S(st)->hasNameHeader = (uint8_t)(v != 0);
    return 1;
}
int getQuoted(dbstate *st, char *buf, int len) { return datPropPutBool(st, buf, len, S(st)->quoted); }
int setQuoted(dbstate *st, const char *t) {
    int v = S(st)->quoted;
    UTIL_TextToBool(t, &v);
    S(st)->quoted = (uint8_t)(v != 0);
    return 1;
}
// Progress in tenths of a percent.
int getPercent(dbstate *st, char *buf, int len) {
    dtfstate *s = S(st);
    DTF_control *c = s->control;
    long v = 0;
    if (c && c->file >= 0) {
        int64_t num = 0, den = 0;
        if (c->indexing) {
            if ((s->indexPending ? DTF_Index(c) : dtfIndexWhole(c)) == 0)
                s->indexPending = 0;
            num = c->currentRecord;
            den = c->indexCount;
        } else {
            off_t pos = lseek(c->file, 0, SEEK_CUR);
            num = pos < 0 ? 0 : (int64_t)pos - (int64_t)(c->readAheadFill - c->readAheadPos);
            den = c->fileSize;
        }
        if (den > 0) {
            int64_t q = num * 1000 / den;
            v = q >= 999 ? 999 : (q < 0 ? 0 : (long)q);
        }
    }
    return datPropPutInt(st, buf, len, v);
}
int setIgnored(dbstate *, const char *) { return 1; }
// The byte-order mark of the open table's file: "UTF-8", or empty.
int getTextMark(dbstate *st, char *buf, int len) {
    const DTF_control *c = S(st)->control;
    const char *mark = c && c->file >= 0 && c->textMark == DTF_MARK_UTF8 ? "UTF-8" : "";
    if (len <= (int)strlen(mark)) {
        st->status = 12;
        return 0;
    }
    datCopy(buf, (size_t)len, mark);
    return 1;
}
int getNothing(dbstate *, char *, int) { return 1; }
int getFieldCount(dbstate *st, char *buf, int len) { return datPropPutInt(st, buf, len, S(st)->fieldCount); }
int setFieldCount(dbstate *st, const char *t) {
    S(st)->fieldCount = (uint16_t)atoi(t);
    return 1;
}

const datprop kProps[] = {
    {"Delimiter", DAT_PK_TEXT, getDelimiter, setDelimiter},
    {"HasNameHeader", DAT_PK_BOOL, getHeader, setHeader},
    {"Quoted", DAT_PK_BOOL, getQuoted, setQuoted},
    {"PercentDone", DAT_PK_NUMBER, getPercent, setIgnored},
    {"LargeFile", DAT_PK_BOOL, getNothing, setIgnored},
    {"Flush", DAT_PK_BOOL, getNothing, setIgnored},
    {"FieldCount", DAT_PK_NUMBER, getFieldCount, setFieldCount},
    {"TextMark", DAT_PK_TEXT, getTextMark, setIgnored},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {
    {"Delimited Text File", "DTF", "*.*", 0},
    {"", "", "", 0},
};

datmodule g_module = {nullptr, "DTF", &kOps, kProps, kTypes, 0};

} // namespace

datmodule *DTF_RegisterModule() {
    g_module.initialised = 1;
    return &g_module;
}

void DTF_TerminateModule() {}
