// Helpers of the file-database providers.
#include "platform/ado/files.h"

#include "util/replacefile.h"
#include "util/tablelock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <map>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

// Support code shared by the providers that treat a folder of files, or one file, as a database.
// Failures become ErrorRecords built by JetRecord, which JetFail throws and some functions hand
// back instead. Folder helpers find, list and remove a table's files, and ByteFile reads within a
// size taken at open or refresh. Text passes between stored bytes and UTF-16 by code page, and the
// Variant functions turn a caller's value into what a field stores, with PlainNumber settling the
// user's decimal and grouping marks first. At the end, a connection string is matched to the
// provider name that RegisterFileProviders registers.
const char16_t *const kJetSource = u"Microsoft JET Database Engine";

// The number goes out twice: negated in nativeError and as plain digits in sqlState, so 3000 would
// give -3000 and "3000". The HRESULT is the same general failure for every record, so callers tell
// errors apart by these two fields.
ErrorRecord JetRecord(long number, const std::string &text) {
    ErrorRecord r;
    r.number = (int32_t)E_FAIL_;
    r.nativeError = -(int32_t)number;
    r.sqlState = Utf8ToWide(std::to_string(number));
    r.source = kJetSource;
    r.description = Utf8ToWide(text);
    return r;
}

// Does not return: it throws a ProviderError holding one record. Callers here lean on that and go
// straight on after the call as if the checked condition held, as CheckedTableName does with its
// return.
void JetFail(long number, const std::string &text) {
    throw ProviderError{(HRESULT)E_FAIL_, {JetRecord(number, text)}};
}

void FieldTooSmall(const std::string &field) {
    JetFail(JET_FIELD_TOO_SMALL,
            "The field '" + field + "' is too small to accept the amount of data you attempted to add.");
}

void DuplicateKey() {
    JetFail(JET_DUPLICATE_KEY,
            "The changes you requested to the table were not successful because they would create duplicate values "
            "in the index, primary key, or relationship. Change the data in the field or fields that contain "
            "duplicate data, remove the index, or redefine the index to permit duplicate entries and try again.");
}

void TypeMismatch(const std::string &field) { JetFail(JET_TYPE_MISMATCH, "Data type mismatch in field '" + field + "'."); }

bool IsTextType(DataType t) {
    return t == adVarWChar || t == adVarChar || t == adLongVarWChar || t == adLongVarChar || t == adWChar ||
           t == adChar;
}

void ReadOnlySession::refuse() {
    JetFail(JET_READ_ONLY, "Cannot update. Database or object is read-only.");
}

std::string DataSourceOf(const bstr &cs) {
    bstr v;
    ConnectionItem(cs, u"Data Source", v);
    return ToNarrow(v); // the path's own bytes, as the driver passed them
}

std::string CheckedTableName(const bstr &name) {
    std::string n = ToNarrow(name);
    // The name becomes one component of a path, so separators and the two directory names are
    // refused. The explicit length 3 keeps the zero byte in the set; without it the literal would
    // end at the backslash.
    if (n.empty() || n == "." || n == ".." || n.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        JetFail(JET_BAD_NAME, "'" + n + "' is not a valid name.");
    return n;
}

namespace {

// The length test must come first, since the pointer arithmetic would otherwise start before the
// string.
bool endsWithNoCase(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && strcasecmp(s.c_str() + s.size() - end.size(), end.c_str()) == 0;
}

// Calls visit with the bare name and the joined path of each regular file, in whatever order
// readdir gives. A folder that cannot be opened counts as an empty one, with no error;
// RequireDirectory is the check that raises one.
template <class Visit>
void eachFile(const std::string &dir, Visit visit) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + n;
        struct stat sb;
        // stat follows links, so a link to a regular file is visited too, while a file that
        // vanished since readdir is passed over.
        if (stat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
            visit(n, full);
    }
    closedir(d);
}

} // namespace

std::string FindTableFile(const std::string &dir, const std::string &name, const std::string &ext) {
    return FindFolderFile(dir, name + ext);
}

// Finds a companion of a table by swapping the ending: "/data/Orders.dbf" with ".dbt" looks in
// "/data" for "Orders.dbt". A file found that way still has to pass BelongsToTable, or the result
// is empty as if there were none.
std::string FindBesideTable(const std::string &tablePath, const std::string &ext) {
    std::string dir = ".", base = tablePath;
    size_t slash = tablePath.rfind('/');
    if (slash != std::string::npos)
        dir = tablePath.substr(0, slash), base = tablePath.substr(slash + 1);
    // Searched in the base name after the folder is split off, so a dot in a folder's name is not
    // taken for the ending. Just the last dot counts: "a.b.dbf" keeps "a.b".
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    std::string found = FindTableFile(dir, base, ext);
    return found.empty() || BelongsToTable(found, tablePath) ? found : std::string();
}

