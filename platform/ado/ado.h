// Our own small data-object model: connections, record sets and a catalog
// of tables, columns and indexes, over engines plugged in as providers
// (provider.h).  It offers the members the ADO driver of TWKDAT32 calls and
// nothing more.  Objects are shared through counted references
// (std::shared_ptr); a failing call throws ComError after filling the
// connection's Errors collection with the provider's error records.
//
// Texts are wide (UTF-16, `bstr`); record bytes cross to and from
// Windows-1252 through ToWide / ToNarrow.
#ifndef PLATFORM_ADO_ADO_H
#define PLATFORM_ADO_ADO_H

#include <functional>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ado {

using bstr = std::u16string;
using HRESULT = int32_t;

// ---- texts ----
bstr ToWide(std::string_view cp1252);          // Windows-1252 bytes to UTF-16
void AssignWide(bstr &out, std::string_view cp1252); // the same, into out's own room
std::string ToNarrow(const bstr &wide);        // UTF-16 to Windows-1252; '?' where it has no byte
bstr Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(const bstr &wide);
void AppendUtf8(std::string &out, const bstr &wide); // WideToUtf8, added to out
bool EqualNoCase(const bstr &a, const bstr &b); // ASCII letters without regard to case

// ---- variant type numbers (the Windows VARTYPE values) ----
enum : uint16_t {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
    VT_INT = 22, VT_UINT = 23, VT_VECTOR = 0x1000, VT_ARRAY = 0x2000, VT_BYREF = 0x4000
};

// ---- data types of columns and properties (the ADO DataTypeEnum values) ----
enum DataType : int32_t {
    adEmpty = 0, adSmallInt = 2, adInteger = 3, adSingle = 4, adDouble = 5, adCurrency = 6, adDate = 7,
    adBSTR = 8, adError = 10, adBoolean = 11, adVariant = 12, adDecimal = 14, adTinyInt = 16,
    adUnsignedTinyInt = 17, adUnsignedSmallInt = 18, adUnsignedInt = 19, adBigInt = 20,
    adUnsignedBigInt = 21, adGUID = 72, adBinary = 128, adChar = 129, adWChar = 130, adNumeric = 131,
    adDBDate = 133, adDBTime = 134, adDBTimeStamp = 135, adVarChar = 200, adLongVarChar = 201,
    adVarWChar = 202, adLongVarWChar = 203, adVarBinary = 204, adLongVarBinary = 205
};

