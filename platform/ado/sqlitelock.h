// The hold of a table of an SQLite database file by one session, against
// every other session that asks for it, in this process or another: what
// the server engines' locks by name are to their tables.
//
// The lock is one byte of the database file, far past the bytes SQLite
// locks (an open-file-description lock, F_OFD_SETLK, taken through a
// descriptor of its own), chosen by the table's name as SQLite compares
// names (ASCII letters without regard to case). A process that ends lets go
// with it. A descriptor is not closed while its file is there: closing any
// descriptor of a file drops every lock SQLite's connections of this
// process hold on it (POSIX locks belong to the process), so a descriptor
// let go waits for the next hold of that file instead.
#ifndef PLATFORM_ADO_SQLITELOCK_H
#define PLATFORM_ADO_SQLITELOCK_H

#include <string>
#include <vector>

namespace ado {

class SqliteTableLocks {
public:
    SqliteTableLocks() = default;
    ~SqliteTableLocks();

    // Holds `table` of the database file `file`: false when another
    // session holds it. True, holding nothing, where the file cannot be
    // locked so (an in-memory database, a file this user may not write,
    // which no run writes either).
    bool Hold(const std::string &file, const std::string &table);
    void Release(const std::string &table);

private:
    SqliteTableLocks(const SqliteTableLocks &) = delete;
    SqliteTableLocks &operator=(const SqliteTableLocks &) = delete;

    int fd_ = -1;
    std::vector<std::string> held_; // the tables' names as SQLite compares them
};

// Whether a session of another process holds one of SQLite's own locks
// on the database file `file` now (a reader's open read transaction, a
// writer's reservation): what a statement of this session that has to
// write the file waits for. Sessions of this process are not seen (the
// system keeps one lock of the file for all of them).
bool OthersLockSqliteFile(const std::string &file);

// Whether a session of another process holds the database file `file`
// for itself (SQLite's exclusive lock), so that no other session can read
// it now.
bool OthersKeepSqliteReadersOut(const std::string &file);

// Whether a session of this process holds the database file `file` for
// itself (SQLite's exclusive lock, which a transaction takes to write into
// the file and keeps until it ends): no other session reads it.
bool HoldsSqliteFileAlone(const std::string &file);

} // namespace ado

#endif