ErrorRecord MemoUnreadable(const std::string &field, unsigned long record, const std::string &tablePath) {
    return JetRecord(JET_BAD_FORMAT, "The memo of field '" + field + "' in record " + std::to_string(record) +
                                         " cannot be read from the memo file of '" + tablePath + "'.");
}

// Returns the record rather than throwing, so the caller decides what the bad value means for the
// row. With kind "a number", a stored "abc" reads "it holds 'abc', which is not a number", and an
// empty one "it holds what is not a number".
ErrorRecord NotAValueOfItsKind(const std::string &field, unsigned long record, const std::string &stored,
                               const char *kind) {
    return JetRecord(JET_TYPE_MISMATCH, "The value of field '" + field + "' in record " + std::to_string(record) +
                                            " cannot be read: it holds " +
                                            (stored.empty() ? std::string("what") : "'" + stored + "', which") +
                                            " is not " + kind + ".");
}

std::vector<std::string> TablesIn(const std::string &dir, const std::string &ext) {
    std::vector<std::string> out;
    eachFile(dir, [&](const std::string &n, const std::string &) {
        // Strictly longer, so a file named just ".dbf" does not become a table with an empty name.
        if (n.size() > ext.size() && endsWithNoCase(n, ext))
            out.push_back(n.substr(0, n.size() - ext.size()));
    });
    // readdir promises no order; sorting makes the list repeatable. The order is by byte, so "Zoo"
    // comes before "apple".
    std::sort(out.begin(), out.end());
    return out;
}

// The first ending of a family must be that of the table file itself, because RemoveTableFiles
// takes family.front() to find each file's owner.
const std::vector<std::string> kDbaseFamily = {"dbf", "dbt", "fpt", "cdx", "mdx", "ndx", "ntx", "idx", "cpg"};
const std::vector<std::string> kParadoxFamily = {"db", "px", "mb", "val", "tv", "fam", "x??", "y??"};

namespace {

bool familyEnding(const std::string &ext, const std::vector<std::string> &family) {
    for (auto &f : family) {
        if (f.size() != ext.size())
            continue;
        size_t i = 0;
        while (i < f.size() && (f[i] == '?' || tolower((unsigned char)f[i]) == tolower((unsigned char)ext[i])))
            ++i;
        if (i == f.size())
            return true;
    }
    return false;
}

} // namespace

// Deletes a table's file and its companions, judged by name, ending and owner. The name must match
// without regard to case and be followed directly by a dot, so removing "Order" leaves
// "Orders.dbf" alone.
void RemoveTableFiles(const std::string &dir, const std::string &name, const std::string &tableFile,
                      const std::vector<std::string> &family) {
    // The files whose table is this one, or no table: of two tables whose
    // names differ in case only, each keeps its own.
    const std::string ending = "." + family.front();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is taken
    // whole.
    const std::string table = tableFile.substr(tableFile.rfind('/') + 1);
    // Paths are gathered first and unlinked after the walk. Unlinking inside it would change the
    // folder under readdir, and OwnerTableFile would judge later files with the table's own file
    // perhaps already gone.
    std::vector<std::string> doomed;
    eachFile(dir, [&](const std::string &n, const std::string &full) {
        if (n.size() <= name.size() + 1 || strncasecmp(n.c_str(), name.c_str(), name.size()) != 0 ||
            n[name.size()] != '.' || !familyEnding(n.substr(name.size() + 1), family))
            return;
        std::string owner = OwnerTableFile(dir, n, ending);
        if (owner.empty() || owner.substr(owner.rfind('/') + 1) == table)
            doomed.push_back(full);
    });
    for (auto &f : doomed)
        unlink(f.c_str());
}

ByteFile::~ByteFile() {
    if (fd_ >= 0)
        close(fd_);
}

// A snapshot for telling whether a file has changed. Device and inode can show another file put
// under the same path even where size and time agree. When stat fails the mark is returned as
// built, with exists not set here.
FileMark FileMark::of(const std::string &path) {
    FileMark m;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        return m;
    m.exists = true;
    m.dev = sb.st_dev;
    m.ino = sb.st_ino;
    m.size = (unsigned long long)sb.st_size;
    // Seconds and nanoseconds are joined into one count of nanoseconds, so two writes within the
    // same second can still differ: 1 s and 5 ns give 1000000005.
    m.changed = (long long)sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec;
    return m;
}

