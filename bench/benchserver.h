#ifndef QUILLON_BENCH_BENCHSERVER_H
#define QUILLON_BENCH_BENCHSERVER_H

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The service on 127.0.0.1 for the benchmarks: "getserverlist" for DBInit, the small answer
// at svc/small/<operation>, and an answer of N bytes at svc/<N>/<operation>. Every answer
// closes its connection, as each request of the clients opens a new one.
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
    const std::string& answer(size_t nBytes);

private:
    void Serve();

    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<std::thread> m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<size_t, std::unique_ptr<std::string>> m_answers;
};

#endif
