// Delimited files in a temporary folder and registered tables released at
// the end of each test, for the setup-section and run-table tests.
#ifndef TESTS_CORE_RUNTAB_FIXTURE_H
#define TESTS_CORE_RUNTAB_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dat.h"
#include "core/dbmanager.h"
#include "core/inisection.h"
#include "core/twkex.h"

class RunTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/runtabXXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
    }

    void TearDown() override
    {
        for (DAT* t : tables_)
            ReleaseDAT(t);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string File(const std::string& name, const std::string& content)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Takes part in the clean-up at the end of the test.
    template <class T>
    T* Keep(T* t)
    {
        tables_.push_back(t);
        return t;
    }

    DAT* Table() { return Keep(CreateDAT()); }

    static void OpenInputOn(DAT* t, const std::string& path, const char* delimiter = ",")
    {
        t->SetType("DTF", DAT::MODE_READ_RANDOM);
        t->SetOption("Delimiter", delimiter);
        t->SetOption("HasNameHeader", "true");
        t->OpenDB(path.c_str(), false, true);
        t->OpenTable(t->GetTableName().c_str(), false);
    }

    DAT* OpenInput(const std::string& path, const char* delimiter = ",")
    {
        DAT* t = Table();
        OpenInputOn(t, path, delimiter);
        return t;
    }

    // An output table named and defined but opened only by the caller.
    static void NameOutputOn(DAT* t, const std::string& path, const char* delimiter = ",")
    {
        t->SetType("DTF", DAT::MODE_WRITE_SEQUENTIAL);
        t->SetOption("Delimiter", delimiter);
        t->SetOption("HasNameHeader", "true");
        t->OpenDB(path.c_str(), true, true);
        t->OpenTable(t->GetTableName().c_str(), true);
    }

    DAT* NameOutput(const std::string& path, const char* delimiter = ",")
    {
        DAT* t = Table();
        NameOutputOn(t, path, delimiter);
        return t;
    }

    // Writes the setup file and reads it into a fresh root, so that every
    // round trip goes through the file itself.
    void Reread(const INIFile& root, INIFile& fresh)
    {
        std::string path = dir_ + "/setup" + std::to_string(++setups_) + ".twk";
        root.Write(path.c_str());
        fresh.Read(path.c_str());
    }

    static std::string Error(const std::function<void()>& f)
    {
        try {
            f();
        } catch (TWKEx& e) {
            return e.GetText();
        }
        return "";
    }

    static std::vector<std::string> Names(Mappable* t)
    {
        std::vector<std::string> out;
        KPList<Field*> fields = t->ListFields(0);
        for (KPIterator<Field*> it(fields); it; ++it)
            out.push_back(it.current()->GetName().c_str());
        return out;
    }

    static std::string Key(const INISection* s, const char* key) { return s->Get(key).c_str(); }

    std::string dir_;
    std::vector<DAT*> tables_;
    int setups_ = 0;
};

#endif
