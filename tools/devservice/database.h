#ifndef QUILLON_DEVSERVICE_DATABASE_H
#define QUILLON_DEVSERVICE_DATABASE_H

#include "requestparser.h"
#include "servicereply.h"
#include "sqltext.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

    // Opens or creates the file; an empty database is seeded with the demo schema. An empty
    // path opens a temporary database that SQLite removes at once from the folder, so that
    // nothing is left behind even when the process is killed.
    bool Open(const std::string& strPath, bool& bSeeded, std::string& strError);
    void Close();
    // Ends the statement under way and every later one, pauses included, so that stopping
    // never waits for them. Callable from any thread.
    void Interrupt();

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
    // The longest pause one call of the SQL function sleep_ms may ask for.
    static constexpr long long kMaxSleepMs = 10000;

private:
    Json RunLocked(const StatementRequest& request, int nAllowedKinds);
    Json Execute(const std::string& strSql, const Json& params, int nAllowedKinds, const std::string& strProcedure);
    bool LookUpProcedure(const std::string& strName, SqlKind& kind, std::string& strSql, Json& refusal);
    Json DescribeColumns(const std::string& strTable);
    static int OnProgress(void* pContext);
    static void SleepMs(sqlite3_context* pContext, int nArgs, sqlite3_value** ppArgs);

    sqlite3* m_pDb = nullptr;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_bInterrupted{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnd;
};
} // namespace devservice

#endif
