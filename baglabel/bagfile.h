// The bag file and the list of labels made of it: the Start Run label, one
// label per record in file order with a blank label wherever the depot
// changes, and the End Run label. One list per program; it lives until the
// next load.
#ifndef BAGLABEL_BAGFILE_H
#define BAGLABEL_BAGFILE_H

#include <functional>
#include <string>
#include <vector>

#include "baglabel/labelrecord.h"
#include "baglabel/ui.h"

// Splits one line into its 8 fields; raises "Incorrect number of fields in
// record number <n>." unless the line has exactly 8.
BagRecord BagFile_ParseRecord(const std::string& line, long n);

class BagFile {
public:
    using Convert = std::function<LabelRecord(const BagRecord&)>;

    // Replaces the list by the labels of the file, converting each record
    // with convert, then shows the stock prompts. Any failure is shown
    // through ui (as a failure) and returns false: a file already open stays
    // open with its list; otherwise the list is not open and the file name
    // stays set for a reload. True when the file loaded.
    bool load(const std::string& path, const Convert& convert, const UiHooks& ui);
    // Loads the last file name again; nothing when none was ever given. A
    // failure leaves the list not open: its labels would be stale. The stock
    // prompts are shown only when the file was not open.
    bool reload(const Convert& convert, const UiHooks& ui);

    bool isOpen() const { return open_; }
    const std::string& fileName() const { return fileName_; }

    // Each raises "Bag File is not open" when no file is loaded.
    long recordCount() const;
    // All labels with printBlank, else the labels that are not blank.
    long labelCount(bool printBlank) const;
    long blankCount() const;
    // The label at a 0-based index counted over the printable labels.
    // Raises "BagFile_GetQuorraLabel - Index out of bounds" for an index
    // outside them.
    const LabelRecord& label(long index, bool printBlank) const;

private:
    bool loadFile(const std::string& path, const Convert& convert, const UiHooks& ui, bool keepOpenOnFailure,
                  bool showPrompts);
    void requireOpen() const;

    std::vector<LabelRecord> labels_;
    std::vector<long> nonBlank_;  // positions of the labels that are not blank
    long records_ = 0;
    std::string fileName_;
    bool open_ = false;
};

#endif
