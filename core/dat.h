// One table of one customer database, seen through one handle of the data
// access library. Library failures become TWKExDAT (or TWKEx); statuses with
// the warning bit are kept as the table's last warning and passed to its
// warnings collector. Tables are made and released only through the table
// registry (dbmanager.h).
#ifndef CORE_DAT_H
#define CORE_DAT_H

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/field.h"
#include "core/kplist.h"
#include "core/kpstring.h"
#include "core/mappable.h"
#include "core/datstage.h"
#include "core/twkex.h"
#include "util/commitset.h"
#include "util/tablelock.h"

class DBInfo;
class MappedValueCopy;
struct db;
struct flddesc;
struct MapTranslate;
class INIFile;
class INISection;
class MultiDAT;
class Warnings;
class CommitSet;

// The description of the field the library reported in error.
struct DATFieldInError {
    DATFieldInError() : type(0), flagByte(0), flags(0), length(0), start(0), dataLength(0) {}
    KPString name;
    int type;
    int flagByte;
    int flags;
    int length;
    int start;
    int dataLength;
};

// A value the library would not copy from another table's field: the field
// it was for and the source's value (empty where it has no text) named.
class TWKExDATCopy : public TWKExDAT {
public:
    using TWKExDAT::TWKExDAT;
};

class DAT : public Mappable {
public:
    // Access modes: the library's property "Mode".
    enum Mode {
        MODE_KEEP = -1,
        MODE_READ_SEQUENTIAL = 0,
        MODE_READ_RANDOM = 1,
        MODE_UPDATE_SEQUENTIAL = 2,
        MODE_UPDATE_RANDOM = 3,
        MODE_WRITE_SEQUENTIAL = 4,
        MODE_WRITE_RANDOM = 5,
        MODE_APPEND_SEQUENTIAL = 6
    };
    // Positions of Goto.
    enum Position { GOTO_FIRST = 0, GOTO_LAST = 1, GOTO_PREVIOUS = 2, GOTO_NEXT = 3, GOTO_END = 4, GOTO_RECORD = 5 };
    // Kinds of the last warning.
    enum WarningKind {
        WARN_NONE = 0,
        WARN_UNHANDLED_FIELD = 1,
        WARN_FIELD_IO = 2,
        WARN_DATA_TOO_LONG = 3,
        WARN_MORE_FIELDS = 4,
        WARN_FEWER_FIELDS = 5
    };

    // With a handle: a table of type "DTF" in mode 1. Without one (only for
    // the multi-table input) the handle stays null.
    explicit DAT(bool withHandle);
    ~DAT() noexcept(false) override;

    // ---- fields as map sources and targets (both sides are the one list)
    KPList<Field*> ListFields(int side) const override;
    KPList<Field*> ListMappableFields(int side) const override;
    bool HasField(int side, const char* name) const override;
    bool HasMappableField(int side, const char* name) const override;
    void AddMappedField(Mappable* source, Field* sourceField, const char* name) override;
    // Links the field of that name, as the table stores names: a field made
    // of a name cut before a blank is found by the name it was made of.
    void Map(Mappable* source, Field* sourceField, const char* targetName) override;
    void AddFieldDef(Field* field) override;
    void RemoveField(Field* field) override;
    void Rename(Field* field, const char* newName) override;
    void MoveField(int side, Field* field, bool up) override;

    // ---- values
    const char* GetValue(int side, const char* name, int extra) override;
    // The place of a field in the table's name index.
    int FindValueSlot(int side, const char* name) override;
    const char* GetValueAtSlot(int side, int slot) override;
    // Moves with every rebuild of the name index (a table opened, its
    // fields defined, renamed, moved or removed).
    unsigned long GetValueSlotEpoch() const override { return slotEpoch_; }
    int CopyFieldFrom(Mappable* source, const char* sourceName, const char* targetName) override;
    void SetValue(int side, const char* name, const char* value) override;
    DAT* IsDAT() override { return this; }
    DAT* AsDAT() override { return this; }
    KPString GetOption(const char* name) override;
    int SetOption(const char* name, const char* value) override;

