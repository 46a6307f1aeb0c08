/*
 * Links observers to the object that refreshes them, and keeps two lookup lists: properties with
 * selectable values, and fields that can be included or marked used. A refresher and its observers
 * point at each other, so registering, attaching and detaching must keep both ends in step;
 * whichever is destroyed first, its destructor breaks the link. Refreshes and notices go out in
 * the order of the observer list. The two lookup lists find an entry by name or by index, and an
 * entry that isn't found gives an empty, zero, false or null result, or leaves the list as it was.
 */
#include "core/refresh.h"

#include "core/twkex.h"

// ---- RefresherBase ----

RefresherBase::RefresherBase() : hold_(0), modified_(false) {}

// Observers may outlive the refresher. Without this step they would keep a pointer to it and call
// Unregister on a destroyed object from their own destructors.
RefresherBase::~RefresherBase()
{
    DetachAll();
}

// Holds nest: after two Hold(true) calls, one Hold(false) leaves the count at 1 and refreshing is
// still off. A surplus release is ignored, so the count never drops below 0.
void RefresherBase::Hold(bool hold)
{
    if (hold)
        ++hold_;
    else if (hold_ > 0)
        --hold_;
}

// A refresh that falls within a hold is dropped, not queued; releasing the hold doesn't run it, so
// the caller must ask again.
void RefresherBase::RefreshAll()
{
    if (hold_ != 0)
        return;
    // Walk a copy: an observer's refresh may register or unregister others.
    KPList<Refreshable*> observers(observers_);
    for (int i = 0; i < observers.count(); ++i)
        observers[i]->Refresh();
}

// Unlike RefreshAll, this goes out even during a hold. It walks a copy for the same reason.
void RefresherBase::NotifyAll()
{
    KPList<Refreshable*> observers(observers_);
    for (int i = 0; i < observers.count(); ++i)
        observers[i]->Notify();
}

void RefresherBase::Register(Refreshable* observer)
{
    if (observer == nullptr)
        return;
    // An observer is listed once however often it registers, so one RefreshAll refreshes it once.
    for (int i = 0; i < observers_.count(); ++i)
        if (observers_[i] == observer)
            return;
    observers_.append(observer);
}

// Rebuilds the list without the observer and keeps the order of the rest. An observer that isn't
// listed changes nothing.
void RefresherBase::Unregister(Refreshable* observer)
{
    KPList<Refreshable*> kept;
    for (int i = 0; i < observers_.count(); ++i)
        if (observers_[i] != observer)
            kept.append(observers_[i]);
    observers_ = kept;
}

void RefresherBase::ReattachAll()
{
    // The copy is needed because Refreshable::Attach takes the observer out and appends it again.
    // With A, B, C the live list becomes B, C, A, then C, A, B, then A, B, C: each is visited once
    // and the order ends as it began.
    KPList<Refreshable*> observers(observers_);
    for (int i = 0; i < observers.count(); ++i)
        observers[i]->Attach(this);
}

void RefresherBase::DetachAll()
{
    // Attach(nullptr) normally leads back through Detach to Unregister, which shortens this list,
    // so the loop takes the head afresh each time. With A and B listed, detaching A leaves B at
    // the head; B differs from first, so it isn't removed here but gets its own Attach on the next
    // pass.
    while (observers_.count() > 0) {
        Refreshable* first = observers_[0];
        first->Attach(nullptr);
        // An observer whose Attach does not unregister must not stall us.
        if (observers_.count() > 0 && observers_[0] == first)
            observers_.remove_head();
    }
}

// ---- Refreshable ----

Refreshable::Refreshable(RefresherBase* refresher) : refresher_(refresher)
{
    // Null is allowed and gives an observer that isn't attached yet.
    if (refresher_)
        refresher_->Register(this);
}

Refreshable::~Refreshable()
{
    // Takes the observer out of the refresher's list, which would otherwise still point at it on
    // the next refresh.
    Detach();
}

void Refreshable::Detach()
{
    if (refresher_)
        refresher_->Unregister(this);
    // Clearing the pointer makes a second Detach do nothing, such as the one in the destructor
    // after the refresher has already let go.
    refresher_ = nullptr;
}

void Refreshable::Attach(RefresherBase* refresher)
{
    // Leaving the old refresher first keeps an observer in at most one list. Attaching to the same
    // refresher again moves it to the end of that list; null only detaches.
    Detach();
    refresher_ = refresher;
    if (refresher_)
        refresher_->Register(this);
}

// ---- RefreshDirList ----

