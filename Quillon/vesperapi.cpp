/*
 * Binds three functions of a shared library by name at run time and forwards log calls to them as
 * UTF-8. The function pointers double as the state: a null pointer means no library, and the call
 * returns -1 without writing. Load fills them, UnLoad clears them, and one mutex covers both as
 * well as the calls in between.
 */
#include "vesperapi.h"

#include <QLibrary>

// Not recursive: a method that holds it must not call another that locks it, which is why
// DoWriteLog takes no lock itself.
std::mutex CVesperApi::sm_mutex;
QLibrary* CVesperApi::sm_pLib = nullptr;
FunDoInitial CVesperApi::fnDoInitial = nullptr;
FunDoWriteLog CVesperApi::fnDoWriteLog = nullptr;
FunDoWriteFileLog CVesperApi::fnDoWriteFileLog = nullptr;
QString CVesperApi::sm_strLogName;

bool CVesperApi::Load(const QString& file)
{
    const std::lock_guard<std::mutex> lock(sm_mutex);
    if (sm_pLib)
        return true;
    sm_pLib = new QLibrary(file);
    if (!sm_pLib->load())
        return false;
    fnDoInitial = reinterpret_cast<FunDoInitial>(sm_pLib->resolve("Initial"));
    fnDoWriteLog = reinterpret_cast<FunDoWriteLog>(sm_pLib->resolve("WriteLog"));
    fnDoWriteFileLog = reinterpret_cast<FunDoWriteFileLog>(sm_pLib->resolve("WriteFileLog"));
    return fnDoInitial && fnDoWriteLog && fnDoWriteFileLog;
}

bool CVesperApi::UnLoad()
{
    const std::lock_guard<std::mutex> lock(sm_mutex);
    if (!sm_pLib)
        return false;
    sm_pLib->unload();
    sm_pLib->deleteLater();
    sm_pLib = nullptr;
    // Cleared under the same lock as the unload, so no later call can jump into code that may be
    // unmapped.
    fnDoInitial = nullptr;
    fnDoWriteLog = nullptr;
    fnDoWriteFileLog = nullptr;
    return true;
}

bool CVesperApi::IsLogging()
{
    const std::lock_guard<std::mutex> lock(sm_mutex);
    // The lock is gone when the caller sees the answer, so the write methods test the pointer
    // again.
    return fnDoWriteLog != nullptr;
}

int CVesperApi::DoInitial(const QString& logName)
{
    const QByteArray name = logName.toUtf8();
    const std::lock_guard<std::mutex> lock(sm_mutex);
    // Stored before the pointer test, so the name is kept even when no library is loaded.
    sm_strLogName = logName;
    if (!fnDoInitial)
        return -1;
    return fnDoInitial(name.constData());
}

int CVesperApi::DoWriteLog(int nLogType, const QString& strLog)
{
    return DoWriteLogUtf8(nLogType, strLog.toUtf8());
}

int CVesperApi::DoWriteLogUtf8(int nLogType, const QByteArray& line)
{
    const std::lock_guard<std::mutex> lock(sm_mutex);
    if (!fnDoWriteLog)
        return -1;
    // The temporary UTF-8 name lives until the call returns, so the library must not be assumed to
    // own it.
    return fnDoWriteLog(sm_strLogName.toUtf8().constData(), nLogType, line.constData());
}

int CVesperApi::DoWriteLogEx(const QString& strLogName, int nLogType, const QString& strLog)
{
    const QByteArray name = strLogName.toUtf8();
    const QByteArray text = strLog.toUtf8();
    const std::lock_guard<std::mutex> lock(sm_mutex);
    if (!fnDoWriteLog)
        return -1;
    return fnDoWriteLog(name.constData(), nLogType, text.constData());
}

int CVesperApi::DoWriteFileLog(const QString& strLogFilePath, const QString& strLog)
{
    const QByteArray path = strLogFilePath.toUtf8();
    const QByteArray text = strLog.toUtf8();
    const std::lock_guard<std::mutex> lock(sm_mutex);
    if (!fnDoWriteFileLog)
        return -1;
    return fnDoWriteFileLog(path.constData(), text.constData());
}