// The checks use fstat on the open descriptor, not the path, so they concern the very file that
// will be read. On a false return after a successful ::open, such as for a directory, fd_ stays
// set and the destructor closes it.
bool ByteFile::open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb;
    if (fd_ < 0 || fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    size_ = (unsigned long long)sb.st_size;
    return true;
}

// read refuses anything past size_, so bytes another writer appended stay out of reach until this
// is called. If fstat fails the earlier size is kept.
void ByteFile::refresh() {
    struct stat sb;
    if (fd_ >= 0 && fstat(fd_, &sb) == 0)
        size_ = (unsigned long long)sb.st_size;
}

bool TableWrittenNow(const std::string &path, const std::string &ending, bool self) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The ending is cut by its length alone, without comparing it, so path must carry an ending of
    // that length. "/d/Orders.dbf" with ".dbf" leaves folder "/d" and name "Orders", which
    // FolderTableFile then looks up again for the lock test.
    if (name.size() >= ending.size())
        name.erase(name.size() - ending.size());
    return IsTableHeld(FolderTableFile(folder, name, ending), nullptr, self);
}

bool ByteFile::read(unsigned long long at, void *out, size_t n) const {
    // The order matters with unsigned numbers: once at <= size_ is known, size_ - at cannot wrap,
    // whereas at + n could. With size 100 and at 90, up to 10 bytes may be read; a partly covered
    // range fails whole.
    if (fd_ < 0 || at > size_ || n > size_ - at)
        return false;
    return ReadAllAt(fd_, out, n, at);
}

// Tries the cheapest way first: 0 and 1252 go through ToWide, then the code pages OwnCodePage
// knows, then iconv. ToCodePage takes the same order, so text is written by the route it is read
// by.
bstr FromCodePage(const std::string &bytes, int codePage) {
    if (codePage == 0 || codePage == 1252)
        return ToWide(bytes);
    bstr own;
    if (OwnCodePage(codePage, bytes, own))
        return own;
    return FromCharset(bytes, IconvName(codePage));
}

bstr FromCharset(const std::string &bytes, const std::string &name) {
    if (name.empty())
        return ToWide(bytes);
    // The byte order is named so that iconv writes no byte order mark; the output is then taken as
    // char16_t directly, which needs a little-endian machine.
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == (iconv_t)-1)
        return ToWide(bytes);
    bstr out;
    std::string in = bytes;
    char *src = in.data();
    size_t left = in.size();
    char16_t buf[256];
    while (left > 0) {
        char *dst = reinterpret_cast<char *>(buf);
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // Appended before the error is looked at, because iconv stores what it converted ahead of
        // a bad byte or a full buffer. A full buffer gives E2BIG, and the loop simply goes round
        // again with the rest.
        out.append(buf, (size_t)(dst - reinterpret_cast<char *>(buf)) / 2);
        if (r == (size_t)-1 && errno == EILSEQ) {
            out.push_back(u'\uFFFD'); // a byte the code page leaves undefined
            ++src;
            --left;
        } else if (r == (size_t)-1 && errno != E2BIG) {
            // Typically a multibyte character cut off at the end of the input. left would not
            // shrink any more, so without leaving here the loop would not end; the unfinished
            // bytes add nothing to the result.
            break;
        }
    }
    iconv_close(cd);
    return out;
}

// False means some character has no place in the code page. out may by then hold part of the text
// or an altered one, so it is of use on true alone.
bool ToCodePage(const bstr &text, int codePage, std::string &out) {
    out.clear();
    std::string high;
    for (int b = 0x80; b < 0x100; ++b)
        high += (char)b;
    bstr page;
    if (codePage == 0 || codePage == 1252) {
        out = ToNarrow(text);
        // Converting back shows the loss: a character ToNarrow could not keep comes back
        // different, and the comparison fails.
        return ToWide(out) == text;
    }
    // Decoding all the bytes 0x80 to 0xFF at once gives a reverse table: a character's position in
    // page is its byte less 0x80, so one found at 5 is written as 0x85. Characters below 0x80 are
    // written as they are.
    if (OwnCodePage(codePage, high, page)) {
        for (char16_t c : text) {
            size_t at = c < 0x80 ? bstr::npos : page.find(c);
            if (c >= 0x80 && at == bstr::npos)
                return false;
            out += c < 0x80 ? (char)c : (char)(0x80 + at);
        }
        return true;
    }
    return ToCharset(text, IconvName(codePage), out);
}

