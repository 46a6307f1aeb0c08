// The report box of internal errors. An assertion of the core or the data
// access library ends the process; in a program with windows the user
// must see why, not only a line on standard error.
#ifndef GUITOOLKIT_ASSERTBOX_H
#define GUITOOLKIT_ASSERTBOX_H

// Installs the box in the core library and in the data access library
// (which keeps diagnostics of its own). A report shows an error box
// captioned "ASSERT" with OK (and Cancel when the process may go on),
// through ShowMessageBox, so an unattended run writes it to the trace
// file instead. Call once the application object exists.
void InstallAssertBox();

// For an application object's OnExceptionInMainLoop, which wx calls while
// an exception that left a window's event handler is being handled: the
// exception's text (a TWKEx, a standard exception, or a fixed text for
// anything else) is shown in an error box, or written to the trace file
// when unattended, and the answer is true, so the event loop goes on and
// the program keeps its windows and its data. An exception with an empty
// text (the user cancelled) shows nothing. One that comes while such a box
// is up goes only to standard error.
bool ReportEventException();

#endif
