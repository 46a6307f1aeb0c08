/*
 * Wraps one plug-in sort engine, held as a raw handle, and turns its result codes into TWKEx
 * exceptions that carry the engine's own error text. Load creates the engine and has to come
 * before the calls that work on it; records then go in through SetInputField or AddRecord, Sort
 * orders them, and GetSortedField or GetSortedValues takes them out one at a time. Adding and
 * fetching share some state: values with line ends or tabs are noted on the way in and named if
 * the plug-in fails on the way out. Parameters, reports, exports and the lookup handle are passed
 * through with the same error handling.
 */
#include "engine/llps.h"

#include <cstdio>
#include <cstring>

#include "core/twkex.h"

namespace {

// Engine functions are called through this table, so the wrapper names none of them directly.
const PS_OPERATIONS& ops = PS_OperationTable;

// Every text LLPS shows. A prefix is followed by the engine's error text.
const char kNoMemory[] = "Unable to allocate memory for PSDEF";
const char kLoading[] = "Error loading ";
const char kNoOutputs[] = "The plug-in declares no output fields.";
const char kInitialising[] = "Error initialising.\n";
const char kParameter[] = "Error parameter.\n";
const char kParamValue[] = "Error param value.\n";
const char kSettingParam[] = "Error setting param ";
const char kHasParameter[] = "Error in LLPS::HasParameter.\n";
const char kInRange[] = "Error is parameter in range.\n";
const char kDisableParameter[] = "Error disable parameter.\n";
const char kDisabledParameter[] = "Error disabled parameter.\n";
const char kParameterErrors[] = "Error checking parameters.\n";
const char kInputField[] = "Error input field.\n";
const char kOutputField[] = "Error output field.\n";
const char kSortedRecord[] = "Error returning record from sort.\n";
// A plug-in that fails on a record is told with the function and the record:
// its own text alone ("attempt to index a nil value") leaves the operator
// nothing to look for.
const char kAddRecordFailed[] = "%s: ps_add_record failed on input record %ld: ";
// The number is the place in the sorted output, counted by sortedFetched_, and not the record's
// number in the input.
const char kGetRecordFailed[] = "%s: ps_get_record failed on sorted record %ld: ";
const char kGetRecordFailedOdd[] =
    "%s: ps_get_record failed on sorted record %ld (a value the plug-in was given holds a line end or a tab, which "
    "a plug-in's own files of lines may not take: %s): ";
const char kOddValue[] = "record %ld of the input, field '%s'";
// Limits both the memory used for a large input and the length of the error text; values found
// later are not noted.
const size_t kOddValuesKept = 5;
// Takes the place of the engine's text when that is null or empty.
const char kNoResult[] = "it gave no result";
const char kStatusField[] = "Error getting status field.\n";
const char kStatus[] = "Error getting status.\n";
const char kGettingReport[] = "Error getting report.\n";
const char kCreatingReport[] = "Error creating report.\n";
const char kRunningPdf[] = "Error running pdf.\n";
const char kTools[] = "Error tools.\n";
const char kRunningTool[] = "Error running tool.\n";
const char kExportOptionCount[] = "Error export option count.\n";
const char kExportOption[] = "Error export option.\n";
const char kRunExport[] = "Error run export.\n";
const char kRunInfo[] = "Error RunningInfo.\n";
const char kNotLoaded[] = "The sort service is not loaded.";
const char kCostFileVersion[] = "Costfile Version %s (%s)";

// A text of the engine's fixed-size buffer; the buffer is cleared first so a
// failed call leaves it empty.
struct Buffer {
    // The text getters are handed no size, so the array must have the full PS_TEXT_SIZE.
    char text[PS_TEXT_SIZE];
    Buffer() { text[0] = '\0'; }
};

// Throws prefix + text as one exception text, white space folded to blanks.
[[noreturn]] void throwText(const KPString& text)
{
    throw TWKEx(text.c_str());
}

} // namespace

LLPS::LLPS() : engine_(nullptr) {}

LLPS::~LLPS()
{
    // Unload works on engine_ directly and returns at once when it is null, so destroying an
    // object that was never loaded does nothing.
    Unload(false);
}

