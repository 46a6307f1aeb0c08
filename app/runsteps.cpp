#include "app/runsteps.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "app/inputcount.h"
#include "app/psmap.h"
#include "app/psrun.h"
#include "app/readahead.h"
#include "app/runwarnings.h"
#include "app/stagedoutput.h"
#include "core/convert.h"
#include "core/dat.h"
#include "core/multidat.h"
#include "core/report.h"
#include "core/runmode.h"
#include "core/twkex.h"
#include "core/warnings.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "util/quietthread.h"
#include "util/stagedfiles.h"
#include "util/util.h"

const char kCrcErrorFormat[] = "CRC ERROR:Record ID '%lu' (CRC1 %lu CRC2 %lu)";
const char kGeneralSection[] = "General Information";
const char kSortingSection[] = "Sorting Information";
const char kReportFailedFormat[] = "Error exporting '%s' status '%d' to '%s'";
const char kReportLayoutFormat[] = "the sort service's report template cannot be laid out: %s";
const char kReportFolderFormat[] = "The report folder '%s' cannot take the run's files: %s";
const char kOutputFolderFormat[] = "The output database's folder '%s' cannot take files: %s";
const char kCannotAppendFormat[] = "The output table %s already exists and the setup appends to it. %s Choose "
                                   "Overwrite or another output table in Configure Output Database.";
const char kValueCutFormat[] =
    "Record %ld of the input %s: the value of field '%s' is longer than the input can hold, and the run uses "
    "that field (it is linked to the output or to the plug-in). %s.\nThe run stops: shorten the value in the "
    "file, or link the field to neither the output nor the plug-in, and run again.";
const char kUnreadableFormat[] =
    "Record %ld of the input (record %ld of the output %s): the value of field '%s' cannot be written so that "
    "the file reads it back whole: %s. The value is \"%s\".\nThe run stops: %s, and run again.";
const char kOtherDelimiter[] =
    "choose a delimiter for the output that no value holds (Configure Output Database), or change the value";
const char kChangeTheValue[] = "change the value in the input: no delimiter lets the output hold it as it is";
const char kRefusedFormat[] =
    "Record %ld of the input (record %ld of the output %s): the value \"%s\" of field '%s' cannot be written: "
    "%s.\nThe run stops: change the value, or the field's type in Configure Output Database, and run again.";
const char kQuoteBeforeDelimiter[] = "it holds a double quote directly followed by the delimiter '%c', which a "
                                     "reader takes for the end of a quoted value";
const char kQuoteBeforeLineEnd[] = "it holds a single double quote directly followed by a line end, which a reader "
                                   "takes for the end of the quoted value and of the record";
const char kTooLongForOutputFormat[] =
    "Record %ld of the input (record %ld of the output %s): the value of field '%s' is %ld bytes long, longer "
    "than a value of a delimited text file holds (4,095 bytes).\nThe run stops: shorten the value in the input, "
    "or link the field to no output field, and run again.";
const char kStartsUnquoted[] = "written without quotes, it would be split at the delimiter '%c' or taken for a "
                               "quoted value";
const char kLineEnd[] = "it holds a line end, which ends the record wherever it stands";
const char kNoJobName[] =
    "No report can be named: the sort service %s does not set its global ps_zep_global_zep_filename.";

namespace {

// Who the run's own warnings of its input name.
const char kInputWarnings[] = "Input";

const char* const kGeneralRows[] = {"Start Time", "Finish Time", "Duration", "Number Of Records Read",
                                    "Number Of Records Written"};

// Parts of a report's file name that come from a plug-in: a separator in
// them must not lead the file out of the report directory.
KPString withoutSeparators(const char* text)
{
    std::string out;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != '/' && *p != '\\')
            out += *p;
    return KPString(out.c_str());
}

KPString withoutAll(KPString text, const char* piece)
{
    std::string s = text.c_str();
    size_t n = std::strlen(piece);
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at))
        s.erase(at, n);
    return KPString(s.c_str());
}

KPString param(LLPS& service, const char* name)
{
    char value[LLPS::VALUE_SIZE] = {0};
    service.GetParamValue(value, 0, name);
    return KPString(value);
}

} // namespace

// ---- RunInfo

std::shared_ptr<RunSection> RunInfo::AddSection(const char* title)
{
    auto section = std::make_shared<RunSection>();
    section->title = title;
    sections.push_back(section);
    return section;
}

std::shared_ptr<RunSection> RunInfo::GetSection(const char* title) const
{
    for (const auto& s : sections)
        if (std::strcmp(s->title.c_str(), title) == 0)
            return s;
    return nullptr;
}

std::shared_ptr<RunSection> RunInfo::GetSectionAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(sections.size()))
        return nullptr;
    return sections[static_cast<size_t>(index)];
}

void AddRunItem(RunSection& section, const char* name, const char* value)
{
    RunItem item;
    item.name = name;
    item.value = value;
    section.items.push_back(item);
}

void SetRunItemValue(RunSection* section, const char* name, const char* value)
{
    if (section == nullptr)
        return;
    for (RunItem& item : section->items)
        if (std::strcmp(item.name.c_str(), name) == 0) {
            item.value = value;
            return;
        }
}

// ---- RunHost

RunHost::WriteResult RunHost::WriteRecord(DAT& output, KPString& failure)
{
    (void)failure;
    output.Write();
    return WRITTEN;
}

RunHost::WriteResult RunHost::FinishWrite(DAT& output, const DATWriteAttempt& attempt, KPString& failure)
{
    (void)output;
    (void)failure;
    if (attempt.raised)
        std::rethrow_exception(attempt.raised);
    return WRITTEN;
}

// ---- RunSteps

RunSteps::RunSteps(PSRun& run, Runmode& mode, LLPSStore& store, RunHost& host, const RunOptions& options)
    : run_(run), mode_(mode), store_(store), host_(host), options_(options)
{
}

RunSteps::~RunSteps() = default;

DAT& RunSteps::input()
{
    DAT* t = run_.GetInput();
    if (t == nullptr)
        throw TWKEx("Input database does not have a table defined");
    return *t;
}

DAT& RunSteps::output()
{
    DAT* t = run_.GetOutput();
    if (t == nullptr)
        throw TWKEx("Output database does not have a table defined");
    return *t;
}

