// Delimited files in a temporary folder and registered tables released at
// the end of each test: the base of the table-wrapper and run-table tests.
#ifndef TESTS_CORE_TABLE_FOLDER_FIXTURE_H
#define TESTS_CORE_TABLE_FOLDER_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dat.h"
#include "core/twkex.h"

class TableFolderTest : public ::testing::Test {
protected:
    // The folder is made under $TMPDIR (else /tmp) and named prefix + six
    // random characters.
    explicit TableFolderTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix_ + "XXXXXX";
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

    // A registered table released at the end of the test.
    DAT* Table() { return Keep(CreateDAT()); }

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

    std::string dir_;
    std::vector<DAT*> tables_;

private:
    const char* prefix_;
};

#endif
