/*
 * Takes one SQLite statement from text to JSON rows. Prepare compiles the text, Bind attaches the
 * caller's JSON array to its parameters, and Run steps through the result, with ColumnValue
 * turning each cell into JSON. They share m_pStmt, so they are called in that order. Bind reports
 * a problem as a finished refusal, while Prepare and Run hand back SQLite's result code for the
 * caller to judge.
 */
#include "sqlstatement.h"

#include <limits>

namespace devservice
{
namespace
{
// Padded Base64: three bytes form 24 bits, cut into four six-bit indexes. The single byte 0x4D
// gives v = 0x4D0000, indexes 19 and 16, hence "TQ==". With n = 0 the loop never runs, so p may
// then be null.
std::string Base64(const unsigned char* p, size_t n)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    strOut.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3)
    {
        const unsigned v = (p[i] << 16) | ((i + 1 < n ? p[i + 1] : 0) << 8) | (i + 2 < n ? p[i + 2] : 0);
        strOut += kAlphabet[(v >> 18) & 63];
        strOut += kAlphabet[(v >> 12) & 63];
        strOut += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        strOut += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return strOut;
}
} // namespace

SqlStatement::~SqlStatement()
{
    sqlite3_finalize(m_pStmt);
}

int SqlStatement::Prepare(const std::string& strSql, const char** ppTail)
{
    sqlite3_finalize(m_pStmt);
    // Cleared at once, so that the freed handle cannot be finalized again by the destructor or the
    // next Prepare.
    m_pStmt = nullptr;
    const char* pTail = nullptr;
    const int rc = sqlite3_prepare_v2(m_pDb, strSql.c_str(), static_cast<int>(strSql.size()) + 1, &m_pStmt, &pTail);
    // The tail points into strSql's own buffer, so the caller must keep that string alive and
    // unchanged while reading it.
    if (ppTail)
        *ppTail = pTail ? pTail : "";
    return rc;
}

bool SqlStatement::Bind(const Json& params, Json& refusal)
{
    // This is the highest parameter number, not a count of the marks: ?3 on its own asks for three
    // values. params must already be an array, since it is indexed by position below.
    const int nWanted = sqlite3_bind_parameter_count(m_pStmt);
    if (static_cast<int>(params.size()) != nWanted)
    {
        refusal = ServiceReply::Refusal(kParamListFormatError, "参数个数不符（语句需要 " + std::to_string(nWanted) +
                                                                   " 个，给出 " + std::to_string(params.size()) +
                                                                   " 个）");
        return false;
    }
    for (int i = 0; i < nWanted; ++i)
    {
        const Json& value = params[static_cast<size_t>(i)];
        const int nIndex = i + 1;
        int rc = SQLITE_OK;
        if (value.is_null())
            rc = sqlite3_bind_null(m_pStmt, nIndex);
        else if (value.is_boolean())
            rc = sqlite3_bind_int64(m_pStmt, nIndex, value.get<bool>() ? 1 : 0);
        else if (value.is_number_unsigned())
        {
            // The unsigned test must precede is_number_integer, which is true for unsigned values
            // as well. 9223372036854775807 is still bound; one more is refused here instead of
            // wrapping to a negative number.
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max()))
            {
                refusal = ServiceReply::Refusal(kParamListFormatError,
                                                "第 " + std::to_string(nIndex) + " 个参数超出 64 位整数范围");
                return false;
            }
            rc = sqlite3_bind_int64(m_pStmt, nIndex, static_cast<sqlite3_int64>(n));
        }
        else if (value.is_number_integer())
            rc = sqlite3_bind_int64(m_pStmt, nIndex, value.get<sqlite3_int64>());
        else if (value.is_number_float())
            rc = sqlite3_bind_double(m_pStmt, nIndex, value.get<double>());
        else if (value.is_string())
        {
            const std::string& str = value.get_ref<const std::string&>();
            // SQLITE_TRANSIENT makes SQLite copy the text, so params need not outlive this call.
            // The explicit size keeps text after an embedded NUL.
            rc = sqlite3_bind_text64(m_pStmt, nIndex, str.data(), str.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        else
        {
            refusal = ServiceReply::Refusal(kParamListFormatError, "第 " + std::to_string(nIndex) +
                                                                       " 个参数不是数字、文本、布尔值或 null");
            return false;
        }
        if (rc != SQLITE_OK)
        {
            refusal = ServiceReply::SqlError(sqlite3_errmsg(m_pDb));
            return false;
        }
    }
    return true;
}

Json SqlStatement::ColumnValue(int nColumn) const
{
    // The type is asked for before any value is read, because a converting read can make a later
    // answer meaningless.
    switch (sqlite3_column_type(m_pStmt, nColumn))
    {
    case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(sqlite3_column_int64(m_pStmt, nColumn)));
    case SQLITE_FLOAT:
        return Json(sqlite3_column_double(m_pStmt, nColumn));
    case SQLITE_TEXT:
    {
        // Text first, length second: the byte count then belongs to the UTF-8 form just fetched.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_pStmt, nColumn));
        return Json(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(m_pStmt, nColumn))));
    }
    case SQLITE_BLOB:
    {
        // SQLite returns null for a zero-length blob, which becomes "" here, whereas SQL NULL
        // becomes JSON null.
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(m_pStmt, nColumn));
        return Json(Base64(p, p ? static_cast<size_t>(sqlite3_column_bytes(m_pStmt, nColumn)) : 0));
    }
    default:
        return Json(nullptr);
    }
}

int SqlStatement::Run(Json& rows)
{
    // Earlier content is dropped. If a later step fails, the rows read up to then stay in the
    // array beside the error code.
    rows = Json::array();
    const int nColumns = sqlite3_column_count(m_pStmt);
    while (true)
    {
        const int rc = sqlite3_step(m_pStmt);
        if (rc != SQLITE_ROW)
            return rc;
        Json row = Json::object();
        for (int i = 0; i < nColumns; ++i)
        {
            const char* pszName = sqlite3_column_name(m_pStmt, i);
            // Columns with the same name share one key and the last one wins: SELECT 1 AS a, 2 AS
            // a gives {"a":2}.
            row[pszName ? pszName : ""] = ColumnValue(i);
        }
        rows.push_back(std::move(row));
    }
}
} // namespace devservice