PSMap& RunSteps::map()
{
    return *run_.GetMap();
}

bool RunSteps::chained() const
{
    return store_.getRunMode() == 1;
}

void RunSteps::status(const char* format, const KPString& name)
{
    // A step's name once the run was stopped would stand over "Stopped".
    if (mode_.state == Runmode::INTERRUPTED)
        return;
    if (!chained()) {
        std::string plain(format);
        host_.SetStatus(plain.substr(0, plain.find(' ')).c_str());
        return;
    }
    char text[512];
    std::snprintf(text, sizeof text, format, name.c_str());
    host_.SetStatus(text);
}

std::string RunSteps::clockText(std::time_t t)
{
    char text[64] = "";
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%X", &local);
    return text;
}

KPString RunSteps::FormatElapsed(long seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return KPString(text);
}

int RunSteps::GaugePercent(long long n, long long total, int half)
{
    // A table that cannot say how many records it holds gives a gauge that
    // stands at the start of its half; counts are kept in 64 bits so that no
    // input is too large for the percentage.
    long long part = 0;
    if (total > 0 && n > 0)
        part = (n >= total ? 100 : n * 100 / total) / 2;
    long long percent = part + half * 50;
    return static_cast<int>(percent > 100 ? 100 : percent);
}

std::shared_ptr<RunInfo> RunSteps::NewRunInfo()
{
    auto info = std::make_shared<RunInfo>();
    count_.reset();
    totalKnown_ = false;
    count_ = std::make_unique<InputCount>(input());
    info->RunStage = 0;
    std::shared_ptr<RunSection> general = info->AddSection(kGeneralSection);
    for (const char* row : kGeneralRows)
        AddRunItem(*general, row, "");
    std::shared_ptr<RunSection> sorting = info->AddSection(kSortingSection);
    LLPS* main = store_.getMainLLPS();
    if (main != nullptr)
        for (int i = 0, n = main->GetNumRunInfo(); i < n; ++i)
            AddRunItem(*sorting, main->GetRunInfoName(i).c_str(), "");
    info_ = info;
    return info;
}

void RunSteps::StartClock()
{
    startTime = now();
    if (RunPanel* panel = host_.GetRunPanel()) {
        SetRunItemValue(info_->GetSection(kGeneralSection).get(), "Start Time", clockText(startTime).c_str());
        panel->UpdateValues();
    }
}

void RunSteps::StopClock()
{
    if (RunPanel* panel = host_.GetRunPanel()) {
        finishTime = now();
        SetRunItemValue(info_->GetSection(kGeneralSection).get(), "Finish Time", clockText(finishTime).c_str());
        UpdateDuration();
        // The service counts its selections and bags while it sorts and
        // writes: the last figures read during reading are not the final ones.
        setSortingRows();
        panel->UpdateValues();
    }
}

void RunSteps::SetOutputSpecials()
{
    KPString directory = GetOutputDirectory();
    for (int i = 0; i < store_.getNumLLPS(); ++i) {
        LLPS* s = store_.getLLPS(i);
        s->SetParamValue(directory.c_str(), 0, "Output Directory");
        s->SetParamValue("", 0, "Output Prefix");
    }
}

void RunSteps::CheckOutputFolders()
{
    // The report folder: where the reports and the plug-in's files go.
    KPString reports = GetOutputDirectory();
    if (reports.length() > 0)
        checkTakesFiles(kReportFolderFormat, reports.c_str());
    DAT& out = output();
    if (IsOneFileTable(out) && out.GetPath().length() > 0) {
        KPString folder = out.GetFileDirectory();
        checkTakesFiles(kOutputFolderFormat, folder.length() > 0 ? folder.c_str() : ".");
    }
}

void RunSteps::checkTakesFiles(const char* format, const char* folder)
{
    errno = 0;
    int fd = UTIL_OpenTempFile(nullptr, folder, ".quorra");
    if (fd >= 0) {
        close(fd);
        return;
    }
    throw TWKEx(KPString::format(format, folder, std::strerror(errno)).c_str());
}

void RunSteps::PrepareRunDatabases(StagedOutput* staged)
{
    CheckOutputFolders();
    // The run reads the input as it stands now, not as it was when the
    // setup was loaded; one that no longer fits the setup is refused here.
    input().ReadAnew();
    if (staged != nullptr) {
        // The report folder and the folders of the reports named on the
        // command line: what the run writes there waits for the commit.
        staged->HoldFolder(GetOutputDirectory().c_str(), kReportFolderFormat);
        for (const KPString* named : {&options_.repfile, &options_.linelisting})
            if (named->length() > 0)
                staged->HoldFolder(std::filesystem::path(named->c_str()).parent_path().string(),
                                   kReportFolderFormat);
    }
    DAT& out = output();
    KPString table = out.GetTableName();
    // A table the operator chose to append to keeps its records, the run's
    // follow them; any other is written anew.
    bool append = out.GetMode() == DAT::MODE_APPEND_SEQUENTIAL && out.TableExists(table.c_str());
    if (append && !out.CanAppend())
        throw TWKEx(KPString::format(kCannotAppendFormat, out.GetDisplayPath(false).c_str(),
                                     out.CannotAppendText().c_str())
                        .c_str());
    out.CloseTable();
    out.SetType(nullptr, append ? DAT::MODE_APPEND_SEQUENTIAL : DAT::MODE_WRITE_SEQUENTIAL);
    if (staged != nullptr)
        staged->Begin(out);
    out.OpenTable(table.c_str(), false);
    if (staged != nullptr)
        staged->Opened(out);
    if (!out.IsTableOpen())
        throw TWKEx("The output database could not be opened for writing");
    input().Goto(DAT::GOTO_FIRST);
}

// ---- read

