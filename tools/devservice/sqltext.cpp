/*
 * Classifies SQL by scanning its words, without parsing it. LeadingKind skips blanks and comments,
 * reads the first word and maps it to a kind; after WITH, KindAfterWith walks over the table
 * expressions to find the main keyword. OnlyTrivia uses the same skipping to tell whether a text
 * holds anything to run. The scanners work on NUL-terminated text, stop at its end and keep no
 * state between calls.
 */
#include "sqltext.h"

#include <cctype>
#include <cstring>

namespace devservice
{
namespace
{
bool IsWordChar(char c)
{
    // isalnum is undefined for negative values, hence the cast. Bytes from 0x80 up count as word
    // characters, so UTF-8 names stay in one piece.
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// Skips blanks and comments; an unterminated block comment runs to the end, as in SQLite.
const char* SkipBlanks(const char* p)
{
    while (*p)
    {
        if (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        else if (p[0] == '-' && p[1] == '-')
        {
            while (*p && *p != '\n')
                ++p;
        }
        else if (p[0] == '/' && p[1] == '*')
        {
            const char* pEnd = std::strstr(p + 2, "*/");
            p = pEnd ? pEnd + 2 : p + std::strlen(p);
        }
        else
            break;
    }
    return p;
}

// Skips a quoted identifier or string starting at p; a doubled closing quote is part of it.
const char* SkipQuoted(const char* p)
{
    const char cClose = (*p == '[') ? ']' : *p;
    ++p;
    while (*p)
    {
        if (*p == cClose)
        {
            // In 'it''s' the doubled quote is stepped over as a pair and the scan ends after the
            // last quote. Brackets have no such escape: the first ] closes.
            if (cClose != ']' && p[1] == cClose)
            {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return p;
}

// Moves p past the word. When p is not on a word character the result is empty, which
// KindOfKeyword maps to Other.
std::string UpperWord(const char*& p)
{
    std::string strWord;
    while (*p && IsWordChar(*p))
        strWord += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
    return strWord;
}

SqlKind KindOfKeyword(const std::string& strWord)
{
    if (strWord == "SELECT" || strWord == "VALUES")
        return kKindSelect;
    if (strWord == "INSERT" || strWord == "REPLACE")
        return kKindInsert;
    if (strWord == "UPDATE")
        return kKindUpdate;
    if (strWord == "DELETE")
        return kKindDelete;
    return kKindOther;
}

// After WITH: every common table expression ends with its parenthesised body at depth 0,
// followed by "," (another one comes) or by the main statement's keyword. A parenthesised
// column list is followed by AS instead.
SqlKind KindAfterWith(const char* p)
{
    // In WITH t(a) AS (SELECT 1) DELETE FROM x, the SELECT is passed over at depth 1. The group
    // (a) is followed by AS, so the scan goes on; the body is followed by DELETE, which decides
    // the kind.
    int nDepth = 0;
    bool bAfterGroup = false;
    while (true)
    {
        p = SkipBlanks(p);
        const char c = *p;
        if (!c)
            return kKindOther;
        if (c == '(')
        {
            ++nDepth;
            ++p;
        }
        else if (c == ')')
        {
            --nDepth;
            ++p;
            if (nDepth == 0)
            {
                bAfterGroup = true;
                // Skips the reset at the loop's end, so the flag lasts for exactly the next token.
                // A comma there clears it, and the next expression's name is not mistaken for a
                // keyword.
                continue;
            }
        }
        else if (c == '\'' || c == '"' || c == '`' || c == '[')
            p = SkipQuoted(p);
        else if (IsWordChar(c))
        {
            const std::string strWord = UpperWord(p);
            if (nDepth == 0 && bAfterGroup && strWord != "AS")
                return KindOfKeyword(strWord);
        }
        else
            ++p;
        bAfterGroup = false;
    }
}
} // namespace

SqlKind SqlText::LeadingKind(const char* pszSql)
{
    const char* p = SkipBlanks(pszSql);
    const std::string strWord = UpperWord(p);
    if (strWord == "WITH")
        return KindAfterWith(p);
    return KindOfKeyword(strWord);
}

bool SqlText::OnlyTrivia(const char* pszSql)
{
    const char* p = pszSql;
    while (true)
    {
        p = SkipBlanks(p);
        if (*p != ';')
            return *p == '\0';
        ++p;
    }
}

const char* SqlText::KindName(SqlKind kind)
{
    switch (kind)
    {
    case kKindSelect:
        return "Select";
    case kKindInsert:
        return "Insert";
    case kKindUpdate:
        return "Update";
    case kKindDelete:
        return "Delete";
    default:
        return "Other";
    }
}

SqlKind SqlText::KindFromName(const std::string& strName)
{
    // Comparing with KindName keeps the spellings in one place. The match is case-sensitive:
    // "select" gives Other.
    for (SqlKind kind : {kKindSelect, kKindInsert, kKindUpdate, kKindDelete})
    {
        if (strName == KindName(kind))
            return kind;
    }
    return kKindOther;
}
} // namespace devservice
