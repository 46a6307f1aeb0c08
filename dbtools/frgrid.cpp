/*
 * Draws five raw records as a character grid with bands for the defined fields, and lets the mouse
 * create, move and resize those fields. A press picks a mode, motion applies it step by step, and
 * the release ends it or sets the mark; a timer repeats the last motion while the pointer rests.
 * Drawing and hit testing share one pixel geometry, which has to be computed again when the record
 * length changes. The selection is matched by span, so code that changes the selected field's span
 * must also store it in selected_.
 */
#include "dbtools/frgrid.h"

#include <algorithm>
#include <cstdio>

#include <wx/dcclient.h>
#include <wx/time.h>

#include "dbtools/dbdef.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/winhelpers.h"

namespace {

const char kLoseFields[] =
    "Defined fields will be lost if the requested Record Length is allowed.\n"
    "Select OK to allow this, otherwise select Cancel.";
const char kCaption[] = "Define Fields";
const char kFieldLabel[] = "{Field %d}";

wxString S(const char* ascii) { return wxString::FromAscii(ascii); }

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

} // namespace

void FRGrid::FixDef::SetName(const KPString& n)
{
    if (text.length() == 0)
        text = n;
    name = n;
}

FRGrid::FRGrid(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, id, pos, size, wxHSCROLL | wxVSCROLL, wxASCII_STR("panel")),
      lastMotion_(wxGetUTCTimeMillis()), timer_(this, TimerId),
      // The face "fixed" can be a proportional font on GTK; the teletype
      // family is a monospace one wherever the program runs, so that the
      // characters line up in their columns.
      font_(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)),
      virtualWidth_(0), virtualHeight_(0), cw_(1), ch_(1), left_(0), top_(0), right_(0),
      bottom_(0), mode_(ModeNone), marked_(-1), pressColumn_(-1), firstRecord_(1),
      inDialog_(false)
{
    SetBackgroundColour(*wxWHITE);
    // Records wider or longer than the window show at once that they scroll.
    KeepScrollBarsShown(this);
    // The cells are measured with the font that draws the characters, so
    // that a record reads as text rather than letter by spaced letter.
    SetFont(font_);
    ComputeMetrics();
    Bind(wxEVT_LEFT_DOWN, &FRGrid::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &FRGrid::OnLeftUp, this);
    Bind(wxEVT_MOTION, &FRGrid::OnMotion, this);
    Bind(wxEVT_TIMER, &FRGrid::OnTimer, this, TimerId);
    // A capture lost to another window ends the drag as a release would not:
    // nothing more is inserted, the timer stops.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        timer_.Stop();
        clearMouse();
    });
}

FRGrid::~FRGrid() noexcept
{
    timer_.Stop();
    // Destroying a window that still holds the mouse capture is an error in wxWidgets, so a drag
    // under way is ended first.
    if (HasCapture())
        ReleaseMouse();
}

// Derives the geometry from the size of a W and the record length. With cells 9 wide and a length
// of 80, right_ is 84 * 9 = 756 and the width is 10 + 88 * 9 = 802, or 40 scroll units; the added
// half unit rounds to the nearest unit instead of down. The mark goes too, since its column may no
// longer exist.
void FRGrid::ComputeMetrics()
{
    wxClientDC dc(this);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(S("W"), &w, &h);
    cw_ = w + 1;
    ch_ = h + 1;
    int length = raw_.GetRecordLength();
    left_ = 4 * cw_;
    top_ = ch_;
    right_ = (length + 4) * cw_;
    bottom_ = 7 * ch_;
    virtualWidth_ = ScrollUnit / 2 + (length + 8) * cw_;
    virtualHeight_ = ScrollUnit / 2 + 11 * ch_;
    int vx = 0, vy = 0;
    GetViewStart(&vx, &vy);
    SetScrollbars(ScrollUnit, ScrollUnit, virtualWidth_ / ScrollUnit, virtualHeight_ / ScrollUnit,
                  vx, vy);
    clearMouse();
}

void FRGrid::clearMouse()
{
    mode_ = ModeNone;
    marked_ = -1;
    pressColumn_ = -1;
}

int FRGrid::GetDefinedLength() const
{
    return fields_.count() == 0 ? 0 : fields_[fields_.count() - 1].end + 1;
}

FRGrid::FixDef* FRGrid::selected()
{
    if (selected_.start < 0)
        return nullptr;
    for (int i = 0; i < fields_.count(); ++i)
        if (fields_[i] == selected_)
            return &fields_[i];
    return nullptr;
}

