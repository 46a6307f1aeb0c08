/*
 * Formats diagnostic text and sends it to one process-wide destination: nothing until
 * DIAG_SetOutput is called, then a standard stream or a file. Level-filtered lines pass through
 * LogV, which hands them to the log callback if one is set and otherwise to WriteLocked.
 * DIAG_Printf has its own callback, and without it reaches files only. Assertion reports are
 * written to the destination first, so the text is already recorded when a box is shown or the
 * process exits. Callbacks for log and print text run under the same recursive lock as the writes.
 */
#include "util/diag.h"

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "util/util.h"
#include "util/utilos.h"

namespace {

enum class Dest { None, Stdout, Stderr, File };

// Process-wide settings, set once at start-up.
int g_level = 0;
int g_silenceAsserts = 0;
Dest g_dest = Dest::None;
std::string g_fileName;
// Stays "w" until a file has been opened successfully, then becomes "a"; DIAG_SetOutput puts it
// back to "w".
const char *g_fileMode = "w";
DIAG_LogCallback g_logCallback = nullptr;
DIAG_PrintCallback g_printCallback = nullptr;
DIAG_AssertBox g_assertBox = nullptr;

// Created on first use. Recursive, so that a callback may log in turn.
std::recursive_mutex &WriteLock()
{
    // C++ guarantees that a local static is constructed once, even when several threads log for
    // the first time together.
    static std::recursive_mutex lock;
    return lock;
}

const size_t kLogLine = 10240;     // 10,239 characters and the terminator
const size_t kPrintText = 1024;    // 1,023 characters and the terminator
const size_t kAssertText = 1024;

// Writes len bytes to the destination; fileOnly skips the standard streams.
// Call with the lock held.
void WriteLocked(const char *text, size_t len, bool fileOnly)
{
    switch (g_dest) {
    case Dest::None:
        break;
    case Dest::Stdout:
    case Dest::Stderr:
        if (!fileOnly) {
            FILE *f = g_dest == Dest::Stdout ? stdout : stderr;
            fwrite(text, 1, len, f);
            // Flushing after each write keeps the text from being lost in the buffer if the
            // process ends abruptly.
            fflush(f);
        }
        break;
    case Dest::File: {
        errno = 0;
        // The file is opened and closed for each write, so no handle stays open between lines.
        FILE *f = fopen(g_fileName.c_str(), g_fileMode);
        if (f == nullptr)
            break;  // an unopenable file drops the line
        fwrite(text, 1, len, f);
        fclose(f);
        // Changed only after a successful open, so a failed first attempt still leaves the
        // truncation to the next write.
        g_fileMode = "a";
        break;
    }
    }
}

void WriteText(const char *text, bool fileOnly)
{
    std::lock_guard<std::recursive_mutex> hold(WriteLock());
    WriteLocked(text, strlen(text), fileOnly);
}

// Appends "\n", keeping the whole text within size bytes.
void AppendNewline(char *text, size_t size)
{
    // A text that fills the buffer gives up its last character to the newline. With size 1024 and
    // 1,023 characters, len becomes 1022, the newline goes to index 1022 and the terminator to
    // 1023. The size must be at least 2.
    size_t len = strlen(text);
    if (len + 1 >= size)
        len = size - 2;
    text[len] = '\n';
    text[len + 1] = '\0';
}

// "<base name padded to 8> /<line>" prefix of log and assertion lines.
int Prefix(char *out, size_t size, const char *sourceFile, int line, const int *level)
{
    char base[UTIL_MAX_BASENAME + 1];
    twkutil::BaseNameInto(sourceFile, base, sizeof base);
    int n = level != nullptr ? snprintf(out, size, "%-8.8s /%4d(%2d): ", base, line, *level)
                             : snprintf(out, size, "%-8.8s /%4d: ", base, line);
    if (n < 0)
        n = 0;
    // snprintf returns the length it wanted, not what it stored. Limiting it to size - 1 lets
    // callers append at out + n with at least one byte left for the terminator.
    if (static_cast<size_t>(n) >= size)
        n = static_cast<int>(size - 1);
    return n;
}

int ShowBox(const char *text, int fatal)
{
    if (g_assertBox != nullptr)
        return g_assertBox("ASSERT", text, fatal);
    // No window system: say it on standard error and carry on as if OK
    // was pressed; nothing here may wait for input.
    fprintf(stderr, "ASSERT: %s\n", text);
    fflush(stderr);
    return DIAG_BOX_OK;
}

}  // namespace