bool ToCharset(const bstr &text, const std::string &name, std::string &out) {
    out.clear();
    iconv_t cd = name.empty() ? (iconv_t)-1 : iconv_open(name.c_str(), "UTF-16LE");
    if (cd == (iconv_t)-1) // read as Windows-1252: written so too
        return ToCodePage(text, 1252, out);
    std::string in(reinterpret_cast<const char *>(text.data()), text.size() * 2);
    char *src = in.data();
    size_t left = in.size();
    char buf[512];
    bool ok = true;
    while (ok && left > 0) {
        char *dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, (size_t)(dst - buf));
        // A full buffer is the one error that lets the loop continue. Reading puts U+FFFD for a
        // bad byte, but writing refuses the whole text rather than store something other than what
        // was given.
        ok = r != (size_t)-1 || errno == E2BIG;
    }
    char *dst = buf;
    size_t room = sizeof buf;
    if (ok && iconv(cd, nullptr, nullptr, &dst, &room) != (size_t)-1) // a shift state's end
        out.append(buf, (size_t)(dst - buf));
    iconv_close(cd);
    return ok;
}

void NoPlaceInCodePage(const std::string &field, const std::string &codePage) {
    JetFail(JET_TYPE_MISMATCH,
            "The text of field '" + field + "' holds a letter code page " + codePage + " has no place for.");
}