void RunSteps::ReadInput()
{
    input().Goto(DAT::GOTO_FIRST);
    // Named while the input is still this thread's alone.
    inputName_ = input().GetDisplayPath(false);
    status("Reading %s", store_.getMainName());
    // The input is parsed, checked and its values copied on a thread of its
    // own while the services take the records before; it is the thread's
    // until the read ends, and the services get what they would get here.
    InputReadAhead ahead(input(), map());
    readAhead_ = ahead.Reads() ? &ahead : nullptr;
    struct Forget {
        InputReadAhead*& at;
        ~Forget() { at = nullptr; }
    } forget{readAhead_};
    bool first = true;
    try {
        while (mode_.IsRunning()) {
            host_.DispatchPending();
            // A Stop served by the pump ends the read before the next record.
            if (!mode_.IsRunning() || !ReadBatch(first))
                break;
            first = false;
        }
    } catch (...) {
        // A count that failed would have ended the run before its first
        // record: its failure stands before the read's.
        takeTotal(true);
        throw;
    }
    ahead.Stop();
    takeTotal(true);
    if (info_)
        UpdateRunStatistics(true, input().GetRecordNumber());
}

bool RunSteps::ReadBatch(bool first)
{
    DAT& in = input();
    try {
        if (readAhead_ != nullptr) {
            const InputReadAhead::Record& record = readAhead_->Take();
            checkCut(record.number, record.cutField, record.cutText);
            // A record with nothing in it is no mail item.
            if (record.empty)
                skipEmpty(record.number);
            else
                map().PassRecordValues(record.number, record.crc, readAhead_->Plan(), record.values);
            UpdateRunStatistics(false, record.number);
            return true;
        }
        if (!first)
            in.Read();
        uint32_t crc = static_cast<uint32_t>(in.GetRecordCRC32());
        long n = in.GetRecordNumber();
        checkCut(n, in.GetLastWarningField(), in.GetLastWarningText());
        if (in.IsRecordEmpty())
            skipEmpty(n);
        else
            map().PassRecord(n, crc);
        UpdateRunStatistics(false, n);
        return true;
    } catch (TWKExDAT& e) {
        if (e.IsEOF())
            return false;
        throw;
    }
}

void RunSteps::skipEmpty(long record)
{
    run_.GetWarnings()->Add(kInputWarnings, kEmptyRecordSkipped, static_cast<int>(record));
}

bool RunSteps::usesInputField(const KPString& name)
{
    DAT& in = input();
    Field* field = in.FindField(1, name.c_str());
    if (field == nullptr)
        return false;
    DAT* out = run_.GetOutput();
    return map().IsSourceFieldMapped(&in, field) || (out != nullptr && out->IsSourceFieldMapped(&in, field));
}

void RunSteps::checkCut(long record, const KPString& field, const KPString& warning)
{
    // A value cut that nothing takes is only told; one the output or the
    // plug-in takes would be sorted or written as it is not.
    if (field.length() == 0 || !usesInputField(field))
        return;
    std::string why = warning.c_str();
    // The library names the field after its text: the message names it.
    size_t named = why.rfind(": field");
    if (named != std::string::npos)
        why.erase(named);
    if (why.empty())
        why = "Its value was cut";
    for (char& c : why)
        if (c == '\n')
            c = ' ';
    throw TWKEx(KPString::format(kValueCutFormat, record, inputName_.c_str(), field.c_str(),
                                 why.c_str())
                    .c_str());
}

void RunSteps::refuseUnreadable()
{
    DAT& out = output();
    const TWKExDAT* warning = out.GetLastWriteWarning();
    const char* type = out.GetTypeHandle();
    if (warning == nullptr || type == nullptr)
        return;
    // A delimited file writes such a value and warns; a line-sequential file
    // refuses it and writes nothing of the record, which the plug-in has
    // counted all the same: either way the run cannot go on as if written.
    const bool delimited = std::strcmp(type, "DTF") == 0;
    const bool lineEach = std::strcmp(type, "LSQ") == 0;
    const int status = warning->GetStatus();
    if (!(delimited && (status == 1003 || status == 1009)) && !(lineEach && status == 1003))
        return;
    // The value stays in the output record after its write.
    KPString field = warning->GetFieldName();
    const char* value = field.length() > 0 ? out.GetValue(0, field.c_str(), 0) : "";
    // A line-sequential file has no delimiter to ask for.
    KPString delimiter = lineEach ? KPString() : out.GetOption("Delimiter");
    char d = delimiter.length() > 0 ? delimiter[0] : ',';
    std::string text = value != nullptr ? value : "";
    KPString why;
    const char* advice = kOtherDelimiter;
    if (status == 1009 || lineEach) {
        bool quoteFirst = !lineEach && (text.find("\"\n") != std::string::npos || text.find("\"\r") != std::string::npos);
        why = quoteFirst ? kQuoteBeforeLineEnd : kLineEnd;
        // No delimiter makes a line end or such a quote read back.
        advice = kChangeTheValue;
    } else if (out.IsFieldQuoted(field.c_str()) || text.find('"') != std::string::npos) {
        why = text.find(std::string("\"") + d) != std::string::npos ? KPString::format(kQuoteBeforeDelimiter, d)
                                                                     : KPString::format(kStartsUnquoted, d);
    } else {
        why = KPString::format(kStartsUnquoted, d);
    }
    throw TWKEx(KPString::format(kUnreadableFormat, writingRecord_, out.GetRecordNumber(),
                                 out.GetDisplayPath(false).c_str(), field.c_str(), why.c_str(), text.c_str(), advice)
                    .c_str());
}

void RunSteps::setSortingRows()
{
    std::shared_ptr<RunSection> sorting = info_ ? info_->GetSection(kSortingSection) : nullptr;
    if (!sorting)
        return;
    LLPS* main = store_.getMainLLPS();
    for (int i = 0, n = main->GetNumRunInfo(); i < n; ++i)
        SetRunItemValue(sorting.get(), main->GetRunInfoName(i).c_str(), main->GetRunInfoValue(i).c_str());
}

namespace {

// Calls of showDue between two looks at the clock: a record costs a few
// microseconds, so the figures are still shown within a millisecond of due.
const unsigned kLookEvery = 64;

} // namespace

bool RunSteps::showDue()
{
    if (--untilLook_ != 0)
        return false;
    untilLook_ = kLookEvery;
    auto at = std::chrono::steady_clock::now();
    if (at < nextShow_)
        return false;
    nextShow_ = at + ShowInterval;
    return true;
}

