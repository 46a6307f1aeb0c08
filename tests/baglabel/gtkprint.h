// Printing through GTK's print-to-file destination in a test: the
// destination chosen whatever the machine has, GTK's print dialog answered,
// and the PDF read back with poppler's tools.
#ifndef TESTS_BAGLABEL_GTKPRINT_H
#define TESTS_BAGLABEL_GTKPRINT_H

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cstdio>
#include <string>

namespace gtkprint {

// wx shows GTK's print dialog from a modal "Print" dialog of its own.
inline const char* const kPrintDialogTitle = "Print";

// Presses the GTK print dialog's Print once GTK has chosen its printer;
// schedule with g_timeout_add(50, gtkprint::answerPrintDialog, nullptr).
inline gboolean answerPrintDialog(gpointer)
{
    GList* windows = gtk_window_list_toplevels();
    bool done = false;
    for (GList* w = windows; w && !done; w = w->next) {
        if (!GTK_IS_PRINT_UNIX_DIALOG(w->data)) continue;
        if (!gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(w->data))) break;
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
        done = true;
    }
    g_list_free(windows);
    return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Only GTK's print-to-file destination (or the backends named).
inline void onlyPrintToFile(const char* backends = "file")
{
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", backends, nullptr);
}

// A command's standard output.
inline std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace gtkprint

#endif
