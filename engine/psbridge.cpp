/* Sort service engine: the operations that exchange parameters, records,
 * reports and the rest with a loaded plug-in, and the operation table.
 *
 * Each operation calls one script function or reads one global, copies the
 * answer into the host's buffers (cut to their documented limits) and leaves
 * the interpreter's stack as it found it. The plug-in's error text is always
 * copied as plain text, never used as a format. */
#include "engine/psinternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace psengine;

namespace {

// CALL_NIL is kept apart from CALL_ERROR because some callers test for CALL_ERROR alone:
// PS_GetFileVersion and PS_GetCosts take a nil first result as a valid answer, while checked_call
// and add_record treat it as a failure.
enum CallStatus { CALL_OK, CALL_ERROR, CALL_NIL };

/* Calls the prepared function with its arguments; CALL_NIL when the first
 * of the expected results is nil. */
CallStatus call(lua_State *L, int nargs, int nresults)
{
    // lua_call takes the function and its arguments off the stack. On success it leaves exactly
    // nresults values, padded with nil when the script returns fewer; after an error there are no
    // results to read, so callers must not look at the stack positions below.
    if (lua_call(L, nargs, nresults) != 0)
        return CALL_ERROR;
    // With four expected results the first sits at -4. Only that one is tested, so later results
    // may still be nil and are left to int_at or value_text. With nresults 0 there is nothing to
    // test and CALL_NIL cannot occur.
    if (nresults > 0 && lua_isnil(L, -nresults))
        return CALL_NIL;
    return CALL_OK;
}

/* An id is the name when the host has one, else its 0-based index plus 1. */
void push_id(lua_State *L, int index, const char *name)
{
    // The scripts count from 1, so index 0 without a name is sent as 1. The index is widened to
    // double before the addition, which keeps the largest int from overflowing.
    if (name)
        lua_pushstring(L, name);
    else
        lua_pushnumber(L, static_cast<double>(index) + 1);
}

// For messages only. Without a name it shows the caller's 0-based index, so index 4 goes to the
// script as 5 but appears in the text as 4.
std::string id_text(int index, const char *name)
{
    return name ? std::string(name) : std::to_string(index);
}

// A null pointer reaches the script as nil, which it can tell apart from an empty string.
void push_text(lua_State *L, const char *text)
{
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}

/* A number result as a 32-bit int: nil and non-numbers read as 0; false for
 * NaN and values out of range. */
bool int_at(lua_State *L, int index, int32_t *out)
{
    *out = 0;
    // lua_isnumber also accepts text that converts to a number, so "12" gives 12, while "abc"
    // gives 0 and still counts as usable. A caller that needs a real number must check the type
    // itself, as PS_Sort does.
    if (!lua_isnumber(L, index))
        return true;
    return to_int32(lua_tonumber(L, index), out);
}

/* int_at for a result of the named function, reporting one it cannot use. */
bool int_result(PSDEF *ps, lua_State *L, int index, const char *function, int32_t *out)
{
    if (int_at(L, index, out))
        return true;
    // The error is recorded here, so callers only have to return their own failure code.
    set_error(ps, "Invalid number returned from %s\n", function);
    return false;
}

/* The operation's answer: the function's only result as a number, or the
 * failure when it cannot be one. */
int number_result(PSDEF *ps, lua_State *L, const char *function, int failure)
{
    int32_t number = 0;
    // The script's number passes through unchanged. If a script answers the same value as the
    // failure code, the caller cannot tell the two apart by the return value.
    if (!int_result(ps, L, -1, function, &number))
        return failure;
    return static_cast<int>(number);
}

/* A failed call reported by the script's own ps_error text, after a prefix
 * and before a newline. */
struct ScriptError {
    // The type also selects the checked_call overload: a ScriptError asks for the text the script
    // left behind, a plain string gives a fixed text instead. PS_Pdf and PS_Sort set a prefix, the
    // other users leave it empty.
    const char *prefix = "";
};

/* An error text to report; empty reports nothing and keeps the last error. */
void report(PSDEF *ps, const std::string &text)
{
    // Operations such as PS_Pdf and PS_GetStatusField pass an empty nil text, so a nil answer from
    // them returns a failure code without a new message.
    if (!text.empty())
        set_error_text(ps, text.c_str());
}

/* Calls the prepared function; false, with the error reported, when the call
 * fails or the first of its results is nil. */
template <class OnError>
bool call_reporting(PSDEF *ps, lua_State *L, int nargs, int nresults, OnError on_error,
                    const std::string &nil_text)
{
    // on_error is a callable so that it runs only after a failed call, when the script's error
    // text is there to be read. nil_text needs nothing from the script and is built beforehand by
    // the caller.
    switch (call(L, nargs, nresults)) {
    case CALL_ERROR:
        on_error();
        return false;
    case CALL_NIL:
        report(ps, nil_text);
        return false;
    case CALL_OK:
        break;
    }
    return true;
}

// Takes the error text before the nil text. Both are strings, so a swapped pair still compiles and
// merely reports the wrong cause.
bool checked_call(PSDEF *ps, lua_State *L, int nargs, int nresults,
                  const std::string &error_text, const std::string &nil_text)
{
    return call_reporting(ps, L, nargs, nresults, [&] { report(ps, error_text); }, nil_text);
}

// The script's text is fetched inside the lambda, after the call has failed, and goes through %s,
// so percent signs in it are printed as they are.
bool checked_call(PSDEF *ps, lua_State *L, int nargs, int nresults, ScriptError error,
                  const std::string &nil_text)
{
    return call_reporting(
        ps, L, nargs, nresults,
        [&] { set_error(ps, "%s%s\n", error.prefix, script_error(L).c_str()); }, nil_text);
}

/* The usual texts: "Error return from" and "Nil return from" the function. */
bool checked_call(PSDEF *ps, lua_State *L, int nargs, int nresults, const char *function)
{
    return checked_call(ps, L, nargs, nresults,
                        "Error return from " + std::string(function) + "\n",
                        "Nil return from " + std::string(function) + "\n");
}

/* A global read as a count; missing, non-numeric or unusable reads as 0. */
int count_global(PSDEF *ps, const char *name)
{
    return guarded(ps, 0, [&](lua_State *L) {
        lua_getglobal(L, name);
        int32_t count = 0;
        // Negative counts become 0 as well, so a caller can use the answer directly as a loop
        // limit: a global of 12 gives 12, while -3, 3e10 or a missing global gives 0.
        if (!int_at(L, -1, &count) || count < 0)
            count = 0;
        return static_cast<int>(count);
    });
}

/* Copies a text global (at most max characters); empty when it is not text. */
void text_global(PSDEF *ps, const char *name, char *buffer, size_t max)
{
    // The buffer is emptied before the interpreter is touched, so it does not keep an earlier text
    // if the body below never gets to its copy.
    copy_text(buffer, "", 0);
    guarded(ps, 0, [&](lua_State *L) {
        lua_getglobal(L, name);
        copy_text(buffer, value_text(L, -1), max);
        return 0;
    });
}

/* The queries that call one function with the index + 1 and copy one name. */
int name_query(PSDEF *ps, const char *function, char *buffer, int index, int failure)
{
    if (buffer)
        buffer[0] = '\0';
    return guarded(ps, failure, [&](lua_State *L) -> int {
        prepare_call(L, function);
        // Index 0 asks for the script's item 1; adding in double keeps the largest int from
        // overflowing.
        lua_pushnumber(L, static_cast<double>(index) + 1);
        if (!checked_call(ps, L, 1, 1, function))
            return failure;
        // The cut is fixed, not taken from the caller, so the buffer must have room for
        // PS_NAME_SIZE bytes including the terminator.
        copy_text(buffer, value_text(L, -1), PS_NAME_SIZE - 1);
        return PS_OK;
    });
}

/* One field of ps_get_input or ps_get_output: name, then flags or length. */
int field_query(PSDEF *ps, const char *function, PSfld *field, int index, bool output)
{
    // Cleared first, so a failed query leaves a blank record instead of the previous field. A null
    // field is allowed and only checks that the query succeeds.
    if (field)
        *field = PSfld{};
    return guarded(ps, PS_ERR_QUERY, [&](lua_State *L) -> int {
        prepare_call(L, function);
        lua_pushnumber(L, static_cast<double>(index) + 1);
        int32_t number = 0;
        // Two results are expected: the name at -2 and the number at -1. The number is converted
        // only after the call has succeeded, since before that there is nothing at -1. A nil
        // number reads as 0.
        if (!checked_call(ps, L, 1, 2, function) || !int_result(ps, L, -1, function, &number))
            return PS_ERR_QUERY;
        // Only a length is checked, because flags may use any bits. The upper bound ensures that
        // PS_OUTPUT_SLACK can be added to a length without overflowing 32 bits; INT32_MAX -
        // PS_OUTPUT_SLACK is the largest one accepted.
        if (output && (number < 0 || number > INT32_MAX - PS_OUTPUT_SLACK)) {
            set_error(ps, "Invalid length %ld returned from %s\n", static_cast<long>(number),
                      function);
            return PS_ERR_QUERY;
        }
        if (field) {
            copy_text(field->name, value_text(L, -2), PS_NAME_SIZE - 1);
            if (output)
                field->length = number;
            else
                field->flags = number;
        }
        return PS_OK;
    });
}

/* The operations that call one function and answer its number. */
int number_call(PSDEF *ps, const char *function, int nargs, const char *const *args,
                const char *nil_text, const char *error_text, int failure)
{
    return guarded(ps, failure, [&](lua_State *L) -> int {
        prepare_call(L, function);
        // Arguments go to the script in array order, and null entries arrive as nil, so the script
        // always sees nargs arguments.
        for (int i = 0; i < nargs; ++i)
            push_text(L, args[i]);
        // number_call takes the nil text before the error text, whereas checked_call wants the
        // error text first. Both are plain strings, so the compiler will not notice a mix-up here
        // or in the callers.
        if (!checked_call(ps, L, nargs, 1, error_text, nil_text))
            return failure;
        return number_result(ps, L, function, failure);
    });
}

} // namespace