void LLPS::notLoaded()
{
    throwText(kNotLoaded);
}

// Usable without an engine: the text is then the prefix alone, as it is when the engine has no
// error text.
void LLPS::fail(const char* prefix) const
{
    const char* text = engine_ ? ops.PS_GetError(engine_) : nullptr;
    throwText(KPString(prefix) + (text ? text : ""));
}

// The format must take the plug-in's name as %s and then the record as %ld.
void LLPS::failOnRecord(const char* format, long record, const char* silent) const
{
    failOnText(KPString::format(format, GetName().c_str(), record), silent);
}

// Unlike fail, it replaces a missing or empty engine text with silent, so the message does not
// break off after its prefix.
void LLPS::failOnText(const KPString& prefix, const char* silent) const
{
    const char* text = ops.PS_GetError(engine());
    throwText(prefix + (text && *text ? text : silent));
}

// For engine calls whose result is a count or a yes/no answer: only negative values are errors,
// and zero is a valid result.
int LLPS::checkCount(int result, const char* prefix) const
{
    if (result < 0)
        fail(prefix);
    return result;
}

// Shared by the getters that fill a name buffer by index. With a null prefix the result is
// ignored, and the buffer cleared beforehand makes a failed call return an empty name.
KPString LLPS::nameAt(int (*op)(PSDEF*, char*, int), int index, const char* prefix) const
{
    char buffer[PS_NAME_SIZE];
    buffer[0] = '\0';
    int result = op(engine(), buffer, index);
    if (prefix != nullptr)
        check(result, prefix);
    return buffer;
}

/* Life of the engine. */

void LLPS::Load(const char* path)
{
    // An earlier engine always loses its lookup handle first: another service
    // may share the library it points to.
    Unload(false);
    // engine_ is set before the plug-in is loaded so that fail can read the engine's text. After a
    // failed load it stays set, until the next Load, an Unload or the destructor releases it.
    engine_ = ops.PS_Create();
    if (engine_ == nullptr)
        throwText(kNoMemory);
    KPString prefix = KPString(kLoading) + path + "\n";
    if (ops.PS_Load(engine_, path) != 0)
        fail(prefix.c_str());
    // Records are fetched field by field and field 0 fetches the next one, so
    // a plug-in without outputs leaves the fetch with no end.
    if (ops.PS_GetNumOutputs(engine_) <= 0)
        throwText(prefix + kNoOutputs);
}

void LLPS::Init(const char* dataDir)
{
    check(ops.PS_InitDataDir(engine(), dataDir), kInitialising);
}

void LLPS::ReInit()
{
    check(ops.PS_Init(engine()), kInitialising);
}

// Pass true to leave the lookup handle attached while the engine shuts down; false detaches it
// first. Does nothing when no engine is loaded.
void LLPS::Unload(bool keepLookup)
{
    if (engine_ == nullptr)
        return;
    if (!keepLookup)
        ops.PS_SetLookupHandle(engine_, nullptr);
    // The engine is terminated while its handle still exists, then destroyed. Clearing the pointer
    // makes a second Unload harmless.
    ops.PS_Term(engine_);
    ops.PS_Destroy(engine_);
    engine_ = nullptr;
}

/* Identity and versions. */

KPString LLPS::GetName() const
{
    Buffer b;
    ops.PS_GetName(engine(), b.text);
    return b.text;
}

KPString LLPS::GetVersion() const
{
    Buffer b;
    ops.PS_GetNameVersion(engine(), b.text);
    return b.text;
}

KPString LLPS::GetCostFileVersion() const
{
    Buffer version, date;
    ops.PS_GetCostVersion(engine(), version.text);
    // No version means no cost file: the result is empty, not a text with blank places in it.
    if (version.text[0] == '\0')
        return KPString();
    ops.PS_GetCostDate(engine(), date.text);
    return KPString::format(kCostFileVersion, version.text, date.text);
}

// Appends to the list without clearing it, unlike GetInputFields and GetOutputFields.
void LLPS::GetFileVersions(KPList<KPString>& list) const
{
    int n = ops.PS_GetNumFileVersions(engine());
    for (int i = 0; i < n; ++i) {
        Buffer b;
        ops.PS_GetFileVersion(engine_, i, b.text);
        list.append(b.text);
    }
}