void RunSteps::takeTotal(bool wait)
{
    if (!count_)
        return;
    long total = 0;
    bool done = wait && mode_.state != Runmode::INTERRUPTED ? (total = count_->Wait(), true) : count_->Ready(total);
    // A stopped run is not kept waiting for a count not yet done: the count
    // is stopped, the gauge staying at the start of its half.
    if (done || wait)
        count_.reset();
    if (done && info_) {
        info_->RecordTotal = total;
        totalKnown_ = true;
    }
}

void RunSteps::UpdateRunStatistics(bool final, long n)
{
    if (!info_)
        return;
    bool due = final || showDue();
    if (due)
        takeTotal(false);
    // Until the total is known the read has not reached it.
    if (totalKnown_ && n >= info_->RecordTotal)
        info_->RunStage = 1;
    if (!due)
        return;
    RunPanel* panel = host_.GetRunPanel();
    if (panel != nullptr)
        panel->SetProgress(GaugePercent(n, info_->RecordTotal, 0));
    if (UpdateDuration() || final)
        setSortingRows();
    if (panel != nullptr) {
        SetRunItemValue(info_->GetSection(kGeneralSection).get(), "Number Of Records Read",
                        std::to_string(n).c_str());
        panel->UpdateValues();
    }
}

void RunSteps::ShowRecordsWritten(bool final)
{
    if (info_ && (final || showDue()))
        showWritten(output().GetRecordNumber(), final);
}

void RunSteps::showWritten(long n, bool final)
{
    if (!info_)
        return;
    info_->RunStage = info_->RunStage < 1 ? 1 : info_->RunStage;
    UpdateDuration();
    if (n == 0)
        return;
    if (totalKnown_ && n >= info_->RecordTotal)
        info_->RunStage = 2;
    if (RunPanel* panel = host_.GetRunPanel()) {
        panel->SetProgress(final ? 100 : GaugePercent(n, info_->RecordTotal, 1));
        SetRunItemValue(info_->GetSection(kGeneralSection).get(), "Number Of Records Written",
                        std::to_string(n).c_str());
        panel->UpdateValues();
    }
}

bool RunSteps::UpdateDuration()
{
    long elapsed = static_cast<long>(now() - startTime);
    // Once a second at most, the first second of the run too: the reading
    // loop fetches the service's run information whenever this changes.
    if (durationShown_ && elapsed == lastDuration)
        return false;
    durationShown_ = true;
    lastDuration = elapsed;
    if (info_)
        SetRunItemValue(info_->GetSection(kGeneralSection).get(), "Duration", FormatElapsed(elapsed).c_str());
    return true;
}

// ---- sort

std::string RunSteps::SortStatusText(const char* text)
{
    // The engine names its own steps "Sorting (...)"; a plug-in's progress
    // text may not.
    if (std::strncmp(text, "Sorting", 7) == 0)
        return text;
    return std::string("Sorting - ") + text;
}

int RunSteps::SortProgress(void* user, int, long, const char* text)
{
    if (user == nullptr)
        return -1;
    RunSteps& steps = *static_cast<RunSteps*>(user);
    if (steps.mode_.state == Runmode::INTERRUPTED)
        return -1;
    if (steps.host_.GetRunPanel() != nullptr) {
        steps.host_.DispatchPending();
        // The pumped events may have stopped the run, whose window then
        // says so, or closed the window: a late message must not stand
        // over the end.
        if (steps.mode_.state == Runmode::INTERRUPTED)
            return -1;
        if (RunPanel* panel = steps.host_.GetRunPanel()) {
            if (text != nullptr && *text != '\0')
                panel->SetStatusText(SortStatusText(text).c_str());
            steps.UpdateDuration();
            panel->UpdateValues();
        }
        steps.host_.DispatchPending();
    }
    return steps.mode_.state == Runmode::INTERRUPTED ? -1 : 0;
}

void RunSteps::SortRecords()
{
    host_.DispatchPending();
    status("Sorting %s", store_.getMainName());
    store_.getMainLLPS()->SetCallback(this, &RunSteps::SortProgress);
    map().SortServices();
    host_.DispatchPending();
}

// ---- write

void RunSteps::checkCrc(long record, uint32_t expected)
{
    DAT& in = input();
    in.Goto(DAT::GOTO_RECORD, record);
    uint32_t actual = static_cast<uint32_t>(in.GetRecordCRC32());
    if (actual != expected) {
        char text[160];
        std::snprintf(text, sizeof text, kCrcErrorFormat, static_cast<unsigned long>(record),
                      static_cast<unsigned long>(expected), static_cast<unsigned long>(actual));
        throw TWKEx(text);
    }
}

void RunSteps::takeSortedRecord(long record, uint32_t crc, MappedValueCopy& fill)
{
    writingRecord_ = record;
    checkCrc(record, crc);
    ShowRecordsWritten(false);
    fillRecord(fill);
}

void RunSteps::fillRecord(MappedValueCopy& fill)
{
    try {
        fill.Copy();
    } catch (TWKExDATCopy& e) {
        // A value the library would not copy into the output stops the run
        // as one the output refuses to write: the record never goes on with
        // what an earlier record left in the field.
        refuseValue(e, e.GetFieldValue().c_str());
    }
}

bool RunSteps::WriteOutputRecord()
{
    KPString failure;
    return settleWrite(hostWrite(failure), failure);
}

void RunSteps::refuseTooLong(const TWKExDAT& failure)
{
    DAT& out = output();
    const char* type = out.GetTypeHandle();
    if (failure.GetStatus() != 16 || type == nullptr || std::strcmp(type, "DTF") != 0)
        return;
    KPString field = failure.GetFieldName();
    const char* value = field.length() > 0 ? out.GetValue(0, field.c_str(), 0) : nullptr;
    long length = value != nullptr ? static_cast<long>(std::strlen(value)) : 0;
    throw TWKEx(KPString::format(kTooLongForOutputFormat, writingRecord_, out.GetRecordNumber() + 1,
                                 out.GetDisplayPath(false).c_str(), field.c_str(), length)
                    .c_str());
}