/* Versions and names. */

int PS_GetName(PSDEF *ps, char *buffer)
{
    // A plug-in without ps_name is no failure: the buffer is then empty and the answer is still
    // PS_OK.
    text_global(ps, "ps_name", buffer, PS_NAME_SIZE - 1);
    return PS_OK;
}

int PS_GetNameVersion(PSDEF *ps, char *buffer)
{
    if (buffer)
        buffer[0] = '\0';
    guarded(ps, 0, [&](lua_State *L) {
        lua_getglobal(L, "ps_name");
        lua_getglobal(L, "ps_version");
        lua_getglobal(L, "ps_date");
        // These pointers refer to strings held by the interpreter, so the three globals must stay
        // on the stack until snprintf has copied them.
        const char *name = value_text(L, -3);
        const char *version = value_text(L, -2);
        const char *date = value_text(L, -1);
        if (!name)
            name = "<null>";
        if (!version)
            version = "<null>";
        if (!buffer)
            return 0;
        // The precisions limit the text to 40 + 9 + 9 + 2 + 10 + 1 = 71 characters, counting the
        // fixed parts. Without a date the bracketed part is dropped, while a missing name or
        // version shows as <null>.
        if (date)
            std::snprintf(buffer, PS_TEXT_SIZE, "%.40s Version %.9s (%.10s)", name, version, date);
        else
            std::snprintf(buffer, PS_TEXT_SIZE, "%.40s Version %.9s", name, version);
        return 0;
    });
    return PS_OK;
}

void PS_GetCostVersion(PSDEF *ps, char *buffer)
{
    text_global(ps, "ps_cost_version", buffer, PS_TEXT_SIZE - 1);
}

void PS_GetCostDate(PSDEF *ps, char *buffer)
{
    text_global(ps, "ps_cost_date", buffer, PS_TEXT_SIZE - 1);
}

int PS_GetNumFileVersions(PSDEF *ps)
{
    return count_global(ps, "ps_num_file_versions");
}

int PS_GetFileVersion(PSDEF *ps, int i, char *buffer)
{
    copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_LOAD, [&](lua_State *L) -> int {
        prepare_call(L, "ps_get_file_version");
        // i goes to the script unchanged, unlike in the queries that add 1, so the caller has to
        // count the way the script does.
        lua_pushnumber(L, i);
        // Only a raised error fails. A nil version leaves the buffer empty and still counts as
        // success.
        if (call(L, 1, 1) == CALL_ERROR) {
            set_error_text(ps, script_error(L).c_str());
            return PS_ERR_LOAD;
        }
        copy_text(buffer, value_text(L, -1), PS_TEXT_SIZE - 1);
        // Success is reported as the literal 1, as in PS_GetStatusField, not as PS_OK.
        return 1;
    });
}

