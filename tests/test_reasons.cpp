// The "quillon.network" logging category for failures short of TLS: off unless the host
// turns it on, then one line naming the cause of each failed exchange, with Qt's
// enumerator and the address without its password; what the calls return, record and log
// is the same either way.
#include "exportfixture.h"
#include "networklines.h"
#include "rawserver.h"
#include "secrets.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Provokes five kinds of failed exchange and runs each twice, first with the category off and then
// on. NetworkLines collects the category's output for one round, while the result, the last error
// and the log records are stored per round and compared at the end. With the category off no line
// may appear; with it on the expected text must be found.
class ReasonsTest : public ExportTest
{
};

TEST_F(ReasonsTest, EachFailedExchangeIsNamedOnlyWhenTheCategoryIsOn)
{
    bind();
    service.route("POST", "/svc/desktop/Select", {200, R"({"code":0})", {}, 3000});
    const std::string refused = "http://127.0.0.1:" + std::to_string(RawServer::refusedPort()) + "/";
    const std::string password = secret("pw-reason-5c31e8");
    const std::string withPassword = "http://user:" + password + "@" + refused.substr(7) + "files/a.txt";
    const struct
    {
        const char* what;
        std::function<int64_t()> call;
        std::string line;
    } cases[] = {
        {"refused", [&]() { return DBInit(refused.c_str()); },
         "GET " + refused + "getserverlist: Connection refused [ConnectionRefusedError]"},
        {"host not found", []() { return DBInit("http://a..b/"); }, "[HostNotFoundError]"},
        {"not found", [&]() { return DBInit(url("elsewhere/").c_str()); },
         "GET " + url("elsewhere/getserverlist") + ": Error transferring " + url("elsewhere/getserverlist") +
             " - server replied: Not Found [ContentNotFoundError]"},
        {"time-out",
         [&]()
         {
             // The cases before this one passed other addresses to DBInit, so the service's own
             // address has to be set again.
             EXPECT_EQ(0, DBInit(service.url().c_str()));
             SetHttpTimeOut(300);
             Buffer buf(64);
             const int rc = DBDoInterface("svc", "desktop", "tk", 1, "{}", buf.data(), buf.size());
             // Restored before returning, so that the 300 ms do not cut short later cases.
             SetHttpTimeOut(10000);
             return rc;
         },
         "POST " + url("svc/desktop/Select") + ": no answer within 300 ms; the exchange was abandoned"},
        {"password in the address",
         [&]()
         {
             Buffer buf(64);
             return DoGetHttpFileContent(withPassword.c_str(), buf.data(), buf.size());
         },
         "GET http://user@" + refused.substr(7) + "files/a.txt: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Indexed by the flag itself: [0] is the round with the category off, [1] the one with it
        // on.
        std::vector<std::pair<int, std::string>> logged[2];
        std::pair<int, std::string> recorded[2];
        int64_t result[2] = {};
        for (const bool on : {false, true})
        {
            NetworkLines lines(on);
            log.clear();
            // DoGetHttpFileContent records no error of its own, so without this known failure
            // recorded[] would hold whatever came before and could differ between the rounds.
            DBGetServerList(nullptr, 0); // a record the file helper leaves alone
            result[on] = c.call();
            recorded[on] = lastError();
            // Only level and text are kept for the comparison.
            for (const VesperRecord& r : log.records())
                logged[on].emplace_back(r.level, r.text);
            if (on)
                EXPECT_TRUE(lines.has(c.line)) << lines.all();
            else
                EXPECT_EQ("", lines.all());
        }
        EXPECT_EQ(result[0], result[1]);
        EXPECT_EQ(recorded[0], recorded[1]);
        EXPECT_EQ(logged[0], logged[1]);
    }
}
} // namespace
