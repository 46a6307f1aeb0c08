// From bag-file record to label: fixed texts from the record's codes, the
// final-label and depot lookups of the sort-data library, and the customer
// table. Also the start-up's opening of the sort data and the customer table.
#ifndef BAGLABEL_CONVERT_H
#define BAGLABEL_CONVERT_H

#include <string>

#include "baglabel/customer.h"
#include "baglabel/labelrecord.h"
#include "baglabel/rvdbdef.h"
#include "baglabel/ui.h"

// The lookup library and its one handle, allocated and loaded once and kept
// until the program ends.
struct SortData {
    explicit SortData(std::string libraryDir = std::string()) : library(std::move(libraryDir)) {}
    ~SortData();
    SortData(const SortData&) = delete;
    SortData& operator=(const SortData&) = delete;
    RvdbLibrary library;
    RVDB_Handle* handle = nullptr;
};

extern const char* const kOperatorName;  // "Quorra Ltd"

// The selection code padded to 5 characters: "00" after 3, "0" after 4,
// any other length unchanged.
std::string LabelRecord_PadSelectionCode(const std::string& code);
// Raises "Unknown Item Format Code (<field 4>)" for a code outside the table.
std::string LabelRecord_ItemFormatText(const BagRecord& rec);
void LabelRecord_SetServiceAndCarrier(const BagRecord& rec, LabelRecord& label);
std::string LabelRecord_ZonalText(const std::string& zonalFlag);
void LabelRecord_ApplyCustomer(const CustomerFile& customers, const std::string& customerCode, LabelRecord& label);

class LabelConverter {
public:
    // All references must outlive the converter; collectionDate is read at
    // every conversion, so a changed date takes effect at the next load.
    LabelConverter(SortData& data, const CustomerFile& customers, const std::string& collectionDate,
                   const UiHooks& ui)
        : data_(data), customers_(customers), date_(collectionDate), ui_(ui)
    {
    }

    LabelRecord operator()(const BagRecord& rec) const;

    void lookupFinalLabel(const BagRecord& rec, LabelRecord& label) const;
    void lookupDepotCode(const std::string& selectionField, LabelRecord& label) const;

private:
    int lookup(int dbType, int function, const std::string& arg, std::string& answer) const;
    bool setCollectionDate(int dbType, int function) const;

    SortData& data_;
    const CustomerFile& customers_;
    const std::string& date_;
    const UiHooks& ui_;
};

// Allocates and loads the handle with the DSA final-label and depot data
// from dataPath, then reads dataPath/customer.csv. True when both are ready
// (at once when the handle exists already). When the data files cannot be
// opened, shows why, runs ui.dataFilesMissing and returns false; any other
// failure is shown and returns false too. A library that cannot be loaded
// raises BagLabelError with the system's text.
bool VizOdaverur_OpenDataFiles(SortData& data, CustomerFile& customers, const std::string& dataPath,
                               const UiHooks& ui);

#endif