    // ---- type, mode and version
    virtual DAT* Replicate(int mode, bool open);
    virtual KPList<KPString> GetVersionInfo();
    virtual const char* GetTypeName();
    virtual const char* GetTypeHandle();
    virtual const char* GetTypeExtension();
    virtual int GetMode();
    virtual void SetType(const char* type, int mode);
    virtual bool IsBeforeFirstRecord();
    virtual KPList<const char*> ListSupportedOptions();
    // The byte-order mark the open table's file starts with ("UTF-8"); empty
    // when it has none, or its kind keeps no such mark.
    KPString GetTextMark();
    virtual void SetFieldCount(int n) { fieldCountToAnnounce_ = n; }
    virtual bool IsDatabase();
    virtual void SetRefName(const char* name) { refName_ = name; }
    virtual KPString GetRefName() const { return refName_; }
    virtual long GetRefRecordNumber() { return GetRecordNumber(); }
    virtual KPString GetRecordRef(long recordNumber);
    virtual bool IsNominated() const { return nominated_; }
    virtual void SetNominated(bool nominated) { nominated_ = nominated; }
    virtual void SetMarked(bool marked) { marked_ = marked; }
    virtual bool IsMarked() const { return marked_; }

    // ---- database and table
    virtual KPString GetDisplayPath(bool shorten);
    virtual KPString GetPath();
    virtual KPString GetFileDirectory();
    virtual void OpenDB(const char* path, bool create, bool listTables);
    virtual void CloseDB();
    virtual void Reset();
    virtual KPList<KPString>& GetTableList() { return tableList_; }
    virtual KPString GetTableName();
    virtual bool TableExists(const char* name);
    virtual void OpenTable(const char* name, bool defer);
    // Of an output: the words that two of its fields would be one column
    // of its kind (their names cut alike), which its open refuses it with;
    // empty when none are.
    KPString SameKeptName();
    virtual bool IsTableOpen();
    virtual bool IsTableOpenedByRequest();
    virtual void CloseTable();
    virtual int CloseTableOnly();
    // Opens the table again, so that its records are read as its file or
    // source stands now (records added or removed, or the file replaced
    // under its name, since it was opened). The fields stay; a field the
    // table no longer has would leave links without a source, so the table
    // is then refused with a TWKEx that names it and the fields it lacks.
    // A table not open stays closed, unless an earlier ReadAnew closed it
    // (its file or source could not be opened then): that one is opened
    // again, so that a source that is back is read.
    virtual void ReadAnew();

    // ---- replacing a table whole
    // While held, a table opened to be written anew (also one that did not
    // exist) stays on its stage after its close, whatever was written,
    // until CommitReplacement puts it in place of the previous table or
    // DropReplacement (or the next open, or the table's end) removes it.
    // A run holds its output so that only a run that went through replaces
    // it. Holding throws TWKEx naming the folder and the system's reason
    // when the stage cannot be made at the open.
    void HoldReplacement(bool hold) { held_ = hold; }
    bool HasPendingReplacement() const { return stage_ != nullptr; }
    // Closes the table and puts it in place; throws TWKEx naming the table
    // and the system's reason. Nothing to do without a stage.
    void CommitReplacement();
    // Closes the table and removes the stage; the previous table stays as
    // it was. Never throws.
    void DropReplacement();
    // The same in steps, for a table that goes in place with other files
    // (util/commitset.h): closes the table and adds its new files to `set`
    // (a one-file table's into the private folder `stageFor` gives for its
    // folder); throws TWKEx naming the table, the stage then dropped. Once
    // the set went through (or failed: `committed` false), EndReplacement
    // ends the stage; a data source's table is committed only there
    // (throwing TWKEx when the source does not take it).
    void PlanReplacement(CommitSet& set, const TableStage::StageFor& stageFor);
    void EndReplacement(bool committed);
    // Whether the held replacement is a data source's transaction.
    bool ReplacesInSource() const;
    // What the data source records of the held replacement's run within
    // its commit, as the question a journal keeps for the next process
    // (CommitSet::AskSource); "" where its commit records nothing.
    std::string SourceQuestion();

