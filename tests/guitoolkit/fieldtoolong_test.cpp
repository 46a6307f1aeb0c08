// Writing output records with values too long for their fields: every
// answer of the question, unattended answers, the answers that hold for the
// rest of the process, and failures that must reach the caller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <wx/button.h>

#include "core/dat.h"
#include "core/twkex.h"
#include "core/warnings.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/fieldtoolong.h"
#include "guitoolkit/textedge.h"
#include "guitoolkit/twkdialog.h"
#include "tests/core/testutil.h"
#include "tests/guitest/expect.h"
#include "tests/guitest/guitest.h"
#include "tests/guitoolkit/trace_capture.h"

namespace {

const char kQuestion[] =
    "The length of field 'Town', is too long to fit into the output database field.\n";
const std::string kLong = "Wolverhampton-upon-Severn-XY";  // 28 characters for a 20-character field

// Opens the table as a fixed-record output with the fields Code (10
// characters) and Town (20).
void openFixed(DAT& table, const std::string& path, bool flush = false)
{
    table.SetType("FRF", DAT::MODE_WRITE_SEQUENTIAL);
    table.OpenDB(path.c_str(), true, true);
    table.OpenTable(table.GetTableName().c_str(), true);
    table.SetOption("RecordSize", "0");
    if (flush)
        table.SetOption("Flush", "true");
    table.AddFull("Code", 0, 10, -1, 0);
    table.AddFull("Town", 0, 20, -1, 0);
    table.OpenTable(nullptr, false);
}

// Opens a dBase table "towns" in the folder, made anew with the field Town
// (5 characters), to be written.
void openTowns(DAT& table, const std::string& folder)
{
    table.SetType("XBS", DAT::MODE_WRITE_SEQUENTIAL);
    table.OpenDB(folder.c_str(), true, true);
    table.OpenTable("towns", true);
    table.AddFull("Town", 0, 5, 5, 0);
    table.OpenTable(nullptr, false);
}

// The towns of that table, read until its end.
std::vector<std::string> readTowns(const std::string& folder)
{
    DAT back(true);
    back.SetType("XBS", DAT::MODE_READ_SEQUENTIAL);
    back.OpenDB(folder.c_str(), false, true);
    back.OpenTable("towns", false);
    std::vector<std::string> towns;
    std::string end = raisedText([&] {
        for (;;) {
            back.Read();
            towns.push_back(back.GetValue(0, "Town", 0));
        }
    });
    EXPECT_NE(end.find("(Read) - End of file"), std::string::npos) << end;
    return towns;
}

// A fixed-record output in a temporary folder.
class TooLongTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppName = wxASCII_STR("OrvelSort");
        ResetFieldTooLongMode();
        path_ = dir_.path + "/out" + std::to_string(++tables_) + ".dat";
        table_.reset(new DAT(true));
        openFixed(*table_, path_);
        table_->SetWarningsTarget("Output", warnings_.get());
    }
    void TearDown() override { ResetFieldTooLongMode(); }

    void set(const char* code, const std::string& town)
    {
        table_->SetValue(0, "Code", code);
        table_->SetValue(0, "Town", town.c_str());
    }
    // The records written, each as "<code>|<town>" without padding.
    std::vector<std::string> written()
    {
        table_->CloseTable();
        std::string all = readAll(path_);
        std::vector<std::string> out;
        for (size_t at = 0; at + 30 <= all.size(); at += 30) {
            auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
            out.push_back(trim(all.substr(at, 10)) + "|" + trim(all.substr(at + 10, 20)));
        }
        return out;
    }

    TempDir dir_{"toolong"};
    std::string path_;
    int tables_ = 0;
    // Held by pointer: a list that may throw on destruction cannot be a
    // member of a test, whose destructor must not throw.
    std::unique_ptr<Warnings> warnings_{new Warnings(300)};
    std::unique_ptr<DAT> table_;
};

