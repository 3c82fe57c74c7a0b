// The failure tables of the service calls' reference pages against the catalogue the
// library records from: every row the call can record is on its page with its code, the
// page lists no other operation's text, and the argument checks stand in the order they run.
#include "docpages.h"
#include "servicefailures.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace
{
using SF = ServiceFailures;

struct PageCase
{
    const char* page;
    SF::Operation op;
};

const PageCase kPages[] = {
    {"DBInit", SF::Init},
    {"DBGetServerList", SF::ServiceList},
    {"DBGetServerInfo", SF::ServiceInfo},
    {"DBGetChannelList", SF::Channels},
    {"DoGetDBInfo", SF::DatabaseInfo},
    {"DBLogin", SF::Login},
    {"DBDoInterface", SF::Call},
    {"DBDoInterfaceEx", SF::Call},
    {"DBDoProgressInterface", SF::Call},
};

void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.page;
}

// A page's message cell in the catalogue's form: unquoted, each *placeholder* as %1, %2.
QString AsCatalogueText(const QString& cell)
{
    if (!cell.startsWith(QLatin1Char('"')) || !cell.endsWith(QLatin1Char('"')))
        return QString();
    QString text = cell.mid(1, cell.size() - 2);
    const QRegularExpression placeholder(QStringLiteral("\\*[^*]+\\*"));
    for (int n = 1;; ++n)
    {
        const QRegularExpressionMatch m = placeholder.match(text);
        if (!m.hasMatch())
            break;
        text.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("%") + QString::number(n));
    }
    return text;
}

bool Lists(const Row& pageRow, const SF::stRow& row)
{
    return pageRow.recorded && AsCatalogueText(pageRow.text) == QString::fromUtf8(row.pszText) &&
           (row.nCode == 0 || pageRow.code == QString::number(row.nCode));
}

std::string u8(const QString& s)
{
    return s.toStdString();
}

std::vector<SF::stRow> AllRows()
{
    std::vector<SF::stRow> rows;
    for (const SF::Operation op :
         {SF::Init, SF::ServiceList, SF::ServiceInfo, SF::Channels, SF::DatabaseInfo, SF::Login, SF::Call})
    {
        const std::vector<SF::stRow> own = SF::RowsOf(op);
        rows.insert(rows.end(), own.begin(), own.end());
    }
    return rows;
}

class CatalogueOnPage : public ::testing::TestWithParam<PageCase>
{
};

TEST_P(CatalogueOnPage, ListsEveryRowAndNoOther)
{
    const PageCase& c = GetParam();
    const std::vector<Row> page = failureRows(QString::fromLatin1(c.page));
    ASSERT_FALSE(page.empty());
    const std::vector<SF::stRow> rows = SF::RowsOf(c.op);

    for (const SF::stRow& row : rows)
    {
        const bool listed =
            std::any_of(page.begin(), page.end(), [&](const Row& r) { return Lists(r, row); });
        EXPECT_TRUE(listed) << "not on the page: " << row.nCode << " \"" << row.pszText << "\"";
    }
    // A text of the catalogue on this page must be one of this operation's, with its code.
    const std::vector<SF::stRow> all = AllRows();
    for (const Row& r : page)
    {
        const QString text = AsCatalogueText(r.text);
        const bool known =
            std::any_of(all.begin(), all.end(),
                        [&](const SF::stRow& row) { return text == QString::fromUtf8(row.pszText); });
        // The log-only rows ("Logged at level 2") record nothing.
        if (!known || !r.recorded)
            continue;
        const bool own =
            std::any_of(rows.begin(), rows.end(), [&](const SF::stRow& row) { return Lists(r, row); });
        EXPECT_TRUE(own) << "not this operation's row: " << u8(r.describe());
    }
}

TEST_P(CatalogueOnPage, ArgumentChecksInTheirOrder)
{
    const PageCase& c = GetParam();
    const std::vector<Row> page = failureRows(QString::fromLatin1(c.page));
    // Where the page lists each check's row, first match.
    std::vector<size_t> positions;
    for (const SF::Fault fault : SF::ArgumentChecks(c.op))
    {
        const SF::stRow* row = SF::Find(c.op, fault);
        ASSERT_NE(nullptr, row);
        const auto it = std::find_if(page.begin(), page.end(), [&](const Row& r) { return Lists(r, *row); });
        ASSERT_NE(page.end(), it) << "no row for \"" << row->pszText << "\"";
        positions.push_back(static_cast<size_t>(it - page.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

INSTANTIATE_TEST_SUITE_P(Pages, CatalogueOnPage, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& info)
                         { return std::string(info.param.page); });

// Every fault an operation can meet has exactly one text, its own or the shared one.
TEST(ServiceFailuresTest, EachOperationHasOneRowPerFault)
{
    for (const SF::Operation op :
         {SF::Init, SF::ServiceList, SF::ServiceInfo, SF::Channels, SF::DatabaseInfo, SF::Login, SF::Call})
    {
        const std::vector<SF::stRow> rows = SF::RowsOf(op);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            for (size_t j = i + 1; j < rows.size(); ++j)
                EXPECT_NE(rows[i].fault, rows[j].fault) << rows[i].pszText;
        }
        for (const SF::Fault fault : SF::ArgumentChecks(op))
            EXPECT_NE(nullptr, SF::Find(op, fault));
    }
}
} // namespace
