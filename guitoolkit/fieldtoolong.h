// Writing an output record whose value is too long for its field: the user
// is asked, once per record or once for the rest of the process, whether to
// truncate the value, drop the record or cancel the run.
#ifndef GUITOOLKIT_FIELDTOOLONG_H
#define GUITOOLKIT_FIELDTOOLONG_H

class DAT;
class TWKExDAT;
struct DATWriteAttempt;

// The last answer; kept for the rest of the process, so "Truncate All" and
// "Drop All" hold for every later record of every later run.
enum {
    FTL_NONE = 0,
    FTL_DROP = 1,
    FTL_DROP_ALL = 2,
    FTL_TRUNCATE = 3,
    FTL_TRUNCATE_ALL = 4,
    FTL_CANCEL = 5
};
extern int FieldTooLongMode;
void ResetFieldTooLongMode();

// Asks about a value too long for its field (a failure of kind 1) unless
// FieldTooLongMode already answers for all records, stores the answer in
// FieldTooLongMode and, for a truncate answer, cuts the value in the table
// to the field's length (the record is not written here). With neither
// truncating nor dropping allowed it truncates without asking. A failure of
// kind 2 says "Operation invalid for current state" and stores FTL_CANCEL.
// Message boxes answer 1 (truncate, or drop when only dropping is allowed)
// in unattended runs.
void AskFieldTooLong(const TWKExDAT& failure, DAT* table, bool allowTruncate, bool allowDrop);

// Writes the table's current record. Answers:
//   true,  *retry false: written, or written with a warning that stands as
//                        the table's last warning and in its collector;
//   false, *retry true:  dropped (a value too long, the user chose to drop);
//   false, *retry false: the user cancelled the run.
// A value too long for its field, with truncating or dropping allowed, is
// put to the user (AskFieldTooLong); after a truncation the record is
// written again here, so the caller never writes the same record twice. A
// field still too long after its value was cut raises TWKEx. A write that
// fails outright (a full disk, a file that cannot be written) raises its
// TWKExDAT to the caller. With first, the record's first write was already
// made (on another thread) and is judged as if it had been made here.
bool WriteRecordWithLengthPrompt(DAT* table, bool* retry, bool allowTruncate, bool allowDrop,
                                 const DATWriteAttempt* first = nullptr);

#endif
