// One hub for the whole test program (the services and the parameter
// registry are process-wide and load once), and a new main window for each
// test. Message boxes go to a trace file the test reads.
#ifndef TESTS_MAINWINDOW_PROGRAM_FIXTURE_H
#define TESTS_MAINWINDOW_PROGRAM_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/orvsort.h"
#include "mainwindow/mainwindow.h"

// The hub with the process's immediate end recorded instead of done.
class TestHub : public Orvsort {
public:
    std::vector<int> exits;

protected:
    void ExitNow(int code) override { exits.push_back(code); }
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static TestHub& Hub();
    // The window's message boxes written so far; starts afresh.
    std::string TakeTrace();
    // A file in the test's own folder.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string File(const std::string& name, const std::string& text) const;
    // A fixture setup with "@DIR@" pointed at the test's folder, beside an
    // input table.
    std::string Setup(const std::string& fixture);
    static std::string Contents(const std::string& path);
    // Closes every top-level window but the main one.
    void CloseOtherWindows();
    // What a setup file says of its input and of the links from it: the
    // input's own lines (its ID left out) and every "Map_" line of the other
    // parts, the input's ID written as "In" (other sources' as "other"); a
    // line each, sorted.
    static std::string InputAndLinks(const std::string& path);

    OrvSortMainWindow* window = nullptr;
    std::string dir_;
    std::string trace_;
};

#endif
