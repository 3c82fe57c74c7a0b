#include "answertable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QTableWidget>

namespace
{
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// QJsonObject sorts its keys, but the service sends a row's columns in the order of the
// statement. This reads the keys of the first row of the top-level "data" as they come.
QStringList columnsInAnswerOrder(const QByteArray& json)
{
    QStringList columns;
    int depth = 0;
    bool inData = false;
    for (int i = 0; i < json.size(); ++i)
    {
        const char c = json.at(i);
        if (c == '"')
        {
            const int start = i;
            for (++i; i < json.size() && json.at(i) != '"'; ++i)
                if (json.at(i) == '\\')
                    ++i;
            int next = i + 1;
            while (next < json.size() && isJsonSpace(json.at(next)))
                ++next;
            if (next >= json.size() || json.at(next) != ':')
                continue; // a value, not a key
            const QByteArray quoted = json.mid(start, i - start + 1);
            const QString key = QJsonDocument::fromJson("[" + quoted + "]").array().at(0).toString();
            if (depth == 1)
                inData = key == QLatin1String("data");
            else if (depth == 3 && inData)
                columns << key;
        }
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 2 && inData)
            break; // the first row has ended
    }
    return columns;
}

QString cellText(const QJsonValue& value)
{
    switch (value.type())
    {
    case QJsonValue::Null:
        return QStringLiteral("NULL");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}
} // namespace

int showAnswer(QTableWidget* table, const QByteArray& answer)
{
    const QJsonObject top = QJsonDocument::fromJson(answer).object();
    const QJsonValue data = top.value(QLatin1String("data"));
    QJsonArray rows;
    QStringList columns;
    if (data.isArray() && (data.toArray().isEmpty() || data.toArray().first().isObject()))
    {
        rows = data.toArray();
        columns = columnsInAnswerOrder(answer);
    }
    else if (top.value(QLatin1String("results")).isArray())
        rows = top.value(QLatin1String("results")).toArray(); // a batch: one row per statement
    else
    {
        QJsonObject fields = top;
        fields.remove(QLatin1String("code"));
        rows.append(fields);
    }
    for (const QJsonValue& row : rows)
        for (const QString& key : row.toObject().keys())
            if (!columns.contains(key))
                columns << key;

    table->clear();
    table->setColumnCount(columns.size());
    table->setHorizontalHeaderLabels(columns);
    table->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r)
    {
        const QJsonObject row = rows.at(r).toObject();
        for (int c = 0; c < columns.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(cellText(row.value(columns.at(c)))));
    }
    table->resizeColumnsToContents();
    return rows.size();
}
