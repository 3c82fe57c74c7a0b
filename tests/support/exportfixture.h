#ifndef QUILLON_TESTS_EXPORTFIXTURE_H
#define QUILLON_TESTS_EXPORTFIXTURE_H

// Tests that reach the service calls through the exports, as a host does.
#include "fakeservice.h"
#include "logcapture.h"
#include "quillon.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Code and message of the last failure, read through the export; {0, ""} when unreadable.
inline std::pair<int, std::string> lastError()
{
    Buffer buf(4096, '\0');
    int code = 0;
    if (DBGetLastError(buf.data(), buf.size() - 1, &code) != 0)
        return {0, std::string()};
    return {code, buf.text()};
}

// The first line SetErrorInfo writes for a failure.
inline std::string errorLine(int code, int status, const std::string& message)
{
    return "错误码：" + std::to_string(code) + "，StatusCode: " + std::to_string(status) + "，" + message;
}

class ExportTest : public ::testing::Test
{
protected:
    // Starts the module bound to the fake service, then clears the log.
    void bind()
    {
        service.route("GET", "/getserverlist", 200, "[]");
        ASSERT_EQ(0, DBInit(service.url().c_str()));
        log.clear();
    }
    // Starts the module with a probe that fails, so the client stays unbound.
    void startUnbound()
    {
        ASSERT_EQ(1, DBInit((service.url() + "unbound/").c_str()));
        log.clear();
    }
    std::string url(const std::string& path) const { return service.url() + path; }

    // A failure found before any exchange: recorded with status 200, nothing sent,
    // and nothing logged but the one line of the record.
    void expectRefusedBeforeSending(size_t requestsBefore, int code, const std::string& message)
    {
        EXPECT_EQ(std::make_pair(code, message), lastError());
        EXPECT_EQ(requestsBefore, service.requestCount());
        ASSERT_EQ(1u, log.records().size()) << log.dump();
        EXPECT_EQ(2, log.records()[0].level);
        EXPECT_EQ(errorLine(code, 200, message), log.records()[0].text);
    }

    // One call that must be refused before anything is sent, with its code and message.
    struct Refusal
    {
        const char* name;
        std::function<int(char*)> call; // given a 64-byte buffer
        int code;
        const char* message;
    };
    void expectRefusals(const std::vector<Refusal>& cases)
    {
        const size_t before = service.requestCount();
        for (const Refusal& c : cases)
        {
            SCOPED_TRACE(c.name);
            log.clear();
            Buffer buf(64);
            EXPECT_EQ(c.code, c.call(buf.data()));
            EXPECT_TRUE(buf.untouched());
            expectRefusedBeforeSending(before, c.code, c.message);
        }
    }

    FakeService service;
    LogCapture log;
};

#endif