void RefreshDirList::addValue(DirSelector* p, const char* value)
{
    // The first value added also becomes the selected one; later ones only extend the choice.
    // After adding "a" and then "b", the selection is still "a".
    p->values.append(KPString(value));
    if (p->values.count() == 1)
        p->value = p->values[0];
}

// Only a value already in the list can be selected. For any other, and for any value when the list
// is empty, it throws and the earlier selection stays.
void RefreshDirList::setValue(DirSelector* p, const char* value)
{
    KPString v(value);
    for (int i = 0; i < p->values.count(); ++i) {
        if (p->values[i] == v) {
            p->value = p->values[i];
            return;
        }
    }
    throw TWKEx("RefreshDirList", KPString::format("Unable to set property <%s>", v.c_str()).c_str());
}

// The list must hold at least one value, as the first is the starting point. Among values of equal
// length the earliest wins, because only a strictly longer one replaces it.
KPString RefreshDirList::longestValue(DirSelector* p)
{
    KPString longest = p->values[0];
    for (int i = 1; i < p->values.count(); ++i)
        if (p->values[i].length() > longest.length())
            longest = p->values[i];
    return longest;
}

// Joins the values as they stand, without quotes: "a" and "b" give "a,b", and an empty list gives
// an empty string.
KPString RefreshDirList::valuesCsv(DirSelector* p)
{
    KPString csv;
    for (int i = 0; i < p->values.count(); ++i) {
        if (i > 0)
            csv += ",";
        csv += p->values[i];
    }
    return csv;
}

void RefreshDirList::AddProperty(const char* name, const char* description, const char* path,
                                 const KPList<KPString>* values, bool isList)
{
    DirSelector d;
    d.name = name;
    d.description = description;
    d.path = path;
    // Null means a property without values so far; AddValue can supply them later. When a list is
    // given, its first entry is selected, matching what addValue does.
    if (values) {
        d.values = *values;
        if (d.values.count() > 0)
            d.value = d.values[0];
    }
    d.isList = isList;
    props_.append(d);
}

// Names aren't checked for duplicates when added, so the first match wins and a later property of
// the same name is reached only by index. The pointer leads to the stored property itself, which
// is how the setters change it.
DirSelector* RefreshDirList::FindProperty(const char* name)
{
    KPString n(name);
    for (int i = 0; i < props_.count(); ++i)
        if (props_[i].name == n)
            return &props_[i];
    return nullptr;
}

// The range check for the methods that take a property index; they rely on its null for a negative
// or too large i.
DirSelector* RefreshDirList::GetPropertyAt(int i)
{
    if (i < 0 || i >= props_.count())
        return nullptr;
    return &props_[i];
}

KPString RefreshDirList::GetPropertyName(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->name : KPString();
}

KPString RefreshDirList::GetDescription(const char* name)
{
    DirSelector* p = FindProperty(name);
    return p ? p->description : KPString();
}

KPString RefreshDirList::GetDescriptionAt(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->description : KPString();
}

KPString RefreshDirList::GetPath(const char* name)
{
    DirSelector* p = FindProperty(name);
    return p ? p->path : KPString();
}

KPString RefreshDirList::GetPathAt(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->path : KPString();
}

void RefreshDirList::SetDescription(const char* name, const char* text)
{
    if (DirSelector* p = FindProperty(name))
        p->description = text;
}

void RefreshDirList::SetDescriptionAt(int i, const char* text)
{
    if (DirSelector* p = GetPropertyAt(i))
        p->description = text;
}

void RefreshDirList::SetPath(const char* name, const char* path)
{
    if (DirSelector* p = FindProperty(name))
        p->path = path;
}

void RefreshDirList::SetPathAt(int i, const char* path)
{
    if (DirSelector* p = GetPropertyAt(i))
        p->path = path;
}

void RefreshDirList::AddValue(const char* name, const char* value)
{
    if (DirSelector* p = FindProperty(name))
        addValue(p, value);
}

void RefreshDirList::AddValue(int i, const char* value)
{
    if (DirSelector* p = GetPropertyAt(i))
        addValue(p, value);
}

KPString RefreshDirList::GetValue(const char* name)
{
    DirSelector* p = FindProperty(name);
    return p ? p->value : KPString();
}

KPString RefreshDirList::GetValueText(const char* name)
{
    return GetValue(name);
}

KPString RefreshDirList::GetValueTextAt(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->value : KPString();
}

// An unknown property name is ignored, but a known property with an unlisted value throws from
// setValue.
void RefreshDirList::SetValue(const char* name, const char* value)
{
    if (DirSelector* p = FindProperty(name))
        setValue(p, value);
}

void RefreshDirList::SetValue(int i, const char* value)
{
    if (DirSelector* p = GetPropertyAt(i))
        setValue(p, value);
}

