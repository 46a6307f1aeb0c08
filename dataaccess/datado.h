// The ADO driver's per-handle state, shared by the driver (datado) and its
// utility layer (adoutil).
#ifndef DATADO_H
#define DATADO_H

#include "dataaccess/datint.h"
#include "platform/ado/ado.h"

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

enum AdoKind { ADO_KIND_ACCESS = 1, ADO_KIND_ODBC = 2, ADO_KIND_EXCEL = 3, ADO_KIND_DBASE = 4, ADO_KIND_PARADOX = 5,
               ADO_KIND_HTML = 6 };

// A table a transaction writes whose run is recorded in its commit: its
// name, and whether it was there before and the note it carried then.
struct AdoMarkedTable {
    std::string name;
    bool present = false;
    std::string prior;
};

struct adostate {
    dbstate *owner = nullptr;
    int32_t kind = 0;
    char odbcConnect[256]{};
    char userName[256]{};
    char password[256]{};
    int32_t access97 = 0;
    // The longest wait on another session's lock of an ODBC data source,
    // in seconds ("LockWait"); 0 leaves the engine's own.
    int32_t lockWait = 60;
    int32_t position = -3; // the record the next read goes to (see ADO_ReadRecord)
    ado::ConnectionPtr connection;
    ado::CatalogPtr catalog;
    ado::RecordsetPtr recordset;
    ado::TablePtr table;
    int32_t connectionOpen = 0;
    int32_t catalogAttached = 0;
    int32_t recordsetOpen = 0;
    // An ODBC connection's changes wait for "Transaction" Commit.
    int32_t inTransaction = 0;
    // How a table opened for writing inside it is replaced (datado.cpp),
    // whether the data source's own transaction is open, the tables
    // written under another name until Commit puts them in place (name,
    // the name it is written under), and the new tables made where the
    // data source keeps them whatever becomes of the transaction.
    int32_t replaceWay = 0;
    int32_t sourceTransaction = 0;
    std::vector<std::pair<std::string, std::string>> aside;
    std::vector<std::string> made;
    // The transaction's own mark in the names of the tables it works
    // under, the tables it holds the engine's lock on, and the records
    // written to each table it writes anew (by the name written under),
    // which the engine must hold before and after Commit; `counted` is
    // the open table's count. `lockedIn`: the connection text the locks
    // were taken on.
    std::string token;
    std::vector<std::string> locked;
    std::string lockedIn;
    std::map<std::string, long> written;
    long *counted = nullptr;
    // The tables whose commit records the run (adocommit.cpp); `unmarked`
    // when the transaction writes a table whose commit cannot record it.
    std::vector<AdoMarkedTable> marks;
    int32_t unmarked = 0;
    // A record the data source refused inside the transaction: 1 until
    // CloseTable has said so (2 after), with the first refusal's details.
    int32_t refused = 0;
    adoerror refusal{};
    // "BatchWrites": the transaction's records may reach the data source
    // several at a time, a refused one told by a later write or the close
    // under its own record number.
    int32_t batchWrites = 0;
    // A new table that could not be made (a full disk refusing its file):
    // the failure that stopped it, which every later write and the close
    // report again. 0 when there is none.
    uint32_t unmade = 0;
    uint32_t unmadeInTransaction = 0; // such a failure in the open transaction, which then does not commit
    adoerror unmadeError{};
    datfield *unmadeField = nullptr;
    std::string unmadeExtra;
    // What the provider could not make of a new table as asked (an index),
    // told with its first record.
    std::string creationNote;
    int creationTroubles = 0; // the kinds of index trouble in it
    // The records read since the table opened whose texts lost characters
    // the code page has no letter for: warned of once each, by the first
    // read in order that reaches it (a move to a record returns what it
    // always did); and counted once each for the note at the close when
    // a value of theirs was taken (its text made, or copied to another
    // table), so that a read only to count the records tells nothing.
    std::unordered_set<int32_t> lossCounted, lossWarned;
};

inline adostate *adoState(dbstate *st) { return (adostate *)st->driver; }

// The run's mark, the note of each table it writes (adocommit.cpp).
std::string AdoRunMark(const std::string &token);
// The connection text without its password items.
std::string AdoWithoutSecrets(const std::string &connect);
// A connection text this process connected with: asked again with the
// same source, it is found here, secrets and all.
void AdoConnectedWith(const std::string &connect);
// Records that this process holds (or let go of) the engine's lock on
// `table` of the source `connect`, on a connection of its own.
void AdoHeldHere(const std::string &connect, const std::string &table, bool held);
// What the next process asks the data source, in a run's journal, to
// learn whether the run's commit of `tables` went through.
std::string AdoCommitQuestion(const std::string &connect, const std::string &token,
                              const std::vector<AdoMarkedTable> &tables);

// Field flags the ADO driver reads and sets (flddesc::flags).
enum : uint16_t {
    ADO_FF_LONGTEXT = 0x0001,
    ADO_FF_EMPTYNULL = 0x0040,
    ADO_FF_REQUIRED = 0x0080,
    ADO_FF_AUTOINC = 0x0100,
    ADO_FF_UNIQUE = 0x0200,
    ADO_FF_PRIMARY = 0x0400,
    ADO_FF_INDEXED = 0x0800,
};

// The text of a field's variant, held by the field until its value changes
// or its text is made anew; raises warning 1003 when it has none.
const char *ADO_VariantToText(dbstate *st, datfield *f, size_t *length);

#endif
