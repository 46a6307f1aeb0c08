#include "baglabel/forms/print.h"

#include "baglabel/errors.h"
#include "baglabel/util.h"

const char* const kNoLabelsPerPage = "A page needs at least one label across and one label down.";

long LabelPrinter::pageCount() const
{
    // Without a slot there is no page to fill: say so rather than divide
    // by zero.
    if (geometry_.labelsAcross <= 0 || geometry_.labelsDown <= 0 || geometry_.labelsPerPage <= 0)
        throw BagLabelError(BagLabelError::NoLabelsPerPage, kNoLabelsPerPage);
    long labels = bagFile_.labelCount(settings_.printBlankLabels);
    return (labels + geometry_.labelsPerPage - 1) / geometry_.labelsPerPage;
}

std::vector<int> LabelPrinter::plan(int first, int last, int copies) const
{
    long pages = pageCount();
    std::vector<int> out;
    if (first < 1 || last < first || last > pages) {
        ui_.fail("The page range is not valid\r\nEnter a number between 1 and " + std::to_string(pages) + ".");
        return out;
    }
    for (int c = 0; c < copies; ++c)
        for (int p = first; p <= last; ++p) out.push_back(p);
    return out;
}

LabelStyle LabelPrinter::style() const
{
    LabelStyle st;
    st.barcodeFontName = settings_.barcodeFontName;
    st.labelType = settings_.labelType;
    st.dateText = dateText_.empty() ? Util_TodayShortDate() : dateText_;
    return st;
}

void LabelPrinter::drawPage(Surface& s, int page) const
{
    LabelStyle st = style();
    bool blanks = settings_.printBlankLabels;
    long count = bagFile_.labelCount(blanks);
    long index = static_cast<long>(page - 1) * geometry_.labelsPerPage;
    for (int slot = 0; slot < geometry_.labelsPerPage && index < count; ++slot, ++index) {
        LabelPosition pos;
        if (!Page_GetLabelPosition(geometry_, slot, pos)) break;
        const LabelRecord& label = bagFile_.label(index, blanks);
        if (settings_.labelType == BagLabel)
            BagLabel_Print(s, pos.x, pos.y, label, st);
        else
            TrayLabel_Print(s, pos.x, pos.y, label, st);
    }
}

bool LabelPrinter::printLabels(PrintDestination& destination, int first, int last) const
{
    try {
        std::vector<int> pages = plan(first, last, copies_);
        if (pages.empty()) return false;
        std::string error;
        if (destination.printDocument(
                pages, [this](Surface& s, int page) { drawPage(s, page); }, error))
            return true;
        // A job the operator cancelled has nothing to report.
        if (!error.empty()) ui_.fail("Error: " + error);
    } catch (const BagLabelError& e) {
        ui_.fail("Error: " + std::string(e.what()));
    }
    return false;
}
