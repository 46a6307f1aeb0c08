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
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ado {

const char16_t *const kJetSource = u"Microsoft JET Database Engine";

ErrorRecord JetRecord(long number, const std::string &text) {
    ErrorRecord r;
    r.number = (int32_t)E_FAIL_;
    r.nativeError = -(int32_t)number;
    r.sqlState = Utf8ToWide(std::to_string(number));
    r.source = kJetSource;
    r.description = Utf8ToWide(text);
    return r;
}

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
    if (n.empty() || n == "." || n == ".." || n.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        JetFail(JET_BAD_NAME, "'" + n + "' is not a valid name.");
    return n;
}

namespace {

bool endsWithNoCase(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && strcasecmp(s.c_str() + s.size() - end.size(), end.c_str()) == 0;
}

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
        if (stat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode))
            visit(n, full);
    }
    closedir(d);
}

} // namespace

std::string FindTableFile(const std::string &dir, const std::string &name, const std::string &ext) {
    return FindFolderFile(dir, name + ext);
}

std::string FindBesideTable(const std::string &tablePath, const std::string &ext) {
    std::string dir = ".", base = tablePath;
    size_t slash = tablePath.rfind('/');
    if (slash != std::string::npos)
        dir = tablePath.substr(0, slash), base = tablePath.substr(slash + 1);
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
        if (n.size() > ext.size() && endsWithNoCase(n, ext))
            out.push_back(n.substr(0, n.size() - ext.size()));
    });
    std::sort(out.begin(), out.end());
    return out;
}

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

void RemoveTableFiles(const std::string &dir, const std::string &name, const std::string &tableFile,
                      const std::vector<std::string> &family) {
    // The files whose table is this one, or no table: of two tables whose
    // names differ in case only, each keeps its own.
    const std::string ending = "." + family.front();
    const std::string table = tableFile.substr(tableFile.rfind('/') + 1);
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

FileMark FileMark::of(const std::string &path) {
    FileMark m;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0)
        return m;
    m.exists = true;
    m.dev = sb.st_dev;
    m.ino = sb.st_ino;
    m.size = (unsigned long long)sb.st_size;
    m.changed = (long long)sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec;
    return m;
}

bool ByteFile::open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb;
    if (fd_ < 0 || fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    size_ = (unsigned long long)sb.st_size;
    return true;
}

void ByteFile::refresh() {
    struct stat sb;
    if (fd_ >= 0 && fstat(fd_, &sb) == 0)
        size_ = (unsigned long long)sb.st_size;
}

bool TableWrittenNow(const std::string &path, const std::string &ending, bool self) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() >= ending.size())
        name.erase(name.size() - ending.size());
    return IsTableHeld(FolderTableFile(folder, name, ending), nullptr, self);
}

bool ByteFile::read(unsigned long long at, void *out, size_t n) const {
    if (fd_ < 0 || at > size_ || n > size_ - at)
        return false;
    return ReadAllAt(fd_, out, n, at);
}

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
        out.append(buf, (size_t)(dst - reinterpret_cast<char *>(buf)) / 2);
        if (r == (size_t)-1 && errno == EILSEQ) {
            out.push_back(u'\uFFFD'); // a byte the code page leaves undefined
            ++src;
            --left;
        } else if (r == (size_t)-1 && errno != E2BIG) {
            break;
        }
    }
    iconv_close(cd);
    return out;
}

