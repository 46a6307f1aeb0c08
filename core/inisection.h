// Setup-file sections: named lists of key and value strings, and the setup
// root that reads and writes whole setup files through the INI library.
#ifndef CORE_INISECTION_H
#define CORE_INISECTION_H

#include "core/kplist.h"
#include "core/kpstring.h"

struct INI_File;

class INISection {
public:
    struct Pair {
        Pair() {}
        Pair(const KPString& k, const KPString& v) : key(k), value(v) {}
        KPString key;
        KPString value;
    };

    explicit INISection(const char* name);
    virtual ~INISection();

    const KPString& GetName() const { return name_; }
    // The section's name as a file read gave it ("DAT_2" for a second
    // "DAT"); the name itself for a section made otherwise.
    const KPString& GetHeading() const { return heading_.length() > 0 ? heading_ : name_; }
    void SetHeading(const char* heading) { heading_ = heading; }
    int GetCount() const { return pairs_.count(); }
    void Set(const char* key, const char* value);
    void SetOrRemove(const char* key, const char* value);
    void SetInt(const char* key, int value);
    void Remove(const char* key);
    const KPString& GetKey(int i) const { return pairs_[i].key; }
    const KPString& GetValueAt(int i) const { return pairs_[i].value; }
    const KPString& Get(const char* key) const;
    int GetInt(const char* key) const;
    bool Has(const char* key) const;
    // Stores every pair in the INI file under the section's type (n < 0) or
    // "type_n"; throws one TWKEx naming every pair that failed.
    void Write(INI_File* ini, int n) const;

private:
    KPList<Pair> pairs_;
    KPString name_;
    KPString heading_;
    KPString empty_;
};

class INIFile : public INISection {
public:
    INIFile(const char* product, const char* setupVersion);
    ~INIFile() override;

    KPString GetProduct() const { return Get("Product"); }
    KPString GetSetupVersion() const { return Get("Setup Version"); }
    int GetSectionCount() const { return attached_.count(); }
    INISection* GetSection(int i) const { return attached_[i]; }
    INISection* FindSection(const char* type) const;
    INISection* FindSectionByValue(const char* key, const char* value) const;
    INISection* NewSection(const char* type);
    void AddSection(INISection* section);
    void RemoveSection(INISection* section);

    void Write(const char* path) const;
    void Read(const char* path);
    static bool IsOldFormat(INI_File* ini);

private:
    INIFile(const INIFile&) = delete;
    INIFile& operator=(const INIFile&) = delete;

    KPList<INISection*> attached_;
    KPList<INISection*> owned_;
};

void RenameLegacyFieldName(KPString& name);
void RenameLegacyFieldNames(KPList<KPString>& names);
KPString MaskConnectPassword(const char* connect, bool drop);
KPString EncodeConnectString(const char* text, int key);
KPString DecodeConnectString(const char* text);
int CheckCharacterOf(const char* a, const char* b, const char* c);

#endif