KPString LLPS::GetEngineVersion()
{
    // Takes no engine handle, so it also works before Load.
    Buffer b;
    ops.PS_GetEngineVersion(b.text);
    return b.text;
}

KPString LLPS::GetSortVersion()
{
    Buffer b;
    ops.PS_GetSortVersion(b.text);
    return b.text;
}

/* Parameters. */

int LLPS::GetNumParameters() const
{
    return ops.PS_GetNumParameters(engine());
}

void LLPS::GetParameter(PSPARAM& param, int index, const char* name) const
{
    check(ops.PS_GetParameter(engine(), &param, index, name), kParameter);
}

void LLPS::GetParamValue(char* buffer, int index, const char* name) const
{
    check(ops.PS_GetParamValue(engine(), buffer, index, name), kParamValue);
}

void LLPS::SetParamValue(const char* value, int index, const char* name)
{
    // The prefix is built only on failure and quotes the parameter's name; a null name shows as an
    // empty pair of quotes.
    if (ops.PS_SetParamValue(engine(), value, index, name) != 0) {
        KPString prefix = KPString(kSettingParam) + "\"" + (name ? name : "") + "\" value.\n";
        fail(prefix.c_str());
    }
}

bool LLPS::HasParameter(const char* name) const
{
    return checkCount(ops.PS_HasParameter(engine(), name), kHasParameter) != 0;
}

bool LLPS::IsParameterInRange(const char* value, int index, const char* name) const
{
    // PS_ERR_RANGE is the answer "no" and not a failure, so it is picked out before check sees the
    // result.
    int result = ops.PS_IsParameterInRange(engine(), value, index, name);
    if (result == PS_ERR_RANGE)
        return false;
    check(result, kInRange);
    return true;
}

// Exact comparison, case included, of the value found by name.
bool LLPS::IsParamValue(const char* name, const char* text) const
{
    char value[VALUE_SIZE];
    GetParamValue(value, 0, name);
    return std::strcmp(value, text) == 0;
}

void LLPS::SetDefaults(bool resetAll)
{
    int n = GetNumParameters();
    for (int i = 0; i < n; ++i) {
        PSPARAM p;
        GetParameter(p, i);
        // Parameters with this flag bit keep their value unless resetAll is true.
        if ((p.flags & 4) != 0 && !resetAll)
            continue;
        SetParamValue(p.def, i);
    }
}

void LLPS::ResetCosts()
{
    int n = GetNumParameters();
    for (int i = 0; i < n; ++i) {
        PSPARAM p;
        GetParameter(p, i);
        // Chosen by the table text, case-sensitive and anywhere in it. The name is passed along
        // with the index, so a failure says which parameter was refused.
        if (std::strstr(p.table, "Costs and") != nullptr)
            SetParamValue(p.def, i, p.name);
    }
}

int LLPS::GetNumDisabledParameters() const
{
    return checkCount(ops.PS_GetNumDisabledParameters(engine()), kDisableParameter);
}

void LLPS::GetDisabledParameter(int index, KPString& name) const
{
    char buffer[PS_NAME_SIZE];
    check(ops.PS_GetDisabledParameter(engine(), index, buffer), kDisabledParameter);
    // Assigned after the check, so name keeps its old content when the call throws.
    name = buffer;
}

// The list is cleared first; if a later call throws, it holds the names read so far.
void LLPS::GetDisabledParameters(std::vector<KPString>& names) const
{
    names.clear();
    int n = GetNumDisabledParameters();
    for (int i = 0; i < n; ++i) {
        KPString name;
        GetDisabledParameter(i, name);
        names.push_back(name);
    }
}

KPString LLPS::CheckForParameterErrors() const
{
    // A plug-in that fails inside its check has not said "no errors": an empty
    // answer here would let a run start with parameters nobody checked.
    Buffer b;
    // Only a negative result is an error of the call itself. Parameter errors come back as text,
    // and an empty text means that there are none.
    checkCount(ops.PS_CheckForParameterErrors(engine(), b.text), kParameterErrors);
    return b.text;
}

