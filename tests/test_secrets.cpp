// The leak check that ends every test program, caught in the act: each test here leaks a
// declared secret on purpose, and CTest expects the program's report naming the place.
#include "internal.h"
#include "secrets.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
TEST(SecretLeak, IntoTheLogLibrary)
{
    loadTestLog();
    LastError::SetErrorInfo(QString::fromStdString("refused " + secret("leak-Tk-4a1f9c")), 1, QString(), 200);
}

TEST(SecretLeak, IntoQtMessages)
{
    qDebug() << secret("leak-Tk-qt-77e1").c_str();
}

TEST(SecretLeak, IntoStandardOutput)
{
    std::printf("token %s\n", secret("leak-Tk-out-5b2").c_str());
}

TEST(SecretLeak, NotWhenKept)
{
    loadTestLog();
    const std::string token = secret("kept-Tk-00d3");
    LastError::SetErrorInfo(QStringLiteral("refused"), 1, QString(), 200);
    EXPECT_FALSE(token.empty());
}
} // namespace