// An empty folder name means the current directory, as it does in eachFile.
void RequireDirectory(const std::string &dir) {
    struct stat sb;
    if (stat(dir.empty() ? "." : dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        JetFail(JET_INVALID_PATH, "'" + dir + "' is not a valid path.");
}

std::string WorksheetNumber(double d) {
    char buf[40];
    // Whole numbers up to 2^53 are exact integers: all their digits.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) {
        // Negative zero equals 0 and is replaced by it, since "%.0f" would print "-0".
        snprintf(buf, sizeof buf, "%.0f", d == 0 ? 0.0 : d);
        return buf;
    }
    if (!std::isfinite(d))
        return RealText(d, false);
    bool neg;
    std::string digits;
    int exp;
    ShortestDigits(d, false, neg, digits, exp);
    // Plain where the plain form has at most 15 digits (leading zeros of a
    // small number count), and wherever "%.17g" is plain.
    long plain = exp >= 0 ? std::max<long>((long)digits.size(), exp + 1) : (long)digits.size() - exp;
    // exp is the power of ten of the first digit. For 0.001 the digits are "1" and exp is -3, so
    // plain is 4 and the number is written plainly. For 1e17, plain is 18 and exp is not below 17,
    // so the exponent form is used.
    return DigitsText(neg, digits, exp, plain <= 15 || (exp >= -4 && exp < 17), ".");
}

namespace {

// Read in the C form whatever the process's locale: the text was made so.
double cNumber(const std::string &plain, char **end = nullptr) { return CDouble(plain.c_str(), end); }

// The marks of the user's numbers: those of the locale the process set,
// where it set one other than the C locale, else those of the locale its environment names
// (LC_ALL, LC_NUMERIC, LANG). The programs set none, and a library that
// read the process's "C" there would take the user's "1.000" (a thousand
// in Germany) as 1, where the same library in a process that set the
// user's locale refuses it.
void userMarks(std::string &point, std::string &group) {
    // A null second argument asks for the locale without changing it.
    const char *set = setlocale(LC_NUMERIC, nullptr);
    // "C.UTF-8" and its like are the C locale's numbers too.
    if (set && strcmp(set, "C") != 0 && strncmp(set, "C.", 2) != 0 && strcmp(set, "POSIX") != 0) {
        const struct lconv *lc = localeconv();
        point = lc->decimal_point ? lc->decimal_point : "";
        group = lc->thousands_sep ? lc->thousands_sep : "";
        return;
    }
    // A locale for each environment seen (the environment may change
    // between calls); the names of the categories decide it.
    // Kept to the process's end, as the providers are (see ado.cpp).
    static auto &seen = *new std::map<std::string, std::pair<std::string, std::string>>();
    std::string key;
    for (const char *name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char *v = getenv(name);
        // The line break keeps the three values apart, so the same name in LC_ALL and in LANG
        // gives different keys. An unset variable and an empty one share a key.
        key += std::string(v ? v : "") + '\n';
    }
    auto at = seen.find(key);
    if (at == seen.end()) {
        // The marks kept when the environment names a locale the system cannot make: a point, and
        // no grouping.
        std::pair<std::string, std::string> marks{".", ""};
        if (locale_t l = newlocale(LC_NUMERIC_MASK, "", (locale_t)0)) {
            // The strings are copied into marks before freelocale, as the pointers nl_langinfo_l
            // returns belong to the locale.
            marks = {nl_langinfo_l(RADIXCHAR, l), nl_langinfo_l(THOUSEP, l)};
            freelocale(l);
        }
        at = seen.emplace(key, marks).first;
    }
    point = at->second.first;
    group = at->second.second;
}

// A single-byte mark of the user's numbers, or 0.
char localeMark(const char *given, bool point) {
    // Declared outside the branch because given may point into them until the return.
    std::string p, g;
    if (!given) {
        userMarks(p, g);
        given = point ? p.c_str() : g.c_str();
    }
    // A mark of several bytes, such as a no-break space in UTF-8, cannot be matched byte by byte;
    // it falls back to '.' for the point and to none for the grouping.
    return given[0] && !given[1] ? given[0] : point ? '.' : '\0';
}

// An empty range counts as digits. PlainNumber relies on it for "5." with no fraction and ".5"
// with no whole part.
bool digitsOnly(const std::string &s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// The whole part of a number with `group` between its thousands: a first
// group of one to three digits, then groups of three.
bool grouped(const std::string &whole, char group, std::string &digits) {
    digits.clear();
    size_t at = 0;
    // "1,234,567" yields "1234567". "1234,567" fails on its first group, "1,23" on its last, and
    // "123" because it has no mark at all.
    for (bool first = true;; first = false) {
        size_t end = whole.find(group, at);
        size_t n = (end == std::string::npos ? whole.size() : end) - at;
        if (!digitsOnly(whole, at, at + n) || n == 0 || n > 3 || (!first && n != 3))
            return false;
        digits += whole.substr(at, n);
        if (end == std::string::npos)
            return !first; // a group mark was there
        at = end + 1;
    }
}

} // namespace

bool StoredDecimal(const std::string &text, double &out) {
    // The character test shuts out words such as "inf" and "nan" before conversion. The test of
    // end then refuses text read just in part, such as "1-2".
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char *end = nullptr;
    out = cNumber(text, &end);
    return *end == '\0';
}

// Turns a number as a user writes it into the C form, or says why not. Null marks mean the user's
// own, an empty thousands mark means none. With point '.' and no grouping, "1,234" can be 1.234 or
// 1234 and is Ambiguous; with ',' as the grouping it is Plain 1234. Leading and trailing spaces
// and a plus sign are dropped.
NumberText PlainNumber(const std::string &text, std::string &plain, const char *point, const char *thousands) {
    const char dp = localeMark(point, true), ts = localeMark(thousands, false);
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos)
        return NumberText::NotANumber;
    std::string s = text.substr(b, e - b + 1), sign;
    if (s[0] == '-' || s[0] == '+') {
        sign = s[0] == '-' ? "-" : "";
        s.erase(0, 1);
    }
    // The exponent: digits after an 'e', with their sign.
    std::string exponent;
    size_t ex = s.find_first_of("eE");
    if (ex != std::string::npos) {
        // Steps over the 'e' and an optional sign. "1e" and "1e+" both leave d at the end of the
        // text and are refused.
        size_t d = ex + 1 + (ex + 1 < s.size() && (s[ex + 1] == '-' || s[ex + 1] == '+'));
        if (d == s.size() || !digitsOnly(s, d, s.size()))
            return NumberText::NotANumber;
        exponent = s.substr(ex);
        s.erase(ex);
    }
    // The marks between the digits: '.' and ',', and the locale's own.
    std::string marks;
    bool anyDigit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            anyDigit = true;
        else if (c != '.' && c != ',' && !(ts && c == ts) && c != dp)
            return NumberText::NotANumber;
        else if (marks.find(c) == std::string::npos)
            marks += c;
    }
    // One mark for the point and one for the groups is the most a number can use.
    if (!anyDigit || marks.size() > 2)
        return NumberText::NotANumber;
    // A mark is a decimal point where the locale says so, and '.' always
    // (the form programs exchange); a comma the locale gives no part can
    // be either.  Every reading the text allows is tried: one number, or
    // refused as more than one.
    auto canPoint = [&](char c) { return c == dp || c == '.' || (c == ',' && ts != ','); };
    auto canGroup = [&](char c) { return c == ts || (c == ',' && dp != ','); };
    std::vector<std::string> readings;
    // Each mark in turn is tried as the decimal point, and the extra last turn tries none. With
    // ',' as point and '.' as grouping, "1.234,5" fails for '.', since "234,5" is not all digits,
    // gives 1234.5 for ',', and fails with no point because two marks remain.
    for (size_t k = 0; k <= marks.size(); ++k) {
        char point = k < marks.size() ? marks[k] : '\0'; // '\0': no decimal point
        std::string whole = s, fraction;
        if (point) {
            size_t at = s.find(point);
            if (!canPoint(point) || s.find(point, at + 1) != std::string::npos ||
                !digitsOnly(s, at + 1, s.size()))
                continue;
            whole = s.substr(0, at);
            fraction = s.substr(at + 1);
        }
        std::string digits = whole;
        if (!digitsOnly(whole, 0, whole.size())) {
            std::string left = marks;
            if (point)
                left.erase(left.find(point), 1);
            if (left.size() != 1 || !canGroup(left[0]) || !grouped(whole, left[0], digits))
                continue;
        }
        readings.push_back(sign + (digits.empty() ? "0" : digits) + (point ? "." + fraction : "") + exponent);
    }
    if (readings.empty())
        return NumberText::NotANumber;
    // Readings are compared by value, not by text: "0,000" is zero whether the comma is a point or
    // a grouping mark, so it is Plain.
    for (auto &r : readings)
        if (cNumber(r) != cNumber(readings[0]))
            return NumberText::Ambiguous;
    plain = readings[0];
    return NumberText::Plain;
}

