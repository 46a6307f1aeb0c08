// Message boxes of the window under test go to a trace file while this
// object lives; take() returns what was written so far and starts afresh.
#ifndef TESTS_GUITOOLKIT_TRACE_CAPTURE_H
#define TESTS_GUITOOLKIT_TRACE_CAPTURE_H

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "guitoolkit/appglobals.h"
#include "tests/guitest/guitest.h"

class TraceCapture {
public:
    TraceCapture()
    {
        AppName = wxASCII_STR("OrvelSort");
        path_ = guitest::OutputDir() + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        ::unlink(path_.c_str());
        TraceFilePath = path_;
    }
    ~TraceCapture() { TraceFilePath.clear(); }

    std::string take()
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        ::unlink(path_.c_str());
        return s.str();
    }

    // The entry of one error box with a one-line message.
    static std::string errorEntry(const std::string& message)
    {
        return "OrvelSort:\r\n    " + message + "\r\nReturn: OK\r\n\r\n";
    }

private:
    std::string path_;
};

#endif