bool ToCodePage(const bstr &text, int codePage, std::string &out) {
    out.clear();
    std::string high;
    for (int b = 0x80; b < 0x100; ++b)
        high += (char)b;
    bstr page;
    if (codePage == 0 || codePage == 1252) {
        out = ToNarrow(text);
        return ToWide(out) == text;
    }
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

void RequireDirectory(const std::string &dir) {
    struct stat sb;
    if (stat(dir.empty() ? "." : dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        JetFail(JET_INVALID_PATH, "'" + dir + "' is not a valid path.");
}

std::string WorksheetNumber(double d) {
    char buf[40];
    // Whole numbers up to 2^53 are exact integers: all their digits.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) {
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
    return DigitsText(neg, digits, exp, plain <= 15 || (exp >= -4 && exp < 17), ".");
}

bool VariantNumber(const Variant &v, double &out) {
    switch (v.vt) {
    case VT_I2: out = v.v.i2; return true;
    case VT_I4: out = v.v.i4; return true;
    case VT_I8: out = (double)v.v.i8; return true;
    case VT_UI1: out = v.v.ui1; return true;
    case VT_R4: out = v.v.r4; return true;
    case VT_R8: out = v.v.r8; return true;
    case VT_CY: out = (double)v.v.cy / 10000.0; return true;
    case VT_BOOL: out = v.v.boolVal ? -1 : 0; return true;
    case VT_BSTR:
    case VT_DECIMAL: {
        std::string s = ToNarrow(v.str);
        // The locale's decimal point as well as '.'.
        for (char &c : s)
            if (c == ',')
                c = '.';
        const char *b = s.c_str();
        while (*b == ' ')
            ++b;
        char *end = nullptr;
        errno = 0;
        out = strtod(b, &end);
        if (end == b)
            return false;
        while (*end == ' ')
            ++end;
        return *end == '\0' && std::isfinite(out);
    }
    default:
        return false;
    }
}

bool VariantInteger(const Variant &v, int64_t &out) {
    if (v.vt == VT_I8) {
        out = v.v.i8;
        return true;
    }
    if (v.vt == VT_BSTR) {
        std::string s = ToNarrow(v.str);
        const char *b = s.c_str();
        while (*b == ' ')
            ++b;
        char *end = nullptr;
        errno = 0;
        long long n = strtoll(b, &end, 10);
        if (end != b && errno == 0) {
            while (*end == ' ')
                ++end;
            if (*end == '\0') {
                out = n;
                return true;
            }
        }
    }
    double d;
    if (!VariantNumber(v, d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18)
        return false;
    out = (int64_t)d;
    return true;
}

bool VariantDate(const Variant &v, double &out) {
    if (v.vt == VT_DATE) {
        out = v.v.date;
        return true;
    }
    if (v.vt == VT_BSTR)
        return ParseDate(ToNarrow(v.str), out);
    return false;
}

FieldDate DateForField(const Variant &v, const std::string &field, bool days, bool times) {
    FieldDate out{0, 0, 0};
    if (!VariantDate(v, out.date))
        TypeMismatch(field);
    double count = std::isfinite(out.date) ? DayCountFromDate(out.date) : 0, whole = std::floor(count);
    double ms = std::round((count - whole) * 86400000.0);
    if (ms >= 86400000.0)
        whole += 1, ms = 0;
    // 1 January 0001 to 31 December 9999
    if (!std::isfinite(out.date) || whole < -693593 || whole > 2958465)
        JetFail(JET_OVERFLOW, "The date of field '" + field + "' lies outside the years 1 to 9999.");
    out.day = (long)whole;
    out.ms = (long)ms;
    if (!times && out.ms != 0)
        JetFail(JET_TYPE_MISMATCH, "The value of field '" + field + "' has a time of day, which the field's dates "
                                   "do not keep.");
    if (!days && out.day != 0)
        JetFail(JET_TYPE_MISMATCH, "The value of field '" + field + "' has a date, which the field's times do not "
                                   "keep.");
    return out;
}

bool VariantBool(const Variant &v, bool &out) {
    if (v.vt == VT_BSTR) {
        std::string s = ToNarrow(v.str);
        if (strcasecmp(s.c_str(), "true") == 0 || strcasecmp(s.c_str(), "yes") == 0) {
            out = true;
            return true;
        }
        if (strcasecmp(s.c_str(), "false") == 0 || strcasecmp(s.c_str(), "no") == 0) {
            out = false;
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

void RegisterFileProviders() {
    if (!FindProvider(u"Jet.Access"))
        RegisterProvider(u"Jet.Access", MakeAccessProvider());
    for (auto &k : kKinds)
        if (k.make && !FindProvider(k.provider))
            RegisterProvider(k.provider, k.make());
}

} // namespace ado