    // ---- field definitions
    virtual void InsertFull(int position, const char* name, int start, int length, int type, int flags);
    virtual void AddFull(const char* name, int start, int length, int type, int flags);
    virtual void ModifyFull(const char* oldName, const char* newName, int start, int length);
    virtual void SetPrimaryKey(const char* name, bool set);
    virtual void SetFieldLength(const char* name, int length);

    // ---- records
    virtual long GetRecordCount();
    // The count of the records a read of the whole table gives (0 when it
    // is not open); a record that cannot be read throws TWKEx naming it.
    long GetTrueRecordCount();
    // The same count in two halves, so that it can go on on another thread
    // while this table is read: what the count needs of this table is taken
    // here, on the table's thread (its failures thrown as the count's), a
    // table of its own opened on the same data among it; Count then counts
    // on any one thread. The counting is released on the thread that made it.
    class TrueCount {
    public:
        virtual ~TrueCount() = default;
        // Throws as GetTrueRecordCount. Once `stop` is set the count ends
        // at the next record, with no meaningful result.
        virtual long Count(const std::atomic<bool>& stop) = 0;
    };
    virtual std::unique_ptr<TrueCount> PrepareTrueRecordCount();
    virtual unsigned long GetRecordCRC32();
    // Whether every field of the current record is empty (an empty line of
    // a delimited file): such a record holds nothing to sort or mail. False
    // when no table is open or a value is not text.
    virtual bool IsRecordEmpty();
    virtual bool IsBOF();
    virtual void Read();
    virtual KPString ReadLastRawInput();
    virtual void Write();
    virtual void WriteString(DAT* source);
    virtual KPString GetLastWarningText() const { return lastWarningText_; }
    // The field whose value the last read cut to what the table holds
    // (warning kind WARN_DATA_TOO_LONG); empty for none.
    const KPString& GetLastWarningField() const { return lastWarningField_; }
    // The warning the last Write ended with, as the library described it
    // (field in error, its length and value); null when it ended without one.
    const TWKExDAT* GetLastWriteWarning() const { return lastWriteWarning_.get(); }
    virtual int GetLastWarningKind() const;
    virtual bool IsEOF();
    virtual long GetRecordNumber();
    virtual long GetRecordNumberRegardless();
    virtual bool SetRecordNumber(long n);
    virtual bool IsAccessOrODBC();
    // Whether records can be added after those the table holds (its open
    // in append mode); a page's table and a worksheet are written whole.
    bool CanAppend();
    // The sentence that says so, naming the table's type.
    KPString CannotAppendText();
    // The table a folder database's path names by its file (a dBase path
    // ending in ".dbf", a Paradox one in ".db"): the file's name without
    // its ending; else the empty text.
    KPString TableNamedByPath();
    virtual int Goto(int position, long n = 0);
    // A hint that Goto(GOTO_RECORD, n) follows soon: the record's bytes are
    // asked of memory ahead where the table's kind gains by it.
    virtual void PrefetchRecord(long n);
    // A hint that PrefetchRecord(n) follows a little later: where the table
    // finds the record through an index, its entry is asked of memory now.
    virtual void PrefetchPlace(long n);
    virtual bool GetFieldInError(DATFieldInError& out);
    virtual bool IsFieldQuoted(const char* name);
    virtual const char* GetValueAt(int i);
    virtual int SetValueQuoted(int side, const char* name, const char* value, bool quoted);

    // ---- multi-table input (a plain table is none)
    virtual bool IsMultiDAT() { return false; }
    virtual MultiDAT* AsMultiDAT() { return nullptr; }

