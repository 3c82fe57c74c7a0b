#ifndef QUILLON_VESPERAPI_H
#define QUILLON_VESPERAPI_H

#include <QByteArray>
#include <QString>

#include <mutex>

class QLibrary;

enum enLogType
{
    ELT_Log_ALL = 0,
    ELT_Log_Debug = 1,
    ELT_Log_Error = 2,
    ELT_Log_File = 3,
    ELT_Log_Operator = 4,
    ELT_Log_KeyDown = 5,
    ELT_Log_Common = 6
};

typedef int (*FunDoInitial)(const char* name);
typedef int (*FunDoWriteLog)(const char* name, int level, const char* text);
typedef int (*FunDoWriteFileLog)(const char* path, const char* text);

// Facade of the in-house log library, loaded at run time; silent when absent. Calls from
// any thread: the entry points and the log name are read under one lock, and the library
// is called under it too, since nothing says it takes lines from two threads at once.
class CVesperApi
{
public:
    static bool Load(const QString& file);
    static bool UnLoad();
    static int DoInitial(const QString& logName);
    static int DoWriteLog(int nLogType, const QString& strLog);
    // A line already in UTF-8, handed over as it is (to its first zero byte).
    static int DoWriteLogUtf8(int nLogType, const QByteArray& line);
    static int DoWriteLogEx(const QString& strLogName, int nLogType, const QString& strLog);
    static int DoWriteFileLog(const QString& strLogFilePath, const QString& strLog);

    // True when a line handed to DoWriteLog reaches the log library; callers use it
    // to skip building lines that would be dropped anyway.
    static bool IsLogging();
    // Writes the line that build() returns, calling it only when a log library takes the
    // line: no caller builds a line that would be dropped.
    template <typename Build> static void Log(int nLogType, Build&& build)
    {
        if (IsLogging())
            DoWriteLog(nLogType, build());
    }

private:
    CVesperApi() = delete;

    static std::mutex sm_mutex;
    static QLibrary* sm_pLib;
    static FunDoInitial fnDoInitial;
    static FunDoWriteLog fnDoWriteLog;
    static FunDoWriteFileLog fnDoWriteFileLog;
    static QString sm_strLogName;
};

#endif
