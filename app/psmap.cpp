/*
 * Links the run's tables to the sort services: side 0 lists the services' input fields with the
 * source field linked to each, side 1 their output fields. Records go in through PassRecord, or
 * through PlanInputValues, InputValuePlan::Take and PassRecordValues when the values are read
 * apart from the passing. SortServices comes next, then FetchSortedRecord for one sorted record
 * after another, whose values GetValue and GetValueAtSlot return. HoldRecords and HoldFetched keep
 * fetched records in places of their own, read through reading_. Save and Load carry links,
 * selected services and parameters to and from a setup file section.
 */
#include "app/psmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/paramcontrols.h"
#include "app/setupmigration.h"
#include "core/convert.h"
#include "core/dat.h"
#include "core/debugtrace.h"
#include "core/field.h"
#include "core/inisection.h"
#include "core/skippedmaps.h"
#include "core/twkex.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/pmanager.h"

const char kProductName[] = "QuorraSort";
// Stands in the setup file for an unset control. loadParameters must recognise the text
// saveParameters wrote: with another text here, the unset values of existing setup files would be
// offered to the services as real ones.
const char kNotSet[] = "not set";

namespace {

const char kIDField[] = "ID";
const int kIDLength = 8;
const char kDefaultCode[] = "00";
const char kHighestCode[] = "ZZ";

const char kSegmentLength[] = "Mailing Segment should be 2 characters.";
const char kSegmentChars[] = "Mailing Segment should contain only alphanumeric characters.";
const char kRequires[] = "This setup file requires %s.";

// Names the product section's "Run" has carried, tried in this order after
// the product's own.
const char* const kFormerProducts[] = {"OrvelSort", "QuorraSort", "OrvelPresort", "DERIduv"};
const char kOldGeneralSection[] = "OrvelSortGeneral";

// Field flags of a service (PSfld) and of a parameter (PSPARAM).
const int kFieldOptional = 1;
const int kParamKeepValue = 4;

const char kMapPrefix[] = "Map_";
const char kNoServiceInput[] = "the plug-in has no input '%s'";
const char kServiceInputUnlinked[] = "The plug-in's input %s stays unlinked.";

// Tests the ASCII ranges itself, so the locale has no say and a char with the high bit set is
// refused, whether char is signed or not.
bool isAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "Customer ID (as supplied)" becomes "Customer ID", the key under which saveParameters writes the
// value; a label without " (" is kept whole.
KPString cutLabel(const KPString& label)
{
    int at = label.index_of(" (", 0);
    return at >= 0 ? label.substr(0, at) : label;
}

// Inserts an entry for the field at the position unless the side has a
// target of that name already (exact comparison); returns whether it did.
bool insertFieldIfAbsent(KPList<MapFrom>& side, int position, Field* field)
{
    KPString name = field->GetName();
    for (KPIterator<MapFrom> it(side); it; ++it)
        if (it.current().target->GetName() == name)
            return false;
    // The entry holds a bare pointer. When true is returned the caller must keep the field alive,
    // which build does by handing it to own.
    side.insert(position, MapFrom(nullptr, nullptr, field));
    return true;
}

// The pointer returned leads into the list given and lasts no longer than that list; null means
// the name is not in it.
const PSfld* findListed(const KPList<PSfld>& list, const KPString& name)
{
    for (int i = 0; i < list.count(); ++i)
        if (name == list[i].name)
            return &list[i];
    return nullptr;
}

// One service's entry of a cache kept per service, the cache sized to the
// store's services first.
template <class T>
std::vector<T>& cacheSlot(std::vector<std::vector<T>>& cache, const LLPSStore& store, int service)
{
    // A change in the number of services drops the cached entries of all of them, and with them
    // any reference or pointer to an entry handed out before.
    if (cache.size() != static_cast<size_t>(store.getNumLLPS()))
        cache.assign(static_cast<size_t>(store.getNumLLPS()), std::vector<T>());
    return cache[static_cast<size_t>(service)];
}

// No version, or one whose first character is '2', such as "2.5", makes ListSorts go by the
// sections' "Run" values; "3.0" makes it go by "NumberOfSorts".
bool isOlderLayout(const KPString& version)
{
    return version.length() == 0 || version[0] == '2';
}

} // namespace

PSMap::PSMap() : PSMap(GetLLPSStore(), GetPManager()) {}

// No service is asked for its fields here: the sides are filled by build, which the first refresh
// or Load calls.
PSMap::PSMap(LLPSStore& store, PManager& params)
    : store_(&store), params_(&params), segment_(kDefaultCode), low_(kDefaultCode), high_(kHighestCode),
      built_(false), migrated_(false)
{
}

PSMap::PSMap(const PSMap& other)
    : Mappable(), store_(other.store_), params_(other.params_), built_(false), migrated_(other.migrated_),
      warn_(other.warn_)
{
    // The entries are copied with their links before anything is built. As built_ is still false,
    // the first refresh below runs build, which finds these names present and adds only fields
    // that the other map lacks.
    for (int side = 0; side < 2; ++side)
        for (KPIterator<MapFrom> it(other.Side(side)); it; ++it)
            Side(side).append(it.current());
    // The targets are still the other map's fields; the refresh puts this
    // map's own copies in their place.
    RefreshInputFields();
    RefreshOutputFields();
    outputs_ = other.outputs_;
    // The other map's values may still lie in the engine's buffers, its outputs_ holding only the
    // new "ID". They are copied now, because the other map's later completeFetch fills its own
    // outputs_ and not this one.
    if (other.fetchPending_)
        copyFetched(outputs_, other.fetchValues_, other.fetchLengths_);
    segment_ = KPString(other.segment_).upper();
    low_ = KPString(other.low_).upper();
    high_ = KPString(other.high_).upper();
}

PSMap::~PSMap() noexcept(false) {}

// The caller owns the map returned; until the release at the end, an exception frees it. The links
// are cleared on both sides of the copy, so this map's own links are untouched.
PSMap* PSMap::CopyWithoutMapping() const
{
    std::unique_ptr<PSMap> copy(new PSMap(*this));
    for (int side = 0; side < 2; ++side)
        for (KPIterator<MapFrom> it(copy->Side(side)); it; ++it) {
            it.current().source = nullptr;
            it.current().sourceField = nullptr;
        }
    copy->RefreshFields();
    for (KPIterator<MapFrom> it(Side(0)); it; ++it)
        copy->UnmapField(it.current().target);
    return copy.release();
}

