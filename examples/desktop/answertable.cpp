#include "answertable.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QTableWidget>

const QColor kNullBackground(0xd9, 0xd9, 0xd9);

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
        break; // an empty cell of its own colour (nullCell)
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
// A SQL NULL: no text, which an empty string also has, but a grey ground that tells them apart.
QTableWidgetItem* nullCell()
{
    auto* item = new QTableWidgetItem;
    item->setBackground(kNullBackground);
    item->setToolTip(QStringLiteral("NULL"));
    return item;
}

// Columns as wide as their contents, then the room left over shared among them, so that the
// rows fill the table's width; wider contents keep their width and scroll. The last column
// stretches again afterwards, for a window made wider.
void fillWidth(QTableWidget* table)
{
    QHeaderView* header = table->horizontalHeader();
    const bool stretch = header->stretchLastSection();
    header->setStretchLastSection(false);
    table->doItemsLayout(); // the row header's width, for new rows, is otherwise set later
    table->resizeColumnsToContents();
    const int columns = header->count();
    int spare = table->viewport()->width() - header->length();
    for (int c = 0; c < columns && spare > 0; ++c)
    {
        const int share = spare / (columns - c);
        header->resizeSection(c, header->sectionSize(c) + share);
        spare -= share;
    }
    header->setStretchLastSection(stretch);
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
        {
            const QJsonValue value = row.value(columns.at(c));
            table->setItem(r, c, value.isNull() ? nullCell() : new QTableWidgetItem(cellText(value)));
        }
    }
    fillWidth(table);
    return rows.size();
}