namespace {

// A number's text as its C form; false when it is none. A text that reads
// as two numbers is refused naming the field when one is named.
bool plainOf(const Variant &v, std::string &plain, const std::string &field) {
    if (v.vt == VT_DECIMAL) // made in the C form
        return PlainNumber(ToNarrow(v.str), plain, ".", "") == NumberText::Plain;
    std::string text = ToNarrow(v.str);
    NumberText how = PlainNumber(text, plain);
    if (how == NumberText::Ambiguous && !field.empty()) {
        // the mark read both ways: a comma, or under a locale that groups
        // with it, a point
        size_t mark = text.find_first_of(",.");
        std::string named = mark == std::string::npos ? "mark" : text[mark] == ',' ? "comma" : "point";
        JetFail(JET_TYPE_MISMATCH, "The value '" + text + "' of field '" + field + "' reads as one number with its " +
                                       named + " as the decimal point and as another with it between thousands: "
                                       "it is refused rather than taken as either.");
    }
    return how == NumberText::Plain;
}

} // namespace

// Gives false for kinds with no number here, dates among them. Text that reads two ways throws
// when field is named and gives false when it is empty.
bool VariantNumber(const Variant &v, double &out, const std::string &field) {
    switch (v.vt) {
    case VT_I2: out = v.v.i2; return true;
    case VT_I4: out = v.v.i4; return true;
    case VT_I8: out = (double)v.v.i8; return true;
    case VT_UI1: out = v.v.ui1; return true;
    case VT_R4: out = v.v.r4; return true;
    case VT_R8: out = v.v.r8; return true;
    // Currency is held as a whole count of ten-thousandths, so 12500 is 1.25.
    case VT_CY: out = (double)v.v.cy / 10000.0; return true;
    // True is -1, as in the Variant's own boolean.
    case VT_BOOL: out = v.v.boolVal ? -1 : 0; return true;
    case VT_BSTR:
    case VT_DECIMAL: {
        std::string plain;
        if (!plainOf(v, plain, field))
            return false;
        out = cNumber(plain);
        // Text with an exponent too large for a double becomes infinite and is refused.
        return std::isfinite(out);
    }
    default:
        return false;
    }
}

bool VariantInteger(const Variant &v, int64_t &out, const std::string &field) {
    // Taken directly, because a double would round beyond 2^53: 9007199254740993 would come back
    // as 9007199254740992.
    if (v.vt == VT_I8) {
        out = v.v.i8;
        return true;
    }
    if (v.vt == VT_BSTR || v.vt == VT_DECIMAL) {
        std::string plain;
        if (!plainOf(v, plain, field))
            return false;
        if (plain.find_first_of(".eE") == std::string::npos) {
            // every digit, beyond what a double holds exactly
            errno = 0;
            long long n = strtoll(plain.c_str(), nullptr, 10);
            if (errno != 0)
                return false;
            out = n;
            return true;
        }
    }
    double d;
    // The bounds lie just inside the range of int64_t, so the cast below is defined. NaN fails the
    // comparison with its floor and infinity fails the bounds. Text such as "5.0" or "1e3" also
    // comes this way.
    if (!VariantNumber(v, d, field) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18)
        return false;
    out = (int64_t)d;
    return true;
}

