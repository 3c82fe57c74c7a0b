#ifndef QUILLON_BENCH_BENCHSERVER_H
#define QUILLON_BENCH_BENCHSERVER_H

#include "answers.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace httplib
{
class Server;
}

// The service on 127.0.0.1 for the benchmarks: "getserverlist" for DBInit, the small answer
// at svc/small/<operation>, an answer of N bytes in rows at svc/<N>/<operation> (at
// svc/<N>/login one that brings kToken) and one of a single string at svc/<N>s/<operation>.
// Every answer closes its connection, as each request of the clients opens a new one.
class BenchServer
{
public:
    BenchServer();
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string url() const;
    // The answer served for N bytes, made on first use.
    const std::string& answer(size_t nBytes, Shape shape = Shape::Rows);
    // The answer served at a path "/svc/<N>[s]/<operation>".
    const std::string& answerAt(const std::string& path);

private:
    void Serve();

    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<std::thread> m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::pair<size_t, Shape>, std::unique_ptr<std::string>> m_answers;
};

// The same service as a cpp-httplib server that writes each answer as it goes, in pieces,
// as most services do: the body comes chunked, without a length, at the server's pace.
class ChunkedServer
{
public:
    // Serves the answers of `answers`, which must outlive it.
    explicit ChunkedServer(BenchServer& answers);
    ~ChunkedServer();
    ChunkedServer(const ChunkedServer&) = delete;
    ChunkedServer& operator=(const ChunkedServer&) = delete;

    std::string url() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<std::thread> m_thread;
    int m_port = 0;
};

#endif
