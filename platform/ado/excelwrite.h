// Excel 97 workbooks written by a writer of our own: the worksheets'
// cells as BIFF8 records in the "Workbook" stream of a compound file.
//
// A workbook is always written whole from the cells given here (texts in
// the shared string table as UTF-16, numbers as doubles, dates as numbers
// with a date format), and a file on disk is replaced whole: written
// beside the old one and renamed over it, so a failure leaves the old file
// as it was. Rows added one by one are kept in a work file (RowFile) until
// the workbook is written, and a file is written as it is made: memory
// holds each text of the shared string table once, not every cell.
#ifndef PLATFORM_ADO_EXCELWRITE_H
#define PLATFORM_ADO_EXCELWRITE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ado {
namespace xls {

// The most rows and columns a worksheet of this format holds.
constexpr uint32_t kMaxRows = 65536;
constexpr unsigned kMaxColumns = 256;
// The longest text a cell holds.
constexpr size_t kMaxText = 32767;

// A field added here goes into the work file's form of a row too
// (RowFile, in excelwrite.cpp).
struct Cell {
    enum Kind : uint8_t { Empty, Text, Number, Date, Logical, Error } kind = Empty;
    std::u16string text; // Text
    double number = 0;   // Number; Date as the workbook's day count (its
                         // date system's, see WorkbookStream);
                         // Logical 0 or 1; Error its code (7 for #DIV/0!)
    // A formula of a workbook read, written again as it was: its FORMULA
    // record's body after the cell's row, column and format (its result,
    // the value above, among them), and the body of the STRING record
    // that holds a text result.
    std::string formula, formulaText;
    // A number or date cell's number format, by its number in the
    // workbook (one of its sheet's `formats`): another program's format
    // kept, or given to a value added under its column. 0: the writer's
    // own (general for a number, a date, time or both for a date).
    uint16_t format = 0;
};

inline Cell TextCell(std::u16string t) { return Cell{Cell::Text, std::move(t), 0, {}, {}, 0}; }
inline Cell NumberCell(double d) { return Cell{Cell::Number, u"", d, {}, {}, 0}; }
inline Cell DateCell(double serial) { return Cell{Cell::Date, u"", serial, {}, {}, 0}; }
inline Cell LogicalCell(bool b) { return Cell{Cell::Logical, u"", b ? 1.0 : 0.0, {}, {}, 0}; }
inline Cell ErrorCell(uint8_t code) { return Cell{Cell::Error, u"", (double)code, {}, {}, 0}; }

// A number format a cell may name: its number, and for one the workbook
// defines (not one of the built-in ones) its text ("hh:mm").
struct NumberFormat {
    uint16_t id = 0;
    std::u16string text;
};

// Rows kept in a nameless work file as they are added, read back in
// their order when the workbook is written.
class RowFile {
public:
    // A work file in the temporary folder; null with errno set when none
    // can be made.
    static std::shared_ptr<RowFile> Make();
    ~RowFile();
    RowFile(const RowFile &) = delete;
    RowFile &operator=(const RowFile &) = delete;

    // Keeps the next row; false with errno set when the work file refuses
    // it (the rows kept then cannot be read back either).
    bool Add(const std::vector<Cell> &row);
    uint32_t Rows() const { return rows_; }
    size_t Columns() const { return columns_; } // of the widest row
    // Gives every row in its order; false with errno set when the work
    // file cannot be read back.
    bool ForEach(const std::function<void(const std::vector<Cell> &)> &each);

private:
    explicit RowFile(int fd) : fd_(fd) {}
    bool flush();
    int fd_;
    bool failed_ = false;
    int error_ = 0;
    uint32_t rows_ = 0;
    size_t columns_ = 0;
    uint64_t written_ = 0;  // bytes in the file
    std::string pending_;   // bytes after those, not yet written
};

struct Sheet {
    std::u16string name;                // without the "$" a table name adds
    std::vector<std::vector<Cell>> rows; // the first row is the header
    std::shared_ptr<RowFile> more;       // rows after those, kept on disk
    // Names defined over the sheet's cells: a table made here is both its
    // sheet ("<name>$") and a name over the sheet's cells ("<name>").
    std::vector<std::u16string> names;
    // The number formats its cells name (those of one workbook may be
    // listed by each of its sheets).
    std::vector<NumberFormat> formats;
};

// The day count of the 1900 system for an OLE date (the system counts a
// 29 February 1900 that never was, so days before March are one less).
double SerialFromOle(double ole);

// The workbook stream of these sheets (at least one; names of at most 31
// characters, rows and columns within the limits above, texts within
// kMaxText). Its dates count days in the 1900 system, or from 1 January
// 1904 in the 1904 system (a workbook of another program's kept in it, so
// that the results its formulas hold keep their dates). Empty when rows a
// sheet keeps in a work file cannot be read back.
std::string WorkbookStream(const std::vector<Sheet> &sheets, bool date1904 = false);
// A compound file (512-byte sectors) holding `stream` under `name`: the
// allocation table grows over as many sectors as the stream needs, with
// its own list of them beyond the header's 109; a stream under 4096 bytes
// goes to the mini stream.
std::string CompoundFileBytes(const std::string &stream, const std::u16string &name = u"Workbook");
inline std::string WorkbookFile(const std::vector<Sheet> &sheets, bool date1904 = false) {
    return CompoundFileBytes(WorkbookStream(sheets, date1904));
}

// Replaces the file at `path` with a workbook of these sheets; false with
// errno set when it could not be written, the old file then unchanged.
bool SaveWorkbook(const std::string &path, const std::vector<Sheet> &sheets, bool date1904 = false);

} // namespace xls
} // namespace ado

#endif
