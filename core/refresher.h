// The model side of a run: the output table and up to 26 input tables, the
// run's warnings, a change mask and the "Run" markers by which the run's
// tables are found again in a setup file. The run configuration and the
// multi-table input are built on it.
#ifndef CORE_REFRESHER_H
#define CORE_REFRESHER_H

#include "core/refresh.h"
#include "core/warnings.h"

class DAT;
class INIFile;
class Mappable;

class Refresher : public RefresherBase {
public:
    // Slot 0 is the output table, slots 1 to 26 the inputs.
    enum { SLOT_COUNT = 27, WARNINGS_CAPACITY = 300 };

    // The first count slots (at most 27) get a new registered table each.
    explicit Refresher(int count);
    ~Refresher() override;

    virtual bool GetMark() const { return mark_; }
    virtual void SetMark(bool mark) { mark_ = mark; }
    // Kept free for later use; each refuses.
    virtual void Reserved1();
    virtual void Reserved2();
    virtual void Reserved3();
    virtual void Reserved4();
    virtual void Reserved5();
    virtual void Reserved6();
    virtual void Reserved7();
    virtual void SetChangeBits(int bits) { changes_ |= bits; }
    virtual void ClearChangeBits(int bits) { changes_ &= ~bits; }
    virtual int GetChangeBits() const { return changes_; }
    virtual Warnings* GetWarnings() { return &warnings_; }
    virtual const Warnings* GetWarningsConst() const { return &warnings_; }
    virtual void ClearWarnings() { warnings_.Clear(); }
    // The table of slot i; null for an empty slot or a bad i.
    virtual DAT* GetDAT(int i);
    // A new replica of slot i's table in its own mode, opened; null for an
    // empty slot or a bad i.
    virtual DAT* ReplicateDAT(int i);
    virtual const DAT* GetDATConst(int i) const;
    // Puts the table into slot i, releasing the old one; the refresher owns
    // the table afterwards and the caller's pointer is cleared. The output's
    // maps from the old input follow to the new one.
    virtual void ReplaceDAT(int i, DAT*& table);
    virtual Mappable* GetMappable() = 0;
    virtual Mappable* GetOwnMap() = 0;
    virtual const Mappable* GetMappableConst() const = 0;
    virtual void SetMap(Mappable** map) = 0;
    // Writes the sections of the input (slot 1, "Run" = "In") and of the
    // output (slot 0, "Run" = "Out").
    virtual void SaveRunDatabases(INIFile* root);
    // Loads them back; returns the last ID loaded, 0 when there was
    // nothing to load or the policy declined the output.
    virtual int LoadRunDatabases(INIFile* root, int policy);

protected:
    DAT* Slot(int i) const { return i >= 0 && i < SLOT_COUNT ? tables_[i] : nullptr; }
    // Puts a table into a slot without any of ReplaceDAT's work; the old
    // table is released.
    void SetSlot(int i, DAT* table);

private:
    Warnings warnings_;
    DAT* tables_[SLOT_COUNT];
    bool mark_;
    int changes_;
};

#endif