RunHost::WriteResult RunSteps::hostWrite(KPString& failure, const DATWriteAttempt* attempt)
{
    try {
        return attempt != nullptr ? host_.FinishWrite(output(), *attempt, failure)
                                  : host_.WriteRecord(output(), failure);
    } catch (TWKExDAT& e) {
        refuseTooLong(e);
        // A value too long is the host's to settle; a failure that names no
        // field is the output's, told as it is.
        if (e.GetKind() == TWKExDAT::KIND_FIELD_TOO_LONG || e.GetFieldName().length() == 0)
            throw;
        const char* value = output().GetValue(0, e.GetFieldName().c_str(), 0);
        refuseValue(e, value != nullptr ? value : "");
    }
}

void RunSteps::refuseValue(const TWKExDAT& failure, const char* value)
{
    DAT& out = output();
    // The library's reason: the engine's own line after the status's,
    // without the field the library names after it.
    std::string why = failure.GetStatusText().length() > 0 ? failure.GetStatusText().c_str() : failure.GetText();
    size_t named = why.rfind(": field");
    if (named != std::string::npos)
        why.erase(named);
    size_t line = why.rfind('\n');
    if (line != std::string::npos)
        why.erase(0, line + 1);
    while (!why.empty() && (why.back() == '.' || why.back() == ' '))
        why.pop_back();
    throw TWKEx(KPString::format(kRefusedFormat, writingRecord_, out.GetRecordNumber() + 1,
                                 out.GetDisplayPath(false).c_str(), value, failure.GetFieldName().c_str(), why.c_str())
                    .c_str(),
                nullptr, nullptr, true);
}

bool RunSteps::settleWrite(RunHost::WriteResult result, KPString& failure)
{
    for (;;) {
        switch (result) {
        case RunHost::WRITTEN:
            refuseUnreadable();
            return false;
        case RunHost::TRUNCATE_AND_RETRY:
            failure = KPString();
            result = hostWrite(failure);
            continue;
        case RunHost::CANCELLED:
            if (RunPanel* panel = host_.GetRunPanel())
                panel->SetStatusText("Stopped");
            mode_.Interrupt();
            host_.EndRunDisplay();
            return true;
        case RunHost::FAILED:
        default:
            // A record that could not be written must not end in a run
            // reported as done.
            throw TWKEx(failure.length() > 0 ? failure.c_str() : "The output record could not be written");
        }
    }
}