extern "C" {

void DIAG_SetLevel(int level)
{
    g_level = level;
}

void DIAG_SilenceAsserts(int flag)
{
    g_silenceAsserts = flag;
}

void DIAG_SetOutput(const char *name)
{
    std::lock_guard<std::recursive_mutex> hold(WriteLock());
    if (name == nullptr) {
        g_dest = Dest::Stdout;
    } else if (name == DIAG_STDERR) {
        g_dest = Dest::Stderr;
    } else if (name[0] == '!') {
        const char *rest = name + 1;
        // One leading separator is skipped, so "!log.txt" and "!/log.txt" name the same file.
        if (*rest == '\\' || *rest == '/')
            ++rest;
        char dir[4096];
        UTIL_TempDir(nullptr, dir, sizeof dir);
        g_fileName = std::string(dir) + "/" + rest;
        g_dest = Dest::File;
    } else {
        g_fileName = name;
        g_dest = Dest::File;
    }
    // Reset on every call, so choosing the same file again also truncates it at the next write.
    g_fileMode = "w";
}

int DIAG_SetLogCallback(DIAG_LogCallback callback)
{
    g_logCallback = callback;
    return 1;
}

int DIAG_SetPrintCallback(DIAG_PrintCallback callback)
{
    g_printCallback = callback;
    return 1;
}

int DIAG_WouldLog(int level)
{
    // A log callback is enough for a line to qualify even while no destination is set. With the
    // threshold at 0, level 0 passes and level 1 does not.
    return level <= g_level && (g_dest != Dest::None || g_logCallback != nullptr);
}

static int LogV(const char *sourceFile, int line, int level, const char *format, va_list ap)
{
    // Tested before any formatting, so a filtered line costs little.
    if (!DIAG_WouldLog(level))
        return 0;
    char text[kLogLine];
    int n = Prefix(text, sizeof text, sourceFile, line, &level);
    vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
    // The text was built on this thread's stack, so the lock is needed only from here on. It also
    // keeps callbacks from running on two threads at once.
    std::lock_guard<std::recursive_mutex> hold(WriteLock());
    if (g_logCallback != nullptr) {
        // The callback replaces the destination and gets the line without an added newline.
        g_logCallback(level, text);
    } else {
        AppendNewline(text, sizeof text);
        WriteLocked(text, strlen(text), false);
    }
    return 1;
}

int DIAG_Log(const char *sourceFile, int line, int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = LogV(sourceFile, line, level, format, ap);
    va_end(ap);
    return r;
}

int DIAG_Dump(const char *sourceFile, int line, int level, const char *message,
              const void *block, int length)
{
    // The message goes through "%s", so percent signs in it are not taken as formats.
    if (!DIAG_Log(sourceFile, line, level, "%s", message != nullptr ? message : ""))
        return 0;
    // The callback has received the message line; the hex block is not passed to it.
    if (g_logCallback != nullptr)
        return 1;
    const unsigned char *bytes = static_cast<const unsigned char *>(block);
    // A null block or a negative length leaves just the address in the dump.
    if (bytes == nullptr || length < 0)
        length = 0;
    std::string out;
    // Each byte takes three characters and every sixteenth adds eleven more: 16 bytes need 59,
    // within the 64 reserved for them.
    out.reserve(20 + static_cast<size_t>(length) * 4);
    char piece[32];
    snprintf(piece, sizeof piece, "%08" PRIXPTR ": ", reinterpret_cast<uintptr_t>(block));
    out += piece;
    for (int i = 0; i < length; ++i) {
        snprintf(piece, sizeof piece, "%02X ", bytes[i]);
        out += piece;
        // The ten spaces match an eight-digit address with its colon and space, so the columns
        // line up under it.
        if ((i + 1) % 16 == 0)
            out += "\n          ";
    }
    out += "\n";
    std::lock_guard<std::recursive_mutex> hold(WriteLock());
    WriteLocked(out.data(), out.size(), false);
    return 1;
}

void DIAG_Write(const char *text)
{
    if (text != nullptr)
        WriteText(text, false);
}

void DIAG_Printf(int /*ignoredLevel*/, const char *format, ...)
{
    char text[kPrintText];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::recursive_mutex> hold(WriteLock());
    if (g_printCallback != nullptr) {
        g_printCallback(text);
        return;
    }
    AppendNewline(text, sizeof text);
    // The true argument means file only: with a standard stream as the destination nothing is
    // printed.
    WriteLocked(text, strlen(text), true);
}

void DIAG_EventLogError(const char *text)
{
    twkutil::OsEventLogError("ORVEL", text);
}

void DIAG_SetAssertBox(DIAG_AssertBox box)
{
    g_assertBox = box;
}

int DIAG_Assert(DIAG_AssertCallback callback, void *userData, int fatal,
                const char *sourceFile, int line, const char *format, ...)
{
    // A fatal assertion is reported even when assertions are silenced.
    if (g_silenceAsserts && !fatal)
        return 0;
    char text[kAssertText];
    int n = Prefix(text, sizeof text, sourceFile, line, nullptr);
    va_list ap;
    va_start(ap, format);
    vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
    va_end(ap);

    DIAG_Write(text);
    // Written separately, because the same text goes on to the callback, the event log or the box
    // without a newline.
    DIAG_Write("\n");
    if (callback != nullptr)
        return callback(text, userData);

    if (fatal) {
        DIAG_EventLogError(text);
        ShowBox(text, 1);
        exit(1);
    }
    std::string boxText = std::string(text) + "\n\nClick OK to continue or CANCEL to exit";
    int answer = ShowBox(boxText.c_str(), 0);
    if (answer == DIAG_BOX_CANCEL)
        exit(1);
    return answer;
}

int DIAG_AssertConsole(DIAG_AssertCallback callback, void *userData, int fatal,
                       const char *text)
{
    if (text == nullptr)
        text = "";
    DIAG_Write(text);
    DIAG_Write("\n");
    if (callback != nullptr)
        return callback(text, userData);
    // When the destination is standard output, DIAG_Write has already shown the text there, and
    // printing it again would double it.
    if (g_dest != Dest::Stdout) {
        fprintf(stdout, "%s\n", text);
        fflush(stdout);
    }
    if (fatal)
        exit(1);
    fputs("Press ENTER to continue, CTRL-C to abort", stdout);
    fflush(stdout);
    return getchar();
}

int UTIL_IsReadable(const void *pointer, long length)
{
    if (pointer == nullptr)
        return 0;
    // No bytes are asked for, so a non-null pointer passes without being probed.
    if (length <= 0)
        return 1;
    return twkutil::OsIsReadable(pointer, static_cast<size_t>(length));
}

}  // extern "C"
