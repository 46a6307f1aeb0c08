// Model-side observer hub and the observer base of every editing panel,
// with the two plain models built on the hub: directory and path settings,
// and the list of address fields.
#ifndef CORE_REFRESH_H
#define CORE_REFRESH_H

#include "core/kplist.h"
#include "core/kpstring.h"

// RefresherBase and Refreshable point at each other; pointers need only this declaration, so the
// full class can follow further down.
class Refreshable;

class RefresherBase {
public:
    RefresherBase();
    // Detaches every observer still registered, so none keeps a pointer to
    // a refresher that no longer exists.
    virtual ~RefresherBase();

    // Sets the flag and nothing else. A change that observers must show also needs a call to
    // RefreshAll, as Refresher::ReplaceDAT makes.
    virtual void SetModified(bool modified) { modified_ = modified; }
    virtual bool IsModified() const { return modified_; }
    virtual void Hold(bool hold);
    virtual void RefreshAll();
    virtual void NotifyAll();
    virtual void Register(Refreshable* observer);
    virtual void Unregister(Refreshable* observer);
    virtual void ReattachAll();
    void DetachAll();

    int GetObserverCount() const { return observers_.count(); }
    int GetHoldCount() const { return hold_; }

private:
    // Copying is refused because a copied list would name observers whose refresher_ still points
    // at the first hub.
    RefresherBase(const RefresherBase&) = delete;
    RefresherBase& operator=(const RefresherBase&) = delete;

    // One half of a two-way link whose other half is Refreshable::refresher_. Both halves must
    // change together, or one side keeps a pointer to an object that is gone.
    KPList<Refreshable*> observers_;
    // An int although Hold takes a bool; GetHoldCount exposes the number itself.
    int hold_;
    bool modified_;
};

class Refreshable {
public:
    // With the default null an observer starts unattached and can be given its hub later through
    // Attach.
    explicit Refreshable(RefresherBase* refresher = nullptr);
    virtual ~Refreshable();

    virtual void Refresh() = 0;
    // Empty rather than pure, so a panel overrides it only when it has to react to NotifyAll;
    // Refresh must be supplied.
    virtual void Notify() {}
    virtual void Attach(RefresherBase* refresher);
    void Detach();
    RefresherBase* GetRefresher() const { return refresher_; }

private:
    // A copy would carry refresher_ without being in that hub's observers_ list.
    Refreshable(const Refreshable&) = delete;
    Refreshable& operator=(const Refreshable&) = delete;

    RefresherBase* refresher_;
};

struct DirSelector {
    // Only the flag needs a start value; the strings and lists construct themselves.
    DirSelector() : isList(false) {}
    KPString name;
    KPString description;
    KPString path;
    KPList<KPString> values;
    KPString value;
    bool isList;
    KPList<KPString> pathList;
};

// Directory and path settings shown in the preferences. Names compare
// exactly; positions are 0-based.
class RefreshDirList : public RefresherBase {
public:
    void AddProperty(const char* name, const char* description, const char* path,
                     const KPList<KPString>* values, bool isList);
    // The fields of a DirSelector are plain data, so writing through this pointer sets no modified
    // flag and refreshes no observer; the caller has to do both.
    DirSelector* FindProperty(const char* name);
    DirSelector* GetPropertyAt(int i);
    int GetPropertyCount() const { return props_.count(); }

    KPString GetPropertyName(int i);
    KPString GetDescription(const char* name);
    KPString GetDescriptionAt(int i);
    KPString GetPath(const char* name);
    KPString GetPathAt(int i);
    void SetDescription(const char* name, const char* text);
    void SetDescriptionAt(int i, const char* text);
    void SetPath(const char* name, const char* path);
    void SetPathAt(int i, const char* path);

    void AddValue(const char* name, const char* value);
    // A literal 0 as first argument selects this overload, since int matches it exactly and a
    // pointer needs a conversion.
    void AddValue(int i, const char* value);
    KPString GetValue(const char* name);
    KPString GetValueText(const char* name);
    KPString GetValueTextAt(int i);
    void SetValue(const char* name, const char* value);
    void SetValue(int i, const char* value);
    void SelectValueN(const char* name, int n);
    void SelectValueN(int i, int n);
    int GetValueCount(const char* name);
    int GetValueCount(int i);
    KPString GetValueN(const char* name, int n);
    KPString GetValueN(int i, int n);
    KPString GetLongestValue(const char* name);
    KPString GetLongestValue(int i);
    KPString GetValuesCsv(const char* name);
    KPString GetValuesCsv(int i);
    bool HasValueLists();
    bool IsListProperty(int i);

    KPList<KPString>* GetPathList(int i);
    void ClearPathList(int i);
    void AddToPathList(int i, const char* text);

private:
    // The static helpers receive one entry and no list, which lets the overloads by name and by
    // position share them. They cannot reach the modified flag or the observers, so that stays
    // with the caller.
    static void addValue(DirSelector* p, const char* value);
    static void setValue(DirSelector* p, const char* value);
    static KPString longestValue(DirSelector* p);
    static KPString valuesCsv(DirSelector* p);

    KPList<DirSelector> props_;
};

struct AddressField {
    AddressField() : included(false), used(false) {}
    KPString name;
    KPString text;
    bool included;
    bool used;
};

// The address fields with an include choice ("Yes" or "No").
class AddressFieldList : public RefresherBase {
public:
    void Add(const char* name, const char* text, bool included);
    AddressField* Find(const char* name);
    AddressField* GetAt(int i);
    int GetCount() const { return fields_.count(); }
    KPString GetName(int i);
    KPString GetText(int i);
    bool IsIncluded(const char* name);
    KPString GetIncludedText(int i);
    void SetIncluded(int i, const char* text);
    // Static because the choices do not depend on a list's contents; a panel can ask for them
    // before it has any fields.
    static KPString GetIncludedChoices();
    void MarkUsed(int i);
    bool IsUsed(int i);
    void Clear();

private:
    KPList<AddressField> fields_;
};

#endif