// Takes the field over for the life of the map. A refresh adds its clones here and removes
// nothing, so a target pointer taken before a refresh still leads to a live field after it.
Field* PSMap::own(Field* field)
{
    fields_.emplace_back(field);
    return field;
}

// ---- fields from the services ----

void PSMap::build()
{
    // inputOrder_ holds positions in side 0, which the insertions below can shift, so it is
    // emptied and found again on demand.
    inputOrder_.clear();
    outputNames_.clear();
    // The services' lists are merged by name. After a service with Name and Zip, one with Name and
    // City finds Name present and inserts City at its own index 1, which gives Name, City, Zip. A
    // field's index in its service's list is therefore not its position in the side, and
    // inputOrder translates between the two.
    for (int s = 0; s < store_->getNumLLPS(); ++s) {
        LLPS* service = store_->getLLPS(s);
        KPList<PSfld> inputs;
        service->GetInputFields(inputs);
        for (int i = 0; i < inputs.count(); ++i) {
            std::unique_ptr<MField> f(new MField(inputs[i].name, -1, false, false));
            f->SetOptional((inputs[i].flags & kFieldOptional) != 0);
            if (insertFieldIfAbsent(Side(0), i, f.get()))
                own(f.release());
        }
        // "ID" takes position 0, which is why output i of a service goes in at i + 1. From the
        // second service on the insertion is refused, and the unique_ptr frees the field just
        // made.
        std::unique_ptr<MField> id(new MField(kIDField, kIDLength, false, false));
        if (insertFieldIfAbsent(Side(1), 0, id.get()))
            own(id.release());
        KPList<PSfld> outputs;
        service->GetOutputFields(outputs);
        for (int i = 0; i < outputs.count(); ++i) {
            std::unique_ptr<MField> f(new MField(outputs[i].name, outputs[i].length, false, false));
            f->SetOptional((outputs[i].flags & kFieldOptional) != 0);
            if (insertFieldIfAbsent(Side(1), i + 1, f.get()))
                own(f.release());
        }
    }
}

void PSMap::refreshSide(int side)
{
    if (!built_) {
        build();
        built_ = true;
    }
    // The store's list says which fields are offered at present. A field missing from it keeps its
    // entry and its link and is only made unmappable, so the positions that the "Map_" keys and
    // inputOrder_ count by do not move.
    KPList<PSfld> listed;
    if (side == 0)
        store_->getInputFields(listed);
    else
        store_->getOutputFields(listed);
    for (KPIterator<MapFrom> it(Side(side)); it; ++it) {
        MapFrom& entry = it.current();
        // The changes go to a clone because, right after a map is copied, the target still belongs
        // to the other map, whose field must stay as it is.
        Field* copy = own(entry.target->Clone(nullptr));
        KPString name = copy->GetName();
        if (const PSfld* f = findListed(listed, name)) {
            copy->SetOptional((f->flags & kFieldOptional) != 0);
            copy->SetLength(f->length);
            copy->SetMappable(true);
        } else {
            // "ID" is put in by build and need not come from any service, so it stays mappable
            // when the store's list lacks it.
            copy->SetMappable(name == kIDField);
        }
        entry.target = copy;
    }
}

void PSMap::RefreshInputFields()
{
    refreshSide(0);
}

void PSMap::RefreshOutputFields()
{
    refreshSide(1);
}

void PSMap::RefreshFields()
{
    RefreshInputFields();
    RefreshOutputFields();
}

// ---- values ----

const char* PSMap::GetValue(int side, const char* name, int)
{
    if (side == 0)
        return nullptr;
    if (side != 1)
        throw TWKEx("OrvelSort", "No such list");
    // With a held record chosen, the answer comes from that record's own copy, and neither
    // outputs_ nor a pending fetch is touched. Otherwise the pending values must first be brought
    // into outputs_. In both cases names match without regard to case, the first match wins and an
    // unknown name gives null.
    if (reading_ >= 0) {
        const HeldRecord& held = held_[static_cast<size_t>(reading_)];
        for (size_t i = 0; i < held.names->size(); ++i)
            if (CompareNoCase((*held.names)[i].c_str(), name) == 0)
                return held.Value(i);
        return nullptr;
    }
    completeFetch();
    for (KPIterator<out_field> it(outputs_); it; ++it)
        if (CompareNoCase(it.current().name.c_str(), name) == 0)
            return it.current().value();
    return nullptr;
}

// Gives a name a number that stays good while the map lives, since slots are only added at the
// end. A name no service outputs gets a slot too, and its value is then null. Names are compared
// exactly here, so "Zip" and "ZIP" get two slots that lead to the same output.
int PSMap::FindValueSlot(int side, const char* name)
{
    if (side != 1 || name == nullptr)
        return -1;
    for (size_t i = 0; i < slotNames_.size(); ++i)
        if (std::strcmp(slotNames_[i].c_str(), name) == 0)
            return static_cast<int>(i);
    slotNames_.push_back(KPString(name));
    return static_cast<int>(slotNames_.size() - 1);
}

const char* PSMap::GetValueAtSlot(int side, int slot)
{
    if (side != 1 || slot < 0 || static_cast<size_t>(slot) >= slotNames_.size())
        throw TWKEx("OrvelSort", "No such list");
    HeldRecord* held = reading_ >= 0 ? &held_[static_cast<size_t>(reading_)] : nullptr;
    // Places are kept per service, so without one the name is looked up instead. This is the case
    // after a failed fetch, which leaves fetchedService_ at -1 and outputs_ empty: the result is
    // null.
    if ((held != nullptr ? held->service : fetchedService_) < 0)
        return GetValue(side, slotNames_[static_cast<size_t>(slot)].c_str(), 0);
    // The outputs of a service's records are its output names after "ID",
    // always in the same order: where a name first stands is found once.
    std::vector<int>& places = held != nullptr ? held->places : *fetchedPlaces_;
    // Slots may have been handed out since this service's places were last found; only those new
    // at the end are searched for.
    if (places.size() < slotNames_.size()) {
        if (held != nullptr) {
            findPlaces(places, *held->names);
        } else {
            std::vector<KPString> names;
            for (KPIterator<out_field> it(outputs_); it; ++it)
                names.push_back(it.current().name);
            findPlaces(places, names);
        }
    }
    int place = places[static_cast<size_t>(slot)];
    if (place < 0)
        return nullptr;
    if (held == nullptr)
        completeFetch();
    return held != nullptr ? held->Value(static_cast<size_t>(place)) : fetchBuffers_[static_cast<size_t>(place)];
}

