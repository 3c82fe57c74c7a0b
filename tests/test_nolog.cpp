// A program whose directory has no log library: everything works, silently.
#include "fakeservice.h"
#include "quillon.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace
{
TEST(NoLogTest, InitSucceedsAndFailsOnItsOwnMerits)
{
    // A log library beside the executable would make the rest prove nothing, so its presence ends
    // the test here.
    ASSERT_FALSE(QFile::exists(QCoreApplication::applicationDirPath() + "/" + platform::logLibraryFile()));
    FakeService service;
    service.route("GET", "/getserverlist", 200, "[]");
    // The empty address is refused with 1, and that failure must not keep the next DBInit from
    // succeeding.
    EXPECT_EQ(1, DBInit(""));
    EXPECT_EQ(0, DBInit(service.url().c_str()));
    // Returns 1 only because DBInit has succeeded; before start-up this export refuses with -1.
    EXPECT_EQ(1, SetHttpTimeOut(3000));
    Buffer buf(64, '\0');
    EXPECT_EQ(0, DBGetServerList(buf.data(), buf.size()));
    EXPECT_EQ("[]", buf.text());
    EXPECT_EQ(-4, DBGetLastErrorEx(buf.data(), buf.size()));
}
} // namespace
