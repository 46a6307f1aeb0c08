// The working part of a run, without windows: the read, sort and write steps,
// the run statistics and the reports step, over the run configuration's
// tables, field map and the loaded services.
//
// The application drives it in order (Begin, ReadInput, SortRecords,
// WriteOutput, ProduceReports, Finish) and gives it a RunHost for everything
// that touches a window: event pumping, status texts, the run window's
// panel, the write prompt for over-long fields and error boxes. A host with
// the defaults runs unattended with nothing shown (the benchmark, the tests).
//
// Records stream: nothing here holds more than the few dozen sorted records
// between the write step's two threads, the services keep them between the
// steps. The write step reads the input again and writes the output on a
// thread of its own while the plug-in gives the records on the calling
// thread, which alone calls the host but for a plain write
// (RunHost::WritesOffThread).
//
// Failures are TWKEx (data access, CRC mismatch, service errors, a record
// that cannot be written); they end the run at the application's boundary.
// The reports step writes every report it can and then fails with the
// reports that could not be written.
#ifndef APP_RUNSTEPS_H
#define APP_RUNSTEPS_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "app/runinfo.h"
#include "core/kpstring.h"

class DAT;
class TWKExDAT;
class InputCount;
class InputReadAhead;
struct DATWriteAttempt;
class LLPS;
class LLPSStore;
class MappedValueCopy;
class PSMap;
class PSRun;
class Runmode;
class StagedOutput;

// Texts of the run.
extern const char kCrcErrorFormat[];         // "CRC ERROR:Record ID '%lu' (CRC1 %lu CRC2 %lu)"
extern const char kGeneralSection[];         // "General Information"
extern const char kSortingSection[];         // "Sorting Information"
extern const char kNoJobName[];              // a report name without the plug-in's job name
extern const char kReportFailedFormat[];     // "Error exporting '%s' status '%d' to '%s'"
extern const char kReportFolderFormat[];     // the report folder that takes no files, the reason
extern const char kOutputFolderFormat[];     // the output's folder that takes no files, the reason

// The run window as the steps write to it.
class RunPanel {
public:
    virtual ~RunPanel() = default;
    virtual void SetProgress(int percent) = 0;
    virtual void SetStatusText(const char* text) = 0;
    virtual void UpdateValues() = 0;
};

class RunHost {
public:
    // What became of one output record written through the host.
    enum WriteResult { WRITTEN, TRUNCATE_AND_RETRY, CANCELLED, FAILED };

    virtual ~RunHost() = default;
    virtual void DispatchPending() {}
    // The run window; null when none is open.
    virtual RunPanel* GetRunPanel() { return nullptr; }
    // The run window's status line when it is open, else the frame's.
    virtual void SetStatus(const char* text) { (void)text; }
    virtual void EndRunDisplay() {}
    // Writes the output table's current record. The default writes it as
    // it is and lets a data-access failure pass as TWKEx.
    virtual WriteResult WriteRecord(DAT& output, KPString& failure);
    // Whether the write step may make a record's write itself, on a thread
    // of its own: AttemptWrite, the record then written when it raised
    // nothing and left no warning. Say so only when WriteRecord does no more
    // than that for such a record (the default's plain write does not). A
    // write that raised or warned comes back to this host's thread, to
    // FinishWrite.
    virtual bool WritesOffThread() const { return true; }
    // Goes on from a write the step made (attempt), on the thread that
    // calls the steps, as WriteRecord would have gone on from it. The
    // default lets what was raised pass and takes a warning as written.
    virtual WriteResult FinishWrite(DAT& output, const DATWriteAttempt& attempt, KPString& failure);
    virtual void ShowError(const char* text) { (void)text; }
};

// The command-line options the run reads.
struct RunOptions {
    KPString reportdir;
    KPString reportprefix;
    KPString repfile;
    KPString linelisting;
    bool autorun = false;
    bool autoruntoolGiven = false;
    KPString autoruntool;
};

