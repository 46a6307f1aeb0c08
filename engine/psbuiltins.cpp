/* Sort service engine: the native functions every plug-in interpreter gets
 * as globals: the file sort, string splitting, barcodes, the sort-data
 * lookups and progress reports to the host. write_pdf is in pspdf.cpp.
 *
 * A bad call raises a script error with the builtin's own fixed text, which
 * the support script's error handler leaves in ps_error. The argument texts
 * are written out for each builtin as the plug-ins know them: they differ in
 * more than the name (file_sort's name 'sort_file', sort_call_back's capitals). */
#include "engine/psbuiltins.h"
#include "engine/psinternal.h"

#include "util/stagedfiles.h"
#include "util/util.h"
#include "engine/barcode.h"
#include "engine/sort.h"
#include "lua/lauxlib.h"
#include "sortdata/rvdb32.h"

#include <cstdlib>
#include <cstring>
#include <string>

using psbuiltins::Argument;
using psbuiltins::Kind;
using psbuiltins::check_arguments;
using psbuiltins::raise;

namespace psbuiltins {

void raise(lua_State *L, const char *text)
{
    lua_error(L, text);
    /* lua_error returns only when no call is active, and builtins run only
     * inside a call. */
    std::abort();
}

void check_arguments(lua_State *L, const char *count_error, const Argument *arguments,
                     size_t count)
{
    if (lua_gettop(L) != static_cast<int>(count))
        raise(L, count_error);
    for (size_t i = 0; i < count; ++i) {
        int index = static_cast<int>(i) + 1;
        bool ok = arguments[i].kind == Kind::Text ? lua_isstring(L, index) : lua_isnumber(L, index);
        if (!ok)
            raise(L, arguments[i].error);
    }
}

} // namespace psbuiltins

