#include "baglabel/convert.h"

#include <algorithm>

#include "baglabel/errors.h"

const char* const kOperatorName = "Quorra Ltd";

namespace {

struct FormatText {
    const char* codes;
    const char* text;
};
const FormatText kItemFormats[] = {
    {"F", "LARGE LETTER"}, {"E", "LGE LETTERS"}, {"P", "PACKETS"}, {"M", "MECH LTR"},    {"NH", "LETTER"},
    {"O", "OCR"},          {"Z", "POLL SORT"},   {"LG", "LTRS EIB"}, {"I2W", "LGE LTRS EIB"},
};

char charAt(const std::string& s, size_t i)
{
    return i < s.size() ? s[i] : '\0';
}

bool oneOf(char c, const char* set)
{
    for (; c && *set; ++set)
        if (*set == c) return true;
    return false;
}

}  // namespace

std::string LabelRecord_PadSelectionCode(const std::string& code)
{
    if (code.size() == 3) return code + "00";
    if (code.size() == 4) return code + "0";
    return code;
}

std::string LabelRecord_ItemFormatText(const BagRecord& rec)
{
    char c = charAt(rec.formatService, 0);
    for (const FormatText& f : kItemFormats)
        if (oneOf(c, f.codes)) return f.text;
    throw BagLabelError(BagLabelError::UnknownFormat, "Unknown Item Format Code (" + rec.formatService + ")");
}

void LabelRecord_SetServiceAndCarrier(const BagRecord& rec, LabelRecord& label)
{
    label.carrier = "DSA";
    label.operatorName = kOperatorName;
    label.serviceText.clear();
    char c1 = charAt(rec.formatService, 0);
    char c2 = charAt(rec.formatService, 1);
    char p2 = charAt(rec.presentation, 1);
    if (c2 == 'E')
        label.serviceText = "Resp E";
    else if (c2 == 'I')
        label.serviceText = "Resp I";
    else if (c2 == 'B')
        label.serviceText = "BMLL";
    else if (p2 == 'A')
        label.serviceText = "ADVM";
    else if (p2 == 'C')
        label.serviceText = label.selectionCode.substr(std::min<size_t>(3, label.selectionCode.size()), 2) == "00"
                                ? "ADVM"
                                : "CAT";
    else if (c1 == '2')
        label.serviceText = "MAG SUB";
    else if (oneOf(c1, "GHW"))
        label.serviceText = "PARTIAL";
}

std::string LabelRecord_ZonalText(const std::string& zonalFlag)
{
    return zonalFlag == "Z" ? "ZONAL" : "";
}

void LabelRecord_ApplyCustomer(const CustomerFile& customers, const std::string& customerCode, LabelRecord& label)
{
    CustomerRecord row;
    if (!customers.find(customerCode, row)) return;
    if (row.type == "C") {
        label.carrier = "CDA";
        label.operatorName = row.name;
        label.agencyCode = row.shownCode;
        label.customerCode.clear();
    } else if (row.type == "A") {
        label.carrier = "AGY";
        if (row.shownCode.empty())
            label.agencyCode = "--";
        else if (row.shownCode.size() == 1)
            label.agencyCode = "-" + row.shownCode;
        else
            label.agencyCode = row.shownCode;
    } else {
        label.carrier = "DSA";
    }
}

int LabelConverter::lookup(int dbType, int function, const std::string& arg, std::string& answer) const
{
    return data_.library.lookup(data_.handle, dbType, function, arg, answer);
}

bool LabelConverter::setCollectionDate(int dbType, int function) const
{
    std::string ignored;
    if (lookup(dbType, function, date_, ignored) == 0) return true;
    ui_.fail("Can not set the collection date to '" + date_ + "'");
    return false;
}

void LabelConverter::lookupFinalLabel(const BagRecord& rec, LabelRecord& label) const
{
    if (!setCollectionDate(kDbDsaFinalLabel, kFnFlSetCollectionDate)) return;
    std::string key = SortData_MakeKey(label.selectionCode);
    if (lookup(kDbDsaFinalLabel, kFnFlDataVersion, key, label.dataVersion) != 0) label.dataVersion.clear();

    // Item formats O, B and L take their texts from the second final-label
    // file, where a miss is no reason to refuse the label.
    bool second = oneOf(charAt(rec.formatService, 0), "OBL");
    const struct {
        int function;
        std::string* field;
    } steps[] = {
        {second ? kFnFlcDestinationOffice : kFnFlDestinationOffice, &label.destinationOffice},
        {second ? kFnFlcSelectionDescription : kFnFlSelectionDescription, &label.selectionDescription},
        {second ? kFnFlcSelectionName : kFnFlSelectionName, &label.selectionName},
    };
    for (const auto& s : steps) {
        if (lookup(kDbDsaFinalLabel, s.function, key, *s.field) != 0) {
            if (!second) label.kind = LabelInvalid;
            return;
        }
    }
}

void LabelConverter::lookupDepotCode(const std::string& selectionField, LabelRecord& label) const
{
    setCollectionDate(kDbDepot, kFnDepotSetCollectionDate);
    std::string key = SortData_MakeKey(selectionField.substr(0, 3));
    if (lookup(kDbDepot, kFnDepotCode, key, label.depotCode) != 0) label.kind = LabelInvalid;
}

LabelRecord LabelConverter::operator()(const BagRecord& rec) const
{
    LabelRecord label;
    label.kind = LabelNormal;
    label.labelText = rec.labelText;
    label.barcodeId = rec.bagId;
    label.bagId = rec.bagId;
    label.customerCode = rec.customerCode;
    label.itemFormatText = LabelRecord_ItemFormatText(rec);
    label.selectionCode = LabelRecord_PadSelectionCode(rec.selectionCode);
    LabelRecord_SetServiceAndCarrier(rec, label);
    label.zonalText = LabelRecord_ZonalText(rec.zonalFlag);
    lookupFinalLabel(rec, label);
    lookupDepotCode(rec.selectionCode, label);
    LabelRecord_ApplyCustomer(customers_, rec.customerCode, label);
    return label;
}

SortData::~SortData()
{
    try {
        library.release(handle);
    } catch (const BagLabelError&) {
        // A library without its release function keeps the memory until
        // the process ends, as it would anyway.
    }
}

bool VizOdaverur_OpenDataFiles(SortData& data, CustomerFile& customers, const std::string& dataPath,
                               const UiHooks& ui)
{
    if (data.handle) return true;
    RVDB_Handle* h = data.library.allocate();
    if (!h) {
        ui.fail("Unable to allocate memory for Mailsort Database Handle");
        return false;
    }
    if (data.library.load(h, kDbDsaFinalLabel | kDbDepot, dataPath, 0) != 1) {
        std::string text = data.library.error(h);
        if (text.rfind("RVDB - Error opening", 0) == 0 || text.rfind("Error opening", 0) == 0) {
            ui.fail(text + "\r\nYou should set the data file path in the preferences window.");
            if (ui.dataFilesMissing) ui.dataFilesMissing();
        } else {
            ui.fail(text);
        }
        data.library.release(h);
        return false;
    }
    if (!customers.load(dataPath + "/" + kCustomerFileName, [&ui](const std::string& t) { ui.fail(t); })) {
        data.library.release(h);
        return false;
    }
    data.handle = h;
    return true;
}