int FRGrid::GetSelectedIndex() const
{
    if (selected_.start < 0)
        return -1;
    for (int i = 0; i < fields_.count(); ++i)
        if (fields_[i] == selected_)
            return i;
    return -1;
}

// Returns a copy of the first field sharing a column with a .. b, both inclusive; with b equal to
// a or negative only column a counts. For 4 .. 8 a field 8 .. 10 matches, a field 9 .. 12 does
// not.
FRGrid::FixDef FRGrid::FindField(int a, int b, const FixDef* skip) const
{
    for (int i = 0; i < fields_.count(); ++i) {
        const FixDef& f = fields_[i];
        if (skip != nullptr && f == *skip)
            continue;
        bool containsA = f.start <= a && a <= f.end;
        if (a == b || b < 0) {
            if (containsA)
                return f;
            continue;
        }
        if (containsA || (a <= f.start && f.start <= b) || (a <= f.end && f.end <= b) ||
            (f.start <= b && b <= f.end))
            return f;
    }
    return FixDef();
}

void FRGrid::insertOrdered(const FixDef& def)
{
    int at = 0;
    while (at < fields_.count() && fields_[at].start < def.start)
        ++at;
    fields_.insert(at, def);
    selected_ = def;
}

// Start 10 and length 5 give columns 10 .. 14. The name goes through SetName, not the constructor,
// so that text receives it as well. Overlap with other fields is not checked here.
void FRGrid::AddField(int start, int length, const char* name)
{
    if (length <= 0)
        length = 1;
    FixDef def(KPString(""), start, start + length - 1);
    if (name != nullptr && *name != '\0')
        def.SetName(name);
    insertOrdered(def);
    RefreshAll();
    NotifyParent();
}

void FRGrid::InsertField(int start, int end)
{
    insertOrdered(FixDef(KPString(""), start, end));
}

// Shrinking stops at one column: 5 .. 9 with -7 becomes 5 .. 5. Growing stops at the record's end
// or at the next field, so a large delta gives as much as fits.
void FRGrid::ResizeField(int delta)
{
    FixDef* f = selected();
    if (f == nullptr)
        return;
    if (delta < 0) {
        f->end = std::max(f->end + delta, f->start);
    } else {
        for (int i = 0; i < delta; ++i) {
            if (f->end + 1 >= raw_.GetRecordLength())
                break;
            // f points at the live field, so skip follows its span as it grows; a copy such as
            // selected_ would stop matching after the first step, and the field would collide with
            // itself.
            if (FindField(f->start, f->end + 1, f).start >= 0)
                break;
            ++f->end;
        }
    }
    selected_ = *f;
}

// Goes one column at a time, so that the field stops against a neighbour rather than jumping over
// it, which would also upset the order of the list.
void FRGrid::MoveField(int delta)
{
    FixDef* f = selected();
    if (f == nullptr)
        return;
    int step = delta <= 0 ? -1 : 1;
    int steps = delta <= 0 ? -delta : delta;
    for (int i = 0; i < steps; ++i) {
        if (step < 0 && f->start == 0)
            break;
        if (step > 0 && f->end + 1 >= raw_.GetRecordLength())
            break;
        if (FindField(f->start + step, f->end + step, f).start >= 0)
            break;
        f->start += step;
        f->end += step;
    }
    selected_ = *f;
}

// A negative start, end or length keeps the present value, and a null name keeps the name. A new
// length becomes a new end: 10 .. 14 with length 8 gives 14 + 3 = 17. ResizeField and MoveField
// apply their own limits, so the result can fall short of the request.
void FRGrid::ModifyField(int index, const char* name, int start, int end, int length)
{
    if (index >= 0 && index < fields_.count()) {
        FixDef& f = fields_[index];
        if (name != nullptr)
            f.SetName(name);
        selected_ = f;
        const FixDef current = f;
        if (start < 0)
            start = current.start;
        if (end < 0)
            end = current.end;
        if (length < 0)
            length = current.GetLength();
        if (length != current.GetLength())
            end += length - current.GetLength();
        if (start == current.start) {
            if (end != current.end)
                ResizeField(end - current.end);
        } else {
            // A moved field keeps its length: the end and length given with
            // it are the old ones.
            MoveField(start - current.start);
        }
        RefreshAll();
    }
    NotifyParent();
}

