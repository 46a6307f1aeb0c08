#include "baglabel/forms/printdialog.h"

#include "baglabel/errors.h"
#include "baglabel/util.h"

const char* const kNoPrinter = "There is no printer to print to.";
const char* const kBadCopies = "Enter a number of copies between 1 and 999.";

void PrintDialogModel::activate()
{
    enabled = bagFile_.isOpen() && bagFile_.recordCount() > 0;
    fromText = std::to_string(printer_.firstPage());
    try {
        toText = bagFile_.isOpen() ? std::to_string(printer_.pageCount()) : "0";
    } catch (const BagLabelError& e) {
        // A layout without a slot has no pages to offer.
        ui_.fail(e.what());
        toText = "0";
        enabled = false;
    }
    refreshControls();
}

void PrintDialogModel::refreshControls()
{
    status = "Ready";
    printerText = "Printer: " + (destination_ ? destination_->driverName() : std::string());
}

bool PrintDialogModel::filterKey(int key)
{
    return (key >= '0' && key <= '9') || key == '.' || key == 8;
}

bool PrintDialogModel::print()
{
    if (!destination_) {
        ui_.fail(kNoPrinter);
        return false;
    }
    int copies = Util_SafeCInt(copiesText);
    if (copies < kMinCopies || copies > kMaxCopies) {
        ui_.fail(kBadCopies);
        return false;
    }
    int first = 1;
    int last = 0;
    try {
        if (allSelected) {
            last = static_cast<int>(printer_.pageCount());
        } else {
            first = Util_SafeCInt(fromText);
            last = Util_SafeCInt(toText);
        }
    } catch (const BagLabelError& e) {
        ui_.fail(e.what());
        return false;
    }
    printer_.setCopies(copies);
    ui_.setBusy(true);
    status = "Printing...";
    bool printed = printer_.printLabels(*destination_, first, last);
    status = "Ready";
    ui_.setBusy(false);
    refreshControls();
    return printed;
}