namespace {

/* A number argument (already checked as one) as an int; a value no int can
 * hold is refused with the argument's own text rather than wrapped. */
int int_argument(lua_State *L, int index, const char *error)
{
    int32_t value = 0;
    if (!psengine::to_int32(lua_tonumber(L, index), &value))
        raise(L, error);
    return value;
}

/* ---- file_sort ---------------------------------------------------------- */

enum {
    FILE_SORT_KEY_LENGTH = 135, /* lines sort on their first 135 characters */
    FILE_SORT_WORK_FILES = 5,
    FILE_SORT_NODES = 1000,
    FILE_SORT_MAX_ERROR = 1023
};

/* Sorts the lines of input into output; empty on success, else the merge
 * sort's text for the failure. */
std::string sort_lines(const char *input, const char *output)
{
    char workdir[4096];
    UTIL_TempDir(nullptr, workdir, sizeof workdir);

    SORT_Context *context = SORT_Create();
    if (!context)
        return "unable to allocate memory for the sort";
    int rc = SORT_Init(context, 0);
    if (rc == SORT_OK)
        rc = SORT_AddInput(context, input, SORT_TEXT, 0, 0);
    if (rc == SORT_OK)
        rc = SORT_AddKey(context, 'C', 'A', 0, FILE_SORT_KEY_LENGTH, nullptr, 0);
    if (rc == SORT_OK)
        rc = SORT_SetOutput(context, output, SORT_TEXT, 0, 0, 0, 0);
    if (rc == SORT_OK)
        rc = SORT_SetWorkFiles(context, FILE_SORT_WORK_FILES, workdir, FILE_SORT_NODES);
    if (rc == SORT_OK) {
        SORT_SetCallback(context, PS_SortProgress);
        rc = SORT_Run(context);
        SORT_SetCallback(context, nullptr);
    }
    std::string failure;
    if (rc != SORT_OK) {
        failure = SORT_GetErrorText(rc);
        if (failure.size() > FILE_SORT_MAX_ERROR)
            failure.resize(FILE_SORT_MAX_ERROR);
    }
    /* A run that failed while forming its runs leaves its work files open;
     * they must not stay behind in the temporary directory. */
    SORT_CloseWorkFiles(context);
    SORT_Term(context);
    SORT_Free(context);
    return failure;
}

int file_sort(lua_State *L)
{
    static const Argument arguments[] = {
        {Kind::Text, "incorrect argument 1 to function 'sort_file'"},
        {Kind::Text, "incorrect argument 2 to function 'sort_file'"},
    };
    check_arguments(L, "incorrect number of arguments to function 'sort_file'", arguments);
    /* Files of a run's report folder are sorted as the run sees them, on its
     * stage (util/stagedfiles.h). */
    const std::string input = lua_tostring(L, 1);
    const std::string output = lua_tostring(L, 2);
    const std::string stagedInput = StagedPath(input.c_str(), StagedFiles::READ);
    const std::string stagedOutput = StagedPath(output.c_str(), StagedFiles::WRITE);
    std::string failure = sort_lines(stagedInput.c_str(), stagedOutput.c_str());
    if (failure.empty())
        return 0;
    /* The failure names the script's files, not their stage. */
    failure = NamedInPlace(NamedInPlace(std::move(failure), stagedInput, input), stagedOutput, output);
    lua_pushstring(L, failure.c_str());
    return 1;
}

/* ---- split_string ------------------------------------------------------- */

enum { SPLIT_MAX_TEXT = 1023, SPLIT_MAX_PARTS = 33 };

int split_string(lua_State *L)
{
    static const Argument arguments[] = {
        {Kind::Text, "incorrect argument 1 to function 'split_string'"},
        {Kind::Text, "incorrect argument 2 to function 'split_string'"},
    };
    check_arguments(L, "incorrect number of arguments to function 'split_string'", arguments);
    const char *text = lua_tostring(L, 1);
    size_t length = lua_strlen(L, 1);
    const char *separator = lua_tostring(L, 2);
    if (length > SPLIT_MAX_TEXT)
        raise(L, "split_string: the text is longer than 1023 characters");

    /* Only the separator argument's first character counts. */
    const char *cuts[SPLIT_MAX_PARTS];
    size_t parts = 1;
    cuts[0] = text;
    if (lua_strlen(L, 2) > 0) {
        for (const char *p = text; p < text + length; ++p) {
            if (*p != separator[0])
                continue;
            if (parts == SPLIT_MAX_PARTS)
                raise(L, "split_string: the text has more than 33 parts");
            cuts[parts++] = p + 1;
        }
    }
    luaL_checkstack(L, static_cast<int>(parts) + 1, "split_string");
    lua_pushnumber(L, static_cast<double>(parts));
    for (size_t i = 0; i < parts; ++i) {
        const char *end = i + 1 < parts ? cuts[i + 1] - 1 : text + length;
        lua_pushlstring(L, cuts[i], static_cast<size_t>(end - cuts[i]));
    }
    return static_cast<int>(parts) + 1;
}

/* ---- Barcodes ----------------------------------------------------------- */

enum {
    BARCODE_MAX_DPS = 15,
    BARCODE_MAX_JOINED = 11, /* postcode and a 2-character DPS together */
    BARCODE_POSTCODE = 7,    /* what the encoder's record holds */
    BARCODE_DPS = 3
};

/* The check character of the 4-state customer code. The 36 characters
 * stand in six rows of six; the row values and the column values (1 to 6,
 * 6 counting as 0) are summed modulo 6 and name the check character's row
 * and column. The text is upper-cased as the encoder does, so the check
 * matches the bars; blanks and other characters count for nothing.
 *
 * A code is made for every record a plug-in writes: each byte's row and
 * column values (0 for a byte that counts for nothing) are looked up in a
 * table built once. */
struct CheckValues {
    unsigned char row[256];
    unsigned char column[256];
    constexpr CheckValues() : row(), column()
    {
        for (int c = 0; c < 256; ++c) {
            int index = -1;
            if (c >= '0' && c <= '9')
                index = c - '0';
            else if (c >= 'A' && c <= 'Z')
                index = c - 'A' + 10;
            else if (c >= 'a' && c <= 'z')
                index = c - 'a' + 10;
            if (index >= 0) {
                row[c] = static_cast<unsigned char>(index / 6 + 1);
                column[c] = static_cast<unsigned char>(index % 6 + 1);
            }
        }
    }
};
constexpr CheckValues check_values;

void add_to_check(const char *text, size_t length, int &rows, int &columns)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        rows += check_values.row[c];
        columns += check_values.column[c];
    }
}

char customer_code_check(const char *postcode, size_t postcode_length, const char *dps,
                         size_t dps_length)
{
    static const char characters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int rows = 0;
    int columns = 0;
    add_to_check(postcode, postcode_length, rows, columns);
    add_to_check(dps, dps_length, rows, columns);
    /* A sum of 0 stands for row (or column) 6. */
    return characters[(rows % 6 + 5) % 6 * 6 + (columns % 6 + 5) % 6];
}

/* Copies at most max characters of text into a record field, leaving out
 * blanks: the encoder drops them anyway, and counting them would cut the
 * last character off a postcode written with its usual blank. */
size_t put_without_blanks(char *field, const char *text, size_t length, size_t max)
{
    size_t n = 0;
    for (size_t i = 0; i < length && n < max; ++i) {
        if (text[i] != ' ')
            field[n++] = text[i];
    }
    field[n] = '\0';
    return n;
}

/* Both arguments are read as C texts (up to a zero byte), the DPS cut to
 * its first BARCODE_MAX_DPS characters. Called for every record a plug-in
 * writes, so it works in fixed buffers; only the third result, which holds
 * the whole postcode, can need the heap. */
