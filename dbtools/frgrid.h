// The character grid of the field definer: five records of a fixed-record
// or line file shown character by character, one column per position,
// under a header line naming the defined fields and above a ruler. Each
// field is a shaded band over its columns; the operator creates, moves and
// resizes fields with the mouse. The grid owns the field definitions and
// the raw record reader, and tells its parent definer (WDBDef) after every
// change of the fields.
#ifndef DBTOOLS_FRGRID_H
#define DBTOOLS_FRGRID_H

#include <wx/event.h>
#include <wx/font.h>
#include <wx/longlong.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "core/kplist.h"
#include "core/kpstring.h"
#include "dbtools/rawrecord.h"

class FRGrid : public wxScrolledWindow {
public:
    // One defined field: columns start .. end (0-based, inclusive). text
    // keeps the first name it was given (its name in the table when
    // loaded), so that a renamed field is still found there.
    class FixDef {
    public:
        FixDef() : start(-1), end(-1) {}
        FixDef(const KPString& n, int s, int e) : name(n), start(s), end(e) {}
        int GetLength() const { return end - start + 1; }
        void SetName(const KPString& n);
        // Equal spans are the same field; names do not count.
        bool operator==(const FixDef& o) const { return start == o.start && end == o.end; }

        KPString name;
        KPString text;
        int start;
        int end;
    };

    enum { TimerId = 6202, ScrollUnit = 20, MotionThrottleMs = 40, TimerMs = 50 };
    enum Mode { ModeNone = 0, ModeCreate = 1, ModeMove = 2, ModeResize = 3 };
    enum { RecordRows = 5 };

    FRGrid(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize);
    ~FRGrid() noexcept override;

    RawRecordFile& GetRawRecordFile() { return raw_; }
    int GetRecordLength() const { return raw_.GetRecordLength(); }
    // End + 1 of the last field in the list; 0 without fields.
    int GetDefinedLength() const;
    int GetMarkedColumn() const { return marked_; }
    int GetFirstRecord() const { return firstRecord_; }
    void SetFirstRecord(int n) { firstRecord_ = n; }
    bool IsInDialog() const { return inDialog_; }
    const KPList<FixDef>& GetFields() const { return fields_; }

    void AddField(int start, int length, const char* name);
    void InsertField(int start, int end);
    void ModifyField(int index, const char* name, int start, int end, int length);
    void ResizeField(int delta);
    void MoveField(int delta);
    void RemoveSelected();
    void ClearFields();
    int GetSelectedIndex() const;
    // False when the operator refused to lose the fields beyond the length.
    bool SetRecordLength(int length);
    void RefreshAll();

    // Pixel geometry, for drawing and hit testing.
    int CellWidth() const { return cw_; }
    int CellHeight() const { return ch_; }
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Bottom() const { return bottom_; }

    // The "no field" definition (start -1) when nothing matches.
    FixDef FindField(int a, int b, const FixDef* skip = nullptr) const;

    // Handlers, public so that a test can feed them pointer events.
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnDraw(wxDC& dc) override;

private:
    void ComputeMetrics();
    void HitTest(const wxMouseEvent& event, int& column, int& row);
    int GetHitKind(const wxMouseEvent& event);
    void AutoScroll(const wxMouseEvent& event);
    static bool Overlaps(int a0, int a1, int b0, int width);
    void NotifyParent();
    void DrawFields(wxDC& dc, int x0, int x1);
    void DrawRuler(wxDC& dc, int x0, int x1);
    void DrawRecords(wxDC& dc, int x0, int x1);
    void clearMouse();
    void setCursorFor(const wxMouseEvent& event);
    FixDef* selected();
    void insertOrdered(const FixDef& def);

    wxLongLong lastMotion_;
    wxMouseEvent lastEvent_;
    wxTimer timer_;
    wxFont font_;
    int virtualWidth_;
    int virtualHeight_;
    int cw_, ch_;
    int left_, top_, right_, bottom_;
    int mode_;
    int marked_;
    int pressColumn_;
    KPList<FixDef> fields_;
    // The selected field by its span (a position would not survive the
    // list's reordering); start -1 for none.
    FixDef selected_;
    RawRecordFile raw_;
    int firstRecord_;
    bool inDialog_;
};

#endif
