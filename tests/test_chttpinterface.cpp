/*
 * Exercises how a CHttpInterface is created, given a time-out and bound to a service address, with
 * a scripted HTTP service on the other end. Binding means a GET of getserverlist below the
 * address, so the tests that expect an answer set up that route before they call SetDBUrl. The
 * outcome is read from the returned code, from the stored error pair and from the captured log
 * lines. The log capture collects over a whole test, so it is cleared where an earlier line could
 * satisfy a later check.
 */
#include "chttpinterface.h"
#include "fakeservice.h"
#include "internal.h"
#include "logcapture.h"
#include "testutil.h"

#include <QMetaObject>

#include <gtest/gtest.h>

namespace
{
class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadTestLog();
        // Comes after loadTestLog, so that lines written while the log loads cannot satisfy a
        // test's checks.
        log.clear();
    }
    FakeService service;
    LogCapture log;
};

TEST_F(ClientTest, NewClientLogsItsDefaultTimeOut)
{
    CHttpInterface client;
    EXPECT_TRUE(log.has(ELT_Log_Debug, "启动：超时时间默认10秒"));
    // The setter returns the value it was given; 10000 milliseconds are the 10 seconds of the log
    // text.
    EXPECT_EQ(10000, client.SetHttpTimeOut(10000));
}

TEST_F(ClientTest, MetaObjectHasNoMembersOfItsOwn)
{
    CHttpInterface client;
    const QMetaObject* mo = client.metaObject();
    EXPECT_STREQ("CHttpInterface", mo->className());
    EXPECT_EQ(&QObject::staticMetaObject, mo->superClass());
    // The offsets count inherited entries, so equality means that the class adds no signals,
    // slots, invokables or properties.
    EXPECT_EQ(mo->methodOffset(), mo->methodCount());
    EXPECT_EQ(mo->propertyOffset(), mo->propertyCount());
    EXPECT_EQ(&client, client.qt_metacast("CHttpInterface"));
    EXPECT_EQ(static_cast<QObject*>(&client), client.qt_metacast("QObject"));
    EXPECT_EQ(nullptr, client.qt_metacast("Other"));
}

TEST_F(ClientTest, SetHttpTimeOutStoresAnyValue)
{
    CHttpInterface client;
    EXPECT_EQ(3000, client.SetHttpTimeOut(3000));
    EXPECT_TRUE(log.has(ELT_Log_Common, "设置超时时间(单位毫秒)：3000"));
    for (int value : {0, -1})
    {
        EXPECT_EQ(value, client.SetHttpTimeOut(value));
        EXPECT_TRUE(log.has(ELT_Log_Common,
                            "设置超时时间(单位毫秒)：" + std::to_string(value) + "，小于等于零表示不配置超时"));
    }
}

TEST_F(ClientTest, TimeOutAppliesToTheProbe)
{
    // The answer is held back for 1500 ms: a limit of 300 gives up with -5, while 0 waits and
    // binds.
    service.route("GET", "/getserverlist", 200, "[]", 1500);
    CHttpInterface client;
    client.SetHttpTimeOut(300);
    EXPECT_EQ(-5, client.SetDBUrl(QString::fromStdString(service.url())));
    client.SetHttpTimeOut(0);
    EXPECT_EQ(0, client.SetDBUrl(QString::fromStdString(service.url())));
}

TEST_F(ClientTest, BlankAddressIsRefusedWithoutTraffic)
{
    CHttpInterface client;
    // Drops what the constructor logged, so the last check sees only what SetDBUrl wrote.
    log.clear();
    for (const char* address : {"", "  \t"})
    {
        EXPECT_EQ(-4, client.SetDBUrl(QString::fromUtf8(address)));
        const auto stored = storedError();
        EXPECT_EQ(-4, stored.first);
        EXPECT_EQ("初始化失败，传入服务地址为空!", stored.second);
    }
    EXPECT_EQ(0u, service.requestCount());
    EXPECT_TRUE(log.at(ELT_Log_Common).empty()) << log.dump();
}

