// Reads the barcode fixture tables: one case a line, fields separated by
// '|', blank lines and lines starting with '#' skipped. Fields keep their
// spaces.
#ifndef TESTS_ENGINE_BARCODE_FIXTURE_H
#define TESTS_ENGINE_BARCODE_FIXTURE_H

#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> readBarcodeTable(const std::string& name)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(QUORRA_FIXTURES) + "/barcode/" + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::string::size_type start = 0, bar;
        while ((bar = line.find('|', start)) != std::string::npos) {
            fields.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

#endif
