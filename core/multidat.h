// Up to 26 input tables read as one. Each member ("A" to "Z") keeps its own
// database, type and fields; the multi-table input has its own fields and,
// for each member, a map from the member's fields to those fields. Reading
// walks the open members in order, numbering records on across them; a
// record reference names the member's letter and the record within it.
// It is read-only. Its table slots 1 to 26 hold the members; slot 0 is
// kept only so that the slots line up with a run's.
#ifndef CORE_MULTIDAT_H
#define CORE_MULTIDAT_H

#include <memory>
#include <vector>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/refresher.h"

class MultiDAT : public DAT, public Refresher {
public:
    enum { MEMBER_COUNT = 26 };

    MultiDAT();
    ~MultiDAT() noexcept(false) override;

    // ---- fields and maps (always the current member's map, side 0)
    KPList<Field*> ListFields(int side) const override;
    KPList<Field*> ListMappableFields(int side) const override;
    bool HasField(int side, const char* name) const override;
    bool HasMappableField(int side, const char* name) const override;
    void AddMappedField(Mappable* source, Field* sourceField, const char* name) override;
    void AddFieldDef(Field* field) override;
    void RemoveField(Field* field) override;
    void Rename(Field* field, const char* newName) override;
    void Map(Mappable* source, Field* sourceField, const char* targetName) override;
    // Swaps the field with its neighbour in every member's map at once.
    void MoveField(int side, Field* field, bool up) override;

    // ---- values (read-only)
    const char* GetValue(int side, const char* name, int extra) override;
    // Its values come from its member tables, by name.
    int FindValueSlot(int, const char*) override { return -1; }
    int CopyFieldFrom(Mappable* source, const char* sourceName, const char* targetName) override;
    void SetValue(int side, const char* name, const char* value) override;
    DAT* IsDAT() override { return this; }
    DAT* AsDAT() override { return this; }
    KPString GetOption(const char* name) override;
    int SetOption(const char* name, const char* value) override;

    // ---- type and tables
    DAT* Replicate(int mode, bool open) override;
    const char* GetTypeName() override { return nullptr; }
    const char* GetTypeHandle() override { return nullptr; }
    int GetMode() override { return MODE_READ_RANDOM; }
    void SetType(const char* type, int mode) override;
    KPList<const char*> ListSupportedOptions() override { return KPList<const char*>(); }
    KPString GetRefName() const override;
    long GetRefRecordNumber() override;
    KPString GetRecordRef(long recordNumber) override;
    bool IsNominated() const override;
    void SetNominated(bool nominated) override;
    KPString GetDisplayPath(bool shorten) override;
    KPString GetPath() override { return KPString("MultiDAT"); }
    void CloseDB() override {}
    void Reset() override;
    KPList<KPString>& GetTableList() override { return tableList_; }
    KPString GetTableName() override;
    bool TableExists(const char*) override { return false; }
    // Rewinds every open member; the first of them becomes current.
    void OpenTable(const char* name, bool defer) override;
    bool IsTableOpen() override { return false; }
    bool IsTableOpenedByRequest() override { return false; }
    void CloseTable() override {}
    // Every open member read anew.
    void ReadAnew() override;
    void SetPrimaryKey(const char*, bool) override {}

    // ---- records over the open members
    long GetRecordCount() override;
    // The members' counts, added.
    std::unique_ptr<TrueCount> PrepareTrueRecordCount() override;
    bool IsBOF() override { return false; }
    bool IsRecordEmpty() override;
    void Read() override;
    void Write() override;
    KPString GetLastWarningText() const override { return warningText_; }
    int GetLastWarningKind() const override { return WARN_NONE; }
    bool IsEOF() override { return atEnd_; }
    long GetRecordNumber() override;
    int Goto(int position, long n = 0) override;
    void PrefetchRecord(long) override {}
    void PrefetchPlace(long) override {}
    bool IsFieldQuoted(const char* name) override;

    bool IsMultiDAT() override { return true; }
    MultiDAT* AsMultiDAT() override { return this; }
    // The multi-table input itself or any of its 26 members.
    bool HasSourceOf(DAT* asker) override;

    virtual void MarkCurrent();
    virtual void UnmarkCurrent();
    virtual KPList<KPString> ListExtraOptions() { return KPList<KPString>(); }
    virtual void ReservedA() {}
    virtual void ReservedB() {}
    // Writes a section per member with "Run" and "MultiDAT" (the member
    // number) added, then the "MultiDAT" section with the fields and every
    // member's map.
    virtual void SaveMultiSettings(INIFile* root, const char* runName);
    // Loads them back; returns the stored ID (-1 for 0), or 0 when the
    // file holds no "MultiDAT" section of that run.
    virtual int LoadMultiSettings(INIFile* root, const char* runName);
    // The input's own fields as its "MultiDAT" section records them.
    void AddRecordedFields(const INISection* section) override;

    // n from 1 to 26 makes member n current, keeping the map of the member
    // that was; 0 only keeps it.
    void SetCurrent(int n);
    int GetCurrent() const { return current_; }
    DAT* GetMember(int n) const { return n >= 1 && n <= MEMBER_COUNT ? Slot(n) : nullptr; }

    // ---- the refresher part: the members
    DAT* GetDAT(int i) override;
    const DAT* GetDATConst(int i) const override;
    DAT* ReplicateDAT(int i) override;
    void ReplaceDAT(int i, DAT*& table) override;
    Mappable* GetMappable() override { return this; }
    Mappable* GetOwnMap() override { return nullptr; }
    const Mappable* GetMappableConst() const override { return this; }
    void SetMap(Mappable**) override {}

private:
    bool isOpen(int n) const;
    // Tells the current member's warning of its last read; gives result.
    int tellMemberWarning(int result);
    DBField* findFieldObject(const char* name) const;

    // The field objects live as long as the multi-table input: the member
    // maps and other objects' maps point at them.
    std::vector<std::unique_ptr<DBField>> owned_;
    KPList<DBField*> fields_;
    KPList<DBField*> retired_;
    KPList<KPString> tableList_;
    KPString warningText_;
    // The stored map of each member; 0 belongs to none. The current
    // member's live map is side 0.
    KPList<MapFrom> memberMaps_[SLOT_COUNT];
    int current_;
    bool atEnd_;
};

#endif