int LLPS::GetMaxItemWeight(const char* itemFormat, const char* productType) const
{
    // The engine's answer is returned as it stands, with no check for an error value.
    return ops.PS_GetMaxItemWeight(engine(), itemFormat, productType);
}

/* Fields, records and sorting. */

void LLPS::GetInputField(PSfld& field, int index) const
{
    check(ops.PS_GetInput(engine(), &field, index), kInputField);
}

// The getter is a member pointer, so input and output fields share this loop. A count of zero or
// less leaves the list empty.
void LLPS::fillFields(KPList<PSfld>& fields, int count,
                      void (LLPS::*get)(PSfld&, int) const) const
{
    fields.clear();
    for (int i = 0; i < count; ++i) {
        PSfld f;
        (this->*get)(f, i);
        fields.append(f);
    }
}

void LLPS::GetInputFields(KPList<PSfld>& fields) const
{
    fillFields(fields, ops.PS_GetNumInputs(engine()), &LLPS::GetInputField);
}

int LLPS::GetNumOutputFields() const
{
    return ops.PS_GetNumOutputs(engine());
}

void LLPS::GetOutputField(PSfld& field, int index) const
{
    check(ops.PS_GetOutput(engine(), &field, index), kOutputField);
}

void LLPS::GetOutputFields(KPList<PSfld>& fields) const
{
    fillFields(fields, GetNumOutputFields(), &LLPS::GetOutputField);
}

// Must be called for a record before it is sent, even with a null text: the first call after a
// fetch is what starts a new pass. Field numbers are kept zero-based.
void LLPS::noteOddValue(long record, int field, const char* text)
{
    if (fetchedSinceAdd_) {
        // A new pass of records: what the last one noted is no longer told.
        oddValues_.clear();
        fetchedSinceAdd_ = false;
    }
    if (text == nullptr || oddValues_.size() >= kOddValuesKept)
        return;
    if (HoldsLineEndOrTab(text, std::strlen(text)))
        oddValues_.emplace_back(record, field);
}

bool LLPS::HoldsLineEndOrTab(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The comparison with 0x20 settles ordinary characters in one step. The loop goes by
        // length, so a zero byte inside the text does not end it.
        if (c < 0x20 && (c == '\n' || c == '\r' || c == '\t'))
            return true;
    }
    return false;
}

KPString LLPS::oddValuesText() const
{
    KPString text;
    for (const auto& odd : oddValues_) {
        PSfld f{};
        // This text is part of another error message. An exception for one field name would
        // replace the plug-in's failure, so the field's number, counted from 1, is shown instead:
        // index 2 becomes '3'.
        try {
            GetInputField(f, odd.second);
        } catch (TWKEx&) {
            std::snprintf(f.name, sizeof f.name, "%d", odd.second + 1);
        }
        text += (text.length() > 0 ? "; " : "") + KPString::format(kOddValue, odd.first, f.name);
    }
    return text;
}

// Called once for each field to store its text, then once with field -1 to send the record. Only
// the send can run the plug-in's code and so gets the long message with name and record number.
void LLPS::SetInputField(long record, uint32_t userValue, int field, const char* text)
{
    noteOddValue(record, field, field != -1 ? text : nullptr);
    // The plug-in keeps ps_userdata with the record it is sent, and storing
    // a field runs no script: the value is set once, with the send.
    if (field != -1) {
        // With an empty prefix the exception shows the engine's words alone.
        check(ops.PS_SetField(engine(), record, field, text), "");
        return;
    }
    // Has to come before the send, which is when the plug-in takes it over.
    ops.PS_SetUserData(engine(), userValue);
    if (ops.PS_SetField(engine(), record, field, text) != 0)
        failOnRecord(kAddRecordFailed, record, kNoResult);
}