// Entry k of places answers slot k. With slots "Zip" and "Town" and names "ID", "ZIP", "City",
// places becomes 1, -1. The -1 is stored like any other place, so a name that is not there is not
// searched for again with the next record.
void PSMap::findPlaces(std::vector<int>& places, const std::vector<KPString>& names) const
{
    while (places.size() < slotNames_.size()) {
        const char* name = slotNames_[places.size()].c_str();
        int place = -1;
        for (size_t at = 0; place < 0 && at < names.size(); ++at)
            if (CompareNoCase(names[at].c_str(), name) == 0)
                place = static_cast<int>(at);
        places.push_back(place);
    }
}

void PSMap::HoldRecords(size_t count)
{
    // Emptying first gives fresh places, without names or values of an earlier batch, and ends the
    // life of pointers into the old ones. A count above 0 also makes FetchFromService leave the
    // values in the engine's buffers until HoldFetched or completeFetch copies them.
    held_.clear();
    held_.resize(count);
    heldNames_ = nullptr;
    reading_ = -1;
}

void PSMap::ReleaseHeld()
{
    // The record fetched last may have its values in the engine's buffers only. They are brought
    // into outputs_, from which it is read once no held record is chosen.
    completeFetch();
    held_.clear();
    heldNames_ = nullptr;
    reading_ = -1;
}

// Copies the record fetched last into the given place, which must be below the count given to
// HoldRecords. fetchPending_ is left as it was, so the same record can still be read through
// outputs_ afterwards.
void PSMap::HoldFetched(size_t place)
{
    HeldRecord& held = held_[place];
    // The names stay from one record of a service to the next: a place
    // takes them at the first record it keeps, all places one copy.
    if (held.service != fetchedService_ || held.names == nullptr || held.names->size() != fetchBuffers_.size()) {
        if (heldNamesService_ != fetchedService_ || heldNames_ == nullptr ||
            heldNames_->size() != fetchBuffers_.size()) {
            auto names = std::make_shared<std::vector<KPString>>();
            for (KPIterator<out_field> it(outputs_); it; ++it)
                names->push_back(it.current().name);
            heldNames_ = std::move(names);
            heldNamesService_ = fetchedService_;
        }
        held.names = heldNames_;
        held.service = fetchedService_;
    }
    // Every place is found here, so that the reading thread only reads the
    // copy and never the service's list, which later fetches may grow. The
    // copy is written only when it changed: the reading thread's processor
    // keeps the lines it reads.
    if (fetchedPlaces_ != nullptr) {
        findPlaces(*fetchedPlaces_, *held.names);
        if (held.places != *fetchedPlaces_)
            held.places = *fetchedPlaces_;
    } else if (!held.places.empty()) {
        held.places.clear();
    }
    // The values side by side, each ended by a NUL, after where each
    // begins: a few lines for the reading thread to take from this one,
    // where the fetch buffers (one of the longest value's size for each
    // output) would be as many.
    size_t count = fetchBuffers_.size();
    heldStarts_.resize(count);
    size_t total = count * sizeof(uint32_t);
    // The starts are offsets from the beginning of text, with the table of starts itself counted
    // in. For the two values "7" and "Oslo" the table takes 8 bytes, "7" starts at 8, "Oslo" at
    // 10, and the total is 15 with both NULs.
    for (size_t i = 0; i < count; ++i) {
        heldStarts_[i] = static_cast<uint32_t>(total);
        total += fetchLengths_[i] + 1;
    }
    // The buffer only grows: what lies past the values is never read.
    if (held.text.size() < total)
        held.text.resize(total);
    if (count > 0)
        std::memcpy(held.text.data(), heldStarts_.data(), count * sizeof(uint32_t));
    char* text = held.text.data();
    auto put = [&](size_t i, const char* value) {
        char* to = text + heldStarts_[i];
        std::memcpy(to, value, fetchLengths_[i]);
        // The length decides where a value ends. One cut to the sorted field's size has no NUL at
        // the cut in the engine's buffer, so the NUL is written here.
        to[fetchLengths_[i]] = '\0';
    };
    // "ID" is always in its fetch buffer; the other values are where the
    // fetch left them.
    if (count > 0)
        put(0, fetchBuffers_[0]);
    // fetchValues_ leaves out "ID", so output i is found at i - 1 there, while fetchBuffers_ and
    // fetchLengths_ count "ID" as 0.
    if (fetchPending_) {
        for (size_t i = 1; i < count; ++i)
            put(i, fetchValues_[i - 1]);
    } else {
        for (size_t i = 1; i < count; ++i)
            put(i, fetchBuffers_[i]);
    }
}

void PSMap::copyFetched(KPList<out_field>& outputs, const std::vector<const char*>& values,
                        const std::vector<size_t>& lengths)
{
    size_t i = 0;
    for (KPIterator<out_field> it(outputs); it; ++it, ++i) {
        if (i == 0)
            continue; // "ID" is written at the fetch
        // The text was given SORTED_FIELD_SIZE bytes and FetchFromService cuts the lengths to one
        // less, which leaves room for the NUL.
        char* to = it.current().text.data();
        std::memcpy(to, values[i - 1], lengths[i]);
        to[lengths[i]] = '\0';
    }
}

// Brings the values of the current record from the engine's buffers into outputs_, once for a
// record. It has to run before the next fetch, after which the pointers in fetchValues_ no longer
// stand for this record.
void PSMap::completeFetch()
{
    if (!fetchPending_)
        return;
    fetchPending_ = false;
    copyFetched(outputs_, fetchValues_, fetchLengths_);
}