void FRGrid::RemoveSelected()
{
    // Backwards, because a removal shifts the entries behind it.
    if (selected_.start >= 0)
        for (int i = fields_.count() - 1; i >= 0; --i)
            if (fields_[i] == selected_)
                fields_.remove(i);
    selected_ = FixDef();
    clearMouse();
    RefreshAll();
    NotifyParent();
}

void FRGrid::ClearFields()
{
    fields_.clear();
    selected_ = FixDef();
    clearMouse();
    RefreshAll();
    NotifyParent();
}

// A positive length is taken as given, -1 cuts the record at the marked column if that is above 0,
// and other values keep the length. A mark in column 25 gives a length of 25, columns 0 .. 24.
bool FRGrid::SetRecordLength(int length)
{
    if (length > 0) {
        bool beyond = false;
        for (int i = 0; i < fields_.count(); ++i)
            beyond = beyond || fields_[i].end >= length;
        if (beyond) {
            inDialog_ = true;
            int answer = ShowChoiceBox(1, this, S(kLoseFields), S(kCaption), "OK|Cancel",
                                       TWK_ICONKIND_WARNING);
            inDialog_ = false;
            if (answer != 1)
                return false;
        }
    }
    // The new length is settled before ComputeMetrics runs, because that clears marked_.
    int to = raw_.GetRecordLength();
    if (length > 0)
        to = length;
    else if (length == -1 && marked_ > 0)
        to = marked_;
    raw_.SetRecordLength(to);
    selected_ = FixDef();
    ComputeMetrics();
    int limit = raw_.GetRecordLength();
    for (int i = fields_.count() - 1; i >= 0; --i)
        if (fields_[i].end >= limit)
            fields_.remove(i);
    RefreshAll();
    NotifyParent();
    return true;
}

void FRGrid::RefreshAll() { wxWindow::Refresh(); }

void FRGrid::NotifyParent()
{
    if (WDBDef* def = dynamic_cast<WDBDef*>(GetParent())) {
        wxCommandEvent event;
        event.SetEventObject(this);
        def->OnDefinitionsChanged(event);
    }
}

// ---------------------------------------------------------------- drawing

bool FRGrid::Overlaps(int a0, int a1, int b0, int width)
{
    return a0 <= b0 + width && b0 <= a1;
}

// The device context is already shifted by the scroll position, so x0 .. x1 is the visible part in
// unscrolled pixels. The bands come first, since their filled rectangles would cover the lines and
// characters.
void FRGrid::OnDraw(wxDC& dc)
{
    if (font_.IsOk())
        dc.SetFont(font_);
    int vx = 0, vy = 0;
    GetViewStart(&vx, &vy);
    int x0 = vx * ScrollUnit;
    int x1 = x0 + GetClientSize().GetWidth();
    DrawFields(dc, x0, x1);
    DrawRuler(dc, x0, x1);
    DrawRecords(dc, x0, x1);
    dc.SetFont(wxNullFont);
}

void FRGrid::DrawFields(wxDC& dc, int x0, int x1)
{
    dc.SetBrush(wxBrush(wxColour(wxASCII_STR("THISTLE"))));
    dc.SetPen(*wxBLACK_PEN);
    for (int i = 0; i < fields_.count(); ++i) {
        const FixDef& f = fields_[i];
        int x = left_ + f.start * cw_;
        int w = f.GetLength() * cw_;
        if (f.start >= 0 && f.GetLength() > 0 && Overlaps(x0, x1, x, w))
            dc.DrawRectangle(x, top_, w, bottom_ - top_);
    }
    for (int j = 0; j < fields_.count(); ++j) {
        const FixDef& f = fields_[j];
        int x = left_ + f.start * cw_;
        int w = f.GetLength() * cw_;
        if (f.start < 0 || f.GetLength() <= 0 || !Overlaps(x0, x1, x, w))
            continue;
        // Without the clipping a long name would run on into the next field's columns.
        dc.SetClippingRegion(x, top_, w, bottom_ - top_);
        if (f == selected_) {
            dc.SetBrush(wxBrush(wxColour(wxASCII_STR("MEDIUM ORCHID"))));
            dc.DrawRectangle(x, top_, w, ch_);
        }
        wxString label;
        if (f.name.length() > 0) {
            label = Win1252ToWx(f.name.c_str());
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, kFieldLabel, j + 1);
            label = S(buf);
        }
        dc.DrawText(label, x + 1, top_ + 1);
        dc.DestroyClippingRegion();
    }
}

