#include "quillon.h"

#include "callerdata.h"
#include "chttpinterface.h"
#include "fileaccess.h"
#include "ftpaccess.h"
#include "lasterror.h"
#include "messages.h"
#include "resultcodes.h"
#include "vesperapi.h"
#include "word2pyjc.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <mutex>
#include <string>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace
{
// Written once by the start-up below, read by every export from any thread.
std::atomic<bool> g_bInited{false};
std::atomic<CHttpInterface*> g_phttp{nullptr};
std::once_flag g_startOnce;

#if defined(Q_OS_WIN)
const char* const kLogLibraryFile = "/Vesperd.dll";
#else
const char* const kLogLibraryFile = "/libVesperd.so";
#endif

// Every text of the export unit.
enum class Msg
{
    NoApplication,
    OtherQtApplication,
    OtherQtLibrary,
};

const char* Text(Msg m)
{
    switch (m)
    {
    case Msg::NoApplication:
        return "未创建Qt应用程序对象!";
    case Msg::OtherQtApplication:
        return "未创建Qt应用程序对象!进程中的应用程序对象属于Qt %1，本库基于Qt %2";
    case Msg::OtherQtLibrary:
        return "，请改用%1";
    }
    return "";
}

const int kOtherQtMajor = QT_VERSION_MAJOR == 5 ? 6 : 5;

// Whether the Core library of the other Qt major is loaded and holds an application
// object: then the host is a program of that major, whose object this build cannot see.
// Qt keeps the object in the static member QCoreApplication::self.
bool OtherQtHasApplication()
{
#if defined(Q_OS_WIN)
    const std::wstring base = L"Qt" + std::to_wstring(kOtherQtMajor) + L"Core";
    for (const wchar_t* suffix : {L".dll", L"d.dll"})
    {
        const HMODULE core = GetModuleHandleW((base + suffix).c_str());
        if (!core)
            continue;
        // The names MSVC and mingw give the member.
        for (const char* symbol : {"?self@QCoreApplication@@0PEAV1@EA", "_ZN16QCoreApplication4selfE"})
        {
            const auto self = reinterpret_cast<void* const*>(GetProcAddress(core, symbol));
            if (self && *self)
                return true;
        }
    }
    return false;
#else
    const QByteArray soname =
        "libQt" + QByteArray::number(kOtherQtMajor) + "Core.so." + QByteArray::number(kOtherQtMajor);
    void* const core = dlopen(soname.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!core)
        return false;
    const auto self = static_cast<void* const*>(dlsym(core, "_ZN16QCoreApplication4selfE"));
    const bool bFound = self && *self;
    dlclose(core);
    return bFound;
#endif
}

// Why there is no application object, as far as can be told.
QString NoApplicationText()
{
    if (!OtherQtHasApplication())
        return Message(Msg::NoApplication);
    QString text = Message(Msg::OtherQtApplication).arg(kOtherQtMajor).arg(QT_VERSION_MAJOR);
#if !defined(Q_OS_WIN)
    text +=
        Message(Msg::OtherQtLibrary)
            .arg(kOtherQtMajor == 5 ? QStringLiteral("libQuillon.so") : QStringLiteral("libQuillonQt6.so"));
#endif
    return text;
}

void LoadVesperAPI()
{
    const QString strDllPath = QCoreApplication::applicationDirPath() + QLatin1String(kLogLibraryFile);
    if (!QFile::exists(strDllPath))
        return;
    CVesperApi::Load(strDllPath);
    CVesperApi::DoInitial(QStringLiteral("Quillon"));
}

void OnInit()
{
    LoadVesperAPI();
    g_phttp = new CHttpInterface(nullptr);
    g_bInited = true;
}

bool Started()
{
    return g_bInited && g_phttp;
}

CHttpInterface* Client()
{
    return g_phttp.load();
}

// Every wait for the network runs a local event loop, and the log library is looked for
// in the application's directory: without the host's Qt application object a call would
// hang or load from nowhere, so it fails at once instead.
bool HostReady()
{
    if (QCoreApplication::instance())
        return true;
    LastError::SetErrorInfo(NoApplicationText(), ERV_FAIL, QString(), 200);
    return false;
}

// The same check for the Qt FTP uploads, which report through their result and the log
// only: the store's line for the failure above, with the store left alone.
bool HostReadyForFtp()
{
    if (QCoreApplication::instance())
        return true;
    LastError::LogErrorInfo(NoApplicationText(), ERV_FAIL, 200);
    return false;
}

// The exports that need the started module and make an exchange: -1 before start-up,
// ERV_FAIL without an application object, 0 when the call may go ahead.
int ServiceGuard()
{
    if (!Started())
        return -1;
    return HostReady() ? ERV_SUCC : ERV_FAIL;
}

// No exception may cross into the host: a fault inside becomes the given result.
template <typename R, typename F> R Guarded(R onFault, F&& body) noexcept
{
    try
    {
        return body();
    }
    catch (...)
    {
        return onFault;
    }
}
} // namespace

extern "C" {

QUILLON_API int DBInit(const char* lpUrl)
{
    return Guarded(int(ERV_FAIL), [&]() {
        // Checked before start-up, so that a host that creates its application later can still start.
        if (!HostReady())
            return int(ERV_FAIL);
        // Threads that call at once start the module once; the others wait for it.
        std::call_once(g_startOnce, OnInit);
        if (!Started())
            return -1;
        return Client()->SetDBUrl(CallerData::FromUtf8(lpUrl)) == 0 ? 0 : 1;
    });
}

QUILLON_API int SetHttpTimeOut(int nTimeout)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (!Started())
            return -1;
        return Client()->SetHttpTimeOut(nTimeout) != 0 ? 1 : 0;
    });
}