/* Counts. */

int PS_GetNumParamTables(PSDEF *ps) { return count_global(ps, "paramtable_count"); }
// Limits the loop in PS_ApplyDefaults. Valid indexes run from 0 to the count less 1, and push_id
// adds the 1 that the script expects.
int PS_GetNumParameters(PSDEF *ps) { return count_global(ps, "parameters_count"); }
int PS_GetNumInputs(PSDEF *ps) { return count_global(ps, "input_count"); }
int PS_GetNumOutputs(PSDEF *ps) { return count_global(ps, "output_count"); }
int PS_GetNumReports(PSDEF *ps) { return count_global(ps, "report_count"); }
int PS_GetNumPdfs(PSDEF *ps) { return count_global(ps, "pdf_count"); }
int PS_GetNumTools(PSDEF *ps) { return count_global(ps, "tool_count"); }
int PS_GetNumExports(PSDEF *ps) { return count_global(ps, "export_count"); }
int PS_GetNumRunInfo(PSDEF *ps) { return count_global(ps, "runinfo_count"); }

/* Parameters. */

int PS_GetParamTable(PSDEF *ps, PSPARAMTABLE *table, int index, const char *name)
{
    if (table)
        *table = PSPARAMTABLE{};
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_get_paramtable");
        push_id(L, index, name);
        int32_t flags = 0, count = 0;
        // The results are name, type, flags and count at -4 to -1. The order of the tests matters:
        // the conversions may only look at the stack once the call is known to have succeeded.
        if (!checked_call(ps, L, 1, 4, "ps_get_paramtable") ||
            !int_result(ps, L, -2, "ps_get_paramtable", &flags) ||
            !int_result(ps, L, -1, "ps_get_paramtable", &count))
            return PS_ERR_PARAM;
        const char *type = value_text(L, -3);
        // A type other than "grid" or "layout" keeps -1. The table is then still filled in, with
        // layout -1, but the answer is PS_ERR_PARAM and no new error text is set.
        int32_t layout = -1;
        if (type && std::strcmp(type, "grid") == 0)
            layout = 0;
        else if (type && std::strcmp(type, "layout") == 0)
            layout = 1;
        if (table) {
            copy_text(table->name, value_text(L, -4), sizeof table->name - 1);
            table->layout = layout;
            table->flags = flags;
            table->count = count;
        }
        return layout < 0 ? PS_ERR_PARAM : PS_OK;
    });
}

int PS_GetParameter(PSDEF *ps, PSPARAM *param, int index, const char *name)
{
    // Cleared before the call, so after a failure the caller sees a blank record and not the
    // parameter read before it.
    if (param)
        *param = PSPARAM{};
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_get_parameter");
        push_id(L, index, name);
        std::string id = id_text(index, name);
        int32_t flags = 0, length = 0;
        // The seven results are name, table, default, range, description, flags and length at -7
        // to -1. Both numbers are converted before anything is copied, so an unusable one leaves
        // the whole record blank. Nil flags or length read as 0.
        if (!checked_call(ps, L, 1, 7, "Error return from ps_get_parameter (" + id + ")\n",
                          "Nil returned from ps_get_parameter (" + id + ")\n") ||
            !int_result(ps, L, -2, "ps_get_parameter", &flags) ||
            !int_result(ps, L, -1, "ps_get_parameter", &length))
            return PS_ERR_PARAM;
        if (param) {
            // Each text is cut to its own field, with one byte kept for the terminator. A default
            // longer than its field is therefore shortened, and PS_ApplyDefaults writes back the
            // shortened text.
            copy_text(param->name, value_text(L, -7), sizeof param->name - 1);
            copy_text(param->table, value_text(L, -6), sizeof param->table - 1);
            copy_text(param->def, value_text(L, -5), sizeof param->def - 1);
            copy_text(param->range, value_text(L, -4), sizeof param->range - 1);
            copy_text(param->description, value_text(L, -3), sizeof param->description - 1);
            param->flags = flags;
            param->length = length;
        }
        return PS_OK;
    });
}

int PS_GetParamValue(PSDEF *ps, char *buffer, int index, const char *name)
{
    copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_get_param_value");
        push_id(L, index, name);
        std::string id = id_text(index, name);
        if (!checked_call(ps, L, 1, 1, "Error getting value for " + id + "\n",
                          "Nil value returned for (" + id + ")\n"))
            return PS_ERR_PARAM;
        // The caller's buffer must hold PS_NAME_SIZE bytes; a longer value is cut without any
        // report.
        copy_text(buffer, value_text(L, -1), PS_NAME_SIZE - 1);
        return PS_OK;
    });
}

int PS_SetParamValue(PSDEF *ps, const char *value, int index, const char *name)
{
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_set_param_value");
        push_id(L, index, name);
        push_text(L, value);
        // No results are requested, so whatever the script returns is dropped. A script can refuse
        // a value only by raising an error. A null value is passed as nil.
        if (call(L, 2, 0) == CALL_ERROR) {
            set_error(ps, "%s\n", script_error(L).c_str());
            return PS_ERR_PARAM;
        }
        return PS_OK;
    });
}

int PS_HasParameter(PSDEF *ps, const char *name)
{
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_has_parameter");
        push_text(L, name);
        // Building a std::string from a null pointer is undefined, hence the empty text for a
        // missing name.
        if (!checked_call(ps, L, 1, 1, ScriptError{},
                          "Nil value returned for (" + std::string(name ? name : "") + ")\n"))
            return PS_ERR_PARAM;
        // Answers the script's own number, not PS_OK. Nil counts as a failure, so a script has to
        // answer 0 to say no.
        return number_result(ps, L, "ps_has_parameter", PS_ERR_PARAM);
    });
}

int PS_IsParameterInRange(PSDEF *ps, const char *value, int index, const char *name)
{
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_is_parameter_in_range");
        push_id(L, index, name);
        push_text(L, value);
        if (!checked_call(ps, L, 2, 1, ScriptError{},
                          "Nil value returned for (" + id_text(index, name) + ")\n"))
            return PS_ERR_PARAM;
        // Any non-zero number means in range. Text that is no number reads as 0 and so counts as
        // out of range. PS_ERR_PARAM above is different: the question itself could not be
        // answered.
        return lua_tonumber(L, -1) != 0 ? PS_OK : PS_ERR_RANGE;
    });
}