enum CursorType { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockType { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3 };
enum { adCmdText = 1, adCmdTable = 2, adExecuteNoRecords = 0x80 };
enum { adPromptAlways = 1, adPromptComplete = 2, adPromptCompleteRequired = 3, adPromptNever = 4 };
enum EditMode { adEditNone = 0, adEditInProgress = 1, adEditAdd = 2 };
enum { adColFixed = 1, adColNullable = 2 };
enum { adIndexNullsAllow = 0, adIndexNullsDisallow = 1 };
// The connection property "Transaction DDL": what a transaction does with
// the tables made and dropped inside it.
enum {
    DBPROPVAL_TC_NONE = 0,        // no transactions
    DBPROPVAL_TC_DML = 1,         // data only; a table change is refused
    DBPROPVAL_TC_DDL_COMMIT = 2,  // a table change commits the transaction
    DBPROPVAL_TC_DDL_IGNORE = 4,  // a table change is made outside it
    DBPROPVAL_TC_ALL = 8          // taken back with the rest
};

// Result codes our objects and providers raise.
enum : uint32_t {
    S_OK_ = 0,
    E_FAIL_ = 0x80004005u,              // "Unspecified error"
    E_OUTOFMEMORY_ = 0x8007000Eu,
    DB_E_CANTCONVERTVALUE = 0x80040E07u,
    DB_SEC_E_PERMISSIONDENIED = 0x80040E09u,
    DB_E_ERRORSINCOMMAND = 0x80040E14u,
    DB_E_INTEGRITYVIOLATION = 0x80040E2Fu,
    DB_E_NOTABLE = 0x80040E37u,
    DB_SEC_E_AUTH_FAILED = 0x80040E4Du,
    DB_E_CANCELED = 0x80040E4Eu,
    DB_E_DATAOVERFLOW = 0x80040E57u,
    ADO_E_ITEMNOTFOUND = 0x800A0CC1u,    // no item of that name or number
    ADO_E_OBJECTCLOSED = 0x800A0E78u,    // operation not allowed on a closed object
    ADO_E_OBJECTOPEN = 0x800A0E79u,
    ADO_E_PROVIDERNOTFOUND = 0x800A0E7Au,
    ADO_E_ILLEGALOPERATION = 0x800A0C93u, // operation not allowed in this context
    ADO_E_NOCURRENTRECORD = 0x800A0BCDu,  // either BOF or EOF is true
};

// The system's text for a result code; empty when it has none.
std::string ResultMessage(HRESULT hr);

// ---- Variant ----
// The value kinds the providers deliver.  A currency is a count of
// ten-thousandths; a date is days since 30 December 1899 with the time as
// the fraction; a decimal is held as its text with '.' ("-12.50").
class Variant {
public:
    uint16_t vt = VT_EMPTY;
    union {
        int16_t i2;
        int32_t i4;
        int64_t i8;
        uint64_t ui8;
        uint8_t ui1;
        float r4;
        double r8;
        int64_t cy;
        double date;
        int16_t boolVal;
        int32_t scode; // VT_ERROR: a provider's failure to deliver this value
    } v{};
    bstr str; // VT_BSTR, VT_DECIMAL
    // Arrays (VT_ARRAY | element type): one dimension from `lbound`; the
    // data is absent when it cannot be reached.
    std::shared_ptr<std::vector<Variant>> array;
    long lbound = 0;