// Sends a whole record in one engine call when count equals the engine's input count. With plain
// the caller states that no value holds a line end or tab, which saves the scan of every
// character.
void LLPS::AddRecord(long record, uint32_t userValue, const char* const* values, int count, bool plain)
{
    // A record of other than the engine's fields goes field by field, so
    // that a field beyond them fails with the engine's words.
    if (count != engine()->input_count) {
        for (int field = 0; field < count; ++field)
            SetInputField(record, userValue, field, values[field]);
        SetInputField(record, userValue, -1, nullptr);
        return;
    }
    if (plain)
        noteOddValue(record, 0, nullptr);  // nothing to note, but a new pass forgets the last one's
    else
        for (int field = 0; field < count; ++field)
            noteOddValue(record, field, values[field]);
    // As in SetInputField, the user value is set before the record is sent. The cast is needed
    // because the engine's function takes non-const pointers.
    ops.PS_SetUserData(engine(), userValue);
    if (ops.PS_AddRecord(engine(), record, const_cast<char**>(values), count) != 0)
        failOnRecord(kAddRecordFailed, record, kNoResult);
}

void LLPS::SetCallback(void* user, PS_ProgressCallback callback)
{
    ops.PS_SetCallback(engine(), user, callback);
}

// Returns 0 when sorted or PS_ERR_CANCELLED when the run was stopped; a cancel is an outcome for
// the caller to handle and not an exception. Other failures throw.
int LLPS::Sort()
{
    int result = ops.PS_Sort(engine());
    if (result == PS_ERR_CANCELLED)
        return result;
    check(result, "");
    return 0;
}

// Does not throw: without an engine or an error text the result is empty.
KPString LLPS::GetErrorText() const
{
    const char* text = engine_ ? ops.PS_GetError(engine_) : nullptr;
    return text != nullptr ? text : "";
}

// Copies through a fixed buffer; text stays unchanged when there are no more records.
bool LLPS::GetSortedField(long& record, uint32_t& userValue, KPString& text, int field,
                          bool first)
{
    char buffer[SORTED_FIELD_SIZE];
    buffer[0] = '\0';
    if (!GetSortedField(record, userValue, buffer, SORTED_FIELD_SIZE, field, first))
        return false;
    text = buffer;
    return true;
}

// Field 0 must be asked for first, as it moves to the next record; the other fields then read from
// that record. Pass first as true with field 0 to start from the beginning. Returns false after
// the last record.
bool LLPS::GetSortedField(long& record, uint32_t& userValue, char* buffer, int capacity, int field,
                          bool first)
{
    if (field == 0) {
        // Counted before the engine call, so a failure in the third fetch is reported as sorted
        // record 3. Setting fetchedSinceAdd_ makes the next added record drop the noted values.
        sortedFetched_ = first ? 1 : sortedFetched_ + 1;
        fetchedSinceAdd_ = true;
    }
    int result = ops.PS_GetField(engine(), &record, buffer, capacity, field, first);
    // The end of the records is a normal result, so it is tested before the error cases.
    if (result == PS_ERR_NOMORE)
        return false;
    if (result != 0 && field == 0) {
        // When values with line ends or tabs went in, the message lists them as a possible cause;
        // otherwise the shorter text is used.
        if (!oddValues_.empty())
            failOnText(KPString::format(kGetRecordFailedOdd, GetName().c_str(), sortedFetched_,
                                        oddValuesText().c_str()),
                       kSortedRecord);
        failOnRecord(kGetRecordFailed, sortedFetched_, kSortedRecord);
    }
    if (result != 0) {
        // Only field 0 runs the plug-in; the others read what it gave.
        const char* error = ops.PS_GetError(engine_);
        throwText(error && *error ? error : kSortedRecord);
    }
    // Read once for each record and kept, so that its other fields return the same user value
    // without another engine call.
    if (field == 0)
        sortedUser_ = ops.PS_GetUserData(engine_);
    userValue = sortedUser_;
    return true;
}

bool LLPS::GetSortedValues(long& record, uint32_t& userValue, bool first, int count, const char** values,
                           size_t* lengths)
{
    // A null buffer of size 0 fetches the record without copying field 0. When there is none,
    // values and lengths are left untouched.
    if (!GetSortedField(record, userValue, nullptr, 0, 0, first))
        return false;
    PSDEF* ps = engine();
    for (int field = 0; field < count; ++field) {
        // A field the engine does not have fails with its own words.
        if (field >= ps->output_count)
            GetSortedField(record, userValue, nullptr, 0, field, false);
        // These are the engine's own pointers, not copies: use or copy them before fetching the
        // next record or unloading.
        values[field] = ps->outputs[field];
        lengths[field] = static_cast<size_t>(ps->output_lengths[field]);
    }
    return true;
}