int PS_GetNumDisabledParameters(PSDEF *ps)
{
    /* The pair is optional in the plug-in contract: a plug-in without it
     * disables nothing, rather than failing every query. */
    bool defined = guarded(ps, false, [](lua_State *L) {
        lua_getglobal(L, "get_disabled_parameter_count");
        return lua_isfunction(L, -1) != 0;
    });
    // defined is also false when the check could not run at all. Testing for an interpreter keeps
    // that case from reading as "nothing disabled"; it goes on to number_call and its failure
    // code.
    if (ps && ps->interpreter && !defined)
        return 0;
    return number_call(ps, "get_disabled_parameter_count", 0, nullptr,
                       "Nil returned from get_disabled_parameter_count\n",
                       "Error return from get_disabled_parameter_count\n", PS_ERR_PARAM);
}

int PS_GetDisabledParameter(PSDEF *ps, int i, char *buffer)
{
    copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "get_disabled_parameter");
        // i is sent as given, without the usual 1 added.
        lua_pushnumber(L, i);
        std::string number = std::to_string(i);
        if (!checked_call(ps, L, 1, 1,
                          "Error return from ps_get_disabled_parameter (" + number + ")\n",
                          "Nil returned from ps_get_disabled_parameter (" + number + ")\n"))
            return PS_ERR_PARAM;
        copy_text(buffer, value_text(L, -1), PS_NAME_SIZE - 1);
        return PS_OK;
    });
}

int PS_CheckForParameterErrors(PSDEF *ps, char *buffer)
{
    copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_checkforparametererrors");
        // A handler of its own, because the message has two forms: with the script's text after a
        // colon, or without the colon when ps_error holds no text.
        auto on_error = [&] {
            lua_getglobal(L, "ps_error");
            const char *text = value_text(L, -1);
            if (text)
                set_error(ps, "Error return from ps_checkforparametererrors: %s", text);
            else
                set_error(ps, "Error return from ps_checkforparametererrors");
        };
        if (!call_reporting(ps, L, 0, 1, on_error,
                            "Nil returned from ps_checkforparametererrors\n"))
            return PS_ERR_PARAM;
        copy_text(buffer, value_text(L, -1), PS_TEXT_SIZE - 1);
        return PS_OK;
    });
}

/* Inputs, outputs and the named lists. */

int PS_GetInput(PSDEF *ps, PSfld *field, int index)
{
    return field_query(ps, "ps_get_input", field, index, false);
}

int PS_GetOutput(PSDEF *ps, PSfld *field, int index)
{
    return field_query(ps, "ps_get_output", field, index, true);
}

int PS_GetReport(PSDEF *ps, char *buffer, int index)
{
    return name_query(ps, "ps_get_report", buffer, index, PS_ERR_QUERY);
}

int PS_GetPdf(PSDEF *ps, char *buffer, int index)
{
    return name_query(ps, "ps_get_pdf", buffer, index, PS_ERR_QUERY);
}

int PS_GetTool(PSDEF *ps, char *buffer, int index)
{
    return name_query(ps, "ps_get_tool", buffer, index, PS_ERR_QUERY);
}

int PS_GetExport(PSDEF *ps, char *buffer, int index)
{
    // Reports failures as PS_ERR_EXPORT, like the other export operations, while the neighbouring
    // name queries use PS_ERR_QUERY.
    return name_query(ps, "ps_get_export", buffer, index, PS_ERR_EXPORT);
}

int PS_GetRunInfoName(PSDEF *ps, char *buffer, int index)
{
    return name_query(ps, "ps_get_runinfo_name", buffer, index, PS_ERR_QUERY);
}

int PS_GetRunInfoValue(PSDEF *ps, char *buffer, int index)
{
    return name_query(ps, "ps_get_runinfo_value", buffer, index, PS_ERR_QUERY);
}

/* Reports, PDFs and tools. */

const char *PS_Report(PSDEF *ps, const char *name, int index)
{
    // The answer is never null. Both failure texts are static and a real report belongs to ps, so
    // the caller must not free whichever pointer it gets.
    static const char error_return[] = "!Error return from ps_report";
    static const char empty_return[] = "!Error empty return from ps_report";
    return guarded(ps, error_return, [&](lua_State *L) -> const char * {
        prepare_call(L, "ps_report");
        push_id(L, index, name);
        if (call(L, 1, 1) == CALL_ERROR) {
            set_error(ps, "%s\n", script_error(L).c_str());
            return error_return;
        }
        const char *text = value_text(L, -1);
        // Only a result that is no text counts as empty here. An empty string from the script
        // passes on as a report of length 0.
        if (!text)
            return empty_return;
        /* The script's string may be collected once it leaves the stack. */
        size_t length = lua_strlen(L, -1);
        // The length comes from the interpreter and not from a search for a zero byte, so text
        // after an embedded zero is copied too. malloc matches the free below.
        char *copy = static_cast<char *>(std::malloc(length + 1));
        if (!copy) {
            set_error(ps, "Out of memory for the report\n");
            return error_return;
        }
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        // The previous report is released only once the new copy exists, so a failed report leaves
        // the earlier pointer usable. After a successful one, every pointer returned before for
        // this ps is invalid.
        std::free(ps->report);
        ps->report = copy;
        return copy;
    });
}

int PS_Pdf(PSDEF *ps, const char *name, int index, const char *file)
{
    return guarded(ps, PS_ERR_LOAD, [&](lua_State *L) -> int {
        prepare_call(L, "ps_pdf");
        push_id(L, index, name);
        push_text(L, file);
        // The script's error text gets a leading "!". A nil answer fails as well, but leaves the
        // last error as it was.
        if (!checked_call(ps, L, 2, 1, ScriptError{"!"}, ""))
            return PS_ERR_LOAD;
        return number_result(ps, L, "ps_pdf", PS_ERR_LOAD);
    });
}

int PS_Tool(PSDEF *ps, const char *name, int index)
{
    return guarded(ps, PS_ERR_LOAD, [&](lua_State *L) -> int {
        prepare_call(L, "ps_tool");
        push_id(L, index, name);
        if (!checked_call(ps, L, 1, 1, ScriptError{}, "Error running the tool"))
            return PS_ERR_LOAD;
        int result = number_result(ps, L, "ps_tool", PS_ERR_LOAD);
        // A tool that answers a failure gives its reason in ps_error, as a
        // tool that raises an error does.
        std::string reason = script_error(L);
        // Both conditions are needed: a tool that succeeded may have left an old text in ps_error,
        // and an empty reason must not replace the last error.
        if (result < 0 && !reason.empty())
            set_error_text(ps, reason.c_str());
        return result;
    });
}

