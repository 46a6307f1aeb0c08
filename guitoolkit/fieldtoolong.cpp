#include "guitoolkit/fieldtoolong.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "core/dat.h"
#include "core/twkex.h"
#include "guitoolkit/appglobals.h"
#include "guitoolkit/msgbox.h"
#include "guitoolkit/textedge.h"

int FieldTooLongMode = FTL_NONE;

namespace {

const char kBadState[] = "Operation invalid for current state";
const char kQuestion[] = "The length of field '%s', is too long to fit into the output database field.\n";
const char kBothButtons[] = "Truncate Record|Drop record|Truncate All|Drop All|Cancel";
const char kDropButtons[] = "Drop record|Drop All|Cancel";
const char kTruncateButtons[] = "Truncate Record|Truncate All|Cancel";

// The mode each answer (1-based button number) stores; anything else is
// Cancel or a box closed without a button.
const int kBothModes[] = {FTL_TRUNCATE, FTL_DROP, FTL_TRUNCATE_ALL, FTL_DROP_ALL};
const int kDropModes[] = {FTL_DROP, FTL_DROP_ALL};
const int kTruncateModes[] = {FTL_TRUNCATE, FTL_TRUNCATE_ALL};

template <size_t N>
int modeOf(int answer, const int (&modes)[N])
{
    return answer >= 1 && answer <= static_cast<int>(N) ? modes[answer - 1] : FTL_CANCEL;
}

int ask(const KPString& field, const char* buttons)
{
    std::string message(sizeof kQuestion + field.length(), '\0');
    std::snprintf(&message[0], message.size(), kQuestion, field.c_str());
    return ShowChoiceBox(1, nullptr, Win1252ToWx(message.c_str()), AppName, buttons,
                         TWK_ICONKIND_WARNING);
}

void truncate(DAT* table, const KPString& field, int length)
{
    KPString value = table->GetValue(0, field.c_str(), 0);
    if (length < 0)
        length = 0;
    if (value.length() > length)
        table->SetValue(0, field.c_str(), value.substr(0, length).c_str());
}

// A record a database table wrote with a value cut: true when the user
// (unless an answer holds for all) keeps it so, false when the run is
// cancelled. Drop is no answer here: the record is written.
bool acceptCut(const TWKExDAT& warning, bool asking)
{
    if (!asking || FieldTooLongMode == FTL_TRUNCATE_ALL || warning.GetFieldName().length() == 0)
        return true;
    int answer = modeOf(ask(warning.GetFieldName(), kTruncateButtons), kTruncateModes);
    if (answer != FTL_TRUNCATE || FieldTooLongMode != FTL_DROP_ALL)
        FieldTooLongMode = answer;
    return answer != FTL_CANCEL;
}

} // namespace

void ResetFieldTooLongMode()
{
    FieldTooLongMode = FTL_NONE;
}

void AskFieldTooLong(const TWKExDAT& failure, DAT* table, bool allowTruncate, bool allowDrop)
{
    if (failure.GetKind() == TWKExDAT::KIND_BAD_STATE) {
        ShowErrorBox(nullptr, Win1252ToWx(kBadState));
        FieldTooLongMode = FTL_CANCEL;
        return;
    }
    if (failure.GetKind() != TWKExDAT::KIND_FIELD_TOO_LONG)
        return;
    const KPString& field = failure.GetFieldName();
    if (FieldTooLongMode == FTL_DROP_ALL)
        return;
    if (FieldTooLongMode != FTL_TRUNCATE_ALL) {
        if (allowDrop && allowTruncate)
            FieldTooLongMode = modeOf(ask(field, kBothButtons), kBothModes);
        else if (allowDrop)
            FieldTooLongMode = modeOf(ask(field, kDropButtons), kDropModes);
        else if (allowTruncate)
            FieldTooLongMode = modeOf(ask(field, kTruncateButtons), kTruncateModes);
        if (allowDrop || allowTruncate) {
            if (FieldTooLongMode != FTL_TRUNCATE && FieldTooLongMode != FTL_TRUNCATE_ALL)
                return;
        }
    }
    truncate(table, field, failure.GetFieldLength());
}

bool WriteRecordWithLengthPrompt(DAT* table, bool* retry, bool allowTruncate, bool allowDrop,
                                 const DATWriteAttempt* first)
{
    *retry = false;
    // Each pass cuts one field the library named; a field named again after
    // its cut would be named for ever, so it ends the record with an error.
    // The loop thus ends within one pass per field.
    std::set<std::string> cut;
    for (;;) {
        std::unique_ptr<TWKExDAT> tooLong;
        DATWriteAttempt attempt = first != nullptr ? *first : AttemptWrite(*table);
        first = nullptr;
        long before = attempt.before;
        try {
            if (attempt.raised)
                std::rethrow_exception(attempt.raised);
            const TWKExDAT* warning = table->GetLastWriteWarning();
            if (warning != nullptr && warning->GetKind() == TWKExDAT::KIND_FIELD_TOO_LONG) {
                // A database table cuts a long text itself and writes the
                // record all the same (its record number moves on): the cut
                // is put to the user as any other, with only the answers
                // that fit a record written (truncate or cancel), so that
                // it is never made silently nor written twice.
                if (table->GetRecordNumberRegardless() != before)
                    return acceptCut(*warning, allowTruncate || allowDrop);
                tooLong.reset(new TWKExDAT(*warning));
            }
        } catch (const TWKExDAT& failure) {
            // A failed write must reach the caller, or the run would go on
            // to its reports with records missing; only a warning is borne.
            if (failure.GetKind() != TWKExDAT::KIND_FIELD_TOO_LONG) {
                if (failure.GetWarning() != 0)
                    return true;
                throw;
            }
            tooLong.reset(new TWKExDAT(failure));
        }
        if (!tooLong)
            return true;
        const KPString& field = tooLong->GetFieldName();
        // Without a field named there is nothing to cut.
        bool canCut = allowTruncate && field.length() > 0;
        if (!canCut && !allowDrop)
            return true;
        if (cut.count(field.c_str()) != 0) {
            char detail[400];
            std::snprintf(detail, sizeof detail,
                          "The value of field '%.200s' is still too long for the output database "
                          "after it was cut to %d characters",
                          field.c_str(), tooLong->GetFieldLength());
            throw TWKEx("Write", "Field too long", detail);
        }
        *retry = true;
        AskFieldTooLong(*tooLong, table, canCut, allowDrop);
        switch (FieldTooLongMode) {
        case FTL_TRUNCATE:
        case FTL_TRUNCATE_ALL:
            cut.insert(field.c_str());
            *retry = false;
            continue;
        case FTL_DROP:
        case FTL_DROP_ALL:
            return false;
        default:
            *retry = false;
            return false;
        }
    }
}