KPString LLPS::GetStatusField() const
{
    char buffer[STATUS_FIELD_SIZE];
    buffer[0] = '\0';
    checkCount(ops.PS_GetStatusField(engine(), buffer, STATUS_FIELD_SIZE), kStatusField);
    return buffer;
}

bool LLPS::IsStatusOK(const char* value) const
{
    // Zero means not OK; a negative answer is an error and throws.
    return checkCount(ops.PS_GetStatusOk(engine(), value), kStatus) != 0;
}

/* Reports, PDFs, tools, exports and run information. */

int LLPS::GetNumReports() const
{
    return ops.PS_GetNumReports(engine());
}

KPString LLPS::GetReportName(int index) const
{
    return nameAt(ops.PS_GetReport, index, kGettingReport);
}

const char* LLPS::CreateReport(const char* name, int index)
{
    const char* text = ops.PS_Report(engine(), name, index);
    // A text that starts with '!' counts as a failure, just like a null or empty one. Otherwise
    // the engine's pointer is returned without a copy.
    if (text == nullptr || *text == '\0' || *text == '!')
        fail(kCreatingReport);
    return text;
}

int LLPS::GetNumPDFs() const
{
    return ops.PS_GetNumPdfs(engine());
}

KPString LLPS::GetPDFName(int index) const
{
    return nameAt(ops.PS_GetPdf, index, nullptr);   // no failure case: empty
}

bool LLPS::RunPDF(const char* name, int index, const char* path)
{
    // The engine reports every failure of the plug-in's PDF as -1, so a
    // negative answer is a failure too, not only 0.
    if (ops.PS_Pdf(engine(), name, index, path) <= 0)
        fail(kRunningPdf);
    return true;
}

int LLPS::GetNumTools() const
{
    return ops.PS_GetNumTools(engine());
}

KPString LLPS::GetToolName(int index) const
{
    return nameAt(ops.PS_GetTool, index, kTools);
}

bool LLPS::RunTool(const char* name, int index)
{
    // The result is always true, since a failure leaves by exception.
    checkCount(ops.PS_Tool(engine(), name, index), kRunningTool);
    return true;
}

KPString LLPS::GetExportName(int index) const
{
    return nameAt(ops.PS_GetExport, index, kTools);
}

KPList<KPString> LLPS::GetExportNames() const
{
    KPList<KPString> names;
    int n = ops.PS_GetNumExports(engine());
    for (int i = 0; i < n; ++i)
        names.append(GetExportName(i));
    return names;
}

KPList<KPString> LLPS::GetExportOptions(int exportIndex) const
{
    // A negative count throws here, before the loop could take it for an export without options.
    int n = checkCount(ops.PS_GetExportOptionCount(engine(), exportIndex), kExportOptionCount);
    KPList<KPString> options;
    for (int i = 0; i < n; ++i) {
        char buffer[PS_NAME_SIZE];
        buffer[0] = '\0';
        check(ops.PS_GetExportOption(engine_, buffer, exportIndex, i), kExportOption);
        options.append(buffer);
    }
    return options;
}

int LLPS::RunExport(int exportIndex, int optionIndex, const char* file)
{
    // The engine's result is passed on when it is zero or more.
    return checkCount(ops.PS_RunExport(engine(), exportIndex, optionIndex, file), kRunExport);
}

int LLPS::GetNumRunInfo() const
{
    return ops.PS_GetNumRunInfo(engine());
}

KPString LLPS::GetRunInfoName(int index) const
{
    return nameAt(ops.PS_GetRunInfoName, index, kRunInfo);
}

KPString LLPS::GetRunInfoValue(int index) const
{
    return nameAt(ops.PS_GetRunInfoValue, index, kRunInfo);
}

/* The shared lookup library. */

RVDB_Handle* LLPS::GetLookupHandle() const
{
    return ops.PS_GetLookupHandle(engine());
}

void LLPS::SetLookupHandle(RVDB_Handle* handle)
{
    // The handle stays with the engine until it is replaced or Unload(false) detaches it, which
    // Load also does to an engine that is still loaded.
    ops.PS_SetLookupHandle(engine(), handle);
}
