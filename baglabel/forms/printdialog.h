// What the print dialog does, apart from its window: which controls are
// enabled, what its boxes show, which keys they take, and the print command.
#ifndef BAGLABEL_FORMS_PRINTDIALOG_H
#define BAGLABEL_FORMS_PRINTDIALOG_H

#include <string>

#include "baglabel/forms/print.h"

class PrintDialogModel {
public:
    // destination may be null: there is nowhere to print to.
    PrintDialogModel(LabelPrinter& printer, PrintDestination* destination, const BagFile& bagFile,
                     const UiHooks& ui)
        : printer_(printer), destination_(destination), bagFile_(bagFile), ui_(ui)
    {
    }

    // On showing and on every activation: the controls are enabled when a
    // bag file with records is open; the range boxes show the first page
    // and the page count.
    void activate();
    // "Ready", and the printer's name.
    void refreshControls();
    // Digits, "." and backspace pass.
    static bool filterKey(int key);

    // "Print": the range (with "Range" the numbers in the boxes, else all
    // pages) and the copies. True when the document went to the printer;
    // false after a refusal, a failure (each shown) or a cancelled job.
    bool print();

    bool enabled = false;
    bool allSelected = true;  // "All", else "Range"
    std::string fromText;
    std::string toText;
    std::string copiesText = "1";
    std::string status;
    std::string printerText;  // "Printer: <name>"

    bool rangeBoxesEnabled() const { return enabled && !allSelected; }

    static constexpr int kMinCopies = 1;
    static constexpr int kMaxCopies = 999;  // the up-down control's range

private:
    LabelPrinter& printer_;
    PrintDestination* destination_;
    const BagFile& bagFile_;
    const UiHooks& ui_;
};

extern const char* const kNoPrinter;
extern const char* const kBadCopies;

#endif
