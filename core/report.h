// Report formatter: the report template language, its page and table
// layout into a stream of items, and the plain-text renderer.
#ifndef CORE_REPORT_H
#define CORE_REPORT_H

#include "core/kpstring.h"
#include "util/replacefile.h"

#include <memory>
#include <string>

#define RPT_VERSION "1.0.16"

enum {
    RPT_ITEM_MOVE = 0,     // move the pen to (a, b)
    RPT_ITEM_TEXT = 1,     // text at the pen
    RPT_ITEM_PAGEEND = 2,  // end of page
    RPT_ITEM_HLINE = 3,    // horizontal line of length a from the pen
    RPT_ITEM_VLINE = 4,    // vertical line of length a from the pen, downward
    RPT_ITEM_TRUNC = 5     // a character was cut
};

enum { RPT_MAX_ITEMTEXT = 1023, RPT_MAX_ERROR = 255, RPT_MAX_CELLS = 33792 };
// RPT_WriteTextFile's result when its file cannot be opened or written.
enum { RPT_E_WRITE = -6 };

struct RPT_Item {
    int kind;
    int a;
    int b;
    char text[RPT_MAX_ITEMTEXT + 1];
};

// Measures a text in the caller's units.
typedef void (*RPT_MeasureFunc)(void* user, const char* text, int* width, int* height);

struct RPT_State;

struct RPT_Context {
    int W, H;    // page size
    int cw, lh;  // character width and line height when nothing measures
    int sa, sb;  // between table columns; below lines and rules
    RPT_MeasureFunc measure;
    void* measureUser;
    char error[RPT_MAX_ERROR + 1];  // text of the last error
    RPT_State* state;               // template input, parser and layout
};

int RPT_Version(char* buffer);
int RPT_Init(RPT_Context* ctx);
int RPT_SetPageSize(RPT_Context* ctx, int width, int height);
int RPT_SetCharSize(RPT_Context* ctx, int charWidth, int lineHeight);
int RPT_SetSpacing(RPT_Context* ctx, int sa, int sb);
void RPT_SetMeasureCallback(RPT_Context* ctx, RPT_MeasureFunc func, void* user);
// The text must stay alive while the report is formatted.
int RPT_SetTemplate(RPT_Context* ctx, const char* text);
int RPT_SetTemplateFile(RPT_Context* ctx, const char* path);
// 0 with an item; -1 at the end of the report; another negative result for
// a parse failure, whose text is in ctx->error.
int RPT_NextItem(RPT_Context* ctx, RPT_Item* item);
int RPT_Free(RPT_Context* ctx);

struct RPT_TextPage {
    int width, height;
    int penX, penY;
    char grid[RPT_MAX_CELLS];
    int truncated;
    RPT_Context* ctx;
    char error[RPT_MAX_ERROR + 1];
    // The first text of the page that did not fit, and where: what a cut
    // page's -5 is about.
    char cut[RPT_MAX_ERROR + 1];
};

// Refuses (-6) a page of more than RPT_MAX_CELLS cells.
int RPT_TextStart(RPT_TextPage* page, int width, int height, RPT_Context* ctx);
// 0, -1 at the end, -5 when text was cut, or a parse failure.
int RPT_TextNextPage(RPT_TextPage* page, KPString& output);
int RPT_TextEnd(RPT_TextPage* page);
// Writes a whole text report, widening the page while text is cut. When it
// fails, *why (if given) receives the layout's own reason: the text that did
// not fit on the widest page, or the template's line that could not be read;
// it stays empty when the file could not be written (errno tells why).
int RPT_WriteTextFile(const char* path, const char* templateText, std::string* why = nullptr);
// A template that lays a text report's lines out as they stand, one WRITE
// each (blank ones kept, those at the end dropped), for reading a written
// report file back onto pages. Lines end in CR LF or LF.
KPString RPT_TextAsTemplate(const std::string& text);

class ExportReport {
public:
    ExportReport(const char* path, int width, int height);
    ExportReport(int fd, int width, int height);
    ~ExportReport();

    // Null at the normal end, otherwise the failure's text.
    const char* ExportFile(const char* templatePath);
    const char* ExportText(const char* templateText);

private:
    ExportReport(const ExportReport&) = delete;
    ExportReport& operator=(const ExportReport&) = delete;
    void prepare(int width, int height);
    const char* run();

    std::unique_ptr<ReplaceFile> file_; // a named file until its first export is committed
    std::string path_;
    int fd_;
    int width_, height_;
    RPT_Context ctx_;
    RPT_TextPage* page_;
};

KPString GetReportParserVersion();

#endif
