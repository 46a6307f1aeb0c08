// A table's section of a setup file: where the table is, how it is read or
// written, its own fields and the maps of its fields from other tables.
#include "core/datsection.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "core/dat.h"
#include "core/dbinfo.h"
#include "core/debugtrace.h"
#include "core/inisection.h"
#include "core/maptranslate.h"
#include "core/skippedmaps.h"
#include "dataaccess/twkdat32.h"

namespace {

// Whether tables of the kind of that name are written here (an output of
// another kind is left unopened when loaded).
bool isWritableKind(const char* typeName)
{
    return GetDBTypeRegistry().FindByName(typeName) != nullptr && IsWrittenType(typeName);
}

const int kShortPathLimit = 1024;
const int kPieceLength = 512;

std::ostream* traceStream()
{
    return DebugTraceOn() ? &DebugTraceStream() : nullptr;
}

bool startsWith(const KPString& text, const char* prefix)
{
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Splits "a,b,c,d,rest" at its first four commas; the rest may hold commas.
bool splitFieldValue(const KPString& value, int& start, int& length, int& type, int& flags, KPString& name)
{
    const char* p = value.c_str();
    long parts[4];
    for (int i = 0; i < 4; ++i) {
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr)
            return false;
        parts[i] = std::strtol(std::string(p, comma).c_str(), nullptr, 10);
        p = comma + 1;
    }
    start = static_cast<int>(parts[0]);
    length = static_cast<int>(parts[1]);
    type = static_cast<int>(parts[2]);
    flags = static_cast<int>(parts[3]);
    name = p;
    return true;
}

// Splits "id,name" at its first comma.
bool splitMapValue(const KPString& value, int& id, KPString& name)
{
    const char* comma = std::strchr(value.c_str(), ',');
    if (comma == nullptr)
        return false;
    id = static_cast<int>(std::strtol(std::string(value.c_str(), comma).c_str(), nullptr, 10));
    name = comma + 1;
    return true;
}

const char kOutputStaysEmpty[] = "The output field %s stays empty.";

const char* kOptionDelimiter = "Delimiter";
const char* kOptionRecordSize = "RecordSize";

bool isOutputMode(int mode)
{
    return mode != DAT::MODE_READ_SEQUENTIAL && mode != DAT::MODE_READ_RANDOM;
}

} // namespace

bool IsODBCConnectString(const char* path)
{
    return path != nullptr && std::strlen(path) >= 5 && std::strncmp(path, "ODBC", 4) == 0;
}

void WriteTablePath(INISection* section, const KPString& path, int key)
{
    bool odbc = IsODBCConnectString(path.c_str());
    if (odbc)
        section->Set("PathODBC", EncodeConnectString(path.c_str(), key & 0xFF).c_str());
    KPString shown = odbc ? MaskConnectPassword(path.c_str(), true) : path;
    if (path.length() < kShortPathLimit) {
        section->Set("Path", shown.c_str());
        return;
    }
    int count = path.length() / kPieceLength + 1;
    section->SetInt("PathCount", count);
    std::string text(shown.c_str());
    for (int i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(i) * kPieceLength;
        std::string piece = at < text.size() ? text.substr(at, kPieceLength) : std::string();
        section->Set(KPString::format("Path%d", i).c_str(), piece.c_str());
    }
}

KPString ReadTablePath(const INISection* section)
{
    const KPString& odbc = section->Get("PathODBC");
    if (odbc.length() > 0)
        return DecodeConnectString(odbc.c_str());
    const KPString& count = section->Get("PathCount");
    if (count.length() > 0) {
        long n = std::strtol(count.c_str(), nullptr, 10);
        // Each piece is a key of the section: a count beyond its keys (a
        // damaged file) would only loop over pieces that are not there.
        if (n > section->GetCount())
            n = section->GetCount();
        KPString path;
        for (long i = 0; i < n; ++i)
            path += section->Get(KPString::format("Path%ld", i).c_str());
        return path;
    }
    return section->Get("Path");
}