// n counts from 0 and must be below GetValueCount. The selection goes through setValue by text, so
// it always finds a match.
void RefreshDirList::SelectValueN(const char* name, int n)
{
    if (DirSelector* p = FindProperty(name))
        setValue(p, p->values[n].c_str());
}

void RefreshDirList::SelectValueN(int i, int n)
{
    if (DirSelector* p = GetPropertyAt(i))
        setValue(p, p->values[n].c_str());
}

int RefreshDirList::GetValueCount(const char* name)
{
    DirSelector* p = FindProperty(name);
    return p ? p->values.count() : 0;
}

int RefreshDirList::GetValueCount(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->values.count() : 0;
}

// An unknown property gives an empty string; for a known one, n must be below GetValueCount.
KPString RefreshDirList::GetValueN(const char* name, int n)
{
    DirSelector* p = FindProperty(name);
    return p ? p->values[n] : KPString();
}

KPString RefreshDirList::GetValueN(int i, int n)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->values[n] : KPString();
}

KPString RefreshDirList::GetLongestValue(const char* name)
{
    DirSelector* p = FindProperty(name);
    return p ? longestValue(p) : KPString();
}

KPString RefreshDirList::GetLongestValue(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? longestValue(p) : KPString();
}

KPString RefreshDirList::GetValuesCsv(const char* name)
{
    DirSelector* p = FindProperty(name);
    return p ? valuesCsv(p) : KPString();
}

KPString RefreshDirList::GetValuesCsv(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? valuesCsv(p) : KPString();
}

bool RefreshDirList::HasValueLists()
{
    for (int i = 0; i < props_.count(); ++i)
        if (props_[i].values.count() > 0)
            return true;
    return false;
}

bool RefreshDirList::IsListProperty(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? p->isList : false;
}

// Gives the property's own list, not a copy, so changes made through the pointer stay. This list
// is separate from the single path that GetPath returns.
KPList<KPString>* RefreshDirList::GetPathList(int i)
{
    DirSelector* p = GetPropertyAt(i);
    return p ? &p->pathList : nullptr;
}

void RefreshDirList::ClearPathList(int i)
{
    if (DirSelector* p = GetPropertyAt(i))
        p->pathList.clear();
}

void RefreshDirList::AddToPathList(int i, const char* text)
{
    if (DirSelector* p = GetPropertyAt(i))
        p->pathList.append(KPString(text));
}

// ---- AddressFieldList ----

void AddressFieldList::Add(const char* name, const char* text, bool included)
{
    AddressField f;
    f.name = name;
    f.text = text;
    f.included = included;
    fields_.append(f);
}

AddressField* AddressFieldList::Find(const char* name)
{
    KPString n(name);
    for (int i = 0; i < fields_.count(); ++i)
        if (fields_[i].name == n)
            return &fields_[i];
    return nullptr;
}

AddressField* AddressFieldList::GetAt(int i)
{
    if (i < 0 || i >= fields_.count())
        return nullptr;
    return &fields_[i];
}

KPString AddressFieldList::GetName(int i)
{
    AddressField* f = GetAt(i);
    return f ? f->name : KPString();
}

KPString AddressFieldList::GetText(int i)
{
    AddressField* f = GetAt(i);
    return f ? f->text : KPString();
}

bool AddressFieldList::IsIncluded(const char* name)
{
    AddressField* f = Find(name);
    return f ? f->included : false;
}

// The text form of the flag, which SetIncluded reads back. An index out of range gives an empty
// string, which differs from "No".
KPString AddressFieldList::GetIncludedText(int i)
{
    AddressField* f = GetAt(i);
    if (!f)
        return KPString();
    return KPString(f->included ? "Yes" : "No");
}

void AddressFieldList::SetIncluded(int i, const char* text)
{
    // Text that doesn't equal "Yes", including an empty string, turns the field off.
    if (AddressField* f = GetAt(i))
        f->included = KPString(text) == "Yes";
}

KPString AddressFieldList::GetIncludedChoices()
{
    // Gives "Yes,No", the same comma-joined form as valuesCsv; the words must match those in
    // GetIncludedText and SetIncluded.
    return KPString("Yes") + "," + "No";
}

// The used mark is independent of the included flag: setting one leaves the other alone.
void AddressFieldList::MarkUsed(int i)
{
    if (AddressField* f = GetAt(i))
        f->used = true;
}

bool AddressFieldList::IsUsed(int i)
{
    AddressField* f = GetAt(i);
    return f ? f->used : false;
}

void AddressFieldList::Clear()
{
    fields_.clear();
}
