// Shows a service answer in a table widget.
#pragma once

#include <QByteArray>
#include <QColor>

class QTableWidget;

// The rows of the answer's "data", columns in the service's order; a batch's answer shows one
// row per statement, a write's its fields as one row. Returns the number of rows shown.
int showAnswer(QTableWidget* table, const QByteArray& answer);

// The ground of a cell that holds a SQL NULL (it has no text).
extern const QColor kNullBackground;