class RunSteps {
public:
    RunSteps(PSRun& run, Runmode& mode, LLPSStore& store, RunHost& host, const RunOptions& options);
    ~RunSteps();

    // A new RunInfo (the two sections; the input's record total once it is
    // counted: the count goes on beside the read, which waits for it at its
    // end); with a run window: running... start time, "Start Time",
    // refreshed.
    std::shared_ptr<RunInfo> NewRunInfo();
    // Its record total taken as known.
    void SetRunInfo(std::shared_ptr<RunInfo> info)
    {
        info_ = std::move(info);
        totalKnown_ = true;
    }
    std::shared_ptr<RunInfo> GetRunInfo() const { return info_; }
    void StartClock();
    void StopClock();

    // Every loaded service: "Output Directory" the output directory,
    // "Output Prefix" empty.
    void SetOutputSpecials();

    void ReadInput();
    bool ReadBatch(bool first);
    void SortRecords();
    bool WriteOutput();
    // Writes the output's current record through the host: true when the
    // step must end (the operator cancelled); a failure throws.
    bool WriteOutputRecord();

    // The figures shown while records are read and written: a call for each
    // record shows them only once they are due again (ShowInterval), a final
    // call always, so that the last figures shown are the exact ones.
    // n is the input's record number, which the caller has at hand.
    void UpdateRunStatistics(bool final, long n);
    void ShowRecordsWritten(bool final);
    bool UpdateDuration();
    // How often the run window's figures move while records go through:
    // several times a second, where a redraw for every few dozen records
    // took a sixth of the run.
    static constexpr std::chrono::milliseconds ShowInterval{150};

    // The sort engine's progress callback; user is the RunSteps.
    static int SortProgress(void* user, int zero, long number, const char* text);
    // The run window's status line for the engine's progress text: "Sorting
    // - " before it, unless the text already begins with that word.
    static std::string SortStatusText(const char* text);

    KPString GetOutputDirectory();
    void ProduceReports();
    KPString MakeReportBaseName(const char* service, const char* report);
    KPString MakeTextReportName(const char* service, const char* report);
    KPString MakePdfReportName(const char* service, const char* report);
    // The file the reports step writes a text report into: the repfile or
    // linelisting option for the reports they take, else the named file.
    KPString TextReportPath(const char* service, const char* report);
    // Each writes one file; the failure's text (naming the file and the
    // system's reason), or empty when it was written.
    KPString WriteTextReport(LLPS& service, const char* report, const char* path);
    KPString WritePdfReport(LLPS& service, const char* pdf, const char* path);

    // The folders the run writes into take files: the report folder (the
    // output directory) and the output database's folder. Throws TWKEx
    // naming the folder and the system's reason.
    void CheckOutputFolders();
    // The folders checked, then the output table closed, set to write
    // sequentially and opened again, the input at its first record. With
    // staged, the output is written on a stage (staged->Commit puts it in
    // place); else a one-file output's file is created or emptied here.
    // Failures throw, before any record has been read.
    void PrepareRunDatabases(StagedOutput* staged = nullptr);

    // The gauge for n of total records in the given half (0 reading, 1
    // writing): 0..100, also for a total of 0 or counts beyond any int.
    static int GaugePercent(long long n, long long total, int half);
    // "%H:%M:%S" of elapsed seconds (hours past 24 keep counting).
    static KPString FormatElapsed(long seconds);

