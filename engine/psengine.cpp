/* Sort service engine: creating, loading, initialising, terminating and
 * destroying one engine, and the helpers its operations share. */
#include "engine/psinternal.h"

#include "engine/sort.h"

#include "lua/luadebug.h"
#include "lua/lualib.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

/* The engine that receives progress: the last one that registered a callback. */
PSDEF *current_engine = nullptr;

/* The host's stop check. */
PS_StopCheck stop_check = nullptr;
void *stop_user = nullptr;

/* The step hook of every engine, run every PS_STEPS_PER_CHECK steps: the one
 * place a script that loops without calling back into the host can be
 * ended. */
void step_hook(lua_State *L, lua_Debug *)
{
    // With no check installed the hook does nothing. Otherwise a non-zero answer raises an
    // ordinary script error, so the operation that made the lua_call sees a failed call and
    // reports it as it would report one of the plug-in's own.
    if (stop_check && stop_check(stop_user) != 0)
        lua_error(L, "Stopped");
}

// PS_Load looks for these once the plug-in file has run, because running the file is what defines
// them. The order decides which name is reported when several are missing.
const char *const required_functions[] = {
    "ps_init",
    "ps_init_run",
    "ps_add_record",
    "ps_get_record",
    "ps_sort",
    "ps_getstatusfield",
    "ps_getstatusok",
    "ps_checkforparametererrors",
    "ps_getnumcostings",
    "ps_getcostingbyidx",
    "ps_get_num_cost_strings_for_currrent_settings",
    "ps_get_cost_strings_for_currrent_settings",
    "ps_check_cost_string_is_set",
    "ps_term",
};

// Checked by PS_Init only after ps_init has returned, so a plug-in may set them there rather than
// at load. The test is lua_isstring, which a number passes too.
const char *const required_globals[] = {"ps_name", "ps_version", "ps_date"};

const char *const required_tables[] = {
    "parameters_name",  "parameters_table", "parameters_type",
    "parameters_default", "parameters_range", "parameters_value",
};

/* The first of the names whose global is not of the kind the test wants;
 * null when every one is. */
template <size_t N, class Test>
const char *first_missing(lua_State *L, const char *const (&names)[N], Test is_kind)
{
    // The test sees the value on top of the stack and must leave it there, since the pop below
    // takes off exactly one value whatever the answer.
    for (const char *name : names) {
        lua_getglobal(L, name);
        bool present = is_kind(L);
        lua_pop(L, 1);
        if (!present)
            return name;
    }
    return nullptr;
}

// Each buffer's text is freed, but of inputs only the array itself, not what its entries point to.
// The count is used only when buffers exists, so a half-finished allocation can be handed over
// with a count of 0.
void free_inputs(char **inputs, PSInputBuffer *buffers, int32_t count)
{
    if (buffers)
        for (int32_t i = 0; i < count; ++i)
            std::free(buffers[i].text);
    std::free(buffers);
    std::free(inputs);
}

// Entries not yet allocated are null from calloc and free ignores null, so PS_Init can pass the
// full count even when it fails part way through filling the array.
void free_outputs(char **outputs, int32_t *sizes, int32_t *lengths, int32_t count)
{
    if (outputs) {
        for (int32_t i = 0; i < count; ++i)
            std::free(outputs[i]);
        std::free(outputs);
    }
    std::free(sizes);
    std::free(lengths);
}

// Pointers and counts are reset together, which makes a second call harmless: PS_Destroy runs this
// again after a PS_Term that already did, and PS_Init runs it on an engine that has no fields yet.
void free_fields(PSDEF *ps)
{
    free_inputs(ps->inputs, ps->input_buffers, ps->input_count);
    free_outputs(ps->outputs, ps->output_sizes, ps->output_lengths, ps->output_count);
    ps->inputs = nullptr;
    ps->input_buffers = nullptr;
    ps->input_count = 0;
    ps->outputs = nullptr;
    ps->output_sizes = nullptr;
    ps->output_lengths = nullptr;
    ps->output_count = 0;
}

/* Reads a count global: missing or non-numeric reads as 0; false when the
 * number is not a usable count. */