TEST_F(TooLongTest, EachAnswerDecidesTheRecord)
{
    using guitest::ExpectPress;
    const int first = TWKDialog::ButtonBase;
    struct Case {
        bool truncate, drop;
        const char* buttons;  // labels expected, '|'-separated
        int press;            // 0: the close box
        int mode;
        bool result, retry;
        const char* record;  // what was written, "" for nothing
    } cases[] = {
        {true, true, "Truncate Record|Drop record|Truncate All|Drop All|Cancel", first, FTL_TRUNCATE, true, false, "A|Wolverhampton-upon-S"},
        {true, true, "Truncate Record|Drop record|Truncate All|Drop All|Cancel", first + 1, FTL_DROP, false, true, ""},
        {true, true, "Truncate Record|Drop record|Truncate All|Drop All|Cancel", first + 2, FTL_TRUNCATE_ALL, true, false, "A|Wolverhampton-upon-S"},
        {true, true, "Truncate Record|Drop record|Truncate All|Drop All|Cancel", first + 3, FTL_DROP_ALL, false, true, ""},
        {true, true, "Truncate Record|Drop record|Truncate All|Drop All|Cancel", first + 4, FTL_CANCEL, false, false, ""},
        {true, true, "Truncate Record|Drop record|Truncate All|Drop All|Cancel", 0, FTL_CANCEL, false, false, ""},
        {false, true, "Drop record|Drop All|Cancel", first, FTL_DROP, false, true, ""},
        {false, true, "Drop record|Drop All|Cancel", first + 1, FTL_DROP_ALL, false, true, ""},
        {false, true, "Drop record|Drop All|Cancel", first + 2, FTL_CANCEL, false, false, ""},
        {true, false, "Truncate Record|Truncate All|Cancel", first, FTL_TRUNCATE, true, false, "A|Wolverhampton-upon-S"},
        {true, false, "Truncate Record|Truncate All|Cancel", first + 1, FTL_TRUNCATE_ALL, true, false, "A|Wolverhampton-upon-S"},
        {true, false, "Truncate Record|Truncate All|Cancel", first + 2, FTL_CANCEL, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.buttons) + " pressing " + std::to_string(c.press));
        SetUp();
        set("A", kLong);
        std::string labels, message;
        auto inspect = [&](TWKDialog* box) {
            message = WxToWin1252(box->GetMessageText());
            EXPECT_EQ(WxToWin1252(box->GetTitle()), "OrvelSort");
            for (int i = 0; i < TWKDialog::MaxButtons; ++i)
                if (wxWindow* b = box->FindWindow(first + i))
                    labels += (labels.empty() ? "" : "|") + WxToWin1252(wxControl::RemoveMnemonics(b->GetLabel()));
        };
        bool retry = true, result = false;
        wxTEST_DIALOG(result = WriteRecordWithLengthPrompt(table_.get(), &retry, c.truncate, c.drop),
                      ExpectPress<TWKDialog>(c.press, inspect));
        EXPECT_EQ(message, kQuestion);
        EXPECT_EQ(labels, c.buttons);
        EXPECT_EQ(FieldTooLongMode, c.mode);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(retry, c.retry);
        // The failed first write stands in the warnings, whatever the answer.
        EXPECT_EQ(warnings_->GetOccurrenceCount(), 1);
        std::vector<std::string> records = written();
        EXPECT_EQ(records.size(), *c.record ? 1u : 0u);
        if (*c.record && !records.empty()) {
            EXPECT_EQ(records[0], c.record);
        }
        warnings_->Clear();
    }
}

TEST_F(TooLongTest, AnswersForAllHoldWithoutAskingAgain)
{
    TraceCapture trace;
    const std::string entry = "OrvelSort:\r\n    The length of field 'Town', is too long to fit into "
                              "the output database field.\r\n\r\nReturn: ";
    bool retry = false;
    // Unattended, the box answers its first button.
    set("A", kLong);
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true));
    EXPECT_EQ(FieldTooLongMode, FTL_TRUNCATE);
    EXPECT_EQ(trace.take(), entry + "Truncate Record\r\n\r\n");
    // "Truncate Record" asks again for the next one.
    set("B", kLong + "2");
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true));
    EXPECT_EQ(trace.take(), entry + "Truncate Record\r\n\r\n");
    // A value that fits asks nothing.
    set("C", "Leeds");
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true));
    EXPECT_FALSE(retry);

    // "Truncate All": cut without a question from now on.
    FieldTooLongMode = FTL_TRUNCATE_ALL;
    set("D", std::string(30, 'x'));
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true));
    EXPECT_FALSE(retry);
    // "Drop All": dropped without a question.
    FieldTooLongMode = FTL_DROP_ALL;
    set("E", kLong);
    EXPECT_FALSE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true));
    EXPECT_TRUE(retry);
    EXPECT_EQ(FieldTooLongMode, FTL_DROP_ALL);
    EXPECT_EQ(trace.take(), "");

    // Neither allowed: no question, the record is not written and the
    // warning stands.
    ResetFieldTooLongMode();
    set("F", kLong);
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, false, false));
    EXPECT_FALSE(retry);
    EXPECT_EQ(table_->GetLastWarningKind(), DAT::WARN_DATA_TOO_LONG);
    EXPECT_EQ(FieldTooLongMode, FTL_NONE);
    EXPECT_EQ(trace.take(), "");
    EXPECT_EQ(warnings_->GetOccurrenceCount(), 5);  // A, B, D, E and F

    EXPECT_EQ(written(), (std::vector<std::string>{"A|Wolverhampton-upon-S", "B|Wolverhampton-upon-S",
                                                   "C|Leeds", "D|" + std::string(20, 'x')}));
}

