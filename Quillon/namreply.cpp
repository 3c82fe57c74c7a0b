/*
 * A reply starts as a failure, so one left unfilled is never OK.
 */
#include "namreply.h"

stNAMReply::stNAMReply() : err(QNetworkReply::UnknownServerError), statusCode(-1), overLimit(false) {}

stNAMReply::~stNAMReply() = default;

bool stNAMReply::IsOK() const
{
    return err == QNetworkReply::NoError && statusCode == 200 && !overLimit;
}
