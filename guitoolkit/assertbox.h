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

#endif