    virtual bool HasFieldInList(const KPList<Field*>& list, Field* field);
    // Whether the other object reads the same source as this table.
    virtual bool IsSameSource(Mappable* other);
    virtual void SetWarningsTarget(const char* name, Warnings* target);
    // The table's section of a setup file (datsection.cpp). Saving returns
    // the attached section, or null when no table is named. Loading returns
    // the section's ID (-1 for a stored 0), or 0 when the existing-output
    // policy declines; pairs may be null.
    virtual INISection* SaveSettings(INIFile* root);
    virtual int LoadSettings(INISection* section, KPList<MapTranslate>* pairs, int policy, int mode);
    // The section's "Map_" lines the last LoadSettings could not apply, one
    // note each (core/skippedmaps.h).
    const KPList<KPString>& GetSkippedMapNotes() const { return mapNotes_; }
    // Appends the fields the section records (its "Field_N" lines).
    virtual void AddRecordedFields(const INISection* section);
    virtual bool TableExistedOnLoad() const { return tableExistedOnLoad_; }
    virtual int CopyMapListTo(KPList<MapFrom>& list);
    virtual int RebuildFields(KPList<MapFrom>& list);
    virtual void ClearInvalid() { invalid_ = false; }
    virtual void SetInvalid() { invalid_ = true; }
    virtual bool IsInvalid() const { return invalid_; }
    virtual void ClearFieldDefs();

    // Whether this table, or one of its members for a multi-table input,
    // reads what `asker` names: the same display path, or the same existing
    // file under another spelling. IsSameSource asks the other object
    // through this.
    virtual bool HasSourceOf(DAT* asker);

    // Field count of the named table in the library (this handle's when
    // none is given); 0 when no table is named.
    int GetFieldCount(db* handle = nullptr);
    // Refuses field edits of an output table that already holds records.
    void CheckNoData();
    // Gives a field's definition to the library only.
    void AddInternal(Field* field);
    int GetMaxFieldNameLength() const { return maxFieldNameLength_; }
    KPString GetWarningsName() const { return warningsName_; }
    Warnings* GetWarningsTarget() const { return warningsTarget_; }
    int GetLastStatus() const { return lastStatus_; }
    db* GetHandle() const { return handle_; }

protected:
    void SetTableExistedOnLoad(bool existed) { tableExistedOnLoad_ = existed; }

private:
    class TableCount;
    friend class MappedValueCopy;
    DAT(const DAT&) = delete;
    DAT& operator=(const DAT&) = delete;

    struct IndexEntry {
        KPString name;
        int position;
        DBField* field;
    };

    int state();
    bool isType(const char* code);
    bool isFileType();
    // The registry's entry for the library's type of this table; null when
    // there is no table or the type is not registered.
    const DBInfo* typeInfo();
    void clearLastWarning();
    // Applies the failure rule after a library call returned 0.
    void failed(const char* operation);
    // The failure rule after the library's copy of the value of the
    // source's field into this table's field `target` returned 0: an error
    // throws naming the field and the source's value; a warning is kept
    // (the library left the field empty).
    void copyFailed(const char* target, DAT& source, const char* sourceName);
    void rebuildIndex();
    // The name index's entry for the name; -1 when none.
    int findPosition(const char* name);
    // Whether a value set is marked quoted when it needs quotes (delimited
    // text), and the delimiter it is tested against.
    bool quotesValues(char& delimiter);
    // Sets the field at a place of the name index, as SetValue does.
    void setValueAt(int pos, const char* value, bool quoting, char delimiter);
    int lastPositionOf(const char* name);
    KPString cutName(const char* name) const;
    DBField* newField(const flddesc& desc);
    // Appends a field to the library's table: its creation must succeed (else
    // the library's error, naming the operation), its definition is as it goes.
    void createInLibrary(const char* name, flddesc& desc, const char* operation);
    // A new field of InsertFull or AddFull, created and defined in the
    // library's table too when that is open.
    DBField* fullField(const char* name, int start, int length, int type, int flags, const char* operation);
    void retire(DBField* field);
    void appendField(DBField* field, Mappable* source = nullptr, Field* sourceField = nullptr);
    void traceTableList();
    // Adds the name to the table list unless it is there already.
    void listTable(const char* name);
    // Where an append writes: for each of the table's n columns the place
    // of the output field that goes under it; a refusal's text (empty when
    // the output fits the table).
    KPString appendColumns(int n, std::vector<int>& from);
    // The name of column i (1-based) as the table holds it.
    std::string columnName(int i);
    // The record size of a fixed-record table whose fields' lengths add up
    // to sum, where none larger is given.
    static int recordSizeOf(int sum);
    bool appendsByPlace();
    // The table's column i (from 1) as the library describes it.
    flddesc columnDesc(int i);
    // Gives up the fields in place (retired, still owned) and hands back
    // their map entries.
    KPList<MapFrom> retireFields();
    void moveField(Field* field, bool up);

