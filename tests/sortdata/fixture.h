// Small synthetic sort-data files written into a temporary directory.
#ifndef TESTS_SORTDATA_FIXTURE_H
#define TESTS_SORTDATA_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fixture {

using Lines = std::vector<std::string>;

// Owns one uniquely named directory for its lifetime: the constructor makes it, and the destructor
// removes it with everything in it. Declare it before whatever reads its files.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rvdbtest.XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer that
        // ends in a zero byte.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        // Without a directory no test can go on, so the whole test program ends here.
        if (!mkdtemp(buf.data())) std::abort();
        path_ = buf.data();
    }
    ~TempDir() {
        // The error_code overload reports a failed removal instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same directory, possibly while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Binary mode keeps the line ends exactly as chosen, and the last line gets one too. An
    // existing file is replaced, so a test can write the standard set first and then change one
    // file.
    void write(const std::string& name, const Lines& lines, bool crlf = false) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        for (const std::string& l : lines) out << l << (crlf ? "\r\n" : "\n");
    }
    // A name that does not exist is no error here, so a misspelt one goes unnoticed.
    void remove(const std::string& name) const { std::filesystem::remove(file(name)); }

private:
    std::string path_;
};

// The walk cells of a postcode row: one per letter of ABDEFGHJLNPQRSTUWXYZ,
// numbered 001 upwards, except D, which no walk serves.
inline std::string walk_cells() {
    // Gives 20 cells of three digits, 60 characters: A is 001, B is 002, D is 000, E is 004 and Z
    // is 020.
    std::string s;
    for (int i = 0; i < 20; ++i) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "%03d", i == 2 ? 0 : i + 1);
        s += cell;
    }
    return s;
}

