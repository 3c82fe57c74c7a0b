/*
 * Runs client SQL on one shared SQLite connection and answers in JSON. Run, RunBatch and Describe
 * take m_mutex, then hand over to private helpers that expect it to be held. A statement goes
 * through RunLocked, by way of LookUpProcedure when it names a procedure, to Execute, which vets
 * it before stepping it. Long work ends through m_deadline or m_bInterrupted, which OnProgress and
 * SleepMs both watch. Open has to succeed first; without a connection the operations answer that
 * the database is closed.
 */
#include "database.h"

#include "demoschema.h"
#include "sqlstatement.h"

#include <algorithm>

namespace devservice
{
namespace
{
// Tests the bits in a fixed order, so the same mask gives the same text; an empty mask gives an
// empty string.
std::string KindList(int nKinds)
{
    std::string strList;
    for (SqlKind kind : {kKindSelect, kKindInsert, kKindUpdate, kKindDelete})
    {
        if (nKinds & kind)
            strList += (strList.empty() ? "" : "/") + std::string(SqlText::KindName(kind));
    }
    return strList;
}

// Identifiers cannot be bound; quoting with doubled quotes is SQLite's own safe form.
std::string QuoteIdentifier(const std::string& strName)
{
    // A quote inside the name is written twice, so a"b becomes "a""b" and cannot end the
    // identifier early.
    std::string strQuoted = "\"";
    for (char c : strName)
    {
        strQuoted += c;
        if (c == '"')
            strQuoted += '"';
    }
    return strQuoted + "\"";
}
} // namespace

// Before C++17 a static constexpr member needs this definition once a reference binds to it, as
// the time point addition in Execute does.
constexpr std::chrono::seconds Database::kStatementTimeLimit;
constexpr long long Database::kMaxSleepMs;

Database::~Database()
{
    Close();
}

void Database::Close()
{
    // Waits for the operation under way to release the connection; calling Interrupt first keeps
    // that wait short.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pDb)
    {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
    }
}

void Database::Interrupt()
{
    {
        // Set under the mutex SleepMs waits with; otherwise the notification could fall between
        // its check of the flag and its wait, and be lost. m_mutex is not taken, because the
        // statement to be ended is holding it.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_bInterrupted = true;
    }
    m_pauseEnd.notify_all();
}

int Database::OnProgress(void* pContext)
{
    const auto* pThis = static_cast<const Database*>(pContext);
    // Nonzero makes SQLite abandon the statement with SQLITE_INTERRUPT. SQLite calls this on the
    // thread that runs the statement, which already holds m_mutex, so m_deadline needs no lock of
    // its own.
    return pThis->m_bInterrupted || std::chrono::steady_clock::now() > pThis->m_deadline ? 1 : 0;
}

// sleep_ms(N): waits N milliseconds and returns N, so that a client can try a slow request
// whose length does not depend on the machine. It waits no longer than the statement may run.
void Database::SleepMs(sqlite3_context* pContext, int, sqlite3_value** ppArgs)
{
    auto* pThis = static_cast<Database*>(sqlite3_user_data(pContext));
    const long long nMs = sqlite3_value_int64(ppArgs[0]);
    // The type is checked as well as the range: the text '100', 2.5 and NULL are refused although
    // SQLite would convert them. Both 0 and 10000 are accepted.
    if (sqlite3_value_type(ppArgs[0]) != SQLITE_INTEGER || nMs < 0 || nMs > kMaxSleepMs)
    {
        const std::string strError =
            "sleep_ms takes a whole number of milliseconds from 0 to " + std::to_string(kMaxSleepMs);
        sqlite3_result_error(pContext, strError.c_str(), -1);
        return;
    }
    const auto wanted = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    // With 5 seconds left to the statement, sleep_ms(10000) waits those 5 seconds; end is then
    // earlier than wanted, and the call reports an interrupt instead of 10000.
    const auto end = std::min(wanted, pThis->m_deadline);
    std::unique_lock<std::mutex> lock(pThis->m_pauseMutex);
    // The predicate covers spurious wakeups and an interrupt that came before the wait began.
    pThis->m_pauseEnd.wait_until(lock, end, [pThis]() { return pThis->m_bInterrupted.load(); });
    if (pThis->m_bInterrupted || end < wanted)
        sqlite3_result_error_code(pContext, SQLITE_INTERRUPT); // as a statement over its time
    else
        sqlite3_result_int64(pContext, nMs);
}

bool Database::Open(const std::string& strPath, bool& bSeeded, std::string& strError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bSeeded = false;
    const int rc = sqlite3_open_v2(strPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK)
    {
        // SQLite normally hands out a connection even when opening fails, and it must still be
        // closed; the pointer is null when memory for it ran out, so the text then comes from the
        // code alone.
        strError = m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(m_pDb, 1);
    // Waits up to 5 seconds for a lock held by another connection before giving up with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_pDb, 5000);
    // No statement a client sends may corrupt the file through schema tricks.
    sqlite3_db_config(m_pDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Called about every 10000 virtual machine steps, so a statement overruns its limit slightly
    // before it is stopped.
    sqlite3_progress_handler(m_pDb, 10000, &Database::OnProgress, this);
    // Direct only: no view or trigger can hide a pause.
    sqlite3_create_function_v2(m_pDb, "sleep_ms", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, &Database::SleepMs,
                               nullptr, nullptr, nullptr);
    // A default time point is the clock's epoch, which OnProgress would take for a deadline long
    // past; the maximum means no limit.
    m_deadline = std::chrono::steady_clock::time_point::max();

    // SQLite opens files lazily, so this first read is also what finds out that a file is not a
    // database. Foreign keys are switched on here because the setting belongs to the connection,
    // not to the file.
    SqlStatement count(m_pDb);
    Json rows;
    if (count.Prepare("SELECT count(*) AS n FROM sqlite_schema") != SQLITE_OK || count.Run(rows) != SQLITE_DONE ||
        sqlite3_exec(m_pDb, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        strError = sqlite3_errmsg(m_pDb);
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return false;
    }
    // Counts schema entries, not rows: a file with a single empty table is left as it is.
    if (rows.at(0).at("n").get<long long>() == 0)
    {
        if (!DemoSchema::Seed(m_pDb, strError))
        {
            sqlite3_close_v2(m_pDb);
            m_pDb = nullptr;
            return false;
        }
        bSeeded = true;
    }
    return true;
}

bool Database::LookUpProcedure(const std::string& strName, SqlKind& kind, std::string& strSql, Json& refusal)
{
    SqlStatement lookup(m_pDb);
    Json rows;
    // A database that was not seeded may lack this table, and preparing then fails; the caller
    // gets a refusal of the name instead of an SQL error.
    if (lookup.Prepare("SELECT kind, sql FROM procedures WHERE name = ?1") != SQLITE_OK)
    {
        refusal = ServiceReply::Refusal(kOpNameInvalid, "数据库没有可用的 procedures 表（" +
                                                            std::string(sqlite3_errmsg(m_pDb)) + "）");
        return false;
    }
    if (!lookup.Bind(Json::array({strName}), refusal))
        return false;
    if (lookup.Run(rows) != SQLITE_DONE)
    {
        refusal = ServiceReply::SqlError(sqlite3_errmsg(m_pDb));
        return false;
    }
    if (rows.empty())
    {
        refusal = ServiceReply::Refusal(kOpNameInvalid, "未登记的过程 " + strName);
        return false;
    }
    const Json& row = rows[0];
    // The table may come from a file without the demo schema's checks, so a kind or sql that is
    // not text is refused here.
    kind = row["kind"].is_string() ? SqlText::KindFromName(row["kind"].get<std::string>()) : kKindOther;
    if (kind == kKindOther || !row["sql"].is_string())
    {
        refusal = ServiceReply::Refusal(kOpNameInvalid, "过程 " + strName + " 的登记无效");
        return false;
    }
    strSql = row["sql"].get<std::string>();
    return true;
}

// The caller holds m_mutex and has made sure the connection is open. All vetting comes before the
// first step, so a refused statement has changed nothing. strProcedure only shapes the refusal
// text.
Json Database::Execute(const std::string& strSql, const Json& params, int nAllowedKinds,
                       const std::string& strProcedure)
{
    SqlStatement statement(m_pDb);
    const char* pTail = "";
    if (statement.Prepare(strSql, &pTail) != SQLITE_OK)
        return ServiceReply::SqlError(sqlite3_errmsg(m_pDb));
    // Empty text or a lone comment prepares without error but yields no statement.
    if (!statement.Handle())
        return ServiceReply::Refusal(kParamListFormatError, "没有可执行的语句");
    // SQLite compiles the first statement only: for "SELECT 1; SELECT 2" the tail is " SELECT 2",
    // which is refused instead of silently skipped.
    if (!SqlText::OnlyTrivia(pTail))
        return ServiceReply::Refusal(kParamListFormatError, "一次只能执行一条语句");

    // The leading keyword and SQLite's own read-only verdict must agree: a "select" that
    // would write is not a select.
    SqlKind kind = SqlText::LeadingKind(sqlite3_sql(statement.Handle()));
    if ((kind == kKindSelect) != (sqlite3_stmt_readonly(statement.Handle()) != 0))
        kind = kKindOther;
    if (!(kind & nAllowedKinds))
    {
        const std::string strGot = kind == kKindOther ? "其他语句" : " " + std::string(SqlText::KindName(kind)) + " 语句";
        const std::string strWhere = strProcedure.empty() ? "此处只执行 " : "过程 " + strProcedure + " 登记为 ";
        return ServiceReply::Refusal(kOpNameInvalid, strWhere + KindList(nAllowedKinds) + " 语句，收到的是" + strGot);
    }

    Json refusal;
    if (!statement.Bind(params, refusal))
        return refusal;

    // The connection remembers the last rowid across statements; without the reset an UPDATE would
    // report the id of an earlier INSERT.
    sqlite3_set_last_insert_rowid(m_pDb, 0);
    // The limit counts from here for each statement, so a batch of three may take up to about 90
    // seconds in all.
    m_deadline = std::chrono::steady_clock::now() + kStatementTimeLimit;
    Json rows;
    const int rc = statement.Run(rows);
    // Lifted again so that the lookups, BEGIN and COMMIT that follow do not run into an old
    // deadline.
    m_deadline = std::chrono::steady_clock::time_point::max();
    if (rc != SQLITE_DONE)
        return ServiceReply::SqlError(sqlite3_errmsg(m_pDb));

    Json reply = ServiceReply::Ok();
    if (kind == kKindSelect)
    {
        reply["data"] = std::move(rows);
        return reply;
    }
    // Counts rows the statement changed itself, not those changed by triggers or foreign key
    // actions.
    reply["affected"] = static_cast<std::int64_t>(sqlite3_changes64(m_pDb));
    reply["lastInsertId"] = static_cast<std::int64_t>(sqlite3_last_insert_rowid(m_pDb));
    if (sqlite3_column_count(statement.Handle()) > 0)
        reply["data"] = std::move(rows); // RETURNING
    return reply;
}

// Expects m_mutex to be held. RunBatch calls this and not Run, since locking a std::mutex twice on
// one thread is undefined.
Json Database::RunLocked(const StatementRequest& request, int nAllowedKinds)
{
    if (!m_pDb)
        return ServiceReply::SqlError("database is closed");
    if (!request.IsProcedure())
        return Execute(request.sql, request.params, nAllowedKinds, std::string());
    SqlKind kind = kKindOther;
    std::string strSql;
    Json refusal;
    if (!LookUpProcedure(request.procedure, kind, strSql, refusal))
        return refusal;
    // For a procedure the registered kind replaces nAllowedKinds, so one registered as Select
    // cannot run a DELETE.
    return Execute(strSql, request.params, kind, request.procedure);
}

Json Database::Run(const StatementRequest& request, int nAllowedKinds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return RunLocked(request, nAllowedKinds);
}

Json Database::RunBatch(const std::vector<StatementRequest>& requests, bool bTransaction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb)
        return ServiceReply::SqlError("database is closed");
    Json results = Json::array();
    if (!bTransaction)
    {
        // A failure takes its place among the results and the rest still run; the outer reply
        // stays Ok, so a client has to look at the code of each result.
        for (const StatementRequest& request : requests)
            results.push_back(RunLocked(request, kKindAnyData));
        Json reply = ServiceReply::Ok();
        reply["results"] = std::move(results);
        return reply;
    }

    // Takes the write lock at once, so waiting for another writer happens here and not halfway
    // through the batch.
    if (sqlite3_exec(m_pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return ServiceReply::SqlError(sqlite3_errmsg(m_pDb));
    for (size_t i = 0; i < requests.size(); ++i)
    {
        Json result = RunLocked(requests[i], kKindAnyData);
        if (ServiceReply::CodeOf(result) != kOk)
        {
            // Some errors end the transaction inside SQLite already.
            if (!sqlite3_get_autocommit(m_pDb))
                sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
            // The reply is that of the failed statement plus its zero-based position: if the
            // second of three fails, index is 1 and the first one's result is dropped.
            result["index"] = i;
            return result;
        }
        results.push_back(std::move(result));
    }
    if (sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        // The message is read before the ROLLBACK, which would replace it. A failed COMMIT can
        // leave the transaction open, and the next request on this connection would then land
        // inside it.
        Json failure = ServiceReply::SqlError(sqlite3_errmsg(m_pDb));
        if (!sqlite3_get_autocommit(m_pDb))
            sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return failure;
    }
    Json reply = ServiceReply::Ok();
    reply["results"] = std::move(results);
    return reply;
}

Json Database::DescribeColumns(const std::string& strTable)
{
    Json columns = Json::array();
    SqlStatement info(m_pDb);
    Json rows;
    Json refusal;
    if (info.Prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid") != SQLITE_OK ||
        !info.Bind(Json::array({strTable}), refusal) || info.Run(rows) != SQLITE_DONE)
        return columns;
    for (const Json& row : rows)
    {
        Json column = Json::object();
        column["name"] = row["name"];
        column["type"] = row["type"];
        column["notNull"] = row["notnull"] == 1;
        // pk is the column's position in the key, counted from 1: the second column of a composite
        // key has 2, hence the comparison with 0.
        column["primaryKey"] = row["pk"] != 0;
        columns.push_back(std::move(column));
    }
    return columns;
}

Json Database::Describe()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pDb)
        return ServiceReply::SqlError("database is closed");
    SqlStatement list(m_pDb);
    Json objects;
    // The underscore is a LIKE wildcard; without the escape a table named sqliteXdata would be
    // hidden along with SQLite's own.
    if (list.Prepare("SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') "
                     "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name") != SQLITE_OK ||
        list.Run(objects) != SQLITE_DONE)
        return ServiceReply::SqlError(sqlite3_errmsg(m_pDb));

    Json tables = Json::array();
    Json views = Json::array();
    bool bHasProcedures = false;
    for (const Json& object : objects)
    {
        const std::string strName = object["name"].get<std::string>();
        Json entry = Json::object();
        entry["name"] = strName;
        entry["columns"] = DescribeColumns(strName);
        if (object["type"] == "view")
        {
            // Views get no rows field, and a view named procedures does not count as the procedure
            // table.
            views.push_back(std::move(entry));
            continue;
        }
        SqlStatement count(m_pDb);
        Json rows;
        // Runs without a deadline, so only Interrupt cuts it short. If counting fails, the table
        // is still listed, without rows.
        if (count.Prepare("SELECT count(*) AS n FROM " + QuoteIdentifier(strName)) == SQLITE_OK &&
            count.Run(rows) == SQLITE_DONE)
            entry["rows"] = rows.at(0).at("n");
        tables.push_back(std::move(entry));
        bHasProcedures = bHasProcedures || strName == "procedures";
    }

    Json procedures = Json::array();
    SqlStatement registered(m_pDb);
    Json rows;
    // With no such table, or one with other columns, the list stays an empty array and Describe
    // still succeeds.
    if (bHasProcedures &&
        registered.Prepare("SELECT name, kind, sql, description FROM procedures ORDER BY name") == SQLITE_OK &&
        registered.Run(rows) == SQLITE_DONE)
        procedures = std::move(rows);

    Json data = Json::object();
    data["tables"] = std::move(tables);
    data["views"] = std::move(views);
    data["procedures"] = std::move(procedures);
    Json reply = ServiceReply::Ok();
    reply["data"] = std::move(data);
    return reply;
}
} // namespace devservice
