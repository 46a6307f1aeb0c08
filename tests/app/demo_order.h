// The order the demo sort plug-in must give the example customers, worked
// out here from the sort data's own files (not through the lookup library):
// selection code, postcode, input order. Records whose district and sector
// the data does not know go to selection "99900".
#ifndef TESTS_APP_DEMO_ORDER_H
#define TESTS_APP_DEMO_ORDER_H

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace demo {

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::string> Fields(const std::string& line, char separator = ',')
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);)
        fields.push_back(field);
    return fields;
}

// district + sector digit -> selection code.
inline std::map<std::string, std::string> SelectionCodes(const std::string& dbDir)
{
    std::map<std::string, std::string> codes;
    for (int i = 0; i <= 7; ++i) {
        std::ifstream in(dbDir + "/twkms" + std::to_string(i) + ".dat");
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        if (line != "recid;district;sector;ssc;zonal")
            continue;
        while (std::getline(in, line)) {
            std::vector<std::string> f = Fields(line, ';');
            codes[f[1] + f[2]] = f[3];
        }
    }
    return codes;
}

struct Expected {
    std::string selection;
    long record;
};

// The input's records (header first) in the order the sort must give.
inline std::vector<Expected> Order(const std::string& input, const std::string& dbDir)
{
    std::map<std::string, std::string> codes = SelectionCodes(dbDir);
    std::vector<std::string> lines = Lines(input);
    std::vector<std::tuple<std::string, std::string, long>> keys;
    for (size_t r = 1; r < lines.size(); ++r) {
        std::string postcode = Fields(lines[r]).at(3);
        size_t blank = postcode.find(' ');
        std::string key = postcode.substr(0, blank) + postcode.substr(blank + 1, 1);
        auto code = codes.find(key);
        postcode.resize(8, ' ');
        keys.emplace_back(code != codes.end() ? code->second : "99900", postcode, static_cast<long>(r));
    }
    std::sort(keys.begin(), keys.end());
    std::vector<Expected> order;
    for (const auto& k : keys)
        order.push_back(Expected{std::get<0>(k), std::get<2>(k)});
    return order;
}

} // namespace demo

#endif