QUILLON_API int DBGetLastError(char* pError, int nLen, int* nErrorCode)
{
    return Guarded(int(ERV_FAIL), [&]() { return LastError::GetLastError(pError, nLen, nErrorCode); });
}

QUILLON_API int DBGetLastErrorEx(char* pError, int nLen)
{
    return Guarded(0, [&]() {
        int nErrorCode = 0;
        LastError::GetLastError(pError, nLen, &nErrorCode);
        return nErrorCode;
    });
}

QUILLON_API int DBGetServerList(char* pszList, int nSize)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->GetSerList(pszList, nSize);
    });
}

QUILLON_API int DBGetServerInfo(const char* pSerid, const char* pszUserToken, char* pServerInfo, int nSize)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->GetServerInfo(CallerData::FromUtf8(pSerid), CallerData::FromUtf8(pszUserToken), pServerInfo,
                                       nSize);
    });
}

QUILLON_API int DBGetChannelList(const char* pSerid, char* pszList, int nSize)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->GetChannelList(CallerData::FromUtf8(pSerid), pszList, nSize);
    });
}

QUILLON_API int DoGetDBInfo(const char* strSerid, const char* strtoken, char* pDBInfo, int nsize)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->GetDBInfo(CallerData::FromUtf8(strSerid), CallerData::FromUtf8(strtoken), pDBInfo,
                                   nsize);
    });
}

QUILLON_API int DBLogin(const char* pLocalIP, const char* pSerid, const char* CType, char* pszUserToken, int nSize)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->Login(CallerData::FromUtf8(pLocalIP), CallerData::FromUtf8(pSerid),
                               CallerData::FromUtf8(CType), pszUserToken, nSize);
    });
}

QUILLON_API int DBDoInterface(const char* strSerid, const char* strtype, const char* strtoken, int nOperatorType,
                              const char* strParamXml, char* strRetXml, int nSize)
{
    return DBDoInterfaceEx(strSerid, strtype, strtoken, nOperatorType, strParamXml, strRetXml, nSize, true);
}

QUILLON_API int DBDoInterfaceEx(const char* strSerid, const char* strtype, const char* strtoken, int nOperatorType,
                                const char* strParamXml, char* strRetXml, int nSize, bool sync)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->DBDoInterface(CallerData::FromUtf8(strSerid), CallerData::FromUtf8(strtype),
                                       CallerData::FromUtf8(strtoken), nOperatorType, strParamXml, strRetXml,
                                       nSize, sync);
    });
}

QUILLON_API int DBDoProgressInterface(const char* strSerid, const char* strtype, const char* strtoken,
                                      int nOperatorType, const char* strParamXml, char* strRetXml, int nSize,
                                      QWidget* progress, FunShowProgress showprogress)
{
    return Guarded(int(ERV_FAIL), [&]() {
        if (const int nGuard = ServiceGuard())
            return nGuard;
        return Client()->DBDoProgressInterface(CallerData::FromUtf8(strSerid), CallerData::FromUtf8(strtype),
                                               CallerData::FromUtf8(strtoken), nOperatorType, strParamXml,
                                               strRetXml, nSize, progress, showprogress);
    });
}

QUILLON_API int64_t DoGetHttpFileSize(const char* pHttAddr)
{
    return Guarded(int64_t(0),
                   [&]() {
                       return HostReady() ? FileAccess::GetHttpFileSize(CallerData::FromUtf8(pHttAddr), 10000)
                                          : int64_t(0);
                   });
}

QUILLON_API int64_t DoGetHttpFileContent(const char* pHttAddr, char* pszContent, int nsize)
{
    return Guarded(int64_t(0),
                   [&]()
                   {
                       return HostReady() ? FileAccess::GetHttpFileContent(CallerData::FromUtf8(pHttAddr),
                                                                           pszContent, nsize, 10000)
                                          : int64_t(0);
                   });
}

QUILLON_API int DoUploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath)
{
    return Guarded(int(ERV_FAIL),
                   [&]() {
                       return HostReadyForFtp() ? FtpAccess::UploadFtpFile(pszLocalFilePath, pszFtpFilePath)
                                                : int(ERV_FAIL);
                   });
}

QUILLON_API int DoUploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath)
{
    return Guarded(int(ERV_FAIL),
                   [&]()
                   {
                       return HostReadyForFtp()
                                  ? FtpAccess::UploadFtpFileContent(pszFileContent, nSize, pszFtpFilePath)
                                  : int(ERV_FAIL);
                   });
}

QUILLON_API int DoCurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile)
{
    return Guarded(int(ERV_FAIL), [&]() { return FtpAccess::CurlDeleteFtpFile(user, pwd, pszFtpFile); });
}

QUILLON_API int DoCurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
                                    const char* pszFtpFile)
{
    return Guarded(int(ERV_FAIL),
                   [&]() { return FtpAccess::CurlUploadFtpFile(user, pwd, pszLocalFilePath, pszFtpFile); });
}

QUILLON_API int DoCurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent, int nSize,
                                           const char* pszFtpFile)
{
    return Guarded(
        int(ERV_FAIL),
        [&]() { return FtpAccess::CurlUploadFtpFileContent(user, pwd, pszFileContent, nSize, pszFtpFile); });
}

QUILLON_API int DoWord2Pyjc(const char* pszWord, char* pszContent, int nsize)
{
    return Guarded(int(ERV_FAIL), [&]() { return CWord2Pyjc::Word2Pyjc(pszWord, pszContent, nsize); });
}

} // extern "C"
