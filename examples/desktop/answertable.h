// Shows a service answer in a table widget.
#pragma once

#include <QByteArray>

class QTableWidget;

// The rows of the answer's "data", columns in the service's order; an answer without rows
// (a write, a batch) shows its other fields as one row. Returns the number of rows shown.
int showAnswer(QTableWidget* table, const QByteArray& answer);