const char* PSMap::HeldRecord::Value(size_t i) const
{
    // The starts lie as raw bytes in a character buffer, so one is copied out rather than read
    // through a uint32_t pointer, which the aliasing rules forbid. The index is not checked: it
    // must be below the number of names.
    uint32_t start;
    std::memcpy(&start, text.data() + i * sizeof start, sizeof start);
    return text.data() + start;
}

int PSMap::CopyFieldFrom(Mappable* source, const char* sourceName, const char* targetName)
{
    return CopyValue(source, sourceName, targetName);
}

void PSMap::SetValue(int, const char*, const char*) {}

int PSMap::CopyValue(Mappable* source, const char* name, const char* newName)
{
    const char* value = source->GetValue(1, name, 0);
    SetValue(1, newName != nullptr ? newName : name, value);
    return 0;
}

// ---- the record passage ----

std::vector<int> PSMap::recipients() const
{
    // Several services take the records only in run mode 0 with a chained selection; otherwise the
    // main service takes them alone. PassRecord, PassRecordValues and FetchSortedRecord make the
    // same test themselves, and all must agree, or a service would be sorted or fetched from that
    // was passed no records.
    if (store_->getRunMode() != 0 || !store_->isChained())
        return std::vector<int>(1, store_->getMainIndex());
    return store_->getSelectedIndexes();
}

// Element j is the position in side 0 of the service's input j, or -1 when the side has no such
// name. With a side of Name, City, Zip, a service that declares Zip, Name gets 2, 0. An empty
// vector means not yet found, so a service without inputs is asked again at each call.
const std::vector<int>& PSMap::inputOrder(int service)
{
    std::vector<int>& order = cacheSlot(inputOrder_, *store_, service);
    if (order.empty()) {
        KPList<PSfld> inputs;
        store_->getLLPS(service)->GetInputFields(inputs);
        const KPList<MapFrom>& side = Side(0);
        for (int j = 0; j < inputs.count(); ++j) {
            int at = -1;
            for (int i = 0; i < side.count() && at < 0; ++i)
                if (side[i].target->GetName() == inputs[j].name)
                    at = i;
            order.push_back(at);
        }
    }
    return order;
}

// A service's outputs are fixed once it is loaded; asking the plug-in for
// their names with every sorted record would cost a script call per field.
const std::vector<KPString>& PSMap::outputNames(int service)
{
    std::vector<KPString>& names = cacheSlot(outputNames_, *store_, service);
    if (names.empty()) {
        KPList<PSfld> outputs;
        store_->getLLPS(service)->GetOutputFields(outputs);
        for (KPIterator<PSfld> it(outputs); it; ++it)
            names.push_back(KPString(it.current().name));
    }
    return names;
}

// Each service gets its own input fields in its own order, taken from the
// entries of the same names: the map holds the inputs of every service, and
// a service whose list differs from the first one's would otherwise get
// values at the wrong positions, or more than it declares.
template <class ValueOf>
void PSMap::passWith(int service, long record, uint32_t userValue, ValueOf valueOf, bool together, bool plain)
{
    LLPS* s = store_->getLLPS(service);
    const KPList<MapFrom>& side = Side(0);
    const std::vector<int>& order = inputOrder(service);
    // Together, only pointers are gathered, so all the values must stay where they are until
    // AddRecord. Otherwise a value need last only until its own SetInputField call, and the call
    // with index -1 follows the last field.
    if (together)
        passValues_.resize(order.size());
    for (size_t j = 0; j < order.size(); ++j) {
        const char* value = nullptr;
        if (order[j] >= 0) {
            const MapFrom& e = side[order[j]];
            if (e.source != nullptr && e.sourceField != nullptr)
                value = valueOf(j, order[j], e);
        }
        // An input with no entry, no link or a null value is passed as an empty string, so that
        // the inputs after it keep their positions.
        if (together)
            passValues_[j] = value != nullptr ? value : "";
        else
            s->SetInputField(record, userValue, static_cast<int>(j), value != nullptr ? value : "");
    }
    if (together)
        s->AddRecord(record, userValue, passValues_.data(), static_cast<int>(order.size()), plain);
    else
        s->SetInputField(record, userValue, -1, nullptr);
}

void PSMap::passTo(int service, long record, uint32_t userValue)
{
    std::vector<InputLink>& links = cacheSlot(inputLinks_, *store_, service);
    // There is one link for each input of the service. Resizing to the same size keeps the links
    // found for earlier records, so a source's slot is not looked up again with every record.
    links.resize(inputOrder(service).size());
    passWith(service, record, userValue,
             [&](size_t j, int, const MapFrom& e) { return inputValue(links[j], e); });
}

const char* PSMap::inputValue(InputLink& link, const MapFrom& entry)
{
    Mappable* source = entry.source;
    // The slot kept is good only for the same source and field and while the source's epoch
    // stands; relinking the entry or a new epoch has it found again. A slot below 0 is kept too,
    // and the value is then asked for by name with each record.
    if (link.source != source || link.sourceField != entry.sourceField ||
        link.epoch != source->GetValueSlotEpoch()) {
        link.source = source;
        link.sourceField = entry.sourceField;
        link.epoch = source->GetValueSlotEpoch();
        link.slot = source->FindValueSlot(1, entry.sourceField->GetName().c_str());
    }
    if (link.slot >= 0)
        return source->GetValueAtSlot(1, link.slot);
    return source->GetValue(1, entry.sourceField->GetName().c_str(), 0);
}

void PSMap::PassRecord(long record, uint32_t userValue)
{
    if (store_->getRunMode() != 0 || !store_->isChained()) {
        passTo(store_->getMainIndex(), record, userValue);
        return;
    }
    for (int s : store_->getSelectedIndexes())
        passTo(s, record, userValue);
}

