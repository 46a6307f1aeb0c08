// What the import and the field definer call back on the panel that opened
// them (the database selection panel): after an import UpdateControls,
// Apply(false), SelectCurrentDBType and SetModified; after the definer's OK
// UpdateControls and SetModified. The panel implements this; the tools
// need nothing else of it.
#ifndef DBTOOLS_DBTOOLOWNER_H
#define DBTOOLS_DBTOOLOWNER_H

class wxWindow;

class DBToolOwner {
public:
    virtual ~DBToolOwner() = default;
    // The panel as a window: the tools' frames are its children.
    virtual wxWindow* GetToolParent() = 0;
    // Whether the panel edits the run's input table (else its output).
    virtual bool IsInputPanel() const = 0;
    virtual void UpdateControls() = 0;
    virtual void Apply(bool final) = 0;
    virtual void SelectCurrentDBType() = 0;
    virtual void SetModified() = 0;
};

#endif
