#include "benchserver.h"

#include "answers.h"

#include <httplib.h>

#include <chrono>

namespace
{
const char* const kJson = "application/json;charset=utf-8";
}

BenchServer::BenchServer() : m_server(new httplib::Server)
{
    m_server->Get("/getserverlist", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[{\"id\":\"svc\"}]", kJson);
    });
    m_server->Post("/svc/small/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kSmallAnswer, kJson);
    });
    m_server->Post(R"(/svc/(\d+)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string* body = &answer(std::stoul(req.matches[1].str()));
        // Streamed from the kept answer, with its length, so the server copies nothing.
        res.set_content_provider(body->size(), kJson,
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return sink.write(body->data() + offset, length);
                                 });
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread.reset(new std::thread([this]() { m_server->listen_after_bind(); }));
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

BenchServer::~BenchServer()
{
    m_server->stop();
    m_thread->join();
}

std::string BenchServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

const std::string& BenchServer::answer(size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<std::string>& slot = m_answers[nBytes];
    if (!slot)
        slot.reset(new std::string(MakeAnswer(nBytes)));
    return *slot;
}