// Lists the fields of the input that the recipients need, so that Take can read them without the
// map. It returns false as soon as a needed entry is linked to another source; the plan is then
// only partly filled and must not be used.
bool PSMap::PlanInputValues(DAT& input, InputValuePlan& plan)
{
    plan = InputValuePlan();
    plan.input_ = &input;
    const KPList<MapFrom>& side = Side(0);
    plan.placeOfEntry_.assign(static_cast<size_t>(side.count()), -1);
    for (int s : recipients())
        for (int entry : inputOrder(s)) {
            // An entry that two services share is read once. If one service needs entries 4 and 1
            // and the next 1 and 6, sources_ holds 4, 1, 6, and placeOfEntry_[1] is 1 for both.
            // Entries without a link keep -1; passWith sends them as empty strings without asking
            // for a place.
            if (entry < 0 || !side[entry].IsComplete() || plan.placeOfEntry_[static_cast<size_t>(entry)] >= 0)
                continue;
            if (side[entry].source != &input)
                return false;
            plan.placeOfEntry_[static_cast<size_t>(entry)] = static_cast<int>(plan.sources_.size());
            InputValuePlan::Source source;
            source.name = side[entry].sourceField->GetName().c_str();
            plan.sources_.push_back(source);
        }
    return true;
}

void PSMap::PassRecordValues(long record, uint32_t userValue, const InputValuePlan& plan,
                             const RecordValues& values)
{
    auto valueOf = [&](size_t, int entry, const MapFrom&) -> const char* {
        // Take stops at the value that fails, so starts covers just the places before it. A place
        // beyond them rethrows the failure here, on the thread that passes the record. As the
        // values are gathered before AddRecord, the service being fed then gets nothing of this
        // record.
        int place = plan.placeOfEntry_[static_cast<size_t>(entry)];
        if (place >= 0 && static_cast<size_t>(place) < values.starts.size())
            return values.text.data() + values.starts[static_cast<size_t>(place)];
        if (values.failure)
            std::rethrow_exception(values.failure);
        throw TWKEx("PSMap", "No value was read for an entry");
    };
    // The values stay in the record read until the next.
    if (store_->getRunMode() != 0 || !store_->isChained()) {
        passWith(store_->getMainIndex(), record, userValue, valueOf, true, values.plain);
        return;
    }
    for (int s : store_->getSelectedIndexes())
        passWith(s, record, userValue, valueOf, true, values.plain);
}

void InputValuePlan::Take(RecordValues& values)
{
    // The vectors are emptied, not replaced, so one RecordValues can serve record after record
    // without allocating its buffers anew. plain starts as true and turns false for good at the
    // first value with a line end or a tab.
    values.text.clear();
    values.starts.clear();
    values.failure = nullptr;
    values.plain = true;
    for (Source& source : sources_) {
        const char* value = nullptr;
        try {
            // A place stands while the table's fields stay as they are.
            if (!source.found || source.epoch != input_->GetValueSlotEpoch()) {
                source.epoch = input_->GetValueSlotEpoch();
                source.slot = input_->FindValueSlot(1, source.name.c_str());
                source.found = true;
            }
            value = source.slot >= 0 ? input_->GetValueAtSlot(1, source.slot)
                                     : input_->GetValue(1, source.name.c_str(), 0);
        } catch (...) {
            // The failure is kept with the record instead of leaving Take, together with the
            // values read before it; PassRecordValues throws it when it comes to a place that is
            // missing.
            values.failure = std::current_exception();
            return;
        }
        if (value == nullptr)
            value = "";
        size_t length = std::strlen(value);
        values.plain = values.plain && !LLPS::HoldsLineEndOrTab(value, length);
        // Offsets are kept, not pointers, because text may move as it grows. The values "Ann",
        // null and "Oslo" give the starts 0, 4 and 5: a null value is stored as a lone NUL.
        values.starts.push_back(values.text.size());
        values.text.insert(values.text.end(), value, value + length + 1);
    }
}

const char kSortCancelledFormat[] = "%s cancelled its sort";
const char kSortFailedFormat[] = "%s could not sort the records";

// Turns both ways a sort can fail, a result other than 0 and a thrown TWKEx, into one TWKEx that
// names the service. A service S that throws "no memory" gives "S could not sort the records: no
// memory". Only a cancelled sort asks the service for its error text; another result gives the
// sentence without a reason. Exceptions of other types pass through unchanged.
void SortService(LLPS& service)
{
    KPString reason;
    int result = 0;
    try {
        result = service.Sort();
    } catch (const TWKEx& e) {
        result = -1;
        reason = e.GetText();
    }
    if (result == 0)
        return;
    if (result == PS_ERR_CANCELLED)
        reason = service.GetErrorText();
    KPString text = KPString::format(result == PS_ERR_CANCELLED ? kSortCancelledFormat : kSortFailedFormat,
                                     service.GetName().c_str());
    if (reason.length() > 0)
        text = text + ": " + reason;
    throw TWKEx(text.c_str());
}

void PSMap::SortServices()
{
    // The first failure leaves the loop by its exception, so the services after it are not sorted.
    for (int s : recipients())
        SortService(*store_->getLLPS(s));
}

bool PSMap::FetchSortedRecord(long& record, uint32_t& userValue, bool first)
{
    int main = store_->getMainIndex();
    if (store_->getRunMode() == 0 && store_->isChained()) {
        // The main service comes last because each fetch overwrites record, userValue and
        // outputs_: what the caller finds is the main service's record. The other services move on
        // by one record in step with it, and their results are not looked at, so the main service
        // alone decides when the records end.
        for (int s : store_->getSelectedIndexes())
            if (s != main)
                FetchFromService(s, record, userValue, first);
    }
    return FetchFromService(main, record, userValue, first);
}

