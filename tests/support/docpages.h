#ifndef QUILLON_TESTS_DOCPAGES_H
#define QUILLON_TESTS_DOCPAGES_H

// The reference pages in docs/ (QUILLON_DOCS_DIR) as tables: for the tests that hold the
// pages against the library.
#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

inline QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline QString pagePath(const QString& name)
{
    return QStringLiteral(QUILLON_DOCS_DIR "/") + name + QStringLiteral(".md");
}

inline QStringList cellsOf(const QString& row)
{
    QString r = row.trimmed();
    r = r.mid(1, r.size() - 2);
    QStringList cells = r.split(QLatin1Char('|'));
    for (QString& c : cells)
        c = c.trimmed();
    return cells;
}

// One row of a failure table; a missing result means the result is the code.
struct Row
{
    QString page;
    bool recorded = true; // a "Code | Message" row; else a "Logged at level 2" row
    QString result, code, text;
    QString describe() const { return page + ": " + result + " | " + code + " | " + text; }
};

inline std::vector<Row> failureRows(const QString& name)
{
    std::vector<Row> rows;
    const QStringList lines = readFile(pagePath(name)).split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (!lines[i].startsWith(QLatin1Char('|')) || !lines[i + 1].startsWith(QStringLiteral("|---")))
            continue;
        const QStringList header = cellsOf(lines[i]);
        const int nResult = header.indexOf(QStringLiteral("Result"));
        const int nCode = header.indexOf(QStringLiteral("Code"));
        const int nMessage = header.indexOf(QStringLiteral("Message"));
        const int nLogged = header.indexOf(QStringLiteral("Logged at level 2"));
        if (!((nCode >= 0 && nMessage >= 0) || nLogged >= 0))
            continue;
        for (i += 2; i < lines.size() && lines[i].startsWith(QLatin1Char('|')); ++i)
        {
            const QStringList c = cellsOf(lines[i]);
            Row row;
            row.page = name;
            row.recorded = nLogged < 0;
            row.result = nResult >= 0 ? c.value(nResult) : QString();
            row.code = nCode >= 0 ? c.value(nCode) : QString();
            row.text = c.value(row.recorded ? nMessage : nLogged);
            rows.push_back(row);
        }
    }
    return rows;
}

#endif
