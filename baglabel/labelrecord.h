// One bag-file record and the label made of it.
#ifndef BAGLABEL_LABELRECORD_H
#define BAGLABEL_LABELRECORD_H

#include <cstdint>
#include <string>

// One line of a bag file: 8 TAB-separated fields, taken unchanged.
struct BagRecord {
    std::string bagId;          // 1
    std::string selectionCode;  // 2: 3 to 5 characters
    std::string customerCode;   // 3
    std::string formatService;  // 4: item format code, service code
    std::string zonalFlag;      // 5: "Z" for a zonal container
    std::string presentation;   // 6: character 2 chooses "ADVM" or "CAT"
    std::string labelText;      // 7
    std::string containerType;  // 8: "T" for a tray
};

enum LabelKind : int32_t { LabelNormal = 0, LabelBlank = 1, LabelInvalid = 2, LabelStartRun = 3, LabelEndRun = 4 };

struct LabelRecord {
    int32_t kind = LabelNormal;
    std::string barcodeId;
    std::string bagId;
    std::string customerCode;  // emptied for a CDA customer
    std::string labelText;
    std::string itemFormatText;
    std::string selectionCode;  // padded to 5 characters
    std::string carrier;        // "DSA", "CDA" or "AGY"
    std::string zonalText;      // "ZONAL" or empty
    std::string agencyCode;
    std::string serviceText;
    std::string operatorName;
    std::string destinationOffice;
    std::string selectionName;
    std::string selectionDescription;
    std::string dataVersion;  // not printed
    std::string depotCode;

    static LabelRecord ofKind(LabelKind k)
    {
        LabelRecord r;
        r.kind = k;
        return r;
    }
};

#endif