/* Exports. */

int PS_GetExportOptionCount(PSDEF *ps, int index)
{
    return guarded(ps, PS_ERR_EXPORT, [&](lua_State *L) -> int {
        prepare_call(L, "ps_get_export_option_count");
        lua_pushnumber(L, static_cast<double>(index) + 1);
        if (!checked_call(ps, L, 1, 1, "ps_get_export_option_count"))
            return PS_ERR_EXPORT;
        return number_result(ps, L, "ps_get_export_option_count", PS_ERR_EXPORT);
    });
}

int PS_GetExportOption(PSDEF *ps, char *buffer, int index, int option)
{
    copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_EXPORT, [&](lua_State *L) -> int {
        prepare_call(L, "ps_export_option");
        lua_pushnumber(L, static_cast<double>(index) + 1);
        // The export index is sent with 1 added, the option as given, so the two arguments are
        // counted differently by the caller.
        lua_pushnumber(L, option);
        if (!checked_call(ps, L, 2, 1, "ps_get_export_option"))
            return PS_ERR_EXPORT;
        copy_text(buffer, value_text(L, -1), PS_NAME_SIZE - 1);
        return PS_OK;
    });
}

int PS_RunExport(PSDEF *ps, int index, int option, const char *file)
{
    return guarded(ps, PS_ERR_EXPORT, [&](lua_State *L) -> int {
        prepare_call(L, "ps_run_export");
        lua_pushnumber(L, static_cast<double>(index) + 1);
        lua_pushnumber(L, option);
        push_text(L, file);
        // Any result other than nil means success; its value is not looked at.
        if (!checked_call(ps, L, 3, 1, ScriptError{}, "Nil return from ps_run_export\n"))
            return PS_ERR_EXPORT;
        return PS_OK;
    });
}

/* Costs, status, lookups and weights. */

void PS_GetCosts(PSDEF *ps, double *first, double *second, double *third, char *text)
{
    guarded(ps, 0, [&](lua_State *L) {
        prepare_call(L, "ps_getcosts");
        // A raised error returns before anything is stored, so the caller's variables keep what
        // they held. As nothing is returned, the caller should set them beforehand and look at the
        // last error. A nil cost does not fail; it reads as 0.
        if (call(L, 0, 4) == CALL_ERROR) {
            set_error(ps, "%s\n", script_error(L).c_str());
            return 0;
        }
        if (first)
            *first = lua_tonumber(L, -4);
        if (second)
            *second = lua_tonumber(L, -3);
        if (third)
            *third = lua_tonumber(L, -2);
        // A nil text leaves the caller's buffer untouched instead of emptying it.
        if (!lua_isnil(L, -1))
            copy_text(text, value_text(L, -1), PS_TEXT_SIZE - 1);
        return 0;
    });
}

int PS_GetStatusField(PSDEF *ps, char *buffer, int capacity)
{
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_getstatusfield");
        if (!checked_call(ps, L, 0, 1, ScriptError{}, ""))
            return PS_ERR_PARAM;
        // capacity includes the terminator: 10 keeps at most 9 characters. Without the test for a
        // positive capacity, a 0 would wrap round to a huge size_t after the subtraction.
        if (buffer && capacity > 0)
            copy_text(buffer, value_text(L, -1), static_cast<size_t>(capacity) - 1);
        return 1;
    });
}

int PS_GetStatusOk(PSDEF *ps, const char *value)
{
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_getstatusok");
        push_text(L, value);
        if (!checked_call(ps, L, 1, 1, ScriptError{}, ""))
            return PS_ERR_PARAM;
        return number_result(ps, L, "ps_getstatusok", PS_ERR_PARAM);
    });
}

RVDB_Handle *PS_GetLookupHandle(PSDEF *ps)
{
    return guarded(ps, static_cast<RVDB_Handle *>(nullptr), [&](lua_State *L) {
        lua_getglobal(L, "rvdb");
        RVDB_Handle *handle = nullptr;
        // Any other kind of value in rvdb, nil included, gives a null handle. The pointer is
        // handed out as stored and the caller does not become its owner.
        if (lua_isuserdata(L, -1))
            handle = static_cast<RVDB_Handle *>(lua_touserdata(L, -1));
        return handle;
    });
}

void PS_SetLookupHandle(PSDEF *ps, RVDB_Handle *handle)
{
    guarded(ps, 0, [&](lua_State *L) {
        // Only the bare pointer is stored, so the handle must stay valid for as long as scripts
        // may use rvdb. PS_GetLookupHandle reads the same pointer back.
        lua_pushusertag(L, handle, 0);
        lua_setglobal(L, "rvdb");
        return 0;
    });
}

int PS_GetMaxItemWeight(PSDEF *ps, const char *format, const char *product)
{
    // The order here is the order of the script's arguments: format first, then product.
    const char *args[] = {format, product};
    return number_call(ps, "ps_get_max_item_weight", 2, args,
                       "Nil return from ps_get_max_item_weight\n",
                       "Error return from ps_get_max_item_weight\n", PS_ERR_PARAM);
}

int PS_IsSscMappingAvailable(PSDEF *ps)
{
    return number_call(ps, "ps_is_ssc_mapping_available", 0, nullptr,
                       "Nil return from ps_is_ssc_mapping_available\n",
                       "Error return from ps_is_ssc_mapping_available\n", PS_ERR_PARAM);
}

/* User data. */

void PS_SetUserData(PSDEF *ps, uint32_t value)
{
    guarded(ps, 0, [&](lua_State *L) {
        // A double holds every 32-bit value exactly, so nothing is lost in storing it as a script
        // number.
        lua_pushnumber(L, value);
        lua_setglobal(L, "ps_userdata");
        return 0;
    });
}

uint32_t PS_GetUserData(PSDEF *ps)
{
    return guarded(ps, static_cast<uint32_t>(0), [&](lua_State *L) -> uint32_t {
        lua_getglobal(L, "ps_userdata");
        if (!lua_isnumber(L, -1))
            return 0;
        long value = 0;
        if (!to_long(lua_tonumber(L, -1), &value)) {
            set_error(ps, "Invalid number in ps_userdata\n");
            return 0;
        }
        // A negative number set by a script wraps round: -1 reads as 4294967295.
        return static_cast<uint32_t>(static_cast<unsigned long>(value));
    });
}

