/*
 * Starts each reply as failed until NoError and status 200 are set.
 */
#include "publicdef.h"

stNAMReply::stNAMReply() : err(QNetworkReply::UnknownServerError), statusCode(-1) {}

stNAMReply::~stNAMReply() = default;

bool stNAMReply::IsOK() const
{
    return err == QNetworkReply::NoError && statusCode == 200;
}