namespace {

// The sorted records fetched and not yet written at most: enough that the
// two threads meet seldom (each wake of a sleeping thread costs both a
// switch, which on a shared or virtual machine outweighs writing dozens of
// records), and the memory held stays the same whatever the run's size.
const size_t kWriteAhead = 1024;
// A thread waiting for the other is woken once this many records wait for
// the worker, or as many places are free for this thread, not for each: a
// wake for every record costs the two threads more than the write.
const size_t kWakeAt = kWriteAhead / 2;
// A worker that has written all it was given waits for this many more (or
// the end) before it takes them.
const size_t kTakeAtOnce = kWriteAhead / 4;
// This thread looks whether the worker sleeps once this many records given,
// not for each: the worker waits for hundreds.
const size_t kLookForWorker = 32;
// How many records on the worker asks for a record's index entry and held
// place, and then its bytes and values.
const size_t kFarAhead = 8;
const size_t kNearAhead = 4;
// A thread about to wait for the other looks again this many times first,
// each look a pause of the processor: a microsecond or two, which catches
// the other thread when it is about to be done, and then sleeps. A longer
// look only burns a processor the other thread, or another program, could
// use, and where both threads are left on one processor by other work, a
// thread that looks keeps the other from the work it waits for.
const int kSpins = 64;

// True once ready() holds, false if it still does not after kSpins looks.
template <class Ready>
bool spinFor(Ready ready)
{
    for (int k = 0; k < kSpins; ++k) {
        if (ready())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return ready();
}

} // namespace

// The plug-in gives the sorted records on this thread, the thread of the
// host (and of its windows and questions); a worker thread reads each
// record's input again, checks it, fills the output record and writes it,
// meanwhile, from the second record on (the first is written here).
// Between them a ring of kWriteAhead records, whose output values the map
// holds in as many places. The input and output tables are
// the worker's alone until it has ended; this thread shows progress from
// the record number the worker publishes. A write the host must go on from
// (one that raised or warned, or every write of a host that writes only
// here) comes back: the worker waits while this thread settles it, as
// WriteOutputRecord does. The output gets the same records in the same
// order in every ending: a run stopped, or a plug-in failing, writes every
// record the plug-in already gave and then ends (the failure passing); a
// record that fails its check or its write ends the step with its failure
// and nothing after it is written.
//
// The ring's counts are atomic, so that neither thread takes a lock for a
// record, and each thread reads the other's count only when what it last
// read allows it nothing more; a thread that has to wait sleeps on the
// lock's condition, after saying so in a flag the other reads once it has
// moved a count.
bool RunSteps::writeSorted(MappedValueCopy& fill)
{
    DAT& in = input();
    DAT& out = output();
    PSMap& psmap = map();
    bool offThread = host_.WritesOffThread();
    // With one processor this thread writes each record as it is given.
    const bool twoThreads = SeveralProcessors();
    // Whether the worker runs: from the second record on. The first is
    // written here, so that what a table makes at its first write (its
    // lock, its buffers) is made by this thread, and the worker allocates
    // nothing: a thread's first allocation or release gives it an arena of
    // its own.
    bool threaded = false;
    size_t workerFrom = 0; // the first record the worker writes

    struct Entry {
        long record = 0;
        uint32_t crc = 0;
    };
    struct Shared {
        std::mutex lock;
        std::condition_variable toWorker;
        std::condition_variable toMain;
        // Entry i % kWriteAhead, and the map's place of that number, hold
        // the i-th record (counting from 0): this thread fills them up to
        // `given`, the worker writes them up to `finished`, and a place is
        // filled again once its record is written. Each count has a cache
        // line of its own (the worker's record number shares the worker's
        // count's), so that a write of one does not take the other's line.
        Entry ring[kWriteAhead];
        alignas(64) std::atomic<size_t> given{0};
        alignas(64) std::atomic<size_t> finished{0};
        std::atomic<long> written{0};
        alignas(64) std::atomic<bool> closed{false}; // no more records come
        std::atomic<bool> abandon{false};  // the worker ends at once, writing nothing more
        std::atomic<bool> ended{false};    // the worker has ended
        std::atomic<bool> workerIdle{false};
        std::atomic<bool> mainWaits{false};
        std::atomic<bool> handing{false};  // a write waits for this thread
        // Under the lock: the write handed back (attempt) and what ended the
        // worker.
        DATWriteAttempt attempt;
        std::exception_ptr failure;
        // The lock is let go before the wake, so that the woken thread
        // does not wait for it at once.
        void wakeMain()
        {
            { std::lock_guard<std::mutex> hold(lock); }
            toMain.notify_one();
        }
        void wakeWorker()
        {
            { std::lock_guard<std::mutex> hold(lock); }
            toWorker.notify_one();
        }
    } shared;
    std::atomic<long>& written = shared.written;
    written.store(out.GetRecordNumber());

    // Checks, fills and writes the record of a place: true when the host
    // must go on from the write (attempt: the write made, if the host lets
    // it be made here).
    auto writePlace = [&](const Entry& e, size_t place, DATWriteAttempt& attempt) {
        psmap.ReadHeld(place);
        writingRecord_ = e.record;
        checkCrc(e.record, e.crc);
        fillRecord(fill);
        if (!offThread)
            return true;
        attempt = AttemptWrite(out);
        return attempt.raised || out.GetLastWriteWarning() != nullptr;
    };
    // The host goes on from such a write, on this thread: true when the step
    // ends there, the operator having cancelled; a failure throws.
    auto finish = [&](DATWriteAttempt& attempt) {
        KPString failure;
        return settleWrite(hostWrite(failure, offThread ? &attempt : nullptr), failure);
    };

    auto work = [&]() {
        try {
            // What this thread last read of `given`: it reads the count
            // again only once it has written what that allowed, and then
            // waits for a few records at once, since each look pulls the
            // count's line from the other processor.
            size_t given = workerFrom;
            for (size_t i = workerFrom;; ++i) {
                auto more = [&] {
                    given = shared.given.load();
                    return given >= i + kTakeAtOnce || shared.closed.load() || shared.abandon.load();
                };
                if (given <= i && !spinFor(more)) {
                    // The flag goes up again before each look: the wake
                    // that takes it down may find nothing given yet (it was
                    // meant for records written since), and a worker asleep
                    // with the flag down would never be woken.
                    std::unique_lock<std::mutex> hold(shared.lock);
                    for (;;) {
                        shared.workerIdle.store(true);
                        if (more())
                            break;
                        shared.toWorker.wait(hold);
                    }
                    shared.workerIdle.store(false);
                }
                if (given <= i)
                    given = shared.given.load();
                if (shared.abandon.load() || given == i)
                    break;
                size_t place = i % kWriteAhead;
                Entry e = shared.ring[place];
                // Records a few places on are asked of memory ahead, so that
                // they arrive while this one and the next are written: in
                // sorted order each lies anywhere in the input, and the
                // fetch of a line from memory takes longer than a record's
                // write. First the index entry and the held place of the
                // one kFarAhead on; the bytes and values of the one
                // kNearAhead on, whose entry and place were asked for
                // before.
                if (given > i + kFarAhead) {
                    size_t far = (i + kFarAhead) % kWriteAhead;
                    in.PrefetchPlace(shared.ring[far].record);
                    psmap.PrefetchHeld(far);
                }
                DATWriteAttempt attempt;
                if (writePlace(e, place, attempt)) {
                    std::unique_lock<std::mutex> hold(shared.lock);
                    shared.attempt = std::move(attempt);
                    shared.handing.store(true);
                    shared.toMain.notify_one();
                    shared.toWorker.wait(hold, [&] { return !shared.handing.load() || shared.abandon.load(); });
                    if (shared.abandon.load())
                        break;
                }
                written.store(out.GetRecordNumber(), std::memory_order_relaxed);
                shared.finished.store(i + 1);
                // A full ring's waiting thread is woken once kWakeAt places
                // are free, not for each. It gives nothing while it waits,
                // so `given` is read again only then, from a line that
                // stays put.
                if (shared.mainWaits.load()) {
                    given = shared.given.load();
                    if (given - (i + 1) <= kWriteAhead - kWakeAt && shared.mainWaits.exchange(false))
                        shared.wakeMain();
                }
                if (given > i + kNearAhead) {
                    size_t near = (i + kNearAhead) % kWriteAhead;
                    in.PrefetchRecord(shared.ring[near].record);
                    psmap.PrefetchHeldValues(near);
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(shared.lock);
            shared.failure = std::current_exception();
        }
        shared.ended.store(true);
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.toMain.notify_one();
    };

    psmap.HoldRecords(kWriteAhead);
    struct Release {
        PSMap& map;
        ~Release() { map.ReleaseHeld(); }
    } release{psmap};
    QuietThread worker;
    // On every way out the worker is ended and waited for before the tables
    // and the map are touched here again.
    struct Join {
        Shared& shared;
        QuietThread& worker;
        ~Join()
        {
            if (!worker.Running())
                return;
            shared.abandon.store(true);
            shared.wakeWorker();
            worker.Join();
        }
    } join{shared, worker};

    bool cancelled = false;
    // Settles a write the worker handed back: true when the step ends there,
    // the operator having cancelled. A failure throws, and the worker is
    // abandoned on the way out.
    auto settle = [&]() {
        DATWriteAttempt attempt;
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            attempt = std::move(shared.attempt);
        }
        cancelled = finish(attempt);
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.abandon.store(cancelled);
        shared.handing.store(false);
        shared.toWorker.notify_one();
        return cancelled;
    };
    // Waits, settling what the worker hands back, until ready() holds or
    // the worker has ended: true when the step ends (the worker ended, or
    // the operator cancelled).
    auto await = [&](auto ready) {
        for (;;) {
            if (shared.handing.load()) {
                if (settle())
                    return true;
            } else if (shared.ended.load()) {
                return true;
            } else if (ready()) {
                return false;
            } else if (!spinFor([&] { return shared.handing.load() || shared.ended.load() || ready(); })) {
                // A worker asleep while this thread waits for it is woken
                // first, whatever the count waiting.
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (shared.workerIdle.load() && shared.workerIdle.exchange(false))
                    shared.wakeWorker();
                // The flag goes up again before each look, as the worker's.
                std::unique_lock<std::mutex> hold(shared.lock);
                for (;;) {
                    shared.mainWaits.store(true);
                    if (shared.handing.load() || shared.ended.load() || ready())
                        break;
                    shared.toMain.wait(hold);
                }
                shared.mainWaits.store(false);
            }
        }
    };
    // The worker's failure passes; else whether the step ends early.
    auto failed = [&](bool early) {
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            failure = shared.failure;
        }
        if (failure)
            std::rethrow_exception(failure);
        return early;
    };

    std::exception_ptr fetchFailure;
    long record = 0;
    uint32_t crc = 0;
    // What this thread last read of `finished`, read again only when the
    // ring looks full: a lower bound, so a place it counts free is free.
    size_t finished = 0;
    for (size_t i = 0;; ++i) {
        if (threaded && (i - finished >= kWriteAhead || shared.handing.load() || shared.ended.load()) &&
            await([&] { return i - (finished = shared.finished.load()) < kWriteAhead; }))
            return failed(true);
        // A Stop ends the step once the records already given are written.
        bool first = i == 0;
        if (!first && !mode_.IsRunning())
            break;
        bool more = false;
        try {
            more = psmap.FetchSortedRecord(record, crc, first);
        } catch (...) {
            fetchFailure = std::current_exception();
            break;
        }
        if (!more)
            break;
        // The place is free: the worker has written the record it held.
        size_t place = i % kWriteAhead;
        psmap.HoldFetched(place);
        shared.ring[place] = Entry{record, crc};
        if (threaded) {
            // Published without a fence: a fence for every record would wait
            // each time for the values just put in the place to leave for
            // the worker's processor. The fence comes every kLookForWorker
            // records, before the look at the worker's flag (which it sets
            // before it reads the count: either it saw the count or this
            // thread sees the flag), and before this thread waits.
            shared.given.store(i + 1, std::memory_order_release);
            // Woken once kWakeAt records wait, and once: the flag is taken
            // down here. The worker writes nothing while it sleeps, so
            // `finished` is read again only then, from a line that stays
            // put.
            if ((i + 1) % kLookForWorker == 0) {
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (shared.workerIdle.load() && i + 1 - (finished = shared.finished.load()) >= kWakeAt &&
                    shared.workerIdle.exchange(false))
                    shared.wakeWorker();
            }
        } else {
            DATWriteAttempt attempt;
            if (writePlace(shared.ring[place], place, attempt) && finish(attempt))
                return true;
            written.store(out.GetRecordNumber(), std::memory_order_relaxed);
            if (twoThreads) {
                workerFrom = i + 1;
                finished = i + 1;
                shared.given.store(i + 1);
                shared.finished.store(i + 1);
                // Without a thread to be had, every record is written here.
                threaded = worker.Start(work);
            }
        }
        // The count the worker publishes is read only when the figures are
        // due, not for every record: its line is the worker's.
        if (showDue())
            showWritten(written.load(std::memory_order_relaxed), false);
        host_.DispatchPending();
    }
    if (threaded) {
        shared.closed.store(true);
        shared.wakeWorker();
        await([] { return false; });
        failed(false);
    }
    if (cancelled)
        return true;
    if (fetchFailure)
        std::rethrow_exception(fetchFailure);
    return !mode_.IsRunning();
}

bool RunSteps::WriteOutput()
{
    bool ended = writeRecords();
    // A stopped run shows what it wrote up to the stop: the figures shown
    // last may be a fraction of a second old.
    if (mode_.state == Runmode::INTERRUPTED)
        showWritten(output().GetRecordNumber(), false);
    return ended;
}

bool RunSteps::writeRecords()
{
    LLPS* main = store_.getMainLLPS();
    bool isChained = chained();
    if (isChained) {
        main->SetParamValue("1", 0, "ChainedSort");
        store_.getChainedLLPS()->SetParamValue("2", 0, "ChainedSort");
    }
    status("Writing %s", store_.getMainName());
    int chainedIndex = -1;
    KPString statusField;
    if (isChained) {
        chainedIndex = store_.setChainedBITS();
        statusField = main->GetStatusField();
    }
    host_.DispatchPending();

    DAT& in = input();
    DAT& out = output();
    // The read step told the input's warnings; reading its records again
    // here would count each of them twice (a multi-table input's members
    // tell their own).
    struct Unheard {
        struct Told {
            DAT* table;
            KPString name;
            Warnings* target;
        };
        std::vector<Told> tables;
        void add(DAT* table)
        {
            if (table == nullptr)
                return;
            tables.push_back(Told{table, table->GetWarningsName(), table->GetWarningsTarget()});
            table->SetWarningsTarget(tables.back().name.c_str(), nullptr);
        }
        ~Unheard()
        {
            for (const Told& t : tables)
                t.table->SetWarningsTarget(t.name.c_str(), t.target);
        }
    } unheard;
    unheard.add(&in);
    if (MultiDAT* multi = in.AsMultiDAT())
        for (int k = 1; k <= MultiDAT::MEMBER_COUNT; ++k)
            unheard.add(multi->GetMember(k));
    MappedValueCopy fill(out);
    long record = 0;
    uint32_t crc = 0;
    if (!isChained && writeSorted(fill))
        return true;
    for (bool first = true; isChained && map().FetchSortedRecord(record, crc, first); first = false) {
        takeSortedRecord(record, crc, fill);
        const char* value = out.GetValue(0, statusField.c_str(), 0);
        if (main->IsStatusOK(value != nullptr ? value : "")) {
            if (WriteOutputRecord())
                return true;
        } else {
            in.Goto(DAT::GOTO_RECORD, record);
            map().PassRecordToService(record, static_cast<uint32_t>(in.GetRecordCRC32()), chainedIndex);
        }
        if (!mode_.IsRunning())
            return true;
        host_.DispatchPending();
    }

    if (isChained) {
        LLPS* second = store_.getLLPS(chainedIndex);
        second->SetParamValue(param(*main, "LastBagIDNumber").c_str(), 0, "LastBagIDNumber");
        KPString name = second->GetName();
        status("Sorting %s", name);
        second->SetCallback(this, &RunSteps::SortProgress);
        SortService(*second);
        host_.DispatchPending();
        status("Writing %s", name);
        for (bool first = true; map().FetchFromService(chainedIndex, record, crc, first); first = false) {
            takeSortedRecord(record, crc, fill);
            if (WriteOutputRecord())
                return true;
            if (!mode_.IsRunning())
                return true;
        }
    }
    ShowRecordsWritten(true);
    mode_.Complete();
    return true;
}

// ---- reports

// The report folder, or the folder of the output table's file; a relative
// one is taken from the current folder, where the table itself is opened,
// so that the reports and the plug-in's files lie beside the output. An
// output that is no file (a data source) has its files in the current
// folder, as the reports of a run without an output table.
KPString RunSteps::GetOutputDirectory()
{
    std::string folder = options_.reportdir.c_str();
    DAT* out = run_.GetOutput();
    const char* type = out != nullptr ? out->GetTypeHandle() : nullptr;
    bool dataSource = type != nullptr && strncasecmp(type, "ODB", 3) == 0;
    if (folder.empty() && out != nullptr && !dataSource) {
        // While the run writes its output on a stage, the table still
        // names its own file.
        std::string path = out->GetOption("Pathname").c_str();
        if (!path.empty()) {
            folder = out->GetFileDirectory().c_str();
            if (folder.empty() && path[0] == '/')
                folder = "/";
        }
    }
    if (folder[0] != '/' && folder[0] != '\\') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr)
            throw TWKEx(KPString::format("The current folder cannot be found: %s", std::strerror(errno)).c_str());
        std::string base = cwd;
        std::free(cwd);
        folder = folder.empty() ? base : base + "/" + folder;
    }
    return KPString(folder.c_str());
}

