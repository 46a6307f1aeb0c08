#include "baglabel/bagfile.h"

#include <cstdio>

#include "baglabel/errors.h"
#include "baglabel/textlines.h"
#include "util/commitset.h"

namespace {

const char* const kNotOpen = "Bag File is not open";
const char* const kYellowBagPrompt =
    "You are about to print labels for a Large Letter OCR or Large Letter MailMark job.\r\n"
    "Please load yellow bag labels.";
const char* const kYellowPrompt = "You are about to print OCR or Mech or Mailmark labels.\r\nPlease load yellow labels.";
const char* const kTrayPrompt = "Please load TRAY labels.";
const char* const kBagPrompt = "Please load BAG labels.";

// Clears the busy pointer however the load ends.
struct BusyPointer {
    explicit BusyPointer(const UiHooks& ui) : ui_(ui) { ui_.setBusy(true); }
    ~BusyPointer() { ui_.setBusy(false); }
    const UiHooks& ui_;
};

}  // namespace

BagRecord BagFile_ParseRecord(const std::string& line, long n)
{
    std::string f[8];
    size_t start = 0;
    int count = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        if (count < 8) f[count] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        ++count;
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (count != 8)
        throw BagLabelError(BagLabelError::BadRecord,
                            "Incorrect number of fields in record number " + std::to_string(n) + ".");
    return BagRecord{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

bool BagFile::load(const std::string& path, const Convert& convert, const UiHooks& ui)
{
    return loadFile(path, convert, ui, true, true);
}

bool BagFile::loadFile(const std::string& path, const Convert& convert, const UiHooks& ui, bool keepOpenOnFailure,
                       bool showPrompts)
{
    BusyPointer busy(ui);
    // The new list is built aside, so that a failure can leave the old one.
    std::vector<LabelRecord> labels;
    long records = 0;
    std::vector<std::string> prompts;
    try {
        // The file is read twice: once to count its lines, so the list is
        // sized before the records are converted, and once for the records.
        // A run that ended while it put its files in place has its commit
        // finished (or taken back) before its bag file is read; while it
        // cannot be, the bag file is one of a set that may be taken back.
        std::vector<std::string> notes;
        std::string unsettled = SettleLeftCommits(path, &notes);
        for (const std::string& note : notes) {
            std::fprintf(stderr, "quorrabaglabel: %s\n", note.c_str());
            ui.show(note);
        }
        if (!unsettled.empty()) throw BagLabelError(BagLabelError::FileError, unsettled);
        TextLineReader in;
        if (!in.open(path)) throw BagLabelError(BagLabelError::FileError, fileErrorText(path));
        std::string line;
        long count = 0;
        while (in.next(line)) ++count;
        if (in.failed()) throw BagLabelError(BagLabelError::FileError, fileErrorText(path));
        if (!in.open(path)) throw BagLabelError(BagLabelError::FileError, fileErrorText(path));

        labels.reserve(static_cast<size_t>(count) + 100);
        labels.push_back(LabelRecord::ofKind(LabelStartRun));
        bool yellowBag = false;
        bool yellow = false;
        std::string stockPrompt;
        std::string previousDepot;
        for (long n = 1; n <= count; ++n) {
            // A file that shrank between the passes ends the records early.
            if (!in.next(line)) break;
            BagRecord rec = BagFile_ParseRecord(line, n);
            if (n == 1 && !rec.formatService.empty()) {
                char c = rec.formatService[0];
                if (c == 'I' || c == 'E' || c == 'W') yellowBag = true;
                if (c == 'L' || c == 'O' || c == 'M' || c == '2' || c == 'G') yellow = true;
            }
            LabelRecord label = convert(rec);
            stockPrompt = rec.containerType == "T" ? kTrayPrompt : kBagPrompt;
            if (!previousDepot.empty() && label.depotCode.substr(0, 3) != previousDepot.substr(0, 3))
                labels.push_back(LabelRecord::ofKind(LabelBlank));
            previousDepot = label.depotCode;
            labels.push_back(std::move(label));
            ++records;
        }
        if (in.failed()) throw BagLabelError(BagLabelError::FileError, fileErrorText(path));
        labels.push_back(LabelRecord::ofKind(LabelEndRun));

        if (yellowBag)
            prompts.push_back(kYellowBagPrompt);
        else if (yellow)
            prompts.push_back(kYellowPrompt);
        // A file without records chooses no stock; an empty box would only
        // puzzle the operator.
        if (!stockPrompt.empty()) prompts.push_back(stockPrompt);
    } catch (const BagLabelError& e) {
        // A file that is not a bag file is named, so that the operator sees
        // which one was chosen.
        ui.fail(e.code() == BagLabelError::FileError ? std::string(e.what())
                                                     : std::string(e.what()) + "\r\n\r\nFile: " + path);
        // Choosing a file that is not a bag file keeps the one in use.
        if (keepOpenOnFailure && open_) return false;
        fileName_ = path;
        open_ = false;
        labels_.clear();
        nonBlank_.clear();
        records_ = 0;
        return false;
    }
    fileName_ = path;
    labels_ = std::move(labels);
    records_ = records;
    nonBlank_.clear();
    for (size_t i = 0; i < labels_.size(); ++i)
        if (labels_[i].kind != LabelBlank) nonBlank_.push_back(static_cast<long>(i));
    open_ = true;
    if (ui.loaded) ui.loaded();
    if (showPrompts)
        for (const std::string& p : prompts) ui.show(p);
    return true;
}

bool BagFile::reload(const Convert& convert, const UiHooks& ui)
{
    if (fileName_.empty()) return false;
    // The stock prompts ask for the labels to be loaded into the printer;
    // converting the open file again changes nothing there. A file that was
    // not open (its last load failed) has not asked yet.
    return loadFile(fileName_, convert, ui, false, !open_);
}

void BagFile::requireOpen() const
{
    if (!open_) throw BagLabelError(BagLabelError::NotOpen, kNotOpen);
}

long BagFile::recordCount() const
{
    requireOpen();
    return records_;
}

long BagFile::labelCount(bool printBlank) const
{
    requireOpen();
    return static_cast<long>(printBlank ? labels_.size() : nonBlank_.size());
}

long BagFile::blankCount() const
{
    requireOpen();
    return static_cast<long>(labels_.size() - nonBlank_.size());
}

const LabelRecord& BagFile::label(long index, bool printBlank) const
{
    long count = open_ ? static_cast<long>(printBlank ? labels_.size() : nonBlank_.size()) : 0;
    if (index < 0 || index >= count)
        throw BagLabelError(BagLabelError::OutOfBounds, "BagFile_GetQuorraLabel - Index out of bounds");
    return labels_[static_cast<size_t>(printBlank ? index : nonBlank_[static_cast<size_t>(index)])];
}