    Variant() = default;
    static Variant Null() { Variant x; x.vt = VT_NULL; return x; }
    static Variant I2(int16_t n) { Variant x; x.vt = VT_I2; x.v.i2 = n; return x; }
    static Variant I4(int32_t n) { Variant x; x.vt = VT_I4; x.v.i4 = n; return x; }
    static Variant I8(int64_t n) { Variant x; x.vt = VT_I8; x.v.i8 = n; return x; }
    static Variant UI1(uint8_t n) { Variant x; x.vt = VT_UI1; x.v.ui1 = n; return x; }
    static Variant R4(float n) { Variant x; x.vt = VT_R4; x.v.r4 = n; return x; }
    static Variant R8(double n) { Variant x; x.vt = VT_R8; x.v.r8 = n; return x; }
    static Variant Bool(bool b) { Variant x; x.vt = VT_BOOL; x.v.boolVal = b ? -1 : 0; return x; }
    static Variant Currency(int64_t tenThousandths) { Variant x; x.vt = VT_CY; x.v.cy = tenThousandths; return x; }
    static Variant Date(double d) { Variant x; x.vt = VT_DATE; x.v.date = d; return x; }
    static Variant Decimal(const bstr &text) { Variant x; x.vt = VT_DECIMAL; x.str = text; return x; }
    static Variant Str(bstr s) { Variant x; x.vt = VT_BSTR; x.str = std::move(s); return x; }
    static Variant Error(int32_t scode) { Variant x; x.vt = VT_ERROR; x.v.scode = scode; return x; }
    bool isNull() const { return vt == VT_NULL; }
    bool isEmpty() const { return vt == VT_EMPTY; }
};

// Conversions in the process's locale (dates, currency, decimals).
// FormatDate gives the locale's date (with a four-digit year) and, unless
// it is midnight, its time; a pure time (day 0) gives the time alone.
// `timeOfDay`: the time alone whatever it is, midnight's too (a time of
// day, not the date 12/30/1899 a day 0 at midnight is taken for).
bool FormatDate(double date, std::string &out, bool timeOfDay = false);
// A time of day read from a field of times: midnight as its text, since a
// date of 0 reads as no date at all.
Variant TimeOfDay(double time);
// A date read from a field of dates: 30 December 1899 at midnight as its
// text, for the same reason.
Variant DayOrDate(double date);
std::string FormatCurrency(int64_t tenThousandths);
std::string FormatDecimal(const bstr &text);
// Reads a date in the locale's form or as ISO "YYYY-MM-DD[ HH:MM[:SS]]".
// A year of one or two digits is one of 1950 to 2049 (23 is 2023, 99
// 1999). `dayGiven`, when asked, tells whether the text named a day (a
// time alone does not).
bool ParseDate(const std::string &text, double &date, bool *dayGiven = nullptr);
// strtod in the C form whatever the process's locale: for texts made so
// (a file's numbers, an engine's, one made C-form before).
double CDouble(const char *text, char **end = nullptr);
double DateFromParts(int year, int month, int day, int hour, int minute, double second);
// A date as days since 30 December 1899 that run on through every
// midnight (its floor the day, the rest the time of day), as tables count
// them, and back.  A date's own form counts a time of a day before that
// one forward from the day's midnight but with the day's sign: -1.25 is
// 29 December 1899 06:00, which the days count as -0.75.
double DayCountFromDate(double date);
double DateFromDayCount(double days);
// The parts of a date, its time to the nearest second but never past the
// day's last one: a time in a day's last half second stays on that day.
void DateToParts(double date, int &year, int &month, int &day, int &hour, int &minute, int &second);
// A real number's text: the fewest digits that read back as the same
// value (as a 4-byte real when `single`, so 0.1f is "0.1"), plain where
// "%.17g" would be plain (1000000, 0.0001) and with an exponent beyond
// (1e-07, 1e+20), the locale's decimal point.
std::string RealText(double d, bool single);
// Its parts: the sign (negative zero's too), the significant digits
// without trailing zeros ("0" for zero) and the power of ten of the first
// digit.
void ShortestDigits(double d, bool single, bool &negative, std::string &digits, int &exponent);
// Those parts as text, plain or as d.ddde+XX, with the given point.
std::string DigitsText(bool negative, const std::string &digits, int exponent, bool plain, const char *point);
// The text of a value in the locale's form; false for kinds without one.
bool VariantText(const Variant &v, std::string &out);

// ---- failures ----
struct ErrorRecord {
    int32_t number = 0;
    int32_t nativeError = 0;
    bstr sqlState;
    bstr source;
    bstr description;
    bstr helpFile;
    int32_t helpContext = 0;
};

// What a failing call throws.  `hasInfo` tells whether an error
// information object came with it (its source and description).
class ComError : public std::exception {
public:
    ComError(HRESULT hr, bool hasInfo = false, bstr source = bstr(), bstr description = bstr())
        : hr_(hr), hasInfo_(hasInfo), source_(std::move(source)), description_(std::move(description)) {}
    HRESULT Error() const { return hr_; }
    std::string ErrorMessage() const; // the system's text, or its stand-in
    bool HasInfo() const { return hasInfo_; }
    const bstr &Source() const { return source_; }
    const bstr &Description() const { return description_; }
    const char *what() const noexcept override { return "ado::ComError"; }

private:
    HRESULT hr_;
    bool hasInfo_;
    bstr source_, description_;
};

class Error {
public:
    explicit Error(ErrorRecord r) : r_(std::move(r)) {}
    int32_t Number() const { return r_.number; }
    int32_t NativeError() const { return r_.nativeError; }
    bstr SQLState() const { return r_.sqlState; }
    bstr Source() const { return r_.source; }
    bstr Description() const { return r_.description; }
    bstr HelpFile() const { return r_.helpFile; }
    int32_t HelpContext() const { return r_.helpContext; }

private:
    ErrorRecord r_;
};
using ErrorPtr = std::shared_ptr<Error>;

class Errors {
public:
    long Count() const { return (long)items_.size(); }
    ErrorPtr Item(long index) const; // throws ADO_E_ITEMNOTFOUND
    void Clear() { items_.clear(); }
    void Add(const ErrorRecord &r) { items_.push_back(std::make_shared<Error>(r)); }

private:
    std::vector<ErrorPtr> items_;
};
using ErrorsPtr = std::shared_ptr<Errors>;

// ---- properties ----
class Property {
public:
    Property(bstr name, DataType type, Variant value, bool refusesSet = false)
        : name_(std::move(name)), type_(type), value_(std::move(value)), refusesSet_(refusesSet) {}
    bstr Name() const { return name_; }
    DataType Type() const { return type_; }
    Variant Value() const { return value_; }
    void put_Value(const Variant &v); // throws when the provider refuses it

private:
    bstr name_;
    DataType type_;
    Variant value_;
    bool refusesSet_;
};
using PropertyPtr = std::shared_ptr<Property>;

class Properties {
public:
    long Count() const { return (long)items_.size(); }
    PropertyPtr Item(long index) const;          // throws ADO_E_ITEMNOTFOUND
    PropertyPtr Item(const bstr &name) const;    // without regard to case; throws when absent
    PropertyPtr Find(const bstr &name) const;    // null when absent
    void Add(PropertyPtr p) { items_.push_back(std::move(p)); }
    // Adds, or takes the place of the property of the same name.
    void Put(PropertyPtr p);

private:
    std::vector<PropertyPtr> items_;
};
using PropertiesPtr = std::shared_ptr<Properties>;

// ---- schema descriptions exchanged with providers ----
struct PropertySpec {
    bstr name;
    DataType type = adBoolean;
    Variant value;
    bool refusesSet = false;
};
struct ColumnDef {
    bstr name;
    DataType type = adVarWChar;
    long definedSize = 0;
    long attributes = adColNullable;
    std::vector<PropertySpec> properties; // provider properties by name
    // The column's type in the engine's own words, where the caller names
    // it (a key made "CHAR(8) PRIMARY KEY"); empty: the type above decides.
    bstr engineType{};
};
struct IndexDef {
    bstr name;
    std::vector<bstr> columns;
    bool primaryKey = false;
    bool unique = false;
    long indexNulls = adIndexNullsAllow;
};
struct TableDef {
    bstr name;
    bstr type = u"TABLE";
    std::vector<ColumnDef> columns;
    std::vector<IndexDef> indexes;
    // The catalog lists the columns by name (as an Access catalog does);
    // a record set keeps the table's own order.
    bool catalogByName = false;
    // What the table's values will not give as stored (texts in a code
    // page not known here): a record set opening the table puts them in
    // the connection's Errors as warnings, and opens all the same.
    std::vector<ErrorRecord> warnings{};
    // The note (comment) a new table carries from the statement that makes
    // it, on engines that take one there (MariaDB, MySQL), so that no
    // moment passes in which the table stands without it.
    bstr note{};
};

class Provider;
class ProviderSession;
class RowCursor;

class Catalog;
using CatalogPtr = std::shared_ptr<Catalog>;
class RowSpool;
class Recordset;
using RecordsetPtr = std::shared_ptr<Recordset>;

// ---- Connection ----
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection();
    ~Connection();
    bstr ConnectionString() const { return connectionString_; }
    void put_ConnectionString(const bstr &s) { connectionString_ = s; }
    bstr Provider() const { return provider_; }
    void put_Provider(const bstr &name) { provider_ = name; }
    PropertiesPtr Properties() const { return properties_; }
    // Empty arguments take everything from the connection string.
    void Open(const bstr &connectionString = bstr(), const bstr &user = bstr(), const bstr &password = bstr(),
              long options = -1);
    void Close();
    long State() const { return session_ ? 1 : 0; }
    // Runs a command in the provider's language; names written "[name]"
    // (with "]]" for a "]" inside) are quoted the provider's way.
    RecordsetPtr Execute(const bstr &command, long *recordsAffected = nullptr, long options = -1);
    // One level of transaction: begun, then committed or rolled back.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    ErrorsPtr Errors() const { return errors_; }
    // Beyond ADO, what a replacement of a table needs of the engine: its
    // lock on a table (false while another session holds it), the tables
    // that refer to one by a foreign key, and its count of a table's rows,
    // read by a statement of its own.
    bool LockTable(const bstr &table);
    void UnlockTable(const bstr &table);
    std::vector<bstr> ReferencingTables(const bstr &table);
    // The engine that keeps a table without transactions (MariaDB's
    // MyISAM), which cannot take back a record it was given; "" for one
    // that can (ProviderSession::engineWithoutTransactions).
    bstr EngineWithoutTransactions(const bstr &table);
    long CountRows(const bstr &table);
    // The schema a table's commands name it in, where the engine has
    // schemas and the table is not where a new one would be made: ""
    // when a bare name says it.
    bstr SchemaOf(const bstr &table);
    // Bounds the waits on other sessions' locks (ProviderSession::boundWaits).
    void BoundWaits(long seconds, std::function<void(const std::string &)> tell);
    // The note (comment) a table carries; "" for none. MarkTable sets it
    // inside the open transaction (ProviderSession::markTable).
    bstr TableNote(const bstr &table);
    bool MarkTable(const bstr &table, const bstr &note);
    // Lets the records added inside the open transaction go to the engine
    // several at a time (ProviderSession::holdInserts). A record refused
    // later fails the call that sent it; RowsAfterRefused() then tells how
    // many records were added after it (0 for any other failure).
    void HoldInserts();
    long RowsAfterRefused() const { return rowsAfterRefused_; }

