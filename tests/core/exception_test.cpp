/*
 * Checks the exception classes, the run states and the warnings list through their public members.
 * Exceptions are built, copied and rethrown to show that their text and dynamic type survive.
 * Runmode and Warnings are driven through sequences where a step starts from what the last one
 * left, so adding or moving a call changes the numbers expected later.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/runmode.h"
#include "core/twkex.h"
#include "core/warnings.h"

TEST(TWKEx, TextRule)
{
    struct Case {
        const char* source;
        const char* message;
        const char* detail;
        bool keep;
        const char* expect;
    };
    // Source, message and detail are joined by ": " and " - ", and an empty or null part takes its
    // separator with it. Without keep, a control character becomes one space and runs are not
    // merged: "line2\r\tx" gives two spaces before the x. Bytes above 0x7f pass unchanged.
    static const Case cases[] = {
        {"A", "", "d", false, "A - d"},
        {"A", nullptr, nullptr, false, "A"},
        {"KPList", "clear() - cannot clear, iterators present", nullptr, false,
         "KPList: clear() - cannot clear, iterators present"},
        {"Run", "Could not load input database", nullptr, false, "Run: Could not load input database"},
        {"S", "line1\nline2\r\tx", "d\ve\f", false, "S: line1 line2  x - d e "},
        {"S", "line1\nline2", nullptr, true, "S: line1\nline2"},
        {"S", "caf\xe9\xa0", nullptr, false, "S: caf\xe9\xa0"},
        {"not implemented", nullptr, nullptr, false, "not implemented"},
    };
    for (const Case& c : cases) {
        TWKEx e(c.source, c.message, c.detail, c.keep);
        EXPECT_STREQ(c.expect, e.GetText());
        EXPECT_EQ(0, e.GetCode());
    }
    EXPECT_STREQ("Error", TWKEx().GetText());
}

TEST(TWKEx, CopiesShareTextAndKindsSurviveCatching)
{
    TWKEx* original = new TWKEx("src", "msg");
    TWKEx copy(*original);
    // GetText() returns a char pointer, so this compares addresses: the copy must share the
    // buffer, and the buffer must outlive the deleted original.
    EXPECT_EQ(original->GetText(), copy.GetText());
    delete original;
    EXPECT_STREQ("src: msg", copy.GetText());

    try {
        try {
            throw TWKExCancel("Cancel");
        } catch (TWKEx& e) {
            EXPECT_STREQ("Cancel", e.GetText());
            // A bare throw passes on the original object; "throw e" would slice it to TWKEx and
            // the cancel handler below would be missed.
            throw;
        }
    } catch (TWKExCancel& e) {
        SUCCEED();
    } catch (TWKEx&) {
        ADD_FAILURE() << "the cancel kind was lost";
    }

    try {
        throw TWKExBadInDB("In", "unusable");
    } catch (TWKEx& e) {
        EXPECT_NE(nullptr, dynamic_cast<TWKExBadInDB*>(&e));
    }
}

TEST(TWKEx, DataAccessException)
{
    // A default-constructed TWKExDAT stands for end of file, with its own fixed text.
    TWKExDAT eof;
    EXPECT_TRUE(eof.IsEOF());
    EXPECT_STREQ("DAT: EOF", eof.GetText());

    TWKExDAT e("DAT: in.txt (Read) - Field too long", 1005, "Field too long", "Name", 10,
               TWKExDAT::KIND_FIELD_TOO_LONG, 0);
    // The value is set after construction, so the copy has to carry later changes as well as
    // constructor arguments.
    e.SetFieldValue("Johnathan Smith");
    TWKExDAT copy(e);
    EXPECT_FALSE(copy.IsEOF());
    EXPECT_EQ(1005, copy.GetStatus());
    EXPECT_STREQ("Name", copy.GetFieldName().c_str());
    EXPECT_STREQ("Johnathan Smith", copy.GetFieldValue().c_str());
    EXPECT_EQ(10, copy.GetFieldLength());
    EXPECT_EQ(1, copy.GetKind());
    EXPECT_STREQ("Field too long", copy.GetStatusText().c_str());
    EXPECT_STREQ("DAT: in.txt (Read) - Field too long", copy.GetText());
    eof = copy;
    EXPECT_EQ(1005, eof.GetStatus());
    EXPECT_STREQ(copy.GetText(), eof.GetText());
}

// The numbers seen here for state are 0 after Reset, 1 while running, 3 after Interrupt and 4
// after Complete. Start moves changeMode from 2 to 3 on the completed run, but from 3 to 1 on the
// interrupted one.
TEST(Runmode, TransitionsAndChangeModes)
{
    Runmode r;
    r.Start();
    r.Complete();
    EXPECT_EQ(4, r.state);
    EXPECT_EQ(0, r.changeMode);
    r.SettingsChanged();
    EXPECT_EQ(4, r.state);
    EXPECT_EQ(2, r.changeMode);
    r.Start();
    EXPECT_EQ(3, r.changeMode);
    r.Complete();
    EXPECT_EQ(2, r.changeMode) << "still offered for saving";

    Runmode s;
    s.Start();
    s.Interrupt();
    s.SettingsChanged();
    EXPECT_EQ(3, s.state);
    EXPECT_EQ(3, s.changeMode);
    s.Start();
    EXPECT_EQ(1, s.changeMode);

    struct Refusal {
        void (Runmode::*op)();
        const char* text;
    };
    const Refusal whileRunning[] = {
        {&Runmode::Start, "Unable to restart run as it is still runnning"},
        {&Runmode::Reset, "Runmode cannot reset states whilst running."},
        {&Runmode::SettingsChanged, "Runmode cannot change settings whilst running."},
    };
    for (const Refusal& f : whileRunning) {
        try {
            (s.*f.op)();
            ADD_FAILURE() << f.text;
        } catch (TWKEx& e) {
            EXPECT_STREQ(f.text, e.GetText());
        }
        // A refused call must throw before it changes anything; s also has to stay running for the
        // next row to be refused.
        EXPECT_EQ(1, s.state);
        EXPECT_EQ(1, s.changeMode);
    }
    // Reset is refused during a run, so ClearState is what ends the running state before the idle
    // refusals are tried.
    s.ClearState();
    const Refusal whileIdle[] = {
        {&Runmode::Interrupt, "Unable to interrupt run as it is not runnning"},
        {&Runmode::Complete, "Unable to complete run as it is not runnning"},
    };
    for (const Refusal& f : whileIdle) {
        try {
            (s.*f.op)();
            ADD_FAILURE() << f.text;
        } catch (TWKEx& e) {
            EXPECT_STREQ(f.text, e.GetText());
        }
    }
    s.Reset();
    EXPECT_EQ(0, s.state);
    EXPECT_EQ(0, s.changeMode);
}

TEST(Warnings, CountsOccurrencesAndOverflow)
{
    // The limit of 4 applies to stored occurrences, not to distinct warnings.
    Warnings w(4);
    w.Add("Input", "too few fields", 5);
    w.Add("Input", "too few fields", 6);
    w.Add("Output", "too few fields", 7);
    // Empty and null texts are ignored: they add neither a warning nor an occurrence. Records 5,
    // 6, 7 and 9 remain, so occurrence 3 is record 9.
    w.Add("Input", "", 8);
    w.Add("Input", nullptr, 8);
    w.Add("Input", "too few fields", 9);
    ASSERT_EQ(2, w.GetCount());
    KPString name, text;
    int count = 0, record = 0;
    w.Get(0, name, text, count);
    EXPECT_STREQ("Input", name.c_str());
    EXPECT_EQ(3, count);
    w.Get(1, name, text, count);
    EXPECT_STREQ("Output", name.c_str());
    EXPECT_EQ(1, count);
    ASSERT_EQ(4, w.GetOccurrenceCount());
    w.GetOccurrence(3, name, text, record);
    EXPECT_STREQ("Input", name.c_str());
    EXPECT_STREQ("too few fields", text.c_str());
    EXPECT_EQ(9, record);
    EXPECT_FALSE(w.HasOverflowed());

    // The fifth real occurrence is not stored, but it sets the overflow flag and raises the Input
    // count from 3 to 4.
    w.Add("Input", "too few fields", 10);
    EXPECT_TRUE(w.HasOverflowed());
    EXPECT_EQ(4, w.GetOccurrenceCount());
    w.Get(0, name, text, count);
    EXPECT_EQ(4, count) << "counting goes on after overflow";

    try {
        w.Get(2, name, text, count);
        ADD_FAILURE();
    } catch (TWKEx& e) {
        EXPECT_STREQ("Warnings: No such warning", e.GetText());
    }
    EXPECT_THROW(w.GetOccurrence(4, name, text, record), TWKEx);
    w.Clear();
    EXPECT_FALSE(w.HasOverflowed());
    EXPECT_EQ(0, w.GetCount());
    EXPECT_EQ(0, w.GetOccurrenceCount());
}