INISection* DAT::SaveSettings(INIFile* root)
{
    if (GetHandle() == nullptr || !(DAT_GetDBState(GetHandle()) & DAT_ST_TABLENAMED))
        return nullptr;
    INISection* s = root->NewSection("DAT");
    s->SetInt("ID", GetID());
    s->SetInt("Mode", GetMode());
    const char* type = GetTypeName();
    s->Set("Type", type != nullptr ? type : "");
    s->SetInt("Nominated", IsNominated() ? 1 : 0);
    // Any one-byte key serves; reading back does not need it.
    WriteTablePath(s, GetPath(), GetID());
    s->Set("Table", GetTableName().c_str());

    KPList<const char*> options = ListSupportedOptions();
    for (KPIterator<const char*> it(options); it; ++it) {
        const char* name = it.current();
        KPString value = GetOption(name);
        if (std::strcmp(name, kOptionDelimiter) == 0) {
            int code = value.length() > 0 ? static_cast<int>(static_cast<signed char>(value[0])) : 0;
            s->SetInt(name, code);
        } else if (std::strcmp(name, kOptionRecordSize) == 0) {
            int size = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
            s->SetInt(name, size);
            SetOption(name, IntToString(size).c_str());
        } else {
            s->Set(name, value.c_str());
        }
    }

    // Delimited fields carry no column of their own; they are written as
    // running columns so that a fixed-record reader can use them.
    const KPList<MapFrom>& map = Side(0);
    bool running = map.count() >= 2 && map[0].target->GetStart() == map[1].target->GetStart();
    int start = 1;
    for (int i = 0; i < map.count(); ++i) {
        const Field* f = map[i].target;
        int at = running ? start : f->GetStart();
        start = at + f->GetLength();
        s->Set(KPString::format("Field_%d", i).c_str(),
               KPString::format("%d,%d,%d,%d,%s", at, f->GetLength(), f->GetType(), f->GetFlags(),
                                f->GetName().c_str())
                   .c_str());
    }
    for (int i = 0; i < map.count(); ++i) {
        const MapFrom& e = map[i];
        if (!e.IsComplete())
            continue;
        s->Set(KPString::format("Map_%d", i).c_str(),
               KPString::format("%d,%s", e.source->GetID(), e.sourceField->GetName().c_str()).c_str());
    }
    root->AddSection(s);
    return s;
}

void DAT::AddRecordedFields(const INISection* s)
{
    int shift = 0;
    for (int i = 0; i < s->GetCount(); ++i) {
        const KPString& key = s->GetKey(i);
        if (!startsWith(key, "Field_"))
            continue;
        int start, length, type, flags;
        KPString name;
        if (!splitFieldValue(s->GetValueAt(i), start, length, type, flags, name))
            continue;
        RenameLegacyFieldName(name);
        // Old files counted columns from 0.
        if (key == "Field_0" && start == 0)
            shift = 1;
        AddFull(name.c_str(), start + shift, length, type, flags);
    }
}