KPString RunSteps::MakeReportBaseName(const char* service, const char* report)
{
    LLPS* main = store_.getMainLLPS();
    KPString zep;
    try {
        zep = withoutSeparators(param(*main, "ZEP .zep Filename").c_str());
    } catch (TWKEx&) {
        throw TWKEx(KPString::format(kNoJobName, main->GetName().c_str()).c_str());
    }
    KPString name = withoutAll(KPString(service), "Quorra DSA ");
    name = withoutAll(name, "Quorra ZDA ");
    std::string path = GetOutputDirectory().c_str();
    path += "/";
    path += options_.reportprefix.c_str();
    path += zep.c_str();
    path += withoutSeparators(name.c_str()).c_str();
    path += withoutSeparators(report).c_str();
    return KPString(path.c_str());
}

KPString RunSteps::MakeTextReportName(const char* service, const char* report)
{
    return MakeReportBaseName(service, report) + ".txt";
}

KPString RunSteps::TextReportPath(const char* service, const char* report)
{
    KPString name(report);
    KPString path;
    if ((name.contains("Manifest") || name.contains("Computer Planning")) && options_.repfile.length() > 0)
        path = options_.repfile;
    if (name.contains("Line Listing") && options_.linelisting.length() > 0)
        path = options_.linelisting;
    if (path.length() == 0)
        path = MakeTextReportName(service, report);
    return path;
}