/* The record exchange. */

namespace {

/* Sends one record to ps_add_record; push_field(L, i) pushes field i. */
template <class PushField>
int add_record(PSDEF *ps, long record, int count, PushField push_field)
{
    if (count < 0)
        count = 0;
    return guarded(ps, PS_ERR_ADDRECORD, [&](lua_State *L) -> int {
        // This applies to records 0, 5000, 10000 and so on. The texts pushed for earlier records
        // turn into garbage in the interpreter, and this clears them at regular intervals during a
        // long load.
        if (record % 5000 == 0)
            lua_setgcthreshold(L, 0); /* a full collection now */
        // The push functions do not enlarge the stack, so the room is checked beforehand. Ten
        // fields need 13 free slots: the function, the record number, the ten fields and one to
        // spare.
        if (lua_stackspace(L) < count + 3) {
            set_error(ps, "Too many fields (%d) for the interpreter's stack\n", count);
            return PS_ERR_ADDRECORD;
        }
        prepare_call(L, ps, NAME_ADD_RECORD);
        lua_pushnumber(L, static_cast<double>(record));
        for (int i = 0; i < count; ++i)
            push_field(L, i);
        // The script receives the record number followed by the fields, hence count + 1. A nil
        // answer is refused just like a raised error, so the script must return something for a
        // record it accepts.
        if (call(L, count + 1, 1) != CALL_OK) {
            set_error_text(ps, script_error(L).c_str());
            return PS_ERR_ADDRECORD;
        }
        return PS_OK;
    });
}

} // namespace

int PS_AddRecord(PSDEF *ps, long record, char **values, int count)
{
    // A null array sends count nil fields; a null entry sends a single nil.
    return add_record(ps, record, count,
                      [&](lua_State *L, int i) { push_text(L, values ? values[i] : nullptr); });
}

int PS_SetField(PSDEF *ps, long record, int field, const char *value)
{
    if (!ps)
        return PS_ERR_FIELD;
    // Fields 0 to input_count - 1 only collect values, in any order, and nothing reaches the
    // script until a call with field -1 sends the record. The record number matters in that last
    // call alone.
    if (field >= 0 && field < ps->input_count) {
        if (!value) {
            // Only the slot is emptied. The block in input_buffers stays allocated and is used
            // again for the next value of this field.
            ps->inputs[field] = nullptr;
            return PS_OK;
        }
        PSInputBuffer &buffer = ps->input_buffers[field];
        size_t length = std::strlen(value);
        // The terminator needs a byte too, so a capacity equal to the length is too small. A new
        // block for 10 characters gets 64 bytes, one for 100 characters gets 101 + 50 = 151.
        if (buffer.capacity <= length) {
            /* Room to spare, so that a slightly longer value next time
             * needs no new block. */
            size_t capacity = length + 1 < 64 ? 64 : length + 1 + length / 2;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated; assigning it directly would lose that block.
            char *grown = static_cast<char *>(std::realloc(buffer.text, capacity));
            if (!grown) {
                set_error(ps, "Error allocating memory for field\n");
                return PS_ERR_FIELD;
            }
            buffer.text = grown;
            buffer.capacity = capacity;
        }
        std::memcpy(buffer.text, value, length + 1);
        buffer.length = length;
        // Set after the copy because realloc may have moved the block. A non-null slot thus points
        // at the text whose length is in input_buffers, which the send below depends on.
        ps->inputs[field] = buffer.text;
        return PS_OK;
    }
    if (field == -1) {
        /* The values set were measured as they were copied. */
        int result = add_record(ps, record, ps->input_count, [ps](lua_State *L, int i) {
            // Fields that were not set for this record are sent as nil, so the script always gets
            // input_count fields.
            if (ps->inputs[i])
                lua_pushlstring(L, ps->inputs[i], ps->input_buffers[i].length);
            else
                lua_pushnil(L);
        });
        // After a failure the slots keep their values, so the same record can be sent again with
        // another -1 call.
        if (result != PS_OK)
            return result;
        /* The slots are emptied; their buffers wait for the next record. */
        for (int32_t i = 0; i < ps->input_count; ++i)
            ps->inputs[i] = nullptr;
        return PS_OK;
    }
    set_error(ps, "Field is out of bounds, maximum fields %d, field number %d\n",
              static_cast<int>(ps->input_count), field);
    return PS_ERR_FIELD;
}

int PS_Sort(PSDEF *ps)
{
    return guarded(ps, PS_ERR_SORT, [&](lua_State *L) -> int {
        clear_error(ps);
        prepare_call(L, "ps_sort");
        if (!checked_call(ps, L, 0, 1, ScriptError{"Error return from ps_sort - "}, ""))
            return PS_ERR_SORT;
        int32_t number = 0;
        // Stricter than int_result: text such as "0" is refused, since it would otherwise pass for
        // a sort that succeeded.
        if (lua_type(L, -1) != LUA_TNUMBER || !int_at(L, -1, &number)) {
            set_error(ps, "ps_sort did not return a valid number\n");
            return PS_ERR_SORT;
        }
        // A sort that did not go through says why in ps_error, as a script
        // error does.
        if (number != 0)
            set_error_text(ps, script_error(L).c_str());
        // The script's -1 stands for a cancelled sort and gets its own code. Other numbers are
        // returned unchanged, with 0 for success.
        return number == -1 ? PS_ERR_CANCELLED : static_cast<int>(number);
    });
}

