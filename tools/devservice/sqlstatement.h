#ifndef QUILLON_DEVSERVICE_SQLSTATEMENT_H
#define QUILLON_DEVSERVICE_SQLSTATEMENT_H

#include "servicereply.h"

#include <sqlite3.h>

#include <string>

namespace devservice
{
// One prepared statement of a connection, finalized when it goes.
class SqlStatement
{
public:
    explicit SqlStatement(sqlite3* pDb) : m_pDb(pDb) {}
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // SQLite's result code; *ppTail receives the text after the first statement.
    int Prepare(const std::string& strSql, const char** ppTail = nullptr);
    sqlite3_stmt* Handle() const { return m_pStmt; }

    // Binds a JSON array to ?1..?N. Values are bound, never written into the SQL text.
    // On a refusal returns false with the reply in refusal.
    bool Bind(const Json& params, Json& refusal);
    // Steps to the end. Rows, when the statement yields any columns, go into rows as objects
    // keyed by column name. Returns SQLite's final result code (SQLITE_DONE on success).
    int Run(Json& rows);

private:
    Json ColumnValue(int nColumn) const;

    sqlite3* m_pDb;
    sqlite3_stmt* m_pStmt = nullptr;
};
} // namespace devservice

#endif
