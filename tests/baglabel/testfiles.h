// A temporary folder for the bag-label tests' files, removed afterwards.
#ifndef TESTS_BAGLABEL_TESTFILES_H
#define TESTS_BAGLABEL_TESTFILES_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "baglabel/ui.h"

class TestFolder {
public:
    TestFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "baglabel.XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) std::abort();
        path_ = buf.data();
    }
    ~TestFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes the bytes as they are: line ends are the caller's.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }

private:
    std::string path_;
};

// Message boxes and the busy pointer, as the windows would see them.
// Failures are messages too, and are also kept apart in errors.
struct RecordedUi {
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<bool> busy;
    int dataFilesMissing = 0;
    UiHooks hooks()
    {
        UiHooks h;
        h.message = [this](const std::string& m) { messages.push_back(m); };
        h.error = [this](const std::string& m) {
            messages.push_back(m);
            errors.push_back(m);
        };
        h.busy = [this](bool on) { busy.push_back(on); };
        h.dataFilesMissing = [this] { ++dataFilesMissing; };
        return h;
    }
};

#include "baglabel/bagfile.h"

// Loads a bag file of one record per depot code given ("" for a record whose
// depot lookup fails, which makes it invalid); bag ids are r1, r2, ...
inline bool loadDepots(BagFile& bags, const TestFolder& dir, const std::vector<std::string>& depots,
                       const UiHooks& ui)
{
    std::string bytes;
    for (size_t i = 0; i < depots.size(); ++i) bytes += "r" + std::to_string(i + 1) + "\t123\tC\tFX\t\t\tT\tB\n";
    auto convert = [depots](const BagRecord& r) {
        LabelRecord l;
        l.bagId = l.barcodeId = r.bagId;
        l.depotCode = depots[std::stoul(r.bagId.substr(1)) - 1];
        if (l.depotCode.empty()) l.kind = LabelInvalid;
        return l;
    };
    return bags.load(dir.write("depots.bag", bytes), convert, ui);
}

#endif