TEST_F(TooLongTest, ADatabaseTableThatCutsTheValueItselfIsAskedOnce)
{
    // A dBase table (as every database table) writes the record with the
    // value cut and says so: the cut is put to the user as any other, with
    // only the answers that fit a record written, and the record is written
    // once whatever the answer.
    DAT dbase(true);
    openTowns(dbase, dir_.path);
    dbase.SetWarningsTarget("Output", warnings_.get());
    bool retry = true, result = true;
    std::string labels;
    auto inspect = [&](TWKDialog* box) {
        EXPECT_EQ(WxToWin1252(box->GetMessageText()), kQuestion);
        for (int i = 0; i < TWKDialog::MaxButtons; ++i)
            if (wxWindow* b = box->FindWindow(TWKDialog::ButtonBase + i))
                labels += (labels.empty() ? "" : "|") + WxToWin1252(wxControl::RemoveMnemonics(b->GetLabel()));
    };
    dbase.SetValue(0, "Town", "Whitby-on-sea");
    wxTEST_DIALOG(result = WriteRecordWithLengthPrompt(&dbase, &retry, true, true),
                  guitest::ExpectPress<TWKDialog>(TWKDialog::ButtonBase + 2, inspect));
    EXPECT_EQ(labels, "Truncate Record|Truncate All|Cancel");
    EXPECT_FALSE(result); // cancelled: the run ends and its table goes
    EXPECT_FALSE(retry);
    EXPECT_EQ(FieldTooLongMode, FTL_CANCEL);
    ResetFieldTooLongMode();
    {
        TraceCapture trace;
        dbase.SetValue(0, "Town", "Scarborough");
        EXPECT_TRUE(WriteRecordWithLengthPrompt(&dbase, &retry, true, true));
        EXPECT_FALSE(retry);
        EXPECT_EQ(FieldTooLongMode, FTL_TRUNCATE);
        EXPECT_EQ(trace.take(), "OrvelSort:\r\n    The length of field 'Town', is too long to fit into the output "
                                "database field.\r\n\r\nReturn: Truncate Record\r\n\r\n");
        // An answer for all holds without a question.
        FieldTooLongMode = FTL_TRUNCATE_ALL;
        dbase.SetValue(0, "Town", "Middlesbrough");
        EXPECT_TRUE(WriteRecordWithLengthPrompt(&dbase, &retry, true, true));
        EXPECT_EQ(trace.take(), "");
    }
    EXPECT_EQ(dbase.GetLastWarningKind(), DAT::WARN_DATA_TOO_LONG);
    EXPECT_EQ(warnings_->GetOccurrenceCount(), 3);
    dbase.CloseTable();

    // Each record once, cut.
    EXPECT_EQ(readTowns(dir_.path), (std::vector<std::string>{"Whitb", "Scarb", "Middl"}));
}