    bool tableExistedOnLoad_;
    bool marked_;
    int maxFieldNameLength_;
    int fieldCountToAnnounce_;
    db* handle_;
    bool openedOnRequest_;
    std::vector<IndexEntry> index_;
    unsigned long slotEpoch_ = 0;
    KPList<DBField*> fields_;
    KPList<DBField*> retired_;
    KPString refName_;
    KPString lastWarningText_;
    KPList<KPString> mapNotes_;
    // The table a ReadAnew closed and could not open again; empty when none.
    KPString readAnewTable_;
    std::unique_ptr<TWKExDAT> lastWriteWarning_;
    KPString lastWarningField_;
    // A table opened to be written anew is written on a stage
    // (datstage.h) and the table names its own path all the while. It
    // takes the old table's place at the close once a record was written,
    // so an open that writes nothing (a loaded setup's output before its
    // run) leaves the old one as it was; while the replacement is held, it
    // does so only at CommitReplacement.
    std::unique_ptr<TableStage> stage_;
    KPString stageTarget_; // the path the table names
    KPString stageTable_;  // the table's name in it
    // While it is staged, the table it names is held for this writer from
    // its first record (the library holds only the stage it opens).
    TableLock targetLock_;
    std::string stageLockFile_; // the table's file, as the hold names it
    // The hold was taken (or, where nothing beside the table can be held,
    // tried) for this stage: once, not at every record.
    bool targetTaken_ = false;
    void holdTarget();
    bool recordWritten_ = false;
    bool held_ = false;
    // Stages the table being opened for writing; false when it is written
    // in place.
    bool beginReplacement();
    // The table just opened on its stage names its own path again.
    void namesItsOwnPath();
    // The exception of the library call `operation` that failed, and the
    // library's status text: a table on its stage named as the user knows
    // it, never by its stage.
    TWKExDAT failure(const char* operation, const char* path = nullptr) const;
    KPString statusText() const;
    // After the table's close: puts the new table in place when `commit`
    // (done already by a set when `planned`), else drops it; the library's
    // database is its own again.
    void endReplacement(bool commit, bool planned = false);
    // Closes a staged table; a close that fails drops the stage (throws).
    void closeReplacement();
    // Opens the library's database, first making it when `create` and it
    // does not exist; the library's result.
    int openDatabase(bool create);
    // Points the library's database at `path`, the table `table` named in it.
    void reconnect(const char* path, const KPString& table);
    int lastStatus_;
    KPList<KPString> tableList_;
    // The tables the database had when it was opened, and those opened
    // since to be written: the ones that exist (TableExists).
    std::vector<std::string> ownTables_;
    std::vector<std::string> openedToWrite_;
    bool nominated_;
    KPString warningsName_;
    Warnings* warningsTarget_;
    bool invalid_;
    // Every field object this table made. Field objects outlive their place
    // in the field list, since other objects' map entries may point at them;
    // they go with the table.
    std::vector<std::unique_ptr<DBField>> owned_;
};

