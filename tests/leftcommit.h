// Commits left in a folder, as a killed run leaves them and as a job folder
// from elsewhere (an unpacked archive, a shared disk) can bring them: for
// the tests of every program that recovers a commit before it reads.
#ifndef QUORRA_TESTS_LEFTCOMMIT_H
#define QUORRA_TESTS_LEFTCOMMIT_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/commitset.h"
#include "util/stagedfiles.h"

namespace leftcommit {

inline std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Every file under `folder` with its bytes, links as "-> target".
inline std::map<std::string, std::string> Tree(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (auto e = fs::recursive_directory_iterator(folder); e != fs::recursive_directory_iterator(); ++e) {
        std::string name = e->path().lexically_relative(folder).string();
        if (e->is_symlink())
            files[name] = "-> " + fs::read_symlink(e->path()).string();
        else if (e->is_directory())
            files[name] = "<folder>";
        else
            files[name] = Text(e->path().string());
    }
    return files;
}

// A journal as written before journals carried their proof (version 3):
// each line its kind, private folder, staged file, name, kept file and
// seven numbers, all as given.
struct OldLine {
    std::string kind, stage, from, to, kept;
};
inline std::string OldJournal(const std::vector<OldLine>& lines)
{
    std::string text;
    auto field = [&](const std::string& f) {
        text += f;
        text += '\0';
    };
    field("quorra-commit-3");
    field("process 1 (quorrasort)");
    field("0");
    field("");
    field(std::to_string(lines.size()));
    for (const OldLine& l : lines) {
        for (const std::string* f : {&l.kind, &l.stage, &l.from, &l.to, &l.kept})
            field(*f);
        for (int i = 0; i < 6; ++i)
            field("0");
    }
    field("end");
    return text;
}

// Makes the private folder `stage` (mode 0700) by hand, as an archive
// brings it: its mark, its journal and other files.
inline void MakeStage(const std::string& stage, const std::map<std::string, std::string>& files)
{
    ::mkdir(stage.c_str(), 0700);
    ::chmod(stage.c_str(), 0700);
    for (const auto& f : files)
        Put(stage + "/" + f.first, f.second);
}

// Lays the set in place in a child process that ends before the commit is
// finished, as a killed run does: each file of `files` (a full name) is
// written anew through a set that holds its folder. False when the child
// failed.
inline bool LeaveCommit(const std::map<std::string, std::string>& files)
{
    pid_t pid = fork();
    if (pid == 0) {
        StagedFiles set;
        for (const auto& f : files) {
            std::string folder = std::filesystem::path(f.first).parent_path().string();
            if (!set.Hold(folder))
                _exit(1);
            Put(set.Where(f.first, StagedFiles::WRITE), f.second);
        }
        CommitSet commit;
        set.Plan(commit);
        _exit(commit.Apply(nullptr) ? 0 : 1);   // ended before Finish
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The private folder a run left in `folder` ("" when none).
inline std::string StageIn(const std::string& folder)
{
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".quorra-run.", 0) == 0)
            return e.path().string();
    return std::string();
}

// Makes the left commit one killed before its rename of `name` (a file of
// `folder` that had an earlier one, `earlier`): the new file back in the
// private folder, the earlier one in place again.
inline bool UndoRename(const std::string& folder, const std::string& name, const std::string& earlier)
{
    std::string stage = StageIn(folder);
    if (stage.empty() || ::rename((folder + "/" + name).c_str(), (stage + "/" + name).c_str()) != 0)
        return false;
    for (const auto& e : std::filesystem::directory_iterator(stage))
        if (e.path().filename().string().rfind("#quorra-old.", 0) == 0 && Text(e.path().string()) == earlier)
            return ::link(e.path().c_str(), (folder + "/" + name).c_str()) == 0;
    return false;
}

// Starts a process that makes the file `path` (mode 0644) and holds it
// locked (flock) as another program's writer holds a table's lock, after
// `become` (when given) made it another user: its process id once it holds
// the lock, -1 when it could not. The caller ends it (SIGKILL, waitpid).
inline pid_t HoldLock(const std::string& path, bool (*become)() = nullptr)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = become != nullptr && !become() ? -1 : ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
        char c = 'x';
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], &c, 1) != 1)
            _exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    bool held = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!held && pid > 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return held ? pid : -1;
}

} // namespace leftcommit

#endif
