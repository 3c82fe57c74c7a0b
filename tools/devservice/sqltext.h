#ifndef QUILLON_DEVSERVICE_SQLTEXT_H
#define QUILLON_DEVSERVICE_SQLTEXT_H

#include <string>

namespace devservice
{
// The statement kinds an endpoint may run; a bit each, so a set of them is a mask.
enum SqlKind
{
    kKindOther = 0,
    kKindSelect = 1,
    kKindInsert = 2,
    kKindUpdate = 4,
    kKindDelete = 8,
    kKindAnyData = kKindSelect | kKindInsert | kKindUpdate | kKindDelete
};

// Lexical looks at SQL text that the database has already accepted as one statement.
class SqlText
{
public:
    // The kind by the statement's leading keyword; for WITH, by the keyword after the
    // common table expressions. Everything else (PRAGMA, CREATE, BEGIN, ATTACH...) is Other.
    static SqlKind LeadingKind(const char* pszSql);
    // True when the text holds only blanks, comments and semicolons.
    static bool OnlyTrivia(const char* pszSql);
    // "Select", "Insert", ... and "Other".
    static const char* KindName(SqlKind kind);
    // The kind a registered procedure names; Other for anything else.
    static SqlKind KindFromName(const std::string& strName);
};
} // namespace devservice

#endif