void FRGrid::DrawRuler(wxDC& dc, int x0, int x1)
{
    dc.SetPen(*wxBLACK_PEN);
    if (left_ >= x0 && left_ <= x1)
        dc.DrawLine(left_, top_, left_, bottom_);
    if (right_ >= x0 && right_ <= x1)
        dc.DrawLine(right_, top_, right_, bottom_);
    for (int y = top_; y <= bottom_; y += ch_)
        dc.DrawLine(std::max(left_, x0), y, std::min(right_, x1), y);
    int i = 0;
    // x is the middle of column i. Columns left of the view are counted though not drawn, or the
    // numbers and the mark would slide as the view scrolls.
    for (int x = left_ + cw_ / 2; x <= right_ && x < x1; x += cw_, ++i) {
        if (x < x0)
            continue;
        if (i % 5 == 0) {
            dc.DrawLine(x, bottom_, x, bottom_ + ch_ / 2);
            wxString n = wxString::Format(wxASCII_STR("%d"), i);
            wxCoord tw = 0, th = 0;
            dc.GetTextExtent(n, &tw, &th);
            dc.DrawText(n, x - tw / 2, bottom_ + ch_ / 2);
        } else {
            dc.DrawLine(x, bottom_, x, bottom_ + ch_ / 4);
        }
        if (i == marked_) {
            dc.DrawLine(x, bottom_, x - cw_ / 4, bottom_ + ch_ / 2);
            dc.DrawLine(x, bottom_, x + cw_ / 4, bottom_ + ch_ / 2);
        }
    }
}

void FRGrid::DrawRecords(wxDC& dc, int x0, int /*x1*/)
{
    int clientWidth = GetClientSize().GetWidth();
    // Starts one window width left of the view and takes two widths' worth of columns. With 600
    // pixels, cells of 9 and x0 at 900 this is 300 / 9 = 33 up to 33 + 133 = 166, which covers the
    // visible part.
    int first = std::max((x0 - clientWidth) / cw_, 0);
    int last = std::min(first + 2 * clientWidth / cw_, raw_.GetRecordLength());
    // Each character's extent once per drawing: the same few characters
    // fill every row.
    wxCoord widths[128] = {0};
    wxCoord heights[128] = {0};
    for (int r = 1; r <= RecordRows; ++r) {
        const char* record = raw_.GetRecord(firstRecord_ + r - 1);
        if (record == nullptr)
            continue;
        for (int k = first; k < last; ++k) {
            unsigned char c = static_cast<unsigned char>(record[k]);
            // This also keeps the index inside the two arrays of 128, which a byte of 0x80 or more
            // would overrun.
            if (!printable(c))
                c = '.';
            if (widths[c] == 0)
                dc.GetTextExtent(wxString(static_cast<wxChar>(c)), &widths[c], &heights[c]);
            dc.DrawText(wxString(static_cast<wxChar>(c)), left_ + k * cw_ + (cw_ - widths[c]) / 2 + 1,
                        top_ + r * ch_ + (ch_ - heights[c]) / 2 + 1);
        }
    }
}

// ---------------------------------------------------------------- the mouse

void FRGrid::HitTest(const wxMouseEvent& event, int& column, int& row)
{
    wxPoint p = CalcUnscrolledPosition(event.GetPosition());
    if (p.y < top_)
        row = -1;
    else if (p.y < top_ + ch_)
        row = 0;
    else if (p.y > bottom_)
        row = 6;
    else
        row = (p.y - top_ - ch_) / ch_;
    // The left side is tested first because the division rounds toward zero: 3 pixels before left_
    // would count as column 0. Right of the box gives the record length, one past the last column.
    if (p.x < left_)
        column = -1;
    else if (p.x < left_ + cw_)
        column = 0;
    else if (p.x > right_)
        column = raw_.GetRecordLength();
    else
        column = (p.x - left_) / cw_;
}

int FRGrid::GetHitKind(const wxMouseEvent& event)
{
    int column = 0, row = 0;
    HitTest(event, column, row);
    FixDef f = FindField(column, column);
    if (f.start < 0)
        return 0;
    wxPoint p = CalcUnscrolledPosition(event.GetPosition());
    int q = ch_ / 4;
    // The header row resizes near the field's right edge and moves elsewhere. With left_ 36, cells
    // of 9 and a field ending in column 9 the edge is at 126, and an x of 124 or 125 resizes; 126
    // already lies in column 10, outside this field.
    if (p.y >= top_ - q && p.y <= top_ + ch_ + q) {
        int edge = left_ + (f.end + 1) * cw_;
        return std::abs(p.x - edge) <= cw_ / 4 ? ModeResize : ModeMove;
    }
    if (p.y >= top_ + ch_ - q && p.y <= bottom_ + q)
        return ModeMove;
    return 0;
}

