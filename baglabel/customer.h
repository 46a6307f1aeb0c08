// The customer table customer.csv: which customers go as CDA customers or
// through an agency, and what their labels show instead. Read once at
// start-up and kept until the program ends.
#ifndef BAGLABEL_CUSTOMER_H
#define BAGLABEL_CUSTOMER_H

#include <functional>
#include <string>
#include <vector>

struct CustomerRecord {
    std::string code;       // compared with field 3 of a bag record
    std::string type;       // "C" CDA customer, "A" agency, else the operator's own service
    std::string shownCode;  // printed for a CDA customer or an agency
    std::string name;       // printed for a CDA customer; empty on a 3-field row
};

// One row: every comma separates (also one inside quotes); then one double
// quote is taken off the start and one off the end of each field. Raises
// "Incorrect number of fields in record number <lineNumber>." unless the row
// has 3 or 4 fields.
CustomerRecord PrintField_SplitCsvLine(const std::string& line, long lineNumber);

class CustomerFile {
public:
    using ShowMessage = std::function<void(const std::string&)>;

    // Reads the whole file (its first line is a header and is skipped). On a
    // failure shows "Error reading '<path>" CR LF <reason> and returns false;
    // the table is then empty.
    bool load(const std::string& path, const ShowMessage& show);

    // The first row whose code equals the given code exactly.
    bool find(const std::string& code, CustomerRecord& out) const;

    size_t size() const { return rows_.size(); }
    // Lines read by the last load, header included.
    long linesRead() const { return linesRead_; }

private:
    std::vector<CustomerRecord> rows_;
    long linesRead_ = 0;
};

extern const char* const kCustomerFileName;  // "customer.csv"

#endif