bool PSMap::FetchFromService(int service, long& record, uint32_t& userValue, bool first)
{
    LLPS* s = store_->getLLPS(service);
    const std::vector<KPString>& names = outputNames(service);
    // The list is "ID" then the service's output names; from one record of a
    // service to the next only the values change, so the entries are kept.
    size_t count = names.size() + 1;
    bool same = fetchedService_ == service && outputs_.count() == static_cast<int>(count) &&
                fetchBuffers_.size() == count;
    // Stays at -1 unless the fetch succeeds, so that GetValueAtSlot does not use a service's
    // places on a record that is not there.
    fetchedService_ = -1;
    // The values of the record before are given up with the engine's
    // buffers they are in: nothing reads them once the next is fetched.
    fetchPending_ = false;
    if (!same) {
        outputs_.clear();
        fetchBuffers_.clear();
        out_field id;
        id.name = kIDField;
        id.text.assign(24, '\0');
        outputs_.append(id);
        for (const KPString& name : names) {
            out_field out;
            out.name = name;
            out.text.assign(LLPS::SORTED_FIELD_SIZE, '\0');
            outputs_.append(out);
        }
        // The pointers lead into the entries' own text and hold only while outputs_ keeps these
        // entries, so wherever outputs_ is emptied in this method fetchBuffers_ is emptied with
        // it.
        for (KPIterator<out_field> it(outputs_); it; ++it)
            fetchBuffers_.push_back(it.current().text.data());
        fetchLengths_.assign(count, 0);
        fetchValues_.assign(count - 1, nullptr);
    }
    // The values are taken from the engine once, each cut to a sorted
    // field's size, their lengths kept for the records held.
    bool fetched = count == 1 ||
                   s->GetSortedValues(record, userValue, first, static_cast<int>(count - 1), fetchValues_.data(),
                                      fetchLengths_.data() + 1);
    // With both lists empty, a lookup by name gives null, and the next fetch finds same false and
    // builds the entries again.
    if (!fetched) {
        outputs_.clear();
        fetchBuffers_.clear();
        return false;
    }
    // The record number in decimal, as ULongToString writes it.
    char digits[24];
    // The digits are written backwards from the end of the buffer: 305 puts down 5, 0, 3 and
    // leaves at on the '3'. The do loop makes 0 come out as "0". The largest 64-bit number has 20
    // digits, so 24 bytes hold it with its NUL.
    char* at = digits + sizeof digits;
    *--at = '\0';
    unsigned long n = static_cast<unsigned long>(record);
    do {
        *--at = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    std::memcpy(fetchBuffers_[0], at, static_cast<size_t>(digits + sizeof digits - at));
    // The copy above includes the NUL and the length does not: for 305, 4 bytes are copied and the
    // length is 3.
    fetchLengths_[0] = static_cast<size_t>(digits + sizeof digits - at) - 1;
    // One byte of the field's size is kept for the NUL that copyFetched writes, so a value of
    // exactly SORTED_FIELD_SIZE characters loses its last one.
    for (size_t i = 1; i < count; ++i)
        fetchLengths_[i] = std::min(fetchLengths_[i], static_cast<size_t>(LLPS::SORTED_FIELD_SIZE) - 1);
    // A record that will be held is copied once, into its place.
    if (held_.empty())
        copyFetched(outputs_, fetchValues_, fetchLengths_);
    else
        fetchPending_ = count > 1;
    fetchedPlaces_ = &cacheSlot(slotPlaces_, *store_, service);
    fetchedService_ = service;
    return true;
}

// ---- mailing segment ----

bool PSMap::CheckMailingSegment(const char* code, KPString& message)
{
    const char* c = code != nullptr ? code : "";
    // The message names what is wrong with what was typed: a first or
    // second character missing or not a letter or digit first, else a code
    // too long.
    size_t length = std::strlen(c);
    // "A" and "A-1" both get the character message at i = 1, while "AB1" passes the loop and gets
    // the length message. The length is tested before the character, so nothing past the end is
    // read, and a null code counts as empty.
    for (size_t i = 0; i < 2; ++i) {
        if (i >= length || !isAlnum(c[i])) {
            message = kSegmentChars;
            return false;
        }
    }
    if (length != 2) {
        message = kSegmentLength;
        return false;
    }
    return true;
}

void PSMap::setCode(KPString& code, const char* value)
{
    KPString message;
    // A refused code throws before the assignment, so the segment or limit keeps its former value.
    // The upper case stored here is what NextMailingSegment counts and compares in.
    if (!CheckMailingSegment(value, message))
        throw TWKEx(message.c_str());
    code = KPString(value).upper();
}

void PSMap::SetMailingSegment(const char* code)
{
    setCode(segment_, code);
}

void PSMap::SetMailingSegmentLow(const char* code)
{
    setCode(low_, code);
}

void PSMap::SetMailingSegmentHigh(const char* code)
{
    setCode(high_, code);
}

void PSMap::NextMailingSegment()
{
    // Both limits at "00" switch the counting off: the segment stays as it was set.
    if (low_ == kDefaultCode && high_ == kDefaultCode)
        return;
    if (segment_ == high_) {
        segment_ = low_;
        return;
    }
    KPString next(segment_);
    if (next.length() < 2)
        next = low_;
    // Counts in the order 0 to 9, then A to Z, the second character carrying into the first: "19"
    // becomes "1A", "1Z" becomes "20" and "9Z" becomes "A0".
    if (next[1] == '9') {
        next[1] = 'A';
    } else if (next[1] == 'Z') {
        next[1] = '0';
        next[0] = next[0] == '9' ? 'A' : static_cast<char>(next[0] + 1);
    } else {
        next[1] = static_cast<char>(next[1] + 1);
    }
    // Plain string order matches the counting order, as digits come before capitals in ASCII. A
    // segment outside the limits is brought back here: with limits "10" and "1C", "55" counts to
    // "56", which is above "1C", and becomes "10". A carry out of "ZZ" gives '[' as the first
    // character, which sorts after 'Z' and so leads to the low limit too.
    if (std::strcmp(next.c_str(), low_.c_str()) < 0 || std::strcmp(next.c_str(), high_.c_str()) > 0)
        next = low_;
    segment_ = next;
}

// ---- the setup file: writing ----

void PSMap::saveParameters(INISection* section, ParamControls* page)
{
    if (page == nullptr)
        return;
    for (KPIterator<PManagerHelper::t_table> t(params_->params.getTables()); t; ++t) {
        for (KPIterator<PManagerHelper::t_element> e(t.current().elements); e; ++e) {
            const PManagerHelper::t_element& element = e.current();
            // Keep-value parameters stay out of the setup file. loadParameters passes over the
            // same flag, so loading a setup leaves their present values alone.
            if (!page->HasControl(element.id) || (element.param.flags & kParamKeepValue) != 0)
                continue;
            KPString value = page->IsUnset(element.id) ? KPString(kNotSet) : page->GetValue(element.id);
            section->Set(cutLabel(page->GetLabel(element.id)).c_str(), value.c_str());
        }
    }
}

INISection* PSMap::Save(INIFile* root, ParamControls* page)
{
    INISection* s = root->NewSection(kProductName);
    s->SetInt("ID", GetID());
    s->Set("MainSort", store_->getMainName().c_str());
    s->SetInt("NumberOfSorts", store_->getNumSelected());
    s->Set("RunMode", store_->getRunMode() != 0 ? "Chained" : "Normal");
    std::vector<KPString> names = store_->getSelectedNames();
    for (size_t i = 0; i < names.size(); ++i)
        s->Set(KPString::format("Sort %d", static_cast<int>(i)).c_str(), names[i].c_str());
    saveParameters(s, page);
    KPList<Field*> offered = ListMappableFields(1);
    for (int i = 0; i < offered.count(); ++i)
        s->Set(KPString::format("Output_%d", i).c_str(), offered[i]->GetName().c_str());
    const KPList<MapFrom>& side = Side(0);
    for (int i = 0; i < side.count(); ++i) {
        const MapFrom& e = side[i];
        // Entries without a link write no line, so the numbers of the "Map_" keys can have gaps;
        // the number is the entry's position in side 0, which applyMap tries first.
        if (!e.IsComplete())
            continue;
        // Entry 3 linked to the field ZIP of the source with ID 2 is written as "Map_3" with the
        // value "2,ZIP".
        s->Set(KPString::format("%s%d", kMapPrefix, i).c_str(),
               KPString::format("%d,%s", e.source->GetID(), e.sourceField->GetName().c_str()).c_str());
    }
    root->AddSection(s);
    return s;
}

// ---- the setup file: reading ----

void PSMap::warn(const char* text) const
{
    // The handler set on the map comes first; without one the text goes to the debug trace if that
    // is on, and is otherwise dropped.
    if (warn_)
        warn_(text);
    else if (DebugTraceOn())
        DebugTraceStream() << "PSMap: " << text << "\n";
}

void PSMap::loadParameters(const INIFile* root, INISection* section, ParamControls* page, const KPString& main)
{
    SetupMigration migration(root->GetSetupVersion().c_str(), *section, main);
    if (migration.RebuildsItems())
        migrated_ = true;
    auto warning = [this](const char* text) { warn(text); };
    for (KPIterator<PManagerHelper::t_table> t(params_->params.getTables()); t; ++t) {
        for (KPIterator<PManagerHelper::t_element> e(t.current().elements); e; ++e) {
            const PManagerHelper::t_element& element = e.current();
            if ((element.param.flags & kParamKeepValue) != 0)
                continue;
            const char* name = element.param.name;
            KPString value;
            // A parameter for which the migration finds no value is passed over, so the services
            // and the control keep what they have.
            if (!migration.ValueFor(name, value, warning))
                continue;
            bool unset = value == kNotSet;
            bool taken = false;
            // An unset value is never handed to a service; it only puts the
            // control back into its unset state.
            if (!unset) {
                for (int s = 0; s < store_->getNumLLPS(); ++s) {
                    // Bit s of the mask stands for service s of the store: a mask of 5 offers the
                    // value to services 0 and 2 only. A service for which the value is out of
                    // range keeps its own, and if none takes it the control is left alone as well.
                    if ((static_cast<uint32_t>(element.mask) & (1u << s)) == 0)
                        continue;
                    LLPS* service = store_->getLLPS(s);
                    if (service->IsParameterInRange(value.c_str(), 0, name)) {
                        service->SetParamValue(value.c_str(), 0, name);
                        taken = true;
                    }
                }
            }
            if ((!taken && !unset) || page == nullptr || !page->HasControl(element.id))
                continue;
            int id = element.id;
            // A text control has no unset state, so "not set" leaves its text as it is.
            if (!page->IsChoice(id)) {
                if (unset)
                    continue;
                page->SetValue(id, value.c_str());
            } else if (unset) {
                page->SetUnset(id);
            } else if (value.length() > 0 && !page->SetValue(id, value.c_str())) {
                // A service has taken the value but the choice has no such item. The items are
                // refilled from the main service's description of the parameter, and the value is
                // tried once more. An empty value does not come here: the choice then keeps its
                // selection.
                PSPARAM param;
                store_->getMainLLPS()->GetParameter(param, 0, name);
                page->SetChoices(id, param);
                page->SetValue(id, value.c_str());
            }
            page->PropagateFromPage(id, main.c_str());
        }
    }
}

void PSMap::applyMap(const KPString& key, const KPString& value, const KPList<MapTranslate>& pairs,
                     SkippedMapLines& skipped)
{
    const char* text = value.c_str();
    // The number after the prefix is the position in side 0 that the line was written for. Outside
    // the side, meant is -1, and a skipped line is then noted without a position.
    long o = std::strtol(key.c_str() + std::strlen(kMapPrefix), nullptr, 10);
    KPList<MapFrom>& side = Side(0);
    const int meant = o >= 0 && o < side.count() ? static_cast<int>(o) : -1;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) {
        skipped.Add(key, value, SkippedMapLines::NoComma(), meant);
        return;
    }
    long id = std::strtol(text, nullptr, 10);
    Mappable* source = nullptr;
    // The loop runs to its end, so if two pairs carry the same id the later one is taken.
    for (KPIterator<MapTranslate> it(pairs); it; ++it)
        if (it.current().id == id)
            source = it.current().object;
    if (source == nullptr) {
        skipped.Add(key, value, SkippedMapLines::NoSection(static_cast<int>(id)), meant);
        return;
    }
    const char* second = std::strchr(comma + 1, ',');
    // A value has two parts or three: the source's id, the source field and perhaps the target. In
    // "2,ZIP,Postcode" the commas stand at 1 and 5, so the source field is the 5 - 1 - 1 = 3
    // characters "ZIP" and the target is "Postcode"; "2,ZIP" leaves the target empty.
    KPString sourceName = second != nullptr ? KPString(comma + 1).substr(0, static_cast<int>(second - comma - 1))
                                            : KPString(comma + 1);
    KPString targetName = second != nullptr ? KPString(second + 1) : KPString();
    RenameLegacyFieldName(targetName);
    Field* sourceField = source->FindField(1, sourceName.c_str());
    if (sourceField == nullptr) {
        skipped.Add(key, value, SkippedMapLines::NoField(source, static_cast<int>(id), sourceName), meant);
        return;
    }
    int n = targetName.length();
    // An empty target name fits any entry; otherwise the entry's name need only begin with it, so
    // "Post" fits "Postcode".
    auto matches = [&](const MapFrom& e) {
        return n == 0 || std::strncmp(e.target->GetName().c_str(), targetName.c_str(), n) == 0;
    };
    MapFrom* entry = nullptr;
    // The entry at the key's own position is tried before the others, so of several names that
    // fit, the numbered one wins. Only if it does not fit is the first fitting entry of the side
    // taken, which finds a field that has moved since the file was written.
    if (o >= 0 && o < side.count() && matches(side[static_cast<int>(o)]))
        entry = &side[static_cast<int>(o)];
    for (int i = 0; i < side.count() && entry == nullptr; ++i)
        if (matches(side[i]))
            entry = &side[i];
    if (entry == nullptr) {
        skipped.Add(key, value, KPString::format(kNoServiceInput, targetName.c_str()), meant);
        return;
    }
    // Nothing is written to an entry until the source, its field and the target are all found, so
    // a skipped line leaves existing links as they were.
    entry->source = source;
    entry->sourceField = sourceField;
}

