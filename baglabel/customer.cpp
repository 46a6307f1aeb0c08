#include "baglabel/customer.h"

#include "baglabel/errors.h"
#include "baglabel/textlines.h"

const char* const kCustomerFileName = "customer.csv";

namespace {

std::string unquote(std::string f)
{
    if (!f.empty() && f.front() == '"') f.erase(0, 1);
    if (!f.empty() && f.back() == '"') f.pop_back();
    return f;
}

}  // namespace

CustomerRecord PrintField_SplitCsvLine(const std::string& line, long lineNumber)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        fields.push_back(unquote(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 3 || fields.size() > 4)
        throw BagLabelError(BagLabelError::BadRecord,
                            "Incorrect number of fields in record number " + std::to_string(lineNumber) + ".");
    CustomerRecord r;
    r.code = fields[0];
    r.type = fields[1];
    r.shownCode = fields[2];
    if (fields.size() == 4) r.name = fields[3];
    return r;
}

bool CustomerFile::load(const std::string& path, const ShowMessage& show)
{
    rows_.clear();
    linesRead_ = 0;
    std::string reason;
    try {
        TextLineReader in;
        if (!in.open(path)) throw BagLabelError(BagLabelError::FileError, fileErrorText(path));
        std::string line;
        while (in.next(line)) {
            if (linesRead_ > 0) rows_.push_back(PrintField_SplitCsvLine(line, linesRead_));
            ++linesRead_;
        }
        if (in.failed()) throw BagLabelError(BagLabelError::FileError, fileErrorText(path));
        return true;
    } catch (const BagLabelError& e) {
        reason = e.what();
    }
    rows_.clear();
    if (show) show("Error reading '" + path + "\r\n" + reason);
    return false;
}

bool CustomerFile::find(const std::string& code, CustomerRecord& out) const
{
    for (const CustomerRecord& r : rows_) {
        if (r.code == code) {
            out = r;
            return true;
        }
    }
    out = CustomerRecord();
    return false;
}
