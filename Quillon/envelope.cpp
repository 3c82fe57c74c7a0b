#include "envelope.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

stEnvelope Envelope::Judge(const QByteArray& body)
{
    stEnvelope result;
    // Decoding and re-encoding turns bytes that are not UTF-8 into U+FFFD before parsing.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return result;
    if (!doc.isObject())
    {
        result.verdict = stEnvelope::NotObject;
        return result;
    }
    result.verdict = stEnvelope::Object;
    const QJsonObject obj = doc.object();
    if (obj.contains(QLatin1String("token")))
    {
        result.hasToken = true;
        result.token = obj.value(QLatin1String("token")).toString();
    }
    if (obj.contains(QLatin1String("code")))
    {
        result.hasCode = true;
        result.code = obj.value(QLatin1String("code")).toInt(0);
        if (result.code != 0)
            result.message = obj.value(QLatin1String("message")).toString();
    }
    return result;
}
