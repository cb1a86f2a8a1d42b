// Owners of SQLite's handles, for the stores that keep their data in SQLite files (the photo-ID
// cache, the "Not duplicates" decisions): a connection closes and a statement is finalised
// however its owner is left.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace kelvara {

struct SqliteConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;

struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

} // namespace kelvara
