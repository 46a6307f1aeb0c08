// The bag-label program's state, one per program: its settings, the lookup
// library with its handle, the customer table, the label list and the print
// settings, with the windows' hooks. The main window creates one and calls
// these entry points.
#ifndef BAGLABEL_SESSION_H
#define BAGLABEL_SESSION_H

#include <string>

#include "baglabel/bagfile.h"
#include "baglabel/convert.h"
#include "baglabel/customer.h"
#include "baglabel/forms/print.h"
#include "baglabel/settings.h"
#include "baglabel/ui.h"

class BagLabelSession {
public:
    // libraryDir: where the lookup library is looked for first; empty for
    // the program's own directory.
    explicit BagLabelSession(UiHooks hooks, std::string libraryDir = std::string())
        : ui(std::move(hooks)), sortData(std::move(libraryDir))
    {
    }
    BagLabelSession(const BagLabelSession&) = delete;
    BagLabelSession& operator=(const BagLabelSession&) = delete;

    // Start-up: the lookup library loaded with the data of settings.dataPath
    // and the customer table read from there. False after the failure was
    // shown (and, for missing data files, ui.dataFilesMissing ran); the
    // program then ends. A library that cannot be loaded raises
    // BagLabelError with the system's text.
    bool openDataFiles();

    // The open command, the command line, and the collection date change.
    bool loadBagFile(const std::string& path);
    bool reloadBagFile();

    UiHooks ui;
    Settings settings = Settings::defaults();
    SortData sortData;
    CustomerFile customers;
    BagFile bagFile;
    LabelPrinter printer{bagFile, settings, ui};

private:
    LabelConverter converter() { return LabelConverter(sortData, customers, settings.collectionDate, ui); }
};

#endif
