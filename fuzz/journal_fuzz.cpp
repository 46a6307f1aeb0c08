// One libFuzzer input is the journal of a commit left in a job folder: the
// next program's recovery reads it and acts on it. The first byte picks how
// it is found: even, the rest is the journal as it lies (one from
// elsewhere); odd, the rest is a journal's text to which the harness adds
// the proof of this user's key, so that what a proven journal may do is
// tried too (with stand-ins for the names it cannot guess). The job folder holds a few files and a private folder of this
// program's with kept files; beside it lie files of the user's that no
// journal may reach. After the recovery nothing outside the job folder may
// have changed. A crash, a hang, a runaway allocation or a change outside
// is a fault.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "fuzz/scratch.h"
#include "util/commitset.h"
#include "util/heldfolder.h"

namespace fs = std::filesystem;

namespace {

std::string g_folder;

std::map<std::string, std::string> tree(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(folder, ec); e != fs::recursive_directory_iterator();
         e.increment(ec)) {
        std::string bytes;
        if (e->is_regular_file(ec) && !e->is_symlink(ec)) {
            FILE* f = fopen(e->path().c_str(), "rb");
            char buf[256];
            size_t n;
            while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
                bytes.append(buf, n);
            if (f)
                fclose(f);
        }
        files[e->path().string()] = bytes;
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = fuzz::makeScratch("journalfuzz");
    // The key of the proofs goes into the scratch folder, not the user's.
    setenv("XDG_CONFIG_HOME", (g_folder + "/config").c_str(), 1);
    setenv("TMPDIR", g_folder.c_str(), 1);
    fs::create_directories(g_folder + "/outside/deeper");
    fuzz::writeFile(g_folder + "/outside/victim.txt", "victim", 6);
    fuzz::writeFile(g_folder + "/outside/deeper/other", "other", 5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string job = g_folder + "/job";
    std::error_code ec;
    fs::remove_all(job, ec);
    fs::create_directories(job);
    for (const char* name : {"a", "b", "DEMO.zep"})
        fuzz::writeFile(job + "/" + name, name, std::char_traits<char>::length(name));
    std::string stage;
    int fd = -1;
    if (!MakeHeldFolder(job, ".quorra-run.", &stage, &fd))
        abort();
    ::close(fd);   // left, as by a killed run
    for (const char* name : {"a", "#quorra-old.0", "#quorra-old.1", "#quorra-table"})
        fuzz::writeFile(stage + "/" + name, "staged", 6);
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        // What a fuzzer cannot guess it names by a stand-in: "@S" the
        // private folder's name, "@J" the job folder, "@D" and "@I" the
        // private folder's device and inode.
        struct stat st;
        if (::stat(stage.c_str(), &st) != 0)
            abort();
        const std::pair<const char*, std::string> standIns[] = {
            {"@S", fs::path(stage).filename().string()},
            {"@J", job},
            {"@D", std::to_string(st.st_dev)},
            {"@I", std::to_string(st.st_ino)}};
        for (const auto& s : standIns)
            for (size_t at = 0; (at = text.find(s.first, at)) != std::string::npos; at += s.second.size())
                text.replace(at, 2, s.second);
        std::string proof = ProofOf("journal\n" + fs::path(stage).filename().string() + "\n" + text);
        text += proof;
        text += '\0';
    }
    fuzz::writeFile(stage + "/#quorra-journal", text.data(), text.size());
    const auto before = tree(g_folder + "/outside");
    SettleLeftCommits(job);
    if (tree(g_folder + "/outside") != before)
        abort();
    fs::remove_all(job, ec);
    return 0;
}