// Writes a value with exactly the given number of decimals. Binary kinds go through snprintf,
// while text and decimals are worked digit by digit, so "1.005" to two places gives "1.01" with no
// binary rounding in between.
bool FixedDigits(const Variant &v, int decimals, std::string &out, const std::string &field) {
    if (v.vt != VT_BSTR && v.vt != VT_DECIMAL) {
        double d;
        if (!VariantNumber(v, d, field) || (decimals == 0 && d != std::floor(d)))
            return false;
        char buf[400];
        snprintf(buf, sizeof buf, "%.*f", decimals, d);
        out = buf;
        // the field's point is '.', whatever the point snprintf wrote
        const char *written = localeconv()->decimal_point;
        char point = written && written[0] ? written[0] : '.';
        if (point != '.')
            std::replace(out.begin(), out.end(), point, '.');
        // snprintf cuts long output at 399 characters, so a result of that length may be
        // incomplete and is refused.
        return out.size() < sizeof buf - 1;
    }
    std::string plain;
    if (!plainOf(v, plain, field))
        return false;
    bool negative = plain[0] == '-';
    size_t at = negative ? 1 : 0, ex = plain.find_first_of("eE");
    long exponent = 0;
    if (ex != std::string::npos) {
        errno = 0;
        exponent = strtol(plain.c_str() + ex + 1, nullptr, 10);
        // The exponent decides how many zeros are added below, so the limit also bounds the length
        // of the strings.
        if (errno != 0 || exponent > 100000 || exponent < -100000)
            return false;
    }
    std::string mantissa = plain.substr(at, ex == std::string::npos ? std::string::npos : ex - at);
    size_t dot = mantissa.find('.');
    // Counts the digits before the point once the exponent is applied. "-1.25e1" has mantissa
    // "1.25", with its dot at 1, and exponent 1: pointAt is 2, the digits "125" split into "12"
    // and "5", and one decimal gives "-12.5".
    long pointAt = (long)(dot == std::string::npos ? mantissa.size() : dot) + exponent;
    if (dot != std::string::npos)
        mantissa.erase(dot, 1);
    // The digits with the point at `pointAt`: zeros before or after them
    // where it lies outside.
    if (pointAt < 0) {
        // "5e-3" has pointAt -2, so "5" becomes "005" with the point in front.
        mantissa.insert(0, (size_t)-pointAt, '0');
        pointAt = 0;
    }
    // Makes sure the two substr calls below start within the string; it also turns "1e3" into
    // "1000".
    if ((long)mantissa.size() < pointAt + decimals)
        mantissa.append((size_t)(pointAt + decimals) - mantissa.size(), '0');
    std::string rest = mantissa.substr((size_t)(pointAt + decimals));
    if (decimals == 0 && rest.find_first_not_of('0') != std::string::npos)
        return false; // a whole number's field takes no fraction
    std::string digits = mantissa.substr(0, (size_t)(pointAt + decimals));
    // rounded half away from zero at the last place the field keeps
    if (!rest.empty() && rest[0] >= '5') {
        // The carry runs left through the nines. "9.99" to one place has digits "99" and rest "9":
        // both turn to zero, a 1 goes in front and the point moves one right, giving "10.0".
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(0, 1, '1'), ++pointAt;
        else
            ++digits[i - 1];
    }
    std::string whole = digits.substr(0, (size_t)pointAt), fraction = digits.substr((size_t)pointAt);
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    // Keeps the sign off a value that rounds to nothing: "-0.04" to one place is "0.0".
    bool zero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
    out = (negative && !zero ? "-" : "") + whole + (decimals ? "." + fraction : "");
    return true;
}

bool VariantDate(const Variant &v, double &out, bool *dayGiven) {
    if (v.vt == VT_DATE) {
        out = v.v.date;
        if (dayGiven) // day 0 is a time alone
            *dayGiven = std::trunc(out) != 0;
        return true;
    }
    if (v.vt == VT_BSTR)
        return ParseDate(ToNarrow(v.str), out, dayGiven);
    return false;
}

