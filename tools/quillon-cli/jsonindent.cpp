/*
 * Re-indents JSON in one pass over its bytes, adding and dropping blanks only outside strings, so
 * that every token is copied as it stands. QJsonDocument merely decides whether the text is JSON;
 * its parsed value is dropped, and the scan relies on the check for balanced brackets and closed
 * strings.
 */
#include "jsonindent.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void NewLine(QByteArray& out, int depth)
{
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}
} // namespace

QByteArray JsonIndent::Indent(const QByteArray& text)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return text;

    QByteArray out;
    out.reserve(text.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (int i = 0; i < text.size(); ++i)
    {
        const char c = text.at(i);
        if (inString)
        {
            out += c;
            // The byte after a backslash is copied without a look at its meaning, so the inner
            // quote of "a\"b" does not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c)
        {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[':
        {
            // An empty object or array stays on one line.
            int j = i + 1;
            while (j < text.size() && IsBlank(text.at(j)))
                ++j;
            const char close = c == '{' ? '}' : ']';
            out += c;
            if (j < text.size() && text.at(j) == close)
            {
                out += close;
                // Jumps to the closing bracket, so that its own case does not lower a depth that
                // was never raised: "[ ]" becomes "[]".
                i = j;
            }
            else
            {
                NewLine(out, ++depth);
            }
            break;
        }
        case '}':
        case ']':
            NewLine(out, --depth);
            out += c;
            break;
        case ',':
            out += c;
            NewLine(out, depth);
            break;
        case ':':
            out += ": ";
            break;
        default:
            if (!IsBlank(c))
                out += c;
        }
    }
    return out;
}