int DAT::LoadSettings(INISection* s, KPList<MapTranslate>* pairs, int policy, int mode)
{
    SetMarked(false);
    mapNotes_.clear();
    bool pending = false;
    TWKExDAT pendingEx;
    bool output = false;
    auto openTable = [&] {
        try {
            OpenTable(nullptr, false);
        } catch (TWKExDAT& e) {
            pending = true;
            pendingEx = e;
        }
    };
    // A table that could not be loaded before stays as it is; only its
    // maps are restored.
    if (!IsInvalid()) {
        Reset();
        if (mode == MODE_KEEP)
            mode = s->GetInt("Mode");
        SetType(s->Get("Type").c_str(), mode);

        KPList<const char*> options = ListSupportedOptions();
        for (KPIterator<const char*> it(options); it; ++it) {
            const char* name = it.current();
            if (std::strcmp(name, kOptionDelimiter) == 0) {
                char text[2] = {static_cast<char>(s->GetInt(name)), '\0'};
                SetOption(name, text);
            } else {
                SetOption(name, s->Get(name).c_str());
            }
        }
        const KPString& nominated = s->Get("Nominated");
        SetNominated(nominated.length() > 0 && StringToBool(nominated.c_str()));

        KPString path = ReadTablePath(s);
        OpenDB(path.c_str(), isOutputMode(mode), true);
        KPString table = s->Get("Table");
        bool existed = TableExists(table.c_str());
        SetTableExistedOnLoad(existed);
        OpenTable(table.c_str(), true);

        if (isOutputMode(mode)) {
            if (policy == 0 && existed)
                return 0;
            SetType(nullptr, policy != 1 && existed ? MODE_APPEND_SEQUENTIAL : MODE_WRITE_SEQUENTIAL);
            mode = GetMode();
        }

        // An output keeps the setup's fields, an append too: its open puts
        // them under the table's columns, with the links the Map_ lines
        // give them by their place among the Field_ lines, or refuses the
        // table. An input takes the table's own.
        if (!existed || isType("FRF") || isType("LSQ") || isOutputMode(mode))
            AddRecordedFields(s);
        output = isOutputMode(mode);

        // A failed open is reported once the maps are restored, so that the
        // caller still finds the table typed and pointed at its database.
        // An output of a kind this system cannot write (an Access output of
        // an older setup) is left unopened: the setup loads, and the run's
        // own open of its output refuses it with the library's reason.
        if (!output)
            openTable();
    }

    KPList<MapFrom>& map = Side(0);
    SkippedMapLines skipped(s->GetHeading());
    for (int k = 0; k < s->GetCount(); ++k) {
        const KPString& key = s->GetKey(k);
        if (!startsWith(key, "Map_"))
            continue;
        long i = std::strtol(key.c_str() + 4, nullptr, 10);
        int entry = i >= 0 && i < map.count() ? static_cast<int>(i) : -1;
        int id = 0;
        KPString name;
        if (!splitMapValue(s->GetValueAt(k), id, name)) {
            skipped.Add(key, s->GetValueAt(k), SkippedMapLines::NoComma(), entry);
            continue;
        }
        RenameLegacyFieldName(name);
        Mappable* object = nullptr;
        if (pairs != nullptr) {
            for (KPIterator<MapTranslate> it(*pairs); it && object == nullptr; ++it) {
                if (std::ostream* t = traceStream())
                    *t << "TEST " << id << " == " << it.current().id << "\n";
                if (it.current().id == id)
                    object = it.current().object;
            }
        }
        if (object == nullptr) {
            // Without the IDs of the file (a table reopened alone) no line
            // can be resolved, and none is meant to be.
            if (pairs != nullptr)
                skipped.Add(key, s->GetValueAt(k), SkippedMapLines::NoSection(id), entry);
            continue;
        }
        if (std::ostream* t = traceStream())
            *t << "INPUTMAPPING " << name << "\n";
        Field* f = object->FindField(1, name.c_str());
        if (f == nullptr || !f->IsAutoMap() || entry < 0) {
            skipped.Add(key, s->GetValueAt(k),
                        f == nullptr     ? SkippedMapLines::NoField(object, id, name)
                        : entry < 0      ? SkippedMapLines::NoTarget(i)
                                         : SkippedMapLines::NotMappable(name),
                        entry);
            continue;
        }
        map[static_cast<int>(i)].source = object;
        map[static_cast<int>(i)].sourceField = f;
        if (std::ostream* t = traceStream())
            *t << "INPUTMAPPINGXTRA\n";
    }

    mapNotes_ = skipped.Notes(map, kOutputStaysEmpty);
    // Two fields the kind keeps under one name leave the table unopened:
    // the setup loads, so that a rename in the output mappings can mend
    // it, and the run's open refuses it in those words before it writes.
    if (output && isWritableKind(GetTypeName()) && SameKeptName().length() == 0)
        openTable();
    if (pending)
        throw pendingEx;
    int id = s->GetInt("ID");
    return id == 0 ? -1 : id;
}