int get_barcode(lua_State *L)
{
    static const Argument arguments[] = {
        {Kind::Text, "incorrect argument 1 to function 'get_barcode'"},
        {Kind::Text, "incorrect argument 2 to function 'get_barcode'"},
    };
    check_arguments(L, "incorrect number of arguments to function 'get_barcode'", arguments);
    const char *postcode = lua_tostring(L, 1);
    size_t postcode_length = std::strlen(postcode);
    char dps[BARCODE_MAX_DPS + 2];
    const char *dps_text = lua_tostring(L, 2);
    size_t dps_length = strnlen(dps_text, BARCODE_MAX_DPS);
    std::memcpy(dps, dps_text, dps_length);

    /* A 2-character DPS gets its check character; a longer one is taken to
     * carry it already. */
    size_t check_length = 0;
    if (dps_length == 2) {
        if (postcode_length + dps_length > BARCODE_MAX_JOINED)
            return 0;
        dps[dps_length++] = customer_code_check(postcode, postcode_length, dps, 2);
        check_length = 1;
    }
    dps[dps_length] = '\0';

    /* The encoder is given what its record's fields would hold. */
    char postcode_field[BARCODE_POSTCODE + 1];
    size_t postcode_field_length =
        put_without_blanks(postcode_field, postcode, postcode_length, BARCODE_POSTCODE);
    char bars[BC_RM4SCC_MAX_BARS + 1];
    size_t bars_length = 0;
    char status = BC_EncodeRM4SCCBars(postcode_field, postcode_field_length, dps,
                                      dps_length < BARCODE_DPS ? dps_length : size_t{BARCODE_DPS}, bars,
                                      &bars_length);
    if (status != BC_RM4SCC_OK) {
        for (int i = 0; i < 3; ++i)
            lua_pushlstring(L, "", 0);
        return 3;
    }
    lua_pushlstring(L, dps + dps_length - check_length, check_length);
    lua_pushlstring(L, bars, bars_length);
    /* A caller that keeps the check and the bars only (the usual one) would
     * drop the third text at once: a new string for every record, which
     * the collector would then have to free. */
    int wanted = lua_wantedresults(L);
    if (wanted != LUA_MULTRET && wanted < 3)
        return 2;
    /* "(" postcode DPS ")" */
    size_t joined_length = postcode_length + dps_length + 2;
    char small[64];
    std::string large;
    char *joined = small;
    if (joined_length > sizeof small) {
        large.resize(joined_length);
        joined = &large[0];
    }
    joined[0] = '(';
    std::memcpy(joined + 1, postcode, postcode_length);
    std::memcpy(joined + 1 + postcode_length, dps, dps_length);
    joined[joined_length - 1] = ')';
    lua_pushlstring(L, joined, joined_length);
    return 3;
}

int encode_mailmark_4state_L(lua_State *L)
{
    static const Argument arguments[] = {
        {Kind::Text, "incorrect argument 1 to function 'encode_mailmark_4state_L'"},
    };
    check_arguments(L, "incorrect number of arguments to function 'encode_mailmark_4state_L'",
                    arguments);
    char bars[256];
    char status[BC_MAILMARK_STATUS_TEXT_SIZE] = "";
    int count = 0;
    int rc = BC_EncodeMailmarkL(lua_tostring(L, 1), bars, sizeof bars, &count, status);
    bars[sizeof bars - 1] = '\0';
    lua_pushnumber(L, rc);
    lua_pushstring(L, status);
    lua_pushstring(L, bars);
    return 3;
}

/* ---- Sort-data lookups -------------------------------------------------- */

enum {
    LOOKUP_RESULT_SIZE = 512,
    LOOKUP_ERROR_SIZE = 1024,
    LOOKUP_VERSION_SIZE = 1024 /* a version record can fill a data file's first line */
};

/* The handle in rvdb; null when there is none. Only a user data of tag 0
 * is a handle: the plug-in could have put a file handle there. */
RVDB_Handle *lookup_handle(lua_State *L)
{
    lua_getglobal(L, "rvdb");
    RVDB_Handle *handle = nullptr;
    if (lua_isuserdata(L, -1) && lua_tag(L, -1) == 0)
        handle = static_cast<RVDB_Handle *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return handle;
}

void set_lookup_handle(lua_State *L, RVDB_Handle *handle)
{
    lua_pushusertag(L, handle, 0);
    lua_setglobal(L, "rvdb");
}

