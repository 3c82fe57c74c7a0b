// Test entry point: the library needs the host's Qt application object. Every program
// also checks at its end that no secret a test declared leaked (support/secrets.h).
#include "secrets.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    secrets::startWatching();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return secrets::finish(RUN_ALL_TESTS());
}
