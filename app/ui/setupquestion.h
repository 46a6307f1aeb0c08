// The question put after a load that converted a setup file of an older
// version (PSMap::IsMigrated): whether to save it in the current format under
// the same path.
#ifndef APP_SETUPQUESTION_H
#define APP_SETUPQUESTION_H

class wxWindow;

// Asks through the toolkit's message box with No as the default answer, so
// an unattended run writes the question to the trace file and answers No:
// nobody is there to agree to rewriting the customer's file. True for Yes.
// path is the setup file's path (file-system encoding).
bool AskToResaveOlderSetup(wxWindow* parent, const char* path);

#endif
