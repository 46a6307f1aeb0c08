// One unattended run of the demo sort plug-in through the same run steps
// the program uses, without windows, timed phase by phase, with the most
// private memory and temporary-file bytes it held: what runbench and the
// ODBC input benchmark measure.
#ifndef BENCH_RUNDEMO_DEMORUN_H
#define BENCH_RUNDEMO_DEMORUN_H

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "app/psrun.h"
#include "bench/privatememory.h"
#include "app/runsteps.h"
#include "app/stagedoutput.h"
#include "core/dat.h"
#include "core/inisection.h"
#include "core/runmode.h"
#include "core/twkex.h"
#include "engine/llps.h"
#include "engine/llpsstore.h"
#include "engine/pmanager.h"

namespace bench {

namespace fs = std::filesystem;

using RunClock = std::chrono::steady_clock;

inline double Seconds(RunClock::time_point from)
{
    return std::chrono::duration<double>(RunClock::now() - from).count();
}

// The largest total size of the files in a folder, and the largest private
// memory of the process, sampled while the run goes.
class TempWatch {
public:
    explicit TempWatch(fs::path dir) : dir_(std::move(dir)), thread_([this] { watch(); }) {}
    ~TempWatch()
    {
        stop_ = true;
        thread_.join();
    }
    unsigned long long Peak() const { return peak_; }
    unsigned long long PrivatePeak() const { return privatePeak_; }

private:
    void watch()
    {
        const std::string inside = dir_.string() + "/";
        while (!stop_) {
            unsigned long long total = 0;
            std::set<std::pair<dev_t, ino_t>> seen;
            std::error_code ec;
            struct stat st;
            // The run removes files while they are counted: a step that
            // fails ends this count instead of the process.
            for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
                if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    seen.insert({st.st_dev, st.st_ino}).second)
                    total += static_cast<unsigned long long>(st.st_size);
            // Work files and indexes live on without a name once open: find
            // them among the process's open files.
            for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
                std::error_code linkError;
                std::string target = fs::read_symlink(e.path(), linkError).string();
                if (!linkError && target.compare(0, inside.size(), inside) == 0 &&
                    ::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    seen.insert({st.st_dev, st.st_ino}).second)
                    total += static_cast<unsigned long long>(st.st_size);
            }
            if (total > peak_)
                peak_ = total;
            unsigned long long mine = PrivateBytes();
            if (mine > privatePeak_)
                privatePeak_ = mine;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    fs::path dir_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> peak_{0};
    std::atomic<unsigned long long> privatePeak_{0};
    std::thread thread_;
};

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

struct RunFigures {
    double read = 0, sort = 0, write = 0, finish = 0, total = 0;
    unsigned long long privatePeak = 0, tempPeak = 0;
};

// Runs the demo plug-in of `examples` on the setup file `setup`, reports
// into `reportDir`; temporary files are watched in `tmp` (where TMPDIR
// points). Throws TWKEx when the run fails.
inline RunFigures RunDemo(const std::string& examples, const fs::path& setup, const fs::path& reportDir,
                          const fs::path& tmp)
{
    RunFigures f;
    LLPSStore store;
    PManager params;
    Runmode mode;
    store.load((examples + "/demo.def").c_str());
    for (int i = 0; i < store.getNumLLPS(); ++i) {
        store.getLLPS(i)->Init(store.getDataDir().c_str());
        params.addLLPS(*store.getLLPS(i), i);
    }
    PSRun run(mode, store, params);
    {
        INIFile root("", "");
        root.Read(setup.c_str());
        for (int part : {PSRun::LOAD_INPUT, PSRun::LOAD_MAP, PSRun::LOAD_OUTPUT})
            run.Load(part, &root, nullptr, KPString(), 1);
    }
    RunHost host;
    RunOptions options;
    options.reportdir = reportDir.c_str();
    options.autorun = true;
    RunSteps steps(run, mode, store, host, options);
    {
        TempWatch watch(tmp);
        auto whole = RunClock::now();
        for (int i = 0; i < store.getNumLLPS(); ++i)
            store.getLLPS(i)->ReInit();
        // Staged as the program stages a run: the output and the files go
        // in place together at the end.
        StagedOutput staged;
        steps.PrepareRunDatabases(&staged);
        mode.Start();
        steps.NewRunInfo();
        steps.StartClock();
        steps.SetOutputSpecials();
        auto t = RunClock::now();
        steps.ReadInput();
        f.read = Seconds(t);
        t = RunClock::now();
        steps.SortRecords();
        f.sort = Seconds(t);
        t = RunClock::now();
        steps.WriteOutput();
        f.write = Seconds(t);
        if (mode.state != Runmode::COMPLETE)
            throw TWKEx("the run did not go through");
        t = RunClock::now();
        run.GetOutput()->CloseTable();
        steps.ProduceReports();
        staged.Commit(*run.GetOutput());
        f.finish = Seconds(t);
        f.total = Seconds(whole);
        f.privatePeak = watch.PrivatePeak();
        f.tempPeak = watch.Peak();
    }
    store.unloadAll();
    return f;
}

} // namespace bench

#endif
