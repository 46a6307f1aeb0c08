// Started by startlook_test.cpp: the toolkit started as the programs start
// it (StartWindowSystem; "unattended" as the first argument for a program
// that will end by itself), then one line on what the start left: the least
// height of a text box as the look in force draws it, and the theme named
// in the environment afterwards, which the programs it starts would get.
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <wx/app.h>

#include "guitoolkit/winhelpers.h"

class StartLookProbe : public wxApp {
public:
    bool Initialize(int& argc, wxChar** argv) override
    {
        bool unattended = argc > 1 && wxString(argv[1]) == wxASCII_STR("unattended");
        return StartWindowSystem(*this, argc, argv, unattended);
    }

    bool OnInit() override
    {
        GtkWidget* entry = gtk_entry_new();
        g_object_ref_sink(entry);
        int height = -1;
        gtk_style_context_get(gtk_widget_get_style_context(entry), GTK_STATE_FLAG_NORMAL, "min-height", &height,
                              nullptr);
        g_object_unref(entry);
        const char* theme = std::getenv("GTK_THEME");
        std::printf("text box %d, GTK_THEME %s\n", height, theme != nullptr ? theme : "(none)");
        std::fflush(stdout);
        return false;
    }
};

wxIMPLEMENT_APP(StartLookProbe);