// Splits a date into day and milliseconds and throws when the field cannot keep all of it, rather
// than dropping a part. days and times say which parts the field holds; with both set, the year
// range is the one limit on a readable date.
FieldDate DateForField(const Variant &v, const std::string &field, bool days, bool times) {
    FieldDate out{0, 0, 0, false};
    if (!VariantDate(v, out.date, &out.dayGiven))
        TypeMismatch(field);
    // Taking the floor makes the remainder a time counted forward even below day 0: a count of
    // -1.25 is day -2 and 0.75 of a day, or 64800000 ms. The cap on ms keeps a time just short of
    // midnight from rounding into the next day. A date that is not finite counts as 0 until the
    // range test refuses it.
    double count = std::isfinite(out.date) ? DayCountFromDate(out.date) : 0, whole = std::floor(count);
    // to the millisecond, within its day
    double ms = std::min(std::round((count - whole) * 86400000.0), 86399999.0);
    // 1 January 0001 to 31 December 9999
    if (!std::isfinite(out.date) || whole < -693593 || whole > 2958465)
        JetFail(JET_OVERFLOW, "The date of field '" + field + "' lies outside the years 1 to 9999.");
    out.day = (long)whole;
    out.ms = (long)ms;
    // A time alone names no day: a field of days would store it as day 0,
    // 30 December 1899, a day nobody gave.
    if (!times && !out.dayGiven)
        JetFail(JET_TYPE_MISMATCH, "The value of field '" + field + "' is a time of day without a date, and the "
                                   "field keeps dates.");
    if (!times && out.ms != 0)
        JetFail(JET_TYPE_MISMATCH, "The value of field '" + field + "' has a time of day, which the field's dates "
                                   "do not keep.");
    // Day 0 is let through because a time alone is held on that day.
    if (!days && out.day != 0)
        JetFail(JET_TYPE_MISMATCH, "The value of field '" + field + "' has a date, which the field's times do not "
                                   "keep.");
    return out;
}

// Text is tried as a word first, without regard to case or outer spaces, then as a number, where
// anything but zero is true. No field is passed on, so text that reads two ways gives false
// instead of throwing.
bool VariantBool(const Variant &v, bool &out) {
    if (v.vt == VT_BSTR) {
        std::string s = ToNarrow(v.str);
        size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
        s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
        for (char &c : s)
            c = (char)tolower((unsigned char)c);
        if (s.size() == 3 && s[0] == '.' && s[2] == '.') // as the tables' own language writes them
            s = s.substr(1, 1);
        // The row index is the truth value: row 0 holds the words for false, row 1 those for true.
        static const char *const words[2][5] = {{"false", "no", "off", "f", "n"}, {"true", "yes", "on", "t", "y"}};
        for (int truth = 0; truth < 2; ++truth)
            for (const char *word : words[truth])
                if (s == word) {
                    out = truth == 1;
                    return true;
                }
    }
    double d;
    if (!VariantNumber(v, d))
        return false;
    out = d != 0;
    return true;
}

std::string VariantBytes(const Variant &v) {
    if (v.vt == VT_BSTR)
        return ToNarrow(v.str);
    std::string s;
    VariantText(v, s);
    return s;
}

} // namespace ado

namespace ado {

namespace {

const char16_t *const kJetProvider = u"Microsoft.Jet.OLEDB.4.0";

// Ties the start of the extended properties to a provider name and the function that makes it.
// JetProviderFor and RegisterFileProviders both read this table, so a new row serves selection and
// registration together.
struct Kind {
    const char16_t *marker; // the extended properties' start
    const char16_t *provider;
    std::shared_ptr<Provider> (*make)();
};
const Kind kKinds[] = {
    {u"Excel", u"Jet.Excel", MakeExcelProvider},
    {u"dBASE", u"Jet.dBASE", MakeDbaseProvider},
    {u"Paradox", u"Jet.Paradox", MakeParadoxProvider},
    {u"HTML Import", u"Jet.HTML", MakeHtmlProvider},
};

bool startsNoCase(const bstr &s, const bstr &start) {
    return s.size() >= start.size() && EqualNoCase(s.substr(0, start.size()), start);
}

} // namespace

// Returns an empty string when the connection string names some other provider or none. Without
// extended properties the database is an Access one; otherwise the first marker that begins them
// decides, so "Excel 8.0" gives "Jet.Excel". "Jet.Unknown" is a name that RegisterFileProviders
// does not register.
bstr JetProviderFor(const bstr &cs) {
    bstr prov;
    if (!ConnectionItem(cs, u"Provider", prov) || !EqualNoCase(prov, kJetProvider))
        return bstr();
    bstr value;
    if (!ConnectionItem(cs, u"Extended Properties", value))
        return u"Jet.Access";
    for (auto &k : kKinds)
        if (startsNoCase(value, k.marker))
            return k.provider;
    return u"Jet.Unknown";
}

// Can be called more than once: a name already registered is left with the provider it has.
void RegisterFileProviders() {
    if (!FindProvider(u"Jet.Access"))
        RegisterProvider(u"Jet.Access", MakeAccessProvider());
    for (auto &k : kKinds)
        if (k.make && !FindProvider(k.provider))
            RegisterProvider(k.provider, k.make());
}

} // namespace ado
