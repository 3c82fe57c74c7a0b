#include "vesperapi.h"

#include <QLibrary>

QLibrary* CVesperApi::sm_pLib = nullptr;
FunDoInitial CVesperApi::fnDoInitial = nullptr;
FunDoWriteLog CVesperApi::fnDoWriteLog = nullptr;
FunDoWriteFileLog CVesperApi::fnDoWriteFileLog = nullptr;
QString CVesperApi::sm_strLogName;

bool CVesperApi::Load(const QString& file)
{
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
    if (!sm_pLib)
        return false;
    sm_pLib->unload();
    sm_pLib->deleteLater();
    sm_pLib = nullptr;
    fnDoInitial = nullptr;
    fnDoWriteLog = nullptr;
    fnDoWriteFileLog = nullptr;
    return true;
}

int CVesperApi::DoInitial(const QString& logName)
{
    sm_strLogName = logName;
    if (!fnDoInitial)
        return -1;
    return fnDoInitial(logName.toUtf8().constData());
}

int CVesperApi::DoWriteLog(int nLogType, const QString& strLog)
{
    return DoWriteLogEx(sm_strLogName, nLogType, strLog);
}

int CVesperApi::DoWriteLogEx(const QString& strLogName, int nLogType, const QString& strLog)
{
    if (!fnDoWriteLog)
        return -1;
    return fnDoWriteLog(strLogName.toUtf8().constData(), nLogType, strLog.toUtf8().constData());
}

int CVesperApi::DoWriteFileLog(const QString& strLogFilePath, const QString& strLog)
{
    if (!fnDoWriteFileLog)
        return -1;
    return fnDoWriteFileLog(strLogFilePath.toUtf8().constData(), strLog.toUtf8().constData());
}