int db_open(lua_State *L)
{
    static const Argument arguments[] = {
        {Kind::Text, "incorrect argument 1 to function 'db_open'"},
        {Kind::Number, "incorrect argument 2 to function 'db_open'"},
        {Kind::Number, "incorrect argument 3 to function 'db_open'"},
    };
    check_arguments(L, "incorrect number of arguments to function 'db_open'", arguments);
    const char *directory = lua_tostring(L, 1);
    int dbtype = int_argument(L, 2, arguments[1].error);
    int zonal = int_argument(L, 3, arguments[2].error);

    RVDB_Handle *handle = lookup_handle(L);
    if (!handle) {
        handle = RVDB_Allocate();
        if (!handle)
            raise(L, "error allocating memory");
        set_lookup_handle(L, handle);
    }
    /* Loading adds only what the handle lacks, so services sharing it read
     * each sub-database once. */
    int loaded = RVDB_Load(handle, static_cast<unsigned>(dbtype), directory, zonal);
    if (loaded != 1) {
        char error[LOOKUP_ERROR_SIZE];
        RVDB_Error(handle, error);
        error[sizeof error - 1] = '\0';
        raise(L, error);
    }
    char version_record[LOOKUP_VERSION_SIZE];
    char version[LOOKUP_VERSION_SIZE];
    RVDB_GetDBVersionString(handle, dbtype, version_record);
    RVDB_GetDBVersion(handle, dbtype, version);
    lua_pushnumber(L, loaded);
    lua_pushstring(L, version_record);
    lua_pushstring(L, version);
    return 3;
}

int db_call(lua_State *L)
{
    static const Argument arguments[] = {
        {Kind::Number, "incorrect argument 1 to function 'db_call'"},
        {Kind::Number, "incorrect argument 2 to function 'db_call'"},
        {Kind::Text, "incorrect argument 3 to function 'db_call'"},
        {Kind::Text, "incorrect argument 4 to function 'db_call'"},
    };
    check_arguments(L, "incorrect number of arguments to function 'db_call'", arguments);
    int dbtype = int_argument(L, 1, arguments[0].error);
    int code = int_argument(L, 2, arguments[1].error);
    RVDB_Handle *handle = lookup_handle(L);
    if (!handle)
        raise(L, "db_call: no sort data is open (db_open has not been called)");
    char result[LOOKUP_RESULT_SIZE];
    int status = RVDB_Lookup(handle, dbtype, code, lua_tostring(L, 3), lua_tostring(L, 4), result);
    result[sizeof result - 1] = '\0';
    lua_pushstring(L, result);
    lua_pushnumber(L, status);
    return 2;
}

int db_close(lua_State *L)
{
    RVDB_Handle *handle = lookup_handle(L);
    if (handle) {
        RVDB_Unload(handle);
        RVDB_Release(&handle);
        set_lookup_handle(L, nullptr);
    }
    return 0;
}

/* ---- Progress ----------------------------------------------------------- */

int sort_call_back(lua_State *L)
{
    if (lua_gettop(L) != 1)
        raise(L, "Incorrect number of arguments to 'plugin_sort_call_back'");
    if (!lua_isstring(L, 1))
        raise(L, "Incorrect argument to 'plugin_sort_call_back'");
    PSDEF *ps = PS_GetCurrentEngine();
    bool stop = ps && ps->callback && ps->callback(ps->user, 0, 0, lua_tostring(L, 1)) == -1;
    lua_pushnumber(L, stop ? -1 : 0);
    return 1;
}

const struct {
    const char *name;
    lua_CFunction function;
} builtins[] = {
    {"file_sort", file_sort},
    {"write_pdf", psbuiltins::write_pdf},
    {"split_string", split_string},
    {"get_barcode", get_barcode},
    {"encode_mailmark_4state_L", encode_mailmark_4state_L},
    {"db_open", db_open},
    {"db_call", db_call},
    {"db_close", db_close},
    {"sort_call_back", sort_call_back},
};

} // namespace

int PS_SortProgress(SORT_Context *, int kind, long number, const char *text)
{
    if (kind < 1 || kind > 3)
        return 0;
    PSDEF *ps = PS_GetCurrentEngine();
    if (!ps || !ps->callback)
        return 0;
    std::string shown;
    if (text && *text) {
        while (*text == ' ' || *text == '\t')
            ++text;
        shown = "Sorting (";
        if (std::strncmp(text, "Reading", 7) == 0)
            shown += "Reading";
        else if (std::strncmp(text, "Writing", 7) == 0)
            shown += "Writing";
        else
            shown += text;
        shown += ")";
    }
    ps->callback(ps->user, 0, number, shown.c_str());
    return 0;
}

void PS_RegisterBuiltins(lua_State *L)
{
    for (const auto &builtin : builtins) {
        lua_pushcclosure(L, builtin.function, 0);
        lua_setglobal(L, builtin.name);
    }
}