// Every file of every sub-database, name -> lines (prefix "twkms" is swapped
// for "twkdsms" and "twkws" for "twkdsws" to make the downstream-access sets).
inline std::map<std::string, Lines> standard_files() {
    std::map<std::string, Lines> f;
    // The first line is the version record, which must carry the file's own name, and the second
    // holds the field names. The blank line among the rows must not stop the load.
    f["twkms0.dat"] = {"twkms0.dat;MS-DATA-1;MS-BUILD-2;20190101", "recid;district;sector;ssc;zonal",
                       "1;AB1;2;12345;A", "2;AB10;2;12346;B", "", "3;B1;1;45600;A"};
    f["twkms1.dat"] = {"twkms1.dat", "recid;district;sector;ssc;zonal", "4;EC1A;1;78900;C", "5;EC1A;2;12345;C"};
    // Selection 12345 appears twice, told apart only by the mech column.
    f["twkms2.dat"] = {"twkms2.dat", "recid;ssc;label;filler;mech", "1;12345;LABEL 12345;x;N",
                       "2;12345;MECH 12345;x;Y"};
    // A geogseq value holds 16 cells of two characters, one for each area from A to P, so area P
    // reads the last cell, PP.
    f["twkms3.dat"] = {"twkms3.dat", "recid;residue;label;geogseq;mech",
                       "1;123;RESIDUE 123;AABBCCDDEEFFGGHHIIJJKKLLMMNNOOPP;N",
                       "2;123;MECH RESIDUE 123;QQRRSSTTUUVVWWXXYYZZ001122334455;Y",
                       "3;999;RESIDUE 999;AABBCCDDEEFFGGHHIIJJKKLLMMNNOOPP;N"};
    f["twkms4.dat"] = {"twkms4.dat", "recid;town;residue", "1;ABERDEEN;123", "2;BIRMINGHAM;456",
                       "3;CARDIFF;555"};
    f["twkms5.dat"] = {"twkms5.dat", "recid;areaid;areatitle", "1;B;NORTH", "2;A;SOUTH"};
    f["twkms6.dat"] = {"twkms6.dat", "recid;areaid;residue", "1;A;123"};
    f["twkms7.dat"] = {"twkms7.dat", "ssc;sscmapped3;sscmapped5", "123;321;32100"};

    f["twkwsa.dat"] = {"twkwsa.dat;WS-DATA;WS-BUILD;20190202", "pc;ssc;walk;zone",
                       "AB1 1A;12345678;" + walk_cells() + ";A", "AB1 1B;12346678;" + walk_cells() + ";B"};
    f["twkwsb.dat"] = {"twkwsb.dat", "walkcode;walkname;delivery_office", "12345002;HIGH STREET;ABERDEEN DO"};
    // This file has no line of field names; its rows follow the version record directly.
    f["twkwsx.dat"] = {"twkwsx.dat", "12345001A", "12345001B", "12345002A"};

    const std::string flNames =
        "ssc;mail_options;format;delivery_speed;owning_destination_office;processing_destination_office;"
        "destination_description;alpha_code;mcsc";
    // In this set the version record needs the semicolon after the file name, even with nothing
    // behind it; the bare name is refused.
    f["twkfl.dat"] = {"twkfl.dat;FL-DATA;FL-BUILD;20190303", flNames,
                      "12345;OPT;LETTER;0;OWNING ZERO;PROCESSING ZERO;DESC ZERO;A;M0",
                      "12345;OPT;LETTER;2;OWNING TWO;PROCESSING TWO;DESC TWO;B;M2"};
    f["twkflc.dat"] = {"twkflc.dat;", flNames, "456;OPT;LETTER;0;SECOND OWNING;SECOND PROC;SECOND DESC;C;MC"};

    // The later start date comes first, so a lookup has to choose by date and not by file order:
    // for 12345, 20190415 gives OFFICE A and any date from 20190601 gives OFFICE B.
    f["twkdsafl.dat"] = {"twkdsafl.dat;DSA-DATA;DSA-BUILD;20190404",
                         "startdate;version;destofficeid;ssc;destoffice;selname;seldesc",
                         "20190601;A1;102;12345;OFFICE B;SEL B;DESC B",
                         "20190101;B2;101;12345;OFFICE A;SEL A;DESC A",
                         "20190101;B2;101;12300;OFFICE R;SEL R;DESC R"};
    f["twkdsaflc.dat"] = {"twkdsaflc.dat;", "startdate;version;destofficeid;ssc;destoffice;selname;seldesc",
                          "20190101;B2;103;12345;SECOND OFFICE;SECOND SEL;SECOND DESC"};
    f["twkdsadestn.dat"] = {"twkdsadestn.dat;", "startdate;version;destofficeid;officename;a;b;c;postcode",
                            "20190101;B2;101;OFFICE ONE;x;y;z;AB10 1AB",
                            "20190601;A1;101;OFFICE ONE NEW;x;y;z;AB10 1AB",
                            "20190101;B2;102;OFFICE TWO;x;y;z;B1 1AA",
                            "20190101;B2;103;OFFICE THREE;x;y;z;ZZ99 9ZZ"};

    // The version records of this set must begin with '#'. The rows have fixed columns: residue 3,
    // code 3, then the name.
    f["sscdepot.dat"] = {"#sscdepot.dat;ZEP-DATA;ZEP-BUILD;20190505", "456DEFBIRMINGHAM   ",
                         "123ABCLONDON CENTRAL"};
    // Each row starts with two dates of eight characters, then residue 3 and code 4. The periods
    // of residue 123 meet exactly, 20190630 then 20190701, as the load demands; 16 spaces stand
    // where residue 456 has no dates.
    f["sscdepotex.dat"] = {"#sscdepotex.dat;", "2019070120301231123WXYZLONDON NEW",
                           "2019010120190630123ABCDLONDON OLD", "                456EFGHBIRMINGHAM ALL"};
    f["geog.dat"] = {"#geog.dat;", "LONDON CENTRAL01020304", "BIRMINGHAM    05060708"};
    return f;
}

inline void write_all(const TempDir& dir, const std::map<std::string, Lines>& files, bool crlf = false) {
    for (const auto& kv : files) dir.write(kv.first, kv.second, crlf);
}

// The standard files plus the downstream-access mailsort and walk sort sets.
inline void write_standard(const TempDir& dir, bool crlf = false) {
    std::map<std::string, Lines> files = standard_files();
    // The loop walks files and adds to this copy, so the names it creates are never visited
    // themselves.
    std::map<std::string, Lines> all = files;
    for (const auto& kv : files) {
        std::string name = kv.first;
        std::string ds;
        // The prefix is five characters long, so twkms0.dat becomes twkdsms0.dat.
        if (name.rfind("twkms", 0) == 0) ds = "twkdsms" + name.substr(5);
        if (name.rfind("twkws", 0) == 0) ds = "twkdsws" + name.substr(5);
        if (ds.empty()) continue;
        Lines lines = kv.second;
        // A version record naming another file would be refused, so the name inside the file
        // changes along with the file name.
        lines[0].replace(0, name.size(), ds);
        // Only a record with fields after the name gets the suffix, and it lands on the last
        // field: 20190101 becomes 20190101-DS.
        if (lines[0].size() > ds.size()) lines[0] += "-DS";
        all[ds] = lines;
    }
    write_all(dir, all, crlf);
}

}  // namespace fixture

#endif
