// The database-type registry over the real data access library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dbinfo.h"
#include "dataaccess/twkdat32.h"

namespace {

std::vector<std::string> names(const KPList<DBInfo>& list)
{
    std::vector<std::string> out;
    for (KPIterator<DBInfo> it(list); it; ++it)
        out.push_back(it.current().GetName().c_str());
    return out;
}

} // namespace

TEST(DBTypeRegistry, InputAndOutputListsInLibraryOrder)
{
    KPList<DBInfo> input = GetDBTypeList(false);
    KPList<DBInfo> output = GetDBTypeList(true);

    // What the library offers, in its order.
    int n = DAT_GetDatabaseTypes(nullptr);
    ASSERT_GT(n, 0);
    std::vector<const char*> lib(n + 1), codes(n + 1), patterns(n + 1);
    DAT_GetDatabaseTypes(lib.data());
    DAT_GetDatabaseCodes(codes.data());
    DAT_GetDatabaseExtensions(patterns.data());

    std::vector<std::string> expectIn{"Delimited Text File"};
    for (int i = 0; i < n; ++i) {
        std::string name = lib[i];
        if (name == "Delimited Text File")
            continue;
        expectIn.push_back(name);
    }
    EXPECT_EQ(names(input), expectIn);
    // Only the kinds this system writes are offered for output.
    EXPECT_EQ(names(output), (std::vector<std::string>{"Delimited Text File", "ODBC Database", "Fox/dBase Database",
                                                       "HTML Table", "Line Sequential File", "Fixed Record File"}));
    EXPECT_EQ(input.count(), n);

    const DBInfo& first = input[0];
    EXPECT_EQ(first.GetCode(), "DTF");
    EXPECT_EQ(first.GetPattern(), "*.*");
    for (int i = 0; i < n; ++i) {
        const DBInfo* info = GetDBTypeRegistry().FindByName(lib[i]);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetCode(), codes[i]);
        EXPECT_EQ(info->GetPattern(), patterns[i]);
    }
    EXPECT_EQ(GetDBTypeRegistry().FindByName("delimited text file"), nullptr);  // exact names only
}

TEST(DBTypeRegistry, BuiltOnce)
{
    DATINIT* a = &GetDBTypeRegistry();
    DATINIT* b = &GetDBTypeRegistry();
    EXPECT_EQ(a, b);
    // The library counts its types once however often it is asked.
    EXPECT_EQ(GetDBTypeList(false).count(), DAT_GetDatabaseTypes(nullptr));
}
