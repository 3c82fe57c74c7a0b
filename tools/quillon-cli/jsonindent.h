#ifndef QUILLON_CLI_JSONINDENT_H
#define QUILLON_CLI_JSONINDENT_H

#include <QByteArray>

// Indents JSON text as it came, without re-serialising it: key order, number spelling and
// escapes stay exactly as the service wrote them.
class JsonIndent
{
public:
    // The indented text, or the input unchanged when it is not a JSON document.
    static QByteArray Indent(const QByteArray& text);
};

#endif