// The run's write step makes a plain write off the window's thread and
// brings one that warned back here: judged here, it asks the same question
// and writes the record once, as a write made here would. A fixed-record
// table refused the long value and takes it cut on the retry; a database
// table wrote the record cut and is not written again.
TEST_F(TooLongTest, AWriteMadeOnAnotherThreadIsJudgedHere)
{
    TraceCapture trace;
    const std::string asked = "OrvelSort:\r\n    The length of field 'Town', is too long to fit into the output "
                              "database field.\r\n\r\nReturn: Truncate Record\r\n\r\n";
    auto writeElsewhere = [](DAT& table) {
        DATWriteAttempt attempt;
        std::thread([&] { attempt = AttemptWrite(table); }).join();
        return attempt;
    };
    bool retry = true;
    set("A", kLong);
    DATWriteAttempt attempt = writeElsewhere(*table_);
    EXPECT_EQ(table_->GetRecordNumberRegardless(), attempt.before);
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true, &attempt));
    EXPECT_FALSE(retry);
    EXPECT_EQ(trace.take(), asked);
    set("B", "Leeds");
    attempt = writeElsewhere(*table_);
    EXPECT_TRUE(WriteRecordWithLengthPrompt(table_.get(), &retry, true, true, &attempt));
    EXPECT_EQ(trace.take(), "");
    EXPECT_EQ(written(), (std::vector<std::string>{"A|Wolverhampton-upon-S", "B|Leeds"}));

    DAT dbase(true);
    openTowns(dbase, dir_.path);
    dbase.SetValue(0, "Town", "Scarborough");
    attempt = writeElsewhere(dbase);
    EXPECT_NE(dbase.GetRecordNumberRegardless(), attempt.before);
    EXPECT_TRUE(WriteRecordWithLengthPrompt(&dbase, &retry, true, true, &attempt));
    EXPECT_EQ(trace.take(), asked);
    dbase.CloseTable();
    EXPECT_EQ(readTowns(dir_.path), (std::vector<std::string>{"Scarb"}));
}

TEST_F(TooLongTest, AskingDirectly)
{
    TraceCapture trace;
    TWKExDAT tooLong("DAT: out.dat (Write) - too long", 1005, "The data is larger than the field can hold",
                     "Town", 20, TWKExDAT::KIND_FIELD_TOO_LONG);
    // Neither truncating nor dropping allowed: cut without a question.
    set("A", std::string(30, 'y'));
    AskFieldTooLong(tooLong, table_.get(), false, false);
    EXPECT_EQ(std::string(table_->GetValue(0, "Town", 0)), std::string(20, 'y'));
    EXPECT_EQ(trace.take(), "");
    // A failure of another kind does nothing; a bad state cancels.
    TWKExDAT plain("DAT: x", 10, "I/O", "Town", 20, TWKExDAT::KIND_PLAIN);
    AskFieldTooLong(plain, table_.get(), true, true);
    EXPECT_EQ(FieldTooLongMode, FTL_NONE);
    TWKExDAT badState("DAT: x", 1, "state", nullptr, 0, TWKExDAT::KIND_BAD_STATE);
    AskFieldTooLong(badState, table_.get(), true, true);
    EXPECT_EQ(FieldTooLongMode, FTL_CANCEL);
    EXPECT_EQ(trace.take(), TraceCapture::errorEntry("Operation invalid for current state"));
}

// A table whose write always says the town is too long, however short it
// is: the cut-and-write-again loop must end.
class StubbornTable : public DAT {
public:
    StubbornTable() : DAT(true) {}
    void Write() override
    {
        ++writes;
        throw TWKExDAT("DAT: x (Write) - too long", 1005, "The data is larger than the field can hold",
                       "Town", 20, TWKExDAT::KIND_FIELD_TOO_LONG, 1);
    }
    int writes = 0;
};

TEST_F(TooLongTest, AFieldStillTooLongAfterItsCutEndsWithAnError)
{
    TraceCapture trace;
    StubbornTable stubborn;
    openFixed(stubborn, dir_.path + "/stubborn.dat");
    stubborn.SetValue(0, "Town", kLong.c_str());
    FieldTooLongMode = FTL_TRUNCATE_ALL;
    bool retry = false;
    EXPECT_EQ(raisedText([&] { WriteRecordWithLengthPrompt(&stubborn, &retry, true, true); }),
              "Write: Field too long - The value of field 'Town' is still too long for the output "
              "database after it was cut to 20 characters");
    EXPECT_EQ(stubborn.writes, 2);
}

TEST_F(TooLongTest, AHardWriteFailureReachesTheCaller)
{
    // A full disk: every record is flushed as it is written.
    DAT full(true);
    openFixed(full, "/dev/full", true);
    full.SetValue(0, "Town", "Leeds");
    bool retry = true;
    try {
        WriteRecordWithLengthPrompt(&full, &retry, true, true);
        ADD_FAILURE() << "the write on a full disk went through";
    } catch (const TWKExDAT& e) {
        EXPECT_EQ(e.GetWarning(), 0);
        EXPECT_NE(std::string(e.GetText()).find("(Write)"), std::string::npos) << e.GetText();
    }
    EXPECT_FALSE(retry);
    EXPECT_EQ(FieldTooLongMode, FTL_NONE);
}

} // namespace