KPString RunSteps::MakePdfReportName(const char* service, const char* report)
{
    return MakeReportBaseName(service, report) + ".pdf";
}

KPString RunSteps::WriteTextReport(LLPS& service, const char* report, const char* path)
{
    try {
        const char* text = service.CreateReport(report, -1);
        errno = 0;
        // During a run the report is written on its stage with the run's
        // other files. A name the set refuses (another user's link there)
        // is not opened at all: the failure is the set's, with its reason.
        std::string staged = StagedPath(path, StagedFiles::WRITE);
        int reason = errno;
        std::string refused = staged.empty() ? StagedRefusal() : std::string();
        std::string layout;
        int result = staged.empty() ? RPT_E_WRITE : RPT_WriteTextFile(staged.c_str(), text, &layout);
        if (result != 0) {
            if (!staged.empty())
                reason = errno;
            KPString message = KPString::format(kReportFailedFormat, report, result, path);
            // A template that cannot be laid out says why in its own words;
            // errno then is whatever an earlier call left.
            if (!layout.empty())
                message = message + ": " + KPString::format(kReportLayoutFormat, layout.c_str());
            else if (reason != 0)
                message = message + ": " + std::strerror(reason);
            if (!refused.empty())
                message = message + " (" + refused.c_str() + ")";
            return message;
        }
    } catch (TWKEx& e) {
        return KPString(e.GetText());
    }
    return KPString();
}

KPString RunSteps::WritePdfReport(LLPS& service, const char* pdf, const char* path)
{
    try {
        service.RunPDF(pdf, -1, path);
    } catch (TWKEx& e) {
        return KPString(e.GetText());
    }
    return KPString();
}

void RunSteps::ProduceReports()
{
    // Every report is tried; those that could not be written fail the run
    // together, after the others are on disk.
    std::string failures;
    auto note = [&failures](const KPString& failure) {
        if (failure.length() == 0)
            return;
        if (!failures.empty())
            failures += "\n";
        failures += failure.c_str();
    };
    for (int index : store_.getSelectedIndexes()) {
        LLPS& service = *store_.getLLPS(index);
        KPString serviceName = service.GetName();
        for (int i = 0, n = service.GetNumReports(); i < n; ++i) {
            KPString report = service.GetReportName(i);
            // A name the plug-in cannot give (a global it lacks) is this
            // report's failure; the other reports are still written.
            try {
                KPString path = TextReportPath(serviceName.c_str(), report.c_str());
                note(WriteTextReport(service, report.c_str(), path.c_str()));
            } catch (TWKEx& e) {
                note(KPString(e.GetText()));
            }
        }
        for (int i = 0, n = service.GetNumPDFs(); i < n; ++i) {
            KPString pdf = service.GetPDFName(i);
            try {
                note(WritePdfReport(service, pdf.c_str(),
                                    MakePdfReportName(serviceName.c_str(), pdf.c_str()).c_str()));
            } catch (TWKEx& e) {
                note(KPString(e.GetText()));
            }
        }
    }
    if (!failures.empty())
        throw TWKEx(failures.c_str(), nullptr, nullptr, true);
}
