#include "fileaccess.h"

#include "callerdata.h"
#include "lasterror.h"
#include "messages.h"
#include "netaccess.h"
#include "redaction.h"
#include "resultcodes.h"
#include "vesperapi.h"

#include <QJsonObject>

namespace
{
// Every text of the HTTP file helpers. Callers compare them byte for byte, the odd ones too.
enum class Msg
{
    HttpAddress,
    HttpBadScheme,
    SizeTimeout,
    SizeNotOK,
    SizeDone,
    ContentBufferUnder16,
    ContentTimeout,
    ContentNotOK,
    ContentDone,
    ContentTooSmall,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::HttpAddress:
        // Exact: the content helper logs this size line too.
        return "获取网络文件大小: 地址为";
    case Msg::HttpBadScheme:
        // Exact: the content helper records this size text too.
        return "获取网络文件大小，http地址非法!";
    case Msg::SizeTimeout:
        return "获取网络文件大小失败，连接超时!";
    case Msg::SizeNotOK:
        return "获取网络文件大小失败，错误码：%1，StatusCode: %2";
    case Msg::SizeDone:
        return "获取网络文件大小成功，%1";
    case Msg::ContentBufferUnder16:
        return "获取网络文件，内存地址小于16!";
    case Msg::ContentTimeout:
        return "获取网络文件失败，连接超时!";
    case Msg::ContentNotOK:
        return "获取网络文件失败，错误码：%1，StatusCode: %2";
    case Msg::ContentDone:
        return "获取网络文件成功";
    case Msg::ContentTooSmall:
        return "获取网络文件失败，缓存太小!";
    }
    return "";
}

// The HTTP helpers answer 0 for every failure they record.
int64_t Fail(Msg m, int nCode)
{
    RecordFailure(m, nCode);
    return 0;
}

// Logs the address and checks its scheme; false with the failure recorded.
bool StartHttp(const QString& strHttpAddr, const CShownAddress& shown)
{
    CVesperApi::Log(ELT_Log_Common, [&]() { return Message(Msg::HttpAddress) + shown.Text(); });
    if (strHttpAddr.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return true;
    Fail(Msg::HttpBadScheme, ERV_PARAM_ERROR);
    return false;
}

// One exchange of the HTTP helpers; false when it timed out (recorded) or is not OK (logged only).
bool FetchHttp(stNAMReply& reply, NetAccessMode mode, const QString& strHttpAddr, const CShownAddress& shown,
               int timeout, Msg timedOut, Msg notOK, qint64 nMostBytes = NetAccess::kWholeBody)
{
    if (!NetAccess::Access(reply, mode, strHttpAddr, QJsonObject(),
                           NetAccess::Options(QString(), timeout).AtMost(nMostBytes).Showing(shown)))
    {
        Fail(timedOut, ERV_TIMEOUT_ERROR);
        return false;
    }
    if (reply.IsOK() || reply.overLimit)
        return true;
    CVesperApi::Log(
        ELT_Log_Error, [&]()
        { return Message(notOK).arg(QString::number(int(reply.err)), QString::number(reply.statusCode)); });
    return false;
}
} // namespace

int64_t FileAccess::GetHttpFileSize(QString strHttpAddr, int timeout)
{
    const CShownAddress shown(strHttpAddr);
    if (!StartHttp(strHttpAddr, shown))
        return 0;
    stNAMReply reply;
    if (!FetchHttp(reply, Head, strHttpAddr, shown, timeout, Msg::SizeTimeout, Msg::SizeNotOK))
        return 0;
    // The length header is checked on the way in; a negative one is no size.
    const qlonglong size = qMax(0LL, reply.header.toLongLong());
    LogMessage(ELT_Log_Common, Msg::SizeDone, QString::number(size));
    return size;
}

int64_t FileAccess::GetHttpFileContent(QString strHttpAddr, char* plist, int nsize, int timeout)
{
    const CShownAddress shown(strHttpAddr);
    if (!StartHttp(strHttpAddr, shown))
        return 0;
    if (!plist || nsize <= 15)
        return Fail(Msg::ContentBufferUnder16, ERV_PARAM_SIZE_ERROR);
    stNAMReply reply;
    if (!FetchHttp(reply, Get, strHttpAddr, shown, timeout, Msg::ContentTimeout, Msg::ContentNotOK,
                   nsize - 1))
        return 0;
    if (reply.overLimit || !CallerData::CopyOut(reply.bytes, plist, nsize, CallerData::LeavesOneFree))
        return Fail(Msg::ContentTooSmall, ERV_PARAM_SIZE_ERROR);
    LogMessage(ELT_Log_Common, Msg::ContentDone);
    return reply.bytes.size();
}