int PS_GetRecord(PSDEF *ps, long *record, char **buffers, int count, int first)
{
    if (!ps)
        return PS_ERR_GETRECORD;
    // output_sizes and the engine's own buffers are indexed up to count, so a larger count would
    // read past them. A smaller count is fine and fetches only the first fields.
    if (count < 0 || count > ps->output_count) {
        set_error(ps, "Record field count %d is out of range, maximum fields %d\n", count,
                  static_cast<int>(ps->output_count));
        return PS_ERR_GETRECORD;
    }
    if (!buffers)
        buffers = ps->outputs;
    return guarded(ps, PS_ERR_GETRECORD, [&](lua_State *L) -> int {
        // Taken before the function is pushed, since the number of results is left open and can
        // only be found from how far the stack has grown.
        int base = lua_gettop(L);
        prepare_call(L, ps, NAME_GET_RECORD);
        int nargs = 0;
        // Passing 1 asks the script for the first record; calling it without arguments asks for
        // the next one.
        if (first) {
            lua_pushnumber(L, 1);
            nargs = 1;
        }
        if (lua_call(L, nargs, LUA_MULTRET) != 0) {
            set_error_text(ps, script_error(L).c_str());
            return PS_ERR_GETRECORD;
        }
        int results = lua_gettop(L) - base;
        // No results, or nil in the place of the record number, marks the end of the records. It
        // is reported by code alone, without an error text.
        if (results <= 0 || lua_isnil(L, -1))
            return PS_ERR_NOMORE;
        long number = 0;
        if (!lua_isnumber(L, -1) || !to_long(lua_tonumber(L, -1), &number)) {
            set_error(ps, "Invalid record number returned from ps_get_record\n");
            return PS_ERR_GETRECORD;
        }
        if (record)
            *record = number;
        /* The fields come before the record number, the last one first.
         * The engine's own buffers keep their texts' lengths, so that
         * PS_GetField hands each on without measuring it again. */
        bool own = buffers == ps->outputs;
        for (int i = 0; i < count; ++i) {
            // With three fields there are four results and the record number is the fourth. Field
            // 0 is then at position 3, field 1 at 2 and field 2 at 1. If the script returns too
            // few, the position falls below 1 and the field gets no text.
            int position = results - 1 - i;
            const char *text = position >= 1 ? value_text(L, base + position) : nullptr;
            // The limit comes from the engine's own sizes, so each buffer the caller supplies must
            // have at least output_sizes[i] bytes.
            size_t length =
                copy_text(buffers[i], text, static_cast<size_t>(ps->output_sizes[i]) - 1);
            // Lengths are kept only for the engine's buffers. Storing them for a caller's buffers
            // would leave PS_GetField with lengths that do not match ps->outputs.
            if (own)
                ps->output_lengths[i] = static_cast<int32_t>(length);
        }
        return PS_OK;
    });
}

int PS_GetField(PSDEF *ps, long *record, char *buffer, int capacity, int field, int first)
{
    if (!ps)
        return PS_ERR_OUTFIELD;
    if (field < 0 || field >= ps->output_count) {
        set_error(ps, "Field number <%d> is out of range\n", field);
        return PS_ERR_OUTFIELD;
    }
    // Asking for field 0 fetches a record; the other fields are taken from the record already
    // held. Each record must therefore be read starting with field 0, and record and first have an
    // effect only there. PS_ERR_NOMORE passes through to the caller.
    if (field == 0) {
        int result = PS_GetRecord(ps, record, nullptr, ps->output_count, first);
        if (result != PS_OK)
            return result;
    }
    if (buffer && capacity > 0) {
        size_t length = static_cast<size_t>(ps->output_lengths[field]);
        // One byte is kept for the terminator: a field of 25 characters with capacity 10 gives the
        // first 9.
        if (length > static_cast<size_t>(capacity) - 1)
            length = static_cast<size_t>(capacity) - 1;
        std::memcpy(buffer, ps->outputs[field], length);
        buffer[length] = '\0';
    }
    return PS_OK;
}

/* Offered beside the table. */

int PS_InitRun(PSDEF *ps)
{
    return guarded(ps, PS_ERR_LOAD, [&](lua_State *L) -> int {
        prepare_call(L, "ps_init_run");
        // The script's results are ignored; only a raised error counts as a failure.
        if (call(L, 0, 0) == CALL_ERROR) {
            set_error_text(ps, script_error(L).c_str());
            return PS_ERR_LOAD;
        }
        return PS_OK;
    });
}

void PS_GetCostFileName(PSDEF *ps, char *buffer)
{
    text_global(ps, "ps_cost_file_name", buffer, PS_TEXT_SIZE - 1);
}

void PS_GetCostFileVersion(PSDEF *ps, char *buffer)
{
    copy_text(buffer, "", 0);
    char name[PS_TEXT_SIZE], version[PS_TEXT_SIZE], date[PS_TEXT_SIZE];
    PS_GetCostFileName(ps, name);
    // Without a cost file name the buffer stays empty, and the version and date are not asked for.
    if (name[0] == '\0' || !buffer)
        return;
    PS_GetCostVersion(ps, version);
    PS_GetCostDate(ps, date);
    // Put together in a string because the three parts can exceed PS_TEXT_SIZE between them; the
    // copy below cuts the whole. Missing parts stay empty, so a name alone gives "name Version
    // ()".
    std::string text = std::string(name) + " Version " + version + " (" + date + ")";
    copy_text(buffer, text.c_str(), PS_TEXT_SIZE - 1);
}

int PS_ApplyDefaults(PSDEF *ps, int force)
{
    int result = PS_OK;
    int count = PS_GetNumParameters(ps);
    for (int i = 0; i < count; ++i) {
        PSPARAM param;
        int rc = PS_GetParameter(ps, &param, i, nullptr);
        // Parameters with the 0x10 bit set keep their value unless force is given. A parameter
        // that cannot be read is not written.
        if (rc == PS_OK && ((param.flags & 0x10) == 0 || force))
            rc = PS_SetParamValue(ps, param.def, i, nullptr);
        // The loop carries on after a failure so that the remaining parameters still get their
        // defaults; the first failure is the one returned.
        if (rc != PS_OK && result == PS_OK)
            result = rc;
    }
    return result;
}

int PS_IsParameterEnabled(PSDEF *ps, int *enabled, int index, const char *name)
{
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_is_parameter_enabled");
        push_id(L, index, name);
        std::string id = id_text(index, name);
        if (!checked_call(ps, L, 1, 1, "Error getting value for " + id + "\n",
                          "Nil value returned for (" + id + ")\n"))
            return PS_ERR_PARAM;
        int32_t number = 0;
        if (!int_result(ps, L, -1, "ps_is_parameter_enabled", &number))
            return PS_ERR_PARAM;
        // The state goes out through enabled, while the return value only says whether the
        // question could be answered. A result that is no number gives 0.
        if (enabled)
            *enabled = number;
        return PS_OK;
    });
}

