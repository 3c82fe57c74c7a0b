#ifndef QUILLON_NAMREPLY_H
#define QUILLON_NAMREPLY_H

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QVariant>

// HTTP method of one exchange.
enum NetAccessMode
{
    Head = 0,
    Get = 1,
    Post = 2,
    Put = 3
};

// Outcome of one completed HTTP exchange.
struct stNAMReply
{
    stNAMReply();
    ~stNAMReply();

    // Only a 200 without a network error counts as success; 201 and 204 do not, nor an
    // answer longer than its caller could take.
    bool IsOK() const;

    QNetworkReply::NetworkError err;
    QString errString;
    int statusCode;
    QByteArray bytes;
    QVariant header;
    // A 200 answer longer than the caller could take; `bytes` holds what arrived of it.
    bool overLimit;
};

#endif
