#ifndef QUILLON_CHTTPINTERFACE_H
#define QUILLON_CHTTPINTERFACE_H

#include "netaccess.h"

#include <QObject>
#include <QString>

#include <mutex>

// Client of the database web service: base address, time-out and every service call.
// Calls from any thread: each call works on one consistent copy of address and time-out.
class CHttpInterface : public QObject
{
    Q_OBJECT

public:
    explicit CHttpInterface(QObject* parent = nullptr);
    ~CHttpInterface() override;

    int SetHttpTimeOut(int nTimeout);
    int SetDBUrl(QString strurl);

    int GetSerList(char* plist, int nsize);
    int GetServerInfo(QString strSerid, QString strtoken, char* pServerInfo, int nSize);
    int GetChannelList(QString strSerid, char* plist, int nsize);
    int GetDBInfo(QString strSerid, QString strtoken, char* pDBInfo, int nsize);

    int Login(QString strLocalIP, QString strSerid, QString strtype, char* pszUserToken, int nsize);

    int DBDoInterface(QString strSerid, QString strClientType, QString strtoken, int nOperatorType,
                      const char* strParamXml, char* strRetXml, int nSize, bool sync);
    int DBDoProgressInterface(QString strSerid, QString strClientType, QString strtoken, int nOperatorType,
                              const char* strParamXml, char* strRetXml, int nSize, QWidget* progress,
                              NetAccess::ShowProgress showprogress);

    // The address of an operation endpoint, with the identifier and the client type as
    // percent-encoded path segments so that neither can change which endpoint is reached.
    static QString OperationPath(int nOperatorType);
    static QString Segment(const QString& strPart);
    // False for an identifier that Qt would not send as its own segment ("..", ".", and
    // other short segments that begin with a dot are resolved or dropped before sending).
    static bool IsUsableSegment(const QString& strPart);

private:
    struct QueryTexts;
    struct Binding
    {
        QString strurl;
        int ntimeout;
        bool bInit;
    };
    struct OperationTexts;

    Binding Current() const;
    int RunQuery(const QueryTexts& texts, const QString& strUrl, const QString& strToken, int nTimeout,
                 char* pBuffer, int nSize);
    int RunOperation(const OperationTexts& texts, const QString& strSerid, const QString& strClientType,
                     const QString& strtoken, int nOperatorType, const char* strParamXml, char* strRetXml,
                     int nSize, const NetAccess::Progress* progress, bool sync);

    mutable std::mutex m_mutex;
    QString m_strurl;
    int m_ntimeout;
    bool m_bInit;
};

#endif