    // Stand-in internals: the open session (throws when closed), and the
    // capture of a provider failure into Errors before it is rethrown.
    ProviderSession &Session();
    [[noreturn]] void Fail(HRESULT hr, const std::vector<ErrorRecord> &records, long rowsBack = 0);

private:
    long rowsAfterRefused_ = 0;
    bstr connectionString_;
    bstr provider_ = u"MSDASQL";
    PropertiesPtr properties_;
    ErrorsPtr errors_;
    std::unique_ptr<ProviderSession> session_;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// ---- Recordset ----
class Field {
public:
    bstr Name() const;
    DataType Type() const;
    long DefinedSize() const;
    Variant Value() const;                 // throws the provider's failure to deliver it
    // True when the current record was read and this one value of it is
    // what the provider could not deliver (Value() then throws).
    bool Undelivered() const;
    void put_Value(const Variant &value);  // only while a new record is being added

private:
    friend class Recordset;
    friend class Fields;
    Field(Recordset *rs, long index) : rs_(rs), index_(index) {}
    Recordset *rs_;
    long index_;
};
using FieldPtr = std::shared_ptr<Field>;

class Fields {
public:
    long Count() const;
    FieldPtr Item(long index) const; // 0-based; throws ADO_E_ITEMNOTFOUND

private:
    friend class Recordset;
    explicit Fields(Recordset *rs) : rs_(rs) {}
    Recordset *rs_;
};
using FieldsPtr = std::shared_ptr<Fields>;

struct RowsetColumn {
    bstr name; // empty for the bookmark column
    DataType type = adEmpty;
    long size = 0;
};

// A table's records.  The record count comes from the provider when the
// set opens; moves only change the position, and a value is fetched when
// it is asked for: forward by reading on; backward by opening the
// provider's cursor again, which reads the table as it is then.  From a
// step back on, the rows read are kept in a work file (RowSpool), so that
// reaching records in any order costs one pass over the table, not one per
// step back.  A record the set moved
// away from is fetched again when the set comes back to it.  Every cursor
// type moves both ways; the type is kept as asked.  New records go to the
// provider at Update and count as the last ones.
class Recordset {
public:
    Recordset();
    ~Recordset();
    // Source: a table name (bracketed or bare) with adCmdTable.
    void Open(const bstr &source, const ConnectionPtr &conn, CursorType cursor, LockType lock, long options);
    void Close();
    long State() const { return open_ ? 1 : 0; }
    bool EOF_() const;
    bool BOF() const;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    void Move(long n); // from the current record
    long RecordCount() const;
    FieldsPtr GetFields() { return fields_; }
    void AddNew();
    // A value of the record being added, as GetFields()->Item(index)->
    // put_Value gives it, without a Field made for it.
    void PutValue(long index, Variant value);
    // A text value, from Windows-1252 bytes, as PutValue(index,
    // Variant::Str(ToWide(text))) gives it: a run sets every value of
    // every record, and the texts take the room the record before had.
    void PutText(long index, std::string_view cp1252);
    void Update();
    void CancelUpdate();
    EditMode GetEditMode() const;
    CursorType GetCursorType() const { return cursor_; }
    // The rowset's column information: a static cursor delivers the
    // bookmark column first, without a name.
    std::vector<RowsetColumn> ColumnsInfo() const;

private:
    friend class Field;
    friend class Fields;
    void requireOpen() const;
    const std::vector<Variant> &currentRow();
    void reopenCursor();
    void moved();
    std::vector<ErrorRecord> valueErrors(size_t column) const;
    ConnectionPtr conn_;
    bstr table_;
    CursorType cursor_ = adOpenForwardOnly;
    bool open_ = false;
    std::vector<ColumnDef> columns_;
    std::unique_ptr<RowCursor> rows_;
    long count_ = 0;       // rows in the table
    long pos_ = -1;        // -1 before the first, count_ after the last
    long cursorPos_ = -1;  // the row the provider's cursor stands on
    std::vector<Variant> row_;
    long rowPos_ = -2;     // the row row_ holds; -2 none
    std::unique_ptr<RowSpool> spool_; // rows 0..cursorPos_, when kept
    bool rowSpooled_ = false;         // row_ came from the spool, with:
    std::vector<std::vector<ErrorRecord>> rowErrors_;
    bool adding_ = false;
    std::vector<Variant> newRow_;
    Variant spareText_; // PutText's text before it is taken: a text alone (see there)
    std::vector<bool> given_; // the new record's values set since AddNew
    // The columns of a record that sets some of them, kept for the next.
    std::vector<bool> someOf_;
    std::vector<ColumnDef> someColumns_;
    std::vector<Variant> someValues_;
    FieldsPtr fields_;
};

// ---- catalog ----
class Column;
using ColumnPtr = std::shared_ptr<Column>;
class Table;
using TablePtr = std::shared_ptr<Table>;

class Column {
public:
    bstr Name() const { return def_.name; }
    void put_Name(const bstr &n) { def_.name = n; }
    DataType Type() const { return def_.type; }
    void put_Type(DataType t) { def_.type = t; }
    long DefinedSize() const { return def_.definedSize; }
    void put_DefinedSize(long n) { def_.definedSize = n; }
    long Attributes() const { return def_.attributes; }
    void put_Attributes(long a) { def_.attributes = a; }
    // Beyond ADOX: the type as the engine's own text (ColumnDef::engineType).
    void put_EngineType(const bstr &t) { def_.engineType = t; }
    // The provider's properties; present once the column belongs to a catalog.
    PropertiesPtr GetProperties();
    void put_ParentCatalog(const CatalogPtr &cat);
    ColumnDef Definition() const; // with the properties' current values

