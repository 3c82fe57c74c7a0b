#ifndef QUILLON_DEVSERVICE_DATABASE_H
#define QUILLON_DEVSERVICE_DATABASE_H

#include "requestparser.h"
#include "servicereply.h"
#include "sqltext.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace devservice
{
// The one SQLite connection of the service. Every public operation holds the connection
// for its whole run, so requests from the server's threads never interleave.
class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens or creates the file; an empty database is seeded with the demo schema.
    bool Open(const std::string& strPath, bool& bSeeded, std::string& strError);
    void Close();

    // One statement of a kind in nAllowedKinds (a mask of SqlKind), or one procedure call.
    Json Run(const StatementRequest& request, int nAllowedKinds);
    // Each statement on its own, or, with bTransaction, all in one transaction that is
    // rolled back entirely at the first failure.
    Json RunBatch(const std::vector<StatementRequest>& requests, bool bTransaction);
    // Tables with their columns and row counts, views, and the registered procedures.
    Json Describe();

    // A statement that runs longer than this is interrupted, so that one runaway query
    // cannot hold the connection forever.
    static constexpr std::chrono::seconds kStatementTimeLimit{30};

private:
    Json RunLocked(const StatementRequest& request, int nAllowedKinds);
    Json Execute(const std::string& strSql, const Json& params, int nAllowedKinds, const std::string& strProcedure);
    bool LookUpProcedure(const std::string& strName, SqlKind& kind, std::string& strSql, Json& refusal);
    Json DescribeColumns(const std::string& strTable);
    static int OnProgress(void* pContext);

    sqlite3* m_pDb = nullptr;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_deadline;
};
} // namespace devservice

#endif