// Fills a table's current record from its map entries as
// CopyMappedValues(nullptr) does, with the places of the fields and of the
// sources' values, and the table's delimiter, looked up once when it is
// made rather than for every value. It stands for the entries, fields and
// settings of that moment: a run makes one for its write step.
class MappedValueCopy {
public:
    explicit MappedValueCopy(DAT& target);
    // Copies the value of every complete entry; the number copied.
    int Copy();

private:
    struct Link {
        Mappable* source;
        DAT* sourceTable; // a plain table copied by the library; else null
        KPString sourceName;
        KPString targetName;
        int sourceSlot; // -1: the value is asked for by name
        int targetSlot; // -1: no such field (the copy fails as SetValue does)
        int batch;      // the Batch that reads this value; -1: read alone
    };
    // The values read from one plain table, all at once when the first of
    // them is wanted: one library call a record rather than one a value.
    struct Batch {
        DAT* table;
        std::vector<int> numbers;       // the table's field numbers, by value
        std::vector<int> targetNumbers; // the target's field numbers
        std::vector<size_t> links;      // the entry each value is for
        std::vector<const char*> texts;
        std::vector<int> lengths;
        bool read;   // for the record being copied
        bool copied; // ... and set into the target by the library itself
    };
    // Hands the values gathered since the last flush to the library in one
    // call; a failure throws.
    void flush();
    void gather(int number, const char* text, int length);
    void readBatch(Batch& b);

    DAT& target_;
    bool ownCopy_; // a table that copies its own way: CopyMappedValues
    bool quoting_;
    char delimiter_;
    // Whether a batch's values may be set into the target as they are read,
    // ahead of the entries before them, and the library's copies made
    // before the values gathered ahead of them are set: when no two entries
    // set one field, the target is no source and every batch entry has its
    // field.
    bool setAhead_;
    std::vector<Link> links_;
    std::vector<Batch> batches_;
    // By entry: the target's field number.
    std::vector<int> numbers_;
    // The values gathered for the library's call (field number, text, and
    // its length where the source told it, else -1), in the entries' order,
    // so the last of two entries for one field wins, as it did set one by
    // one.
    std::vector<int> pendingNumbers_;
    std::vector<const char*> pendingTexts_;
    std::vector<int> pendingLengths_;
    size_t pending_; // how many; the vectors have room for every entry
};

// One write of a table's current record as it was made: the table's
// record number (GetRecordNumberRegardless) before it, and what it raised
// (null when nothing; a warning stays on the table, GetLastWriteWarning).
// A write made on one thread is judged on another this way, without
// writing the record twice.
struct DATWriteAttempt {
    long before = 0;
    std::exception_ptr raised;
};
DATWriteAttempt AttemptWrite(DAT& table);

// The exception for a failed library call on the handle, built from its
// status, status text and field in error. Building it never throws.
// `path`, when given, names the database instead of the handle's own path
// (a staged table's failure names the table the user chose), and the
// stage `staged` is named `named` wherever the library's text names it.
TWKExDAT MakeDATException(db* handle, const char* operation, const char* path = nullptr,
                          const char* staged = nullptr, const char* named = nullptr);

// Sets the process-wide record cap of the library (0 removes it).
void SetRecordLimit(long n);

// The longest a table of an ODBC data source waits on another session's
// lock, in seconds (0: the library's own bound): given to every ODBC
// database a DAT opens from now on, so that a table opened before a run
// (its setup loaded, its output opened to be written) waits no longer.
void SetOdbcLockWait(long seconds);

// The process finishes or takes back a commit a killed run left, which its
// data source's commit decides, as that source answers (util/commitset.h):
// every program that recovers commits calls this once at its start.
void AskDataSourcesOfLeftCommits();
// Gives the library the connection text of a data source a setup names
// (its password included, kept in memory only), so that a commit a killed
// run of it left can be asked before any table of it is opened.
void KnowDataSource(const char* connect);
// Asks the data source of a commit's question (DAT::SourceQuestion), on a
// session of its own, whether that commit went through; for CANNOT_TELL
// *why says why, naming the source.
SourceAnswer AskDataSource(const std::string& question, std::string* why);

#endif
