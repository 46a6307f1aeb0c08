/*
 * Runs the recording allocator through leaks, wrong releases and a full table, and compares exit
 * status and error output with what each should produce. A scenario that is meant to survive ends
 * in _exit(0), while in the fatal ones reaching that call makes the test fail.
 */
#include "util/utilmem.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include "util/diag.h"

// The allocator's table is process-wide and its findings end the process,
// so every scenario runs in a fresh child process.
class UtilMem : public ::testing::Test {
protected:
    // This style starts the test program anew for each death test, where a plain fork would
    // inherit the parent's table.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UtilMem, LeaksAreListedAndFreedBlocksAreNot)
{
    // Block 2 was released, so the list jumps from 1 to 3: numbers follow allocation order and are
    // not reused. File names lose directory and extension and are cut to eleven characters. The
    // closing $ rules out further output.
    EXPECT_EXIT(
        {
            DIAG_SetOutput(DIAG_STDERR);
            void *a = UTIL_MemAlloc(10, "c:\\src\\leaky.cpp", 11);
            void *b = UTIL_MemAlloc(20, "/src/tidy.cpp", 22);
            void *c = UTIL_MemAlloc(30, "averyveryverylongname.c", 33);
            UTIL_MemFree(b, "tidy.cpp", 23);
            UTIL_CheckMem();
            // The records are gone, the blocks remain the caller's.
            UTIL_MemFree(a, "leaky.cpp", 40);
            UTIL_MemFree(c, "leaky.cpp", 41);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "UTIL_CheckMem: Unreleased memory blocks:\n"
        "                    1: [0-9A-F]{8,}       10  leaky/11\n"
        "                    3: [0-9A-F]{8,}       30  averyveryve/33\n$");
}

TEST_F(UtilMem, FreeBeforeAnyAllocationIsFatal)
{
    EXPECT_EXIT(
        {
            int x;
            UTIL_MemFree(&x, "early.c", 5);
            _exit(0);
        },
        ::testing::ExitedWithCode(1),
        "utilmem  / 146: UTIL_MemFree: called at early/5 before any ALLOC requests!");
}

TEST_F(UtilMem, BadPointerIsFatal)
{
    EXPECT_EXIT(
        {
            void *a = UTIL_MemAlloc(8, "a.c", 1);
            UTIL_MemFree(static_cast<char *>(a) + 1, "b.c", 2);
            _exit(0);
        },
        ::testing::ExitedWithCode(1),
        "utilmem  / 176: UTIL_Free: Attempt to release bad pointer: b/2  [0-9A-F]{8,}");
}

TEST_F(UtilMem, DoubleFreeIsFatalInKeepFreedMode)
{
    EXPECT_EXIT(
        {
            UTIL_MemSetup(-1, 1, -1);
            void *a = UTIL_MemAlloc(8, "a.c", 1);
            UTIL_MemFree(a, "first.c", 10);
            UTIL_MemFree(a, "second.c", 20);
            _exit(0);
        },
        ::testing::ExitedWithCode(1),
        "utilmem  / 153: UTIL_MemFree: Double free of [0-9A-F]{8,} at second/20, "
        "previous free first/10");
}

TEST_F(UtilMem, FullTableStopsRecordingWithoutFalseAlarms)
{
    EXPECT_EXIT(
        {
            UTIL_MemSetup(2, -1, -1);
            void *a = UTIL_MemAlloc(1, "a.c", 1);
            void *b = UTIL_MemAlloc(1, "a.c", 2);
            void *c = UTIL_MemAlloc(1, "a.c", 3);  // unrecorded
            UTIL_MemSetup(100, -1, -1);              // too late: ignored
            UTIL_MemFree(c, "a.c", 4);
            UTIL_MemFree(b, "a.c", 5);
            UTIL_MemFree(a, "a.c", 6);
            UTIL_CheckMem();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(UtilMem, MallocAbortStopsAtTheNumberedAllocation)
{
    // Set in the parent, so that the child has it in its environment from the start.
    setenv("MALLOC_ABORT", "3", 1);
    EXPECT_DEATH(
        {
            DIAG_SetOutput(DIAG_STDERR);
            for (int i = 0; i < 3; ++i)
                if (UTIL_MemAlloc(4, "x.c", i) == nullptr)
                    _exit(2);
            _exit(0);
        },
        "Aborting on memory allocation set via MALLOC_ABORT environment variable");
    // The parent process lives on, and its later allocations and child processes must not inherit
    // the limit.
    unsetenv("MALLOC_ABORT");
}
