// A host of the other Qt major than the library's: its application object exists, in a Qt
// the library cannot see. Prints what DBInit returns and the message the host then reads.
#include <quillon.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int nResult = DBInit("http://127.0.0.1:1/");
    char szMessage[512] = {};
    int nCode = 0;
    DBGetLastError(szMessage, sizeof szMessage, &nCode);
    std::printf("%d %d %s\n", nResult, nCode, szMessage);
    return 0;
}