void FRGrid::setCursorFor(const wxMouseEvent& event)
{
    int kind = GetHitKind(event);
    SetCursor(kind == ModeMove ? wxCursor(wxCURSOR_HAND)
                               : kind == ModeResize ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
}

void FRGrid::OnLeftDown(wxMouseEvent& event)
{
    int column = 0, row = 0;
    HitTest(event, column, row);
    if (row >= 0 && row <= 5) {
        pressColumn_ = column;
        mode_ = GetHitKind(event);
        if (mode_ == ModeMove || mode_ == ModeResize)
            selected_ = FindField(column, column);
        else
            selected_ = FixDef();
    }
    RefreshAll();
}

void FRGrid::AutoScroll(const wxMouseEvent& event)
{
    int vx = 0, vy = 0;
    GetViewStart(&vx, &vy);
    int x = event.GetPosition().x;
    if (x > GetClientSize().GetWidth() - ScrollUnit)
        Scroll(vx + 1, vy);
    else if (x < ScrollUnit && vx > 0)
        Scroll(vx - 1, vy);
}

void FRGrid::OnMotion(wxMouseEvent& event)
{
    wxLongLong now = wxGetUTCTimeMillis();
    if (now - lastMotion_ <= MotionThrottleMs)
        return;
    lastMotion_ = now;
    lastEvent_ = event;
    if (!event.LeftIsDown()) {
        setCursorFor(event);
        return;
    }
    if (!HasCapture()) {
        CaptureMouse();
        timer_.Start(TimerMs);
    }
    // Scrolling comes before HitTest, so the column found is the one now under the pointer.
    AutoScroll(event);
    if (pressColumn_ < 0)
        return;
    int column = 0, row = 0;
    HitTest(event, column, row);
    // A new field starts only inside the record.
    if (mode_ == ModeNone && column > pressColumn_ && pressColumn_ < raw_.GetRecordLength()) {
        mode_ = ModeCreate;
        InsertField(pressColumn_, pressColumn_);
    }
    if (mode_ == ModeMove && selected() != nullptr) {
        int d = column - pressColumn_;
        if (d == 0)
            return;
        MoveField(d);
        pressColumn_ = column;
    }
    // Counted from the field's present end, so that the end goes to the pointer's column: a press
    // in 4 dragged to 7 inserts 4 .. 4 and grows it by 3, and back at 5 it shrinks by 2 to 4 .. 5.
    if (mode_ == ModeCreate || mode_ == ModeResize)
        ResizeField(column - selected_.end);
    RefreshAll();
}

// Replays the last motion, so a pointer held still near the window's edge keeps scrolling and the
// field keeps following. The period of 50 ms is longer than the 40 ms throttle, which would
// otherwise drop the replays. A copy is passed because OnMotion assigns its argument to
// lastEvent_.
void FRGrid::OnTimer(wxTimerEvent&)
{
    if (HasCapture()) {
        wxMouseEvent again(lastEvent_);
        OnMotion(again);
    } else {
        timer_.Stop();
    }
}

void FRGrid::OnLeftUp(wxMouseEvent& event)
{
    if (HasCapture())
        ReleaseMouse();
    timer_.Stop();
    // Saved first, because clearMouse wipes them along with the old mark.
    int mode = mode_;
    int press = pressColumn_;
    clearMouse();
    int column = 0, row = 0;
    HitTest(event, column, row);
    if (mode == ModeNone && row >= 0 && row <= 5 && column == press)
        marked_ = column;
    // The drag has normally put the field into the list already, and then this adds nothing: for 4
    // .. 7 released in column 7, a is 4 and b is 6, FindField meets the field at 4, and b becomes
    // 3, which is below a.
    if ((mode == ModeCreate || mode == ModeResize) && press >= 0) {
        int a = press;
        int b = std::min(column - 1, raw_.GetRecordLength() - 1);
        FixDef meets = FindField(a, b);
        if (meets.start >= 0)
            b = meets.start - 1;
        if (b >= a)
            InsertField(a, b);
    }
    setCursorFor(event);
    RefreshAll();
    NotifyParent();
}