    std::time_t startTime = 0;
    std::time_t finishTime = 0;
    long lastDuration = 0;
    // The time function; tests replace it.
    std::time_t (*now)() = &defaultNow;

private:
    static std::time_t defaultNow() { return std::time(nullptr); }
    DAT& input();
    DAT& output();
    PSMap& map();
    bool chained() const;
    void status(const char* format, const KPString& name);
    void checkCrc(long record, uint32_t expected);
    // What became of a write through the host, as WriteOutputRecord.
    bool settleWrite(RunHost::WriteResult result, KPString& failure);
    // The host's write of the output record (FinishWrite of `attempt` when
    // one is given): a value the output refuses stops the run naming the
    // input record, the field and the value, whatever the kind of output.
    RunHost::WriteResult hostWrite(KPString& failure, const DATWriteAttempt* attempt = nullptr);
    // The write step's records of a service that is not chained: the plug-in
    // is asked for them on this thread while another reads their input again,
    // fills and writes them (writeSorted in runsteps.cpp tells how).
    bool writeSorted(MappedValueCopy& fill);
    // Whether the figures are due to be shown again: the clock is read once
    // every few dozen calls, the first call's included.
    bool showDue();
    // The records written shown with n as their number; final: the gauge full.
    void showWritten(long n, bool final);
    // The write step's records, WriteOutput without the last figures shown.
    bool writeRecords();
    // A sorted record taken for the output: its input record checked
    // against the checksum it was read with, the records written shown, and
    // the output record's values from its map entries, looked up by the
    // places the write step found once.
    void takeSortedRecord(long record, uint32_t crc, MappedValueCopy& fill);
    // The output record's values from its map entries; a value the library
    // will not copy stops the run (refuseValue).
    void fillRecord(MappedValueCopy& fill);
    void setSortingRows();
    // A record whose every field is empty: told among the run's warnings
    // and not given to the services.
    void skipEmpty(long record);
    // Whether the input's field is linked to the output or to a plug-in's
    // input.
    bool usesInputField(const KPString& name);
    // The read of the input's record cut the value of field (empty: none),
    // with the read's warning: a field the run uses stops it, naming the
    // record, the field, the limit and what to do.
    void checkCut(long record, const KPString& field, const KPString& warning);
    // After a record was written: a value of a delimited output that the
    // file would not read back whole stops the run, naming the record, the
    // field and the value.
    void refuseUnreadable();
    // A write the output refused because a value is longer than it holds:
    // told naming the input record, the field and the limit (the failure is
    // thrown again otherwise).
    void refuseTooLong(const TWKExDAT& failure);
    // A value of the output's field the library refused (the failure names
    // the field): the run stops naming the input record, the field, the
    // value and the library's reason.
    [[noreturn]] void refuseValue(const TWKExDAT& failure, const char* value);
    // The input's count, once done, as the run information's total: with
    // wait, waited for (only taken if done when the run was stopped). The
    // count's failure throws.
    void takeTotal(bool wait);
    static void checkTakesFiles(const char* format, const char* folder);
    static std::string clockText(std::time_t t);

    PSRun& run_;
    Runmode& mode_;
    LLPSStore& store_;
    RunHost& host_;
    RunOptions options_;
    std::shared_ptr<RunInfo> info_;
    // Whether this run has shown a duration yet: the duration of its first
    // second is 0, which the last shown duration is too before anything
    // was shown.
    bool durationShown_ = false;
    // When the figures are shown next, and the calls of showDue until it
    // reads the clock again.
    std::chrono::steady_clock::time_point nextShow_{};
    unsigned untilLook_ = 1;
    // The input's count from NewRunInfo until its total is taken.
    std::unique_ptr<InputCount> count_;
    // Whether the run information's total is the input's count: not before
    // the count is done, nor when it was stopped with the run.
    bool totalKnown_ = false;
    // The input's reading thread while ReadInput runs one; null otherwise.
    InputReadAhead* readAhead_ = nullptr;
    // The input record the write step writes now (set on the thread that
    // writes it, read on the host's while that thread waits for it). Set
    // for every record, it has a cache line of its own: the host's thread
    // counts its calls of showDue beside it for every record it gives.
    alignas(64) long writingRecord_ = 0;
    // The input's name as the read step tells it.
    alignas(64) KPString inputName_;
};

#endif
