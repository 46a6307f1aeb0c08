// Printing the label list on pages of label slots: the print settings (page
// range, copies, geometry), the page count, and the print loop that the
// printer and the preview share. All copies go out as one document,
// collated: the whole range, then the whole range again.
#ifndef BAGLABEL_FORMS_PRINT_H
#define BAGLABEL_FORMS_PRINT_H

#include <functional>
#include <string>
#include <vector>

#include "baglabel/bagfile.h"
#include "baglabel/forms/layout.h"
#include "baglabel/forms/surface.h"
#include "baglabel/page.h"
#include "baglabel/settings.h"
#include "baglabel/ui.h"

// A printer as the print loop sees it: one document of pages, each page
// drawn on the surface the printer hands out.
class PrintDestination {
public:
    using DrawPage = std::function<void(Surface&, int page)>;
    virtual ~PrintDestination() = default;
    // The name shown as "Printer: <name>".
    virtual std::string driverName() const = 0;
    // Prints one document with one printed page per entry of pages. A
    // failure (from draw or from the printer) aborts the whole job and
    // returns false with the reason in error; a job the operator cancelled
    // returns false with an empty error.
    virtual bool printDocument(const std::vector<int>& pages, const DrawPage& draw, std::string& error) = 0;
};

class LabelPrinter {
public:
    LabelPrinter(const BagFile& bagFile, const Settings& settings, const UiHooks& ui)
        : bagFile_(bagFile), settings_(settings), ui_(ui)
    {
    }

    void setFirstPage(int p) { firstPage_ = p; }
    int firstPage() const { return firstPage_; }
    void setLastPage(int p) { lastPage_ = p; }
    int lastPage() const { return lastPage_; }
    void setCopies(int c) { copies_ = c; }
    int copies() const { return copies_; }
    void setGeometry(const PageGeometry& g) { geometry_ = g; }
    const PageGeometry& geometry() const { return geometry_; }
    // The date the run labels show; today's, in the short format, unless set.
    void setDateText(const std::string& t) { dateText_ = t; }

    // Printable labels over labels per page, rounded up; 0 without labels.
    // Raises BagLabelError(NoLabelsPerPage) for a page without a slot.
    long pageCount() const;

    // The pages to print for the range, copies collated; empty after
    // showing "The page range is not valid..." for a range outside
    // 1..pageCount.
    std::vector<int> plan(int first, int last, int copies) const;

    // Draws every label of a page at its slot (label type 0: the bag
    // layout, else the tray layout); slots after the last label stay empty.
    void drawPage(Surface& s, int page) const;

    // Prints pages first..last, copies times, through the destination;
    // shows "Error: <reason>" when the job fails. True when it printed.
    bool printLabels(PrintDestination& destination, int first, int last) const;

private:
    LabelStyle style() const;

    const BagFile& bagFile_;
    const Settings& settings_;
    const UiHooks& ui_;
    int firstPage_ = 1;
    int lastPage_ = 0;
    int copies_ = 1;
    PageGeometry geometry_;
    std::string dateText_;
};

extern const char* const kNoLabelsPerPage;

#endif