// The order matters: the services are selected first, then parameters are loaded, then links are
// applied, and last the run mode is set and the sides are refreshed. It returns the section's ID,
// with -1 in place of 0.
int PSMap::Load(INIFile* root, INISection* section, const KPList<MapTranslate>& pairs, ParamControls* page)
{
    mapNotes_.clear();
    KPString main = section->Get("MainSort");
    if (main.length() == 0)
        main = section->Get("Run");
    main = ConvertServiceName(main.c_str());

    store_->setBITS(0, false);
    try {
        const KPString& count = section->Get("NumberOfSorts");
        if (count.length() > 0) {
            int n = StringToInt(count.c_str());
            for (int i = 0; i < n; ++i) {
                KPString name = ConvertServiceName(section->Get(KPString::format("Sort %d", i).c_str()).c_str());
                store_->setBITSByName(name.c_str(), false);
            }
        }
        if (main.length() > 0)
            store_->setMainByName(main.c_str());
    } catch (TWKEx&) {
        // Any TWKEx from the count or the store's selection comes out as this one message, which
        // names the main service. It leaves Load before any parameter or link has been read.
        throw TWKEx(KPString::format(kRequires, main.c_str()).c_str());
    }

    // The main service must be set by now, since its parameter descriptions refill the choices.
    loadParameters(root, section, page, main);

    // The entries are found by position and name among every service's
    // fields, so the sides must exist before they are read.
    if (!built_) {
        build();
        built_ = true;
    }
    SkippedMapLines skipped(section->GetHeading());
    // Lines are applied in the order of the file, so when two reach the same entry the later one's
    // link remains.
    for (int i = 0; i < section->GetCount(); ++i)
        if (std::strncmp(section->GetKey(i).c_str(), kMapPrefix, std::strlen(kMapPrefix)) == 0)
            applyMap(section->GetKey(i), section->GetValueAt(i), pairs, skipped);
    mapNotes_ = skipped.Notes(Side(0), kServiceInputUnlinked);

    // The run mode decides which outputs a chained setup offers, so it is
    // in place before the sides are refreshed.
    store_->setRunMode(section->Get("RunMode") == "Chained" ? 1 : 0);
    RefreshInputFields();
    RefreshOutputFields();
    int id = section->GetInt("ID");
    return id == 0 ? -1 : id;
}