namespace {

bool costing_flag_ok(PSDEF *ps, const char *flag)
{
    // Only these two words are accepted, in lower case. Since null is refused as well, callers may
    // use the flag without testing it again.
    if (flag && (std::strcmp(flag, "normal") == 0 || std::strcmp(flag, "spreadsheet") == 0))
        return true;
    if (ps)
        set_error(ps, "PS_GetCostingByUdx - unknown flag\n");
    return false;
}

} // namespace

int PS_GetNumCostings(PSDEF *ps, const char *flag)
{
    if (!costing_flag_ok(ps, flag))
        return PS_ERR_PARAM;
    const char *args[] = {flag};
    return number_call(ps, "ps_getnumcostings", 1, args, "Nil returned from ps_getnumcostings\n",
                       "Error return from ps_getnumcostings", PS_ERR_PARAM);
}

int PS_GetCostingByUdx(PSDEF *ps, int i, PSCOSTING *costing, const char *flag)
{
    // Cleared before the flag is checked, so a refused flag also leaves a blank record.
    if (costing)
        *costing = PSCOSTING{};
    if (!costing_flag_ok(ps, flag))
        return PS_ERR_PARAM;
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_getcostingbyidx");
        lua_pushnumber(L, i);
        lua_pushstring(L, flag);
        int32_t a = 0, b = 0;
        // Two numbers at -4 and -3 are followed by two texts at -2 and -1. i is sent without
        // adding 1.
        if (!checked_call(ps, L, 2, 4, "Error return from ps_getcostingbyidx",
                          "Nil returned from ps_getcostingbyidx\n") ||
            !int_result(ps, L, -4, "ps_getcostingbyidx", &a) ||
            !int_result(ps, L, -3, "ps_getcostingbyidx", &b))
            return PS_ERR_PARAM;
        if (costing) {
            costing->first = a;
            costing->second = b;
            copy_text(costing->name, value_text(L, -2), sizeof costing->name - 1);
            copy_text(costing->text, value_text(L, -1), sizeof costing->text - 1);
        }
        return PS_OK;
    });
}

int PS_GetNumCostStrings(PSDEF *ps)
{
    // The function name is looked up exactly as spelled, with three r's; correcting it here alone
    // would no longer find the script's function.
    return number_call(ps, "ps_get_num_cost_strings_for_currrent_settings", 0, nullptr,
                       "Nil return from ps_get_num_cost_strings_for_currrent_settings\n",
                       "Error return from ps_get_num_cost_strings_for_currrent_settings\n",
                       PS_ERR_PARAM);
}

int PS_GetCostStrings(PSDEF *ps, char *buffer, int i)
{
    copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_get_cost_strings_for_currrent_settings");
        lua_pushnumber(L, i);
        if (!checked_call(ps, L, 1, 1, "ps_get_num_cost_strings_for_currrent_settings"))
            return PS_ERR_PARAM;
        // The limit is a fixed 127 characters, so the caller must supply 128 bytes.
        copy_text(buffer, value_text(L, -1), 127);
        return PS_OK;
    });
}

int PS_CheckCostStringIsSet(PSDEF *ps, const char *text)
{
    const char *args[] = {text};
    return number_call(ps, "ps_check_cost_string_is_set", 1, args,
                       "Nil return from ps_check_cost_string_is_set\n",
                       "Error return from ps_check_cost_string_is_set\n", PS_ERR_PARAM);
}

int PS_GetMaxRecordCount(PSDEF *ps)
{
    return count_global(ps, "ps_get_max_record_count");
}

int PS_GetCostsText(PSDEF *ps, char *first, char *second, char *third, char *fourth)
{
    char *buffers[] = {first, second, third, fourth};
    for (char *buffer : buffers)
        copy_text(buffer, "", 0);
    return guarded(ps, PS_ERR_PARAM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_costs");
        if (!checked_call(ps, L, 0, 4, "ps_costs"))
            return PS_ERR_PARAM;
        // i - 4 turns 0 to 3 into the stack positions -4 to -1. Each text is cut to 15 characters,
        // so every buffer needs 16 bytes. Only a nil first result fails the call; a later nil just
        // gives an empty text.
        for (int i = 0; i < 4; ++i)
            copy_text(buffers[i], value_text(L, i - 4), 15);
        return PS_OK;
    });
}

// The entries are matched to the members of PS_OPERATIONS by position. Many share one signature,
// for example PS_GetNumInputs and PS_GetNumOutputs, so a swapped pair compiles and calls the wrong
// operation. Add or move an entry only together with its member in the struct.
const PS_OPERATIONS PS_OperationTable = {
    PS_Create,
    PS_Load,
    PS_Init,
    PS_InitDataDir,
    PS_SetDataDir,
    PS_GetDataDir,
    PS_GetEngineVersion,
    PS_GetSortVersion,
    PS_Term,
    PS_Destroy,
    PS_GetError,
    PS_GetCostVersion,
    PS_GetCostDate,
    PS_GetFileVersion,
    PS_GetNumFileVersions,
    PS_GetName,
    PS_GetNameVersion,
    PS_GetNumParamTables,
    PS_GetParamTable,
    PS_GetNumParameters,
    PS_GetParameter,
    PS_GetParamValue,
    PS_SetParamValue,
    PS_HasParameter,
    PS_IsParameterInRange,
    PS_GetNumInputs,
    PS_GetInput,
    PS_GetNumOutputs,
    PS_GetOutput,
    PS_GetNumReports,
    PS_GetReport,
    PS_Report,
    PS_AddRecord,
    PS_SetField,
    PS_Sort,
    PS_GetRecord,
    PS_GetField,
    PS_Pdf,
    PS_GetPdf,
    PS_GetNumPdfs,
    PS_Tool,
    PS_GetTool,
    PS_GetNumTools,
    PS_GetNumExports,
    PS_GetExport,
    PS_GetExportOptionCount,
    PS_GetExportOption,
    PS_RunExport,
    PS_GetNumRunInfo,
    PS_GetRunInfoName,
    PS_GetRunInfoValue,
    PS_GetCosts,
    PS_GetStatusField,
    PS_GetStatusOk,
    PS_GetLookupHandle,
    PS_SetLookupHandle,
    PS_GetNumDisabledParameters,
    PS_GetDisabledParameter,
    PS_SetUserData,
    PS_GetUserData,
    PS_SetCallback,
    PS_CheckForParameterErrors,
    PS_GetMaxItemWeight,
    PS_IsSscMappingAvailable,
};