    ColumnDef def_;
    PropertiesPtr props_;
    bool refusesAttributes_ = false;
};

class Columns {
public:
    long Count() const { return (long)items_.size(); }
    ColumnPtr Item(long index) const;
    ColumnPtr Item(const bstr &name) const;
    void Append(const ColumnPtr &column, DataType type = adVarWChar, long size = 0);
    void Append(const bstr &name, DataType type = adVarWChar, long size = 0);

private:
    friend class Table;
    friend class Tables;
    friend class Index;
    Table *owner_ = nullptr; // appends to a stored table reach the provider
    std::vector<ColumnPtr> items_;
};
using ColumnsPtr = std::shared_ptr<Columns>;

class Index {
public:
    Index();
    bstr Name() const { return name_; }
    void put_Name(const bstr &n) { name_ = n; }
    ColumnsPtr GetColumns() const { return columns_; }
    bool PrimaryKey() const { return primaryKey_; }
    void put_PrimaryKey(bool b) { primaryKey_ = b; }
    bool Unique() const { return unique_; }
    void put_Unique(bool b) { unique_ = b; }
    long IndexNulls() const { return indexNulls_; }
    void put_IndexNulls(long n) { indexNulls_ = n; }
    IndexDef Definition() const;

private:
    bstr name_;
    ColumnsPtr columns_;
    bool primaryKey_ = false, unique_ = false;
    long indexNulls_ = adIndexNullsAllow;
};
using IndexPtr = std::shared_ptr<Index>;

class Indexes {
public:
    long Count() const { return (long)items_.size(); }
    IndexPtr Item(long index) const;
    void Append(const IndexPtr &index);

private:
    friend class Table;
    friend class Tables;
    Table *owner_ = nullptr;
    std::vector<IndexPtr> items_;
};
using IndexesPtr = std::shared_ptr<Indexes>;

class Table : public std::enable_shared_from_this<Table> {
public:
    Table();
    bstr Name() const { return name_; }
    void put_Name(const bstr &n) { name_ = n; }
    bstr Type() const { return type_; }
    ColumnsPtr GetColumns();
    IndexesPtr GetIndexes();
    void put_ParentCatalog(const CatalogPtr &cat) { catalog_ = cat; }
    CatalogPtr ParentCatalog() const { return catalog_.lock(); }
    // Beyond ADOX: the note a new table is made with (TableDef::note).
    void put_Note(const bstr &note) { note_ = note; }

private:
    friend class Tables;
    friend class Columns;
    friend class Indexes;
    friend class Catalog;
    void load(); // columns and indexes of a stored table, on first use
    Connection &conn() const; // of its catalog; throws when it has none
    bstr name_, type_ = u"TABLE", note_;
    std::weak_ptr<Catalog> catalog_;
    bool stored_ = false, loaded_ = false;
    ColumnsPtr columns_;
    IndexesPtr indexes_;
};

class Tables {
public:
    long Count() const;
    TablePtr Item(long index) const;
    TablePtr Item(const bstr &name) const; // exact name; throws ADO_E_ITEMNOTFOUND
    void Append(const TablePtr &table);
    void Delete(const bstr &name);

private:
    friend class Catalog;
    std::weak_ptr<Catalog> catalog_;
    std::vector<TablePtr> items_;
};
using TablesPtr = std::shared_ptr<Tables>;

class Catalog : public std::enable_shared_from_this<Catalog> {
public:
    void put_ActiveConnection(const ConnectionPtr &conn); // null detaches
    ConnectionPtr ActiveConnection() const { return conn_; }
    TablesPtr GetTables();
    // Creates a new database from a connection string; its result is the
    // open connection.
    ConnectionPtr Create(const bstr &connectionString);
    Connection &Conn() const; // throws when detached

private:
    ConnectionPtr conn_;
    TablesPtr tables_;
};

// ---- the one factory ----
enum class ClassId { Connection, Recordset, Catalog, Table, Column, Index };
// Creates an object; null when the class cannot be made (as a test forces
// with FailCreation).
std::shared_ptr<void> CreateInstance(ClassId id);
// The class identifier in registry form, "{XXXXXXXX-XXXX-...}".
const char *ClassIdText(ClassId id);
void FailCreation(ClassId id, bool fail); // for tests

} // namespace ado

#endif