// ---- sorts a setup names ----

INISection* PSMap::FindProductSection(const INIFile* root)
{
    if (INISection* s = root->FindSectionByValue("Run", kProductName))
        return s;
    for (const char* former : kFormerProducts)
        if (INISection* s = root->FindSectionByValue("Run", former))
            return s;
    return nullptr;
}

KPList<KPString> PSMap::ListSorts(const INIFile* root)
{
    return isOlderLayout(root->GetSetupVersion()) ? ListSortsByRun(root) : ListSortsByCount(root);
}

KPList<KPString> PSMap::ListSortsByRun(const INIFile* root)
{
    KPList<KPString> names;
    for (int i = 0; i < root->GetSectionCount(); ++i) {
        const KPString& run = root->GetSection(i)->Get("Run");
        // A section whose "Run" is "In" or "Out" is not a sort. The other values are listed in
        // file order, as written and with repeats kept.
        if (run.length() > 0 && run != "In" && run != "Out")
            names.append(run);
    }
    return names;
}

KPList<KPString> PSMap::ListSortsByCount(const INIFile* root)
{
    KPList<KPString> names;
    INISection* s = FindProductSection(root);
    if (s == nullptr)
        return names;
    // A count of 2 reads "Sort 0" and "Sort 1", the numbering Save writes. Without a product
    // section the list is empty.
    int n = StringToInt(s->Get("NumberOfSorts").c_str());
    for (int i = 0; i < n; ++i)
        names.append(s->Get(KPString::format("Sort %d", i).c_str()));
    return names;
}

KPList<KPString> PSMap::ListAvailableSorts(const INIFile* root) const
{
    KPList<KPString> available;
    KPList<KPString> named = ListSorts(root);
    for (KPIterator<KPString> it(named); it; ++it) {
        // ListSorts returns the names as the file has them; here they are converted first, so the
        // names returned are ones the store knows. A name without a service is left out without a
        // message.
        KPString name = ConvertServiceName(it.current().c_str());
        if (store_->getLLPSByName(name.c_str()) != nullptr)
            available.append(name);
    }
    return available;
}

KPString PSMap::GetSelectedPlugin(const INIFile* root)
{
    INISection* s = root->FindSection(kProductName);
    // The old section is read only when there is no product section at all, not when that section
    // merely lacks the key. With neither, the result is an empty string.
    if (s == nullptr)
        s = root->FindSection(kOldGeneralSection);
    return s != nullptr ? s->Get("PluginSelected") : KPString();
}

KPString PSMap::NormaliseVersion(const char* version)
{
    return NormaliseSetupVersion(version);
}