bool read_count(lua_State *L, const char *name, int32_t *count)
{
    lua_getglobal(L, name);
    double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 1);
    // The fraction is dropped before the sign is tested: 2.7 reads as 2, -1 is refused, and a
    // missing global gives 0, which is a usable count.
    return psengine::to_int32(value, count) && *count >= 0;
}

} // namespace

namespace psengine {

// Text too long for the error field is cut and still terminated. No argument may point into
// ps->error, as that is the buffer being written.
void set_error(PSDEF *ps, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(ps->error, sizeof ps->error, format, args);
    va_end(args);
}

// For text that comes from a script: it is copied as it stands, so a percent sign in it is not
// taken for a format directive.
void set_error_text(PSDEF *ps, const char *text)
{
    copy_text(ps->error, text, sizeof ps->error - 1);
}

void clear_error(PSDEF *ps)
{
    ps->error[0] = '\0';
}

bool to_int32(double value, int32_t *out)
{
    // The cast drops the fraction, so a value is accepted as long as its whole part fits:
    // 2147483647.9 gives 2147483647 and -2147483648.5 gives -2147483648. Casting a value outside
    // the range would be undefined behaviour, hence the test first. On failure out is left
    // untouched.
    if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Unlike in to_int32, the lower bound is tested with a plain "less than": doubles of this size
// have no fractions, and -2 to the 63rd is itself a valid long. 2 to the 63rd is the first value
// too large, since the greatest long has no exact double.
bool to_long(double value, long *out)
{
    /* long is 64 bits here; the bounds are the largest doubles inside it. */
    if (std::isnan(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        return false;
    *out = static_cast<long>(value);
    return true;
}

// Returns a copy, because the interpreter may collect its own string once the value is popped. The
// result is empty when ps_error holds neither a string nor a number, for example after
// prepare_call has set it to nil and nothing has raised an error since.
std::string script_error(lua_State *L)
{
    lua_getglobal(L, "ps_error");
    std::string text;
    if (lua_isstring(L, -1))
        text.assign(lua_tostring(L, -1), lua_strlen(L, -1));
    lua_pop(L, 1);
    return text;
}

// Leaves the function on top of the stack. The caller pushes the arguments next and then uses
// lua_call, with nothing else pushed in between.
void prepare_call(lua_State *L, const char *function)
{
    /* A failure must never report an earlier, unrelated error. */
    lua_pushnil(L);
    lua_setglobal(L, "ps_error");
    lua_getglobal(L, function);
}

// The same preparation for calls made once per record, using the names interned by PS_Create so
// that they need not be looked up as text each time.
void prepare_call(lua_State *L, const PSDEF *ps, RecordName function)
{
    lua_pushnil(L);
    lua_setglobalname(L, ps->record_names[NAME_ERROR]);
    lua_getglobalname(L, ps->record_names[function]);
}

} // namespace psengine

using namespace psengine;

PSDEF *PS_GetCurrentEngine(void)
{
    return current_engine;
}

// One check serves every engine, as step_hook reads these variables whichever interpreter it runs
// for. A null check turns stopping off.
void PS_SetStopCheck(PS_StopCheck check, void *user)
{
    stop_check = check;
    stop_user = user;
}

// The engine becomes the current one even when the callback is null; PS_SortProgress then finds no
// callback and reports nothing.
void PS_SetCallback(PSDEF *ps, void *user, PS_ProgressCallback callback)
{
    if (!ps)
        return;
    ps->user = user;
    ps->callback = callback;
    current_engine = ps;
}

PSDEF *PS_Create(void)
{
    // Zeroed memory matters here: null pointers and zero counts are what free_fields, PS_GetError
    // and the cleanup below take as "nothing there". No constructor runs, so a member that needs
    // one cannot be added as things stand.
    PSDEF *ps = static_cast<PSDEF *>(std::calloc(1, sizeof(PSDEF)));
    if (!ps)
        return nullptr;
    try {
        ps->interpreter = lua_open(1024);
        if (!ps->interpreter) {
            std::free(ps);
            return nullptr;
        }
        lua_State *L = ps->interpreter;
        lua_baselibopen(L);
        lua_iolibopen(L);
        lua_strlibopen(L);
        lua_mathlibopen(L);
        PS_RegisterBuiltins(L);
        lua_setstephook(L, step_hook, PS_STEPS_PER_CHECK);
        // A null handle of tag 0 is what lookup_handle reads as "no sort data open", so the first
        // db_open allocates one.
        lua_pushusertag(L, nullptr, 0);
        lua_setglobal(L, "rvdb");
        /* The globals named for every record are looked up by their
         * interned names: the functions themselves are found anew at each
         * call, so a plug-in that redefines one is called as it is then. */
        const char *const record_names[] = {"ps_error", "ps_add_record", "ps_get_record"};
        static_assert(sizeof record_names / sizeof *record_names ==
                          sizeof ps->record_names / sizeof *ps->record_names,
                      "a name for each");
        // The position in the list is the index prepare_call uses through RecordName, so both must
        // keep the same order. The assertion above compares only the number of names.
        for (size_t i = 0; i < sizeof record_names / sizeof *record_names; ++i) {
            ps->record_names[i] = lua_newname(L, record_names[i]);
            if (!ps->record_names[i])
                throw std::bad_alloc();
        }
        lua_settop(L, 0);
    } catch (...) {
        if (ps->interpreter)
            lua_close(ps->interpreter);
        std::free(ps);
        return nullptr;
    }
    // Creating an engine also ends progress reports to an earlier one, until PS_SetCallback is
    // called again.
    current_engine = nullptr;
    return ps;
}

int PS_Load(PSDEF *ps, const char *path)
{
    if (!ps)
        return PS_ERR_LOAD;
    clear_error(ps);
    if (!path) {
        set_error(ps, "Error loading plug-in: no path given");
        return PS_ERR_LOAD;
    }
    // Refused here because the path is later copied into ps->path, and a shortened one would reach
    // ps_init and the error messages.
    if (std::strlen(path) >= sizeof ps->path) {
        set_error(ps, "Error loading plug-in: its path is longer than %d characters",
                  static_cast<int>(sizeof ps->path - 1));
        return PS_ERR_LOAD;
    }
    return guarded(ps, PS_ERR_LOAD, [&](lua_State *L) -> int {
        lua_pushnil(L);
        lua_setglobal(L, "ps_error");
        // The support chunk runs before the plug-in, so its functions already exist when the
        // plug-in's top-level code runs.
        if (lua_dobuffer(L, reinterpret_cast<const char *>(ps_builtin_chunk),
                         ps_builtin_chunk_size, "ps_builtin") != 0) {
            set_error(ps, "Error initialising builtin functions");
            return PS_ERR_LOAD;
        }
        lua_settop(L, 0);

        lua_pushnil(L);
        lua_setglobal(L, "ps_error");
        int status = lua_dofile(L, path);
        // Saved at once, because the interpreter calls below may change errno before the message
        // is built.
        int fileError = errno;
        if (status != 0) {
            // The interpreter's own message says what it expected and on
            // which line; the operator needs it to mend the plug-in.
            std::string text = script_error(L);
            if (!text.empty() && text != "unknown error")
                set_error_text(ps, text.c_str());
            else if (status == LUA_ERRFILE)
                set_error(ps, "Cannot read the plug-in file '%s': %s", path, std::strerror(fileError));
            else
                set_error(ps, "Error loading '%s'", path);
            return PS_ERR_LOAD;
        }
        lua_settop(L, 0);

        if (const char *name = first_missing(L, required_functions,
                                             [](lua_State *S) { return lua_isfunction(S, -1); })) {
            set_error(ps, "Missing function (%s)", name);
            return PS_ERR_LOAD;
        }
        // Stored only when everything has succeeded; a failed load leaves the previous path in
        // place.
        copy_text(ps->path, path, sizeof ps->path - 1);
        return PS_OK;
    });
}

void PS_SetDataDir(PSDEF *ps, const char *dir)
{
    guarded(ps, 0, [&](lua_State *L) {
        lua_pushstring(L, dir ? dir : "");
        lua_setglobal(L, "ps_datadir");
        return 0;
    });
}

void PS_GetDataDir(PSDEF *ps, char *buffer)
{
    // Emptied first so that the caller has a valid text even if the script access fails. The
    // buffer must hold PS_TEXT_SIZE bytes.
    copy_text(buffer, "", 0);
    guarded(ps, 0, [&](lua_State *L) {
        lua_getglobal(L, "ps_datadir");
        copy_text(buffer, value_text(L, -1), PS_TEXT_SIZE - 1);
        return 0;
    });
}

int PS_InitDataDir(PSDEF *ps, const char *dir)
{
    // A null or empty directory keeps the current ps_datadir, whereas PS_SetDataDir would clear
    // it. It is set before PS_Init so that ps_init can already read it.
    if (dir && *dir)
        PS_SetDataDir(ps, dir);
    return PS_Init(ps);
}

// Runs the plug-in's ps_init, checks what it set up, and builds the field buffers in local
// variables. They replace the engine's own only at the end, so the failures reported on the way
// leave the earlier buffers untouched.
int PS_Init(PSDEF *ps)
{
    if (!ps)
        return PS_ERR_LOAD;
    clear_error(ps);
    return guarded(ps, PS_ERR_LOAD, [&](lua_State *L) -> int {
        /* A call ended by a stop or an error leaves what its functions held
         * in locals (a file being read, often a run's large work file)
         * unreachable but open until the collector happens to come by, which
         * may be the next run. Starting afresh collects it now. */
        lua_setgcthreshold(L, 0);
        const char *path = ps->path;
        prepare_call(L, "ps_init");
        lua_pushstring(L, path);
        if (lua_call(L, 1, 0) != 0) {
            set_error(ps, "Failed to initialise '%s': %s", path, script_error(L).c_str());
            return PS_ERR_LOAD;
        }

        lua_getglobal(L, "ps_schema");
        const char *schema = value_text(L, -1);
        // Compared before the pop, while the stack still keeps the text alive. The match is exact,
        // so a schema text of "4.0" is refused.
        bool compatible = schema && std::strcmp(schema, "4") == 0;
        lua_pop(L, 1);
        if (!compatible) {
            set_error(ps, "Failed to initialise '%s': The plugin schema is not compatible", path);
            return PS_ERR_LOAD;
        }
        if (const char *name = first_missing(L, required_globals,
                                             [](lua_State *S) { return lua_isstring(S, -1); })) {
            set_error(ps, "Failed to initialise '%s': missing global (%s)", path, name);
            return PS_ERR_LOAD;
        }
        if (const char *name = first_missing(L, required_tables,
                                             [](lua_State *S) { return lua_istable(S, -1); })) {
            set_error(ps, "Failed to initialise '%s': missing table (%s)", path, name);
            return PS_ERR_LOAD;
        }

        int32_t input_count = 0;
        if (!read_count(L, "input_count", &input_count)) {
            set_error(ps, "Failed to initialise '%s': input_count is not a valid count", path);
            return PS_ERR_LOAD;
        }
        char **inputs = nullptr;
        PSInputBuffer *buffers = nullptr;
        if (input_count > 0) {
            inputs = static_cast<char **>(std::calloc(input_count, sizeof(char *)));
            buffers = static_cast<PSInputBuffer *>(std::calloc(input_count, sizeof(PSInputBuffer)));
            if (!inputs || !buffers) {
                // No buffer has a text yet, so 0 is passed and only the arrays that were allocated
                // are freed.
                free_inputs(inputs, buffers, 0);
                set_error(ps, "Failed to initialise '%s': error allocating memory for input fields",
                          path);
                return PS_ERR_LOAD;
            }
        }

        int32_t output_count = 0;
        if (!read_count(L, "output_count", &output_count)) {
            free_inputs(inputs, buffers, input_count);
            set_error(ps, "Failed to initialise '%s': output_count is not a valid count", path);
            return PS_ERR_LOAD;
        }
        char **outputs = nullptr;
        int32_t *sizes = nullptr;
        int32_t *lengths = nullptr;
        if (output_count > 0) {
            outputs = static_cast<char **>(std::calloc(output_count, sizeof(char *)));
            sizes = static_cast<int32_t *>(std::calloc(output_count, sizeof(int32_t)));
            lengths = static_cast<int32_t *>(std::calloc(output_count, sizeof(int32_t)));
            if (!outputs || !sizes || !lengths) {
                free_inputs(inputs, buffers, input_count);
                free_outputs(outputs, sizes, lengths, 0);
                set_error(ps,
                          "Failed to initialise '%s': error allocating memory for output fields",
                          path);
                return PS_ERR_LOAD;
            }
        }
        for (int32_t i = 0; i < output_count; ++i) {
            PSfld field;
            if (PS_GetOutput(ps, &field, i) != 0) {
                /* The buffer's size must come from a value actually read. */
                std::string reason = ps->error;
                // The reason was copied out first because set_error writes into ps->error, which
                // would otherwise be both source and target of the formatting.
                free_inputs(inputs, buffers, input_count);
                free_outputs(outputs, sizes, lengths, output_count);
                set_error(ps, "Failed to initialise '%s': %s", path, reason.c_str());
                return PS_ERR_LOAD;
            }
            // The buffer is larger than the declared field length by PS_OUTPUT_SLACK, and calloc
            // makes it start as an empty text.
            sizes[i] = field.length + PS_OUTPUT_SLACK;
            outputs[i] = static_cast<char *>(std::calloc(sizes[i], 1));
            if (!outputs[i]) {
                free_inputs(inputs, buffers, input_count);
                free_outputs(outputs, sizes, lengths, output_count);
                set_error(ps,
                          "Failed to initialise '%s': error allocating memory for an output fields",
                          path);
                return PS_ERR_LOAD;
            }
        }

        // From here nothing can fail. The buffers of an earlier PS_Init are released, and the
        // engine takes ownership of the new ones.
        free_fields(ps);
        ps->inputs = inputs;
        ps->input_buffers = buffers;
        ps->input_count = input_count;
        ps->outputs = outputs;
        ps->output_sizes = sizes;
        ps->output_lengths = lengths;
        ps->output_count = output_count;
        return PS_OK;
    });
}

int PS_Term(PSDEF *ps)
{
    if (!ps)
        return PS_ERR_TERM;
    clear_error(ps);
    return guarded(ps, PS_ERR_TERM, [&](lua_State *L) -> int {
        prepare_call(L, "ps_term");
        if (lua_call(L, 0, 0) != 0) {
            set_error_text(ps, script_error(L).c_str());
            return PS_ERR_TERM;
        }
        // Reached only when ps_term succeeded. The interpreter stays open; PS_Destroy closes it.
        free_fields(ps);
        return PS_OK;
    });
}

int PS_Destroy(PSDEF *ps)
{
    if (!ps)
        return PS_OK;
    clear_error(ps);
    // Otherwise PS_SortProgress and sort_call_back would go on using a freed engine.
    if (current_engine == ps)
        current_engine = nullptr;
    if (ps->interpreter) {
        // An exception while closing is swallowed so that the memory below is still freed.
        try {
            lua_close(ps->interpreter);
        } catch (...) {
        }
    }
    /* A failed PS_Term leaves the field buffers behind. */
    free_fields(ps);
    std::free(ps->report);
    std::free(ps);
    return PS_OK;
}

// The pointer leads into the engine itself: its text changes with the next operation that sets or
// clears the error, and it is invalid after PS_Destroy. Null means there is no error.
const char *PS_GetError(PSDEF *ps)
{
    if (!ps || ps->error[0] == '\0')
        return nullptr;
    return ps->error;
}

void PS_GetEngineVersion(char *buffer)
{
    if (buffer)
        std::snprintf(buffer, PS_TEXT_SIZE, "ZOzod Engine Version %s", "4.0.5");
}

void PS_GetSortVersion(char *buffer)
{
    if (!buffer)
        return;
    // Starts empty so that the caller gets an empty text should the call write nothing. The copy
    // into the caller's buffer is bounded by PS_TEXT_SIZE.
    char version[64] = "";
    SORT_GetVersion(nullptr, version);
    copy_text(buffer, version, PS_TEXT_SIZE - 1);
}