TEST_F(ClientTest, ProbesGetServerListAndBindsWithSlash)
{
    service.route("GET", "/getserverlist", 200, "");
    CHttpInterface client;
    const std::string base = service.url(); // ends with "/"
    // Without its final slash, the address must be logged as given first and with the slash added
    // afterwards.
    const std::string bare = base.substr(0, base.size() - 1);

    EXPECT_EQ(0, client.SetDBUrl(QString::fromStdString(bare)));
    EXPECT_EQ("GET", service.last("/getserverlist").method);
    EXPECT_TRUE(log.has(ELT_Log_Common, "初始化服务地址：" + bare));
    EXPECT_TRUE(log.has(ELT_Log_Debug, "调试地址：" + base + "getserverlist"));
    EXPECT_TRUE(log.has(ELT_Log_Common, "初始化成功：" + base));
    EXPECT_FALSE(service.last("/getserverlist").hasHeader("Token"));
    EXPECT_EQ("", service.last("/getserverlist").body);

    // The first bind logged the same success line, which would otherwise satisfy the check below.
    log.clear();
    EXPECT_EQ(0, client.SetDBUrl(QString::fromStdString(base)));
    EXPECT_TRUE(log.has(ELT_Log_Common, "初始化成功：" + base));
}

TEST_F(ClientTest, AnyBodyWithStatus200Binds)
{
    // The body carries an error code, yet the bind returns 0, because the HTTP status decides.
    service.route("GET", "/getserverlist", 200, "{\"code\":1006,\"message\":\"no\"}");
    CHttpInterface client;
    EXPECT_EQ(0, client.SetDBUrl(QString::fromStdString(service.url())));
}

TEST_F(ClientTest, TrailingBlankKeepsItsPlace)
{
    service.route("GET", "/getserverlist", 200, "x");
    CHttpInterface client;
    const std::string bare = service.url().substr(0, service.url().size() - 1);
    // The blank stays inside the address, before the added "/".
    client.SetDBUrl(QString::fromStdString(bare + " "));
    EXPECT_TRUE(log.has(ELT_Log_Debug, "调试地址：" + bare + " /getserverlist")) << log.dump();
}

TEST_F(ClientTest, FailedProbesKeepThePreviousBinding)
{
    FakeService other;
    service.route("GET", "/getserverlist", 200, "[]");
    service.route("GET", "/a/getserverlist", 404, "no");
    service.route("GET", "/b/getserverlist", 204, "");
    service.route("GET", "/c/getserverlist", 200, "[]", 2000);
    CHttpInterface client;
    ASSERT_EQ(0, client.SetDBUrl(QString::fromStdString(service.url())));

    // A network error is returned under Qt's own number; ContentNotFoundError is the 203 in the
    // log line.
    EXPECT_EQ(QNetworkReply::ContentNotFoundError, client.SetDBUrl(QString::fromStdString(service.url() + "a")));
    EXPECT_EQ("初始化失败", storedError().second);
    EXPECT_TRUE(log.hasPrefix(ELT_Log_Error, "错误码：203，StatusCode: 404，")) << log.dump();

    // A status other than 200 without a network error is a failure too.
    EXPECT_EQ(1, client.SetDBUrl(QString::fromStdString(service.url() + "b")));
    EXPECT_EQ(std::make_pair(1, std::string("初始化失败")), storedError());

    client.SetHttpTimeOut(300);
    EXPECT_EQ(-5, client.SetDBUrl(QString::fromStdString(service.url() + "c")));
    EXPECT_EQ(std::make_pair(-5, std::string("初始化失败，连接超时!")), storedError());

    const std::string refused = other.url();
    other.stop();
    // Qt numbers this error 1, the same value that a status other than 200 gives above.
    EXPECT_EQ(QNetworkReply::ConnectionRefusedError, client.SetDBUrl(QString::fromStdString(refused)));
    EXPECT_EQ("初始化失败", storedError().second);

    // Still bound to the first address: its probe is the one logged as success.
    EXPECT_EQ(1u, log.count(ELT_Log_Common, "初始化成功：" + service.url()));
}
} // namespace
