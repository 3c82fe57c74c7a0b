// Quillon against libcurl on a loopback service, and its own hot spots alone.
//   quillon_bench [--short] [benchmark options]
// --short runs every benchmark once with small sizes: it checks that they still work and
// asserts no timing. The run ends with a Markdown table of the figures and the goals.
#include "answers.h"
#include "benchserver.h"
#include "envelope.h"
#include "quillon.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <simdjson.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if !defined(QUILLON_BENCH_RUNNER) || !defined(QUILLON_BENCH_RUNNER_LOG)
#error "QUILLON_BENCH_RUNNER and QUILLON_BENCH_RUNNER_LOG must name the runner programs"
#endif

// The # operator takes its argument unexpanded, so a second level is needed: STRINGIFY expands
// SIMDJSON_VERSION first and hands the result on. With one level the table would show the macro's
// name instead of its value.
#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

namespace
{
const size_t kMiB = 1024 * 1024;

// Both pointers borrow objects that live in main. They are set before the check of the chunked
// service and before the benchmarks run, and the objects stay until main returns, so the code here
// uses them without a null check.
BenchServer* g_server = nullptr;
ChunkedServer* g_chunked = nullptr;
bool g_short = false;

// Registration, the making of the answers ahead of the runs and the table all walk this list, and
// the table finds its figures by names built from these sizes. It depends on g_short, so main must
// have read the command line before the first call.
std::vector<size_t> LargeSizes()
{
    if (g_short)
        return {64 * 1024, kMiB};
    return {kMiB, 16 * kMiB, 64 * kMiB, 256 * kMiB};
}

// ---- Small round trip ------------------------------------------------------------------

size_t AppendToBuffer(char* data, size_t size, size_t count, void* user)
{
    std::string* body = static_cast<std::string*>(user);
    body->append(data, size * count);
    // libcurl takes a count other than the one it offered as a write error and fails the transfer,
    // so the full product is returned.
    return size * count;
}

void SmallQuillon(benchmark::State& state)
{
    char buffer[4096];
    const size_t nAnswer = std::strlen(kSmallAnswer);
    for (auto _ : state)
    {
        // Cleared in each iteration, so that the answer of the previous one cannot pass the
        // comparison below. SmallCurl clears a buffer of the same size, which keeps this cost
        // equal on both sides.
        std::memset(buffer, 0, sizeof buffer);
        const int rc = DBDoInterface("svc", "small", kToken, 1, kSmallRequest, buffer, sizeof buffer);
        if (rc != 0 || std::memcmp(buffer, kSmallAnswer, nAnswer) != 0)
        {
            state.SkipWithError("DBDoInterface failed");
            break;
        }
    }
}

// The same request as a host would make it with libcurl: a fresh handle, so a fresh
// connection, per request.
void SmallCurl(benchmark::State& state)
{
    // Built once outside the timed loop, like the token header, so that the loop times the request
    // and not the building of strings.
    const std::string url = g_server->url() + "svc/small/Select";
    const std::string tokenHeader = std::string("Token: ") + kToken;
    char buffer[4096];
    std::string body;
    for (auto _ : state)
    {
        std::memset(buffer, 0, sizeof buffer);
        body.clear();
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json;charset=utf-8");
        headers = curl_slist_append(headers, tokenHeader.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Setting the fields also turns the request into a POST. libcurl keeps the pointer and
        // does not copy the data, so the text must stay valid until the transfer has ended.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kSmallRequest);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToBuffer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The handle refers to the list during the transfer, so the list is freed after
        // curl_easy_perform. Both are released before the result is judged, so that leaving the
        // loop on a failure leaks neither.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // The size test keeps the copy below inside the buffer and leaves at least one of the zero
        // bytes from the memset behind it: of 4096 bytes an answer may fill 4095. The status stays
        // 0 when no response came, which counts as a failure too.
        if (rc != CURLE_OK || status != 200 || body.size() >= sizeof buffer)
        {
            state.SkipWithError("libcurl request failed");
            break;
        }
        std::memcpy(buffer, body.data(), body.size());
    }
}

// What the library's exchange costs in Qt alone: a manager of its own per request, the
// request, a local event loop with its time-out timer, the reply read and deleted. With
// `shared` the manager is kept across requests (a new connection each time still), which
// the library may not do: the difference is what a manager per request costs.
void SmallQt(benchmark::State& state, bool bShared)
{
    const QUrl url(QString::fromStdString(g_server->url() + "svc/small/Select"), QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json;charset=utf-8"));
    request.setRawHeader("Token", kToken);
    if (bShared)
        request.setRawHeader("Connection", "close");
    const QByteArray body(kSmallRequest);
    const size_t nAnswer = std::strlen(kSmallAnswer);
    std::unique_ptr<QNetworkAccessManager> shared;
    if (bShared)
    {
        shared.reset(new QNetworkAccessManager);
        // Without a proxy set here the manager would go by the application's proxy settings.
        // NoProxy sends the request straight to the loopback address.
        shared->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    for (auto _ : state)
    {
        // Declared ahead of the loop and the timer, so it is destroyed after them at the end of
        // the iteration. The manager is the parent of its reply, and the reply is deleted by hand
        // while the manager still lives.
        std::unique_ptr<QNetworkAccessManager> own;
        if (!bShared)
        {
            own.reset(new QNetworkAccessManager);
            own->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        }
        QNetworkAccessManager& manager = bShared ? *shared : *own;
        QNetworkReply* reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(10000);
        // The test guards against a reply that has finished already: its signal would have come
        // before the loop ran, quit would have had no effect, and the loop would then wait for the
        // timer, ten seconds.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        const QByteArray answer = reply->readAll();
        // When the timer ended the loop, the reply may still report NoError because nothing has
        // failed yet. The size test catches an answer that is short at that point.
        const bool ok = reply->error() == QNetworkReply::NoError && answer.size() == static_cast<int>(nAnswer);
        // After a time-out this ends the transfer still under way. It may emit finished once more,
        // which is harmless as the loop it is connected to still exists.
        reply->abort();
        delete reply;
        if (!ok)
        {
            state.SkipWithError("Qt request failed");
            break;
        }
    }
}

// ---- Large answers, each in a runner process of its own ----------------------------------

size_t AppendHeader(char* data, size_t size, size_t count, void* user)
{
    // libcurl calls this once per header line. The lines are gathered in one string, which
    // ChunksUncompressed then searches as a whole.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Whether the chunked server sends an answer as Qt asks for it (gzip accepted) in chunks and
// uncompressed, so that both clients read the same bytes at the server's pace.
bool ChunksUncompressed()
{
    std::string headers, body;
    CURL* curl = curl_easy_init();
    // The header is written by hand instead of through libcurl's own option for accepted
    // encodings, because that option would also make libcurl decompress the body. This way a
    // compressed answer arrives as it was sent and fails the checks below.
    curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: gzip, deflate");
    const std::string url = g_chunked->url() + "svc/65536/Select";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kSmallRequest);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Header names are case-insensitive, so the text is lowered before the search. The cast to
    // unsigned char is needed because tolower is undefined for negative values other than EOF.
    for (char& c : headers)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The size in the path above and the one given to answer must stay the same, 65536, since the
    // body is compared byte for byte with the answer of the other service.
    return rc == CURLE_OK && headers.find("transfer-encoding: chunked") != std::string::npos &&
           headers.find("content-encoding") == std::string::npos && body == g_server->answer(65536);
}

// What one run of the runner gave. When ok is false, error holds the reason and the other fields
// carry no result. The sum is a checksum that Large compares with that of the served answer.
struct RunnerResult
{
    bool ok = false;
    double seconds = 0;
    double aboveMiB = 0; // peak resident minus resident before the call
    unsigned long long sum = 0;
    std::string error;
};

// The two services a large answer comes from.
enum Pace
{
    OnePiece, // the whole body in one send, with its length
    Chunked   // cpp-httplib writing it in pieces as it goes, without a length
};

// With bLog the runner lies beside a log library that takes every line and keeps none.
RunnerResult RunRunner(const std::string& mode, Pace pace, size_t nBytes, Shape shape, bool bLog)
{
    RunnerResult r;
    const std::string base = pace == Chunked ? g_chunked->url() : g_server->url();
    const std::string command = std::string("'") + (bLog ? QUILLON_BENCH_RUNNER_LOG : QUILLON_BENCH_RUNNER) + "' " +
                                mode + " '" + base + "' " + std::to_string(nBytes) +
                                (shape == Shape::OneString ? "s" : "") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        r.error = "cannot start the runner";
        return r;
    }
    // The output is read to its end before pclose waits for the process, so the runner can't block
    // on a full pipe. A line longer than 511 characters comes in several pieces, which are joined
    // here.
    std::string out;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe))
        out += chunk;
    const int status = pclose(pipe);
    long long ns = 0;
    long baseKb = 0, peakKb = 0;
    // A run counts when the process ended with status 0 and its output begins with the line "ok"
    // and its four values. Since standard error is mixed in, a message printed ahead of that line
    // makes the run fail, with the whole output as the error.
    if (status != 0 || std::sscanf(out.c_str(), "ok ns=%lld base_kb=%ld peak_kb=%ld sum=%llu", &ns, &baseKb, &peakKb,
                                   &r.sum) != 4)
    {
        r.error = "runner: " + out;
        return r;
    }
    r.ok = true;
    r.seconds = static_cast<double>(ns) / 1e9;
    // Both values are in KiB. With 20480 before the call and 86016 at the peak, the difference is
    // 65536 KiB, which gives 64 MiB.
    r.aboveMiB = static_cast<double>(peakKb - baseKb) / 1024.0;
    return r;
}

// Starts a new runner process per iteration, so that the peak memory of one run can't hide in what
// an earlier one left resident. The time is the one the runner measured and reported; the start of
// the process and the reading of its output are not in it.
void Large(benchmark::State& state, const std::string& mode, Pace pace, size_t nBytes, Shape shape, bool bLog)
{
    // A login copies the token; the other modes the whole answer.
    const std::string& answer = g_server->answer(nBytes, shape);
    // Worked out before the loop. The libcurl mode for logins is "curl-login", not "login", so for
    // that client the sum covers the whole answer even though the shape is Login.
    const unsigned long long expected =
        mode == "login" ? Checksum(kToken, std::strlen(kToken)) : Checksum(answer.data(), answer.size());
    double above = 0;
    for (auto _ : state)
    {
        const RunnerResult r = RunRunner(mode, pace, nBytes, shape, bLog);
        if (!r.ok)
        {
            state.SkipWithError(r.error.c_str());
            break;
        }
        if (r.sum != expected)
        {
            state.SkipWithError("the copied answer differs from the served one");
            break;
        }
        // This takes effect because the benchmarks that call Large are registered with
        // UseManualTime. Without that the library would report its own clock, process start
        // included.
        state.SetIterationTime(r.seconds);
        // The highest of the iterations is kept, not the mean, since the figure stands for a peak.
        // It starts at 0, so a negative difference is reported as 0.
        above = std::max(above, r.aboveMiB);
    }
    // PrintTable looks this counter up by its exact name and takes a missing one as 0, so the two
    // places must change together.
    state.counters["above_buffer_MiB"] = above;
    state.counters["answer_MiB"] = static_cast<double>(nBytes) / kMiB;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytes));
}

// ---- Judging alone -----------------------------------------------------------------------

const QByteArray& Body(size_t nBytes)
{
    // Keeps one copy per size, so the quick reader and Qt's reader judge the same bytes and the
    // copy is made once. The callers fetch the body before their timed loops. References stay
    // valid while the map grows, as a std::map does not move its elements.
    static std::map<size_t, QByteArray> bodies;
    QByteArray& body = bodies[nBytes];
    if (body.isEmpty())
    {
        const std::string& answer = g_server->answer(nBytes);
        body = QByteArray(answer.data(), static_cast<int>(answer.size()));
    }
    return body;
}

void JudgeQuick(benchmark::State& state, size_t nBytes)
{
    const QByteArray& body = Body(nBytes);
    for (auto _ : state)
    {
        Envelope::Path path;
        const stEnvelope e = Envelope::Judge(body, &path);
        // The path tells which reader settled the answer. If the quick one had passed it on, the
        // time would belong to another reader, so the benchmark stops with an error instead of
        // reporting it.
        if (path != Envelope::Quick || e.verdict != stEnvelope::Object || !e.hasCode || e.code != 0)
        {
            state.SkipWithError("not settled by the quick reader");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytes));
}

// Calls Qt's reader directly on the body that JudgeQuick uses and expects the same verdict and
// code, so that the two speeds can be set against each other in the table.
void JudgeReference(benchmark::State& state, size_t nBytes)
{
    const QByteArray& body = Body(nBytes);
    for (auto _ : state)
    {
        const stEnvelope e = Envelope::JudgeQt(body);
        if (e.verdict != stEnvelope::Object || !e.hasCode || e.code != 0)
        {
            state.SkipWithError("Qt's reader refused the answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nBytes));
}

// ---- Pinyin initials -----------------------------------------------------------------------

std::string ChineseText(size_t nBytes)
{
    // The divisor 9 in the loop below is the number of pieces and must follow a change of this
    // list. The text mixes Chinese words, a full-width comma, ASCII letters, digits and spaces; 行
    // occurs in it with two readings, xing in 行政 and hang in 银行.
    static const char* const kPieces[] = {"重庆市人民医院", "检验科", " 2023年度 ", "张三丰", "Quillon ",
                                          "行政管理部门", "，", "长沙", "银行"};
    std::string s;
    // Whole pieces are added until the size is reached, so no UTF-8 character is cut. The text may
    // therefore run over nBytes by part of a piece, which is why Word2Pyjc counts text.size() and
    // not nBytes as processed.
    for (size_t i = 0; s.size() < nBytes; ++i)
        s += kPieces[i % 9];
    return s;
}

void Word2Pyjc(benchmark::State& state, size_t nBytes)
{
    const std::string text = ChineseText(nBytes);
    std::vector<char> out(text.size() + 16);
    for (auto _ : state)
    {
        if (DoWord2Pyjc(text.c_str(), out.data(), static_cast<int>(out.size())) != 0)
        {
            state.SkipWithError("DoWord2Pyjc failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// ---- Registration --------------------------------------------------------------------------

std::string SizeName(size_t nBytes)
{
    // 65536 gives "64KiB" and 16777216 gives "16MiB"; a size that is not a whole number of MiB,
    // such as 1572864, gives "1536KiB". The result is part of the benchmark names and of the keys
    // the table looks up, so two sizes in one list must not round to the same text.
    if (nBytes % kMiB == 0)
        return std::to_string(nBytes / kMiB) + "MiB";
    return std::to_string(nBytes / 1024) + "KiB";
}

// Builds the first part of a benchmark name, for registration and for the table alike. The pace
// has no effect on the name for one string, so that shape can be registered with a single pace
// without two benchmarks sharing a name.
std::string LargeName(Pace pace, Shape shape = Shape::Rows)
{
    if (shape == Shape::OneString)
        return "LargeAnswerOneString";
    return pace == Chunked ? "LargeAnswerChunked" : "LargeAnswer";
}

const char* const kLoginName = "LargeLogin";

// The sizes of the login answers: only the size of the goals, a login answer that large
// being rare.
std::vector<size_t> LoginSizes()
{
    if (g_short)
        return {kMiB};
    return {64 * kMiB};
}

// The clients of the large answers: Quillon without and with a log library, and libcurl.
struct Client
{
    const char* name;
    const char* mode;
    // The mode given to the runner for a login answer. Large knows the value "login" and then
    // expects the checksum of the token instead of that of the answer.
    const char* loginMode;
    bool bLog;
};
// The names become the middle part of the benchmark names, and PrintTable asks for them literally.
// A client renamed here but not there would lose its rows without an error.
const Client kClients[] = {
    {"Quillon", "quillon", "login", false},
    {"QuillonWithLog", "quillon", "login", true},
    {"libcurl", "curl", "curl-login", false},
};

// Names follow the pattern group/client/size, for example "LargeAnswerChunked/libcurl/16MiB", and
// PrintTable builds the same strings again. The lambdas capture by value because they run after
// this function has returned.
void Register()
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark("SmallRoundTrip/Quillon", SmallQuillon);
    benchmark::internal::Benchmark* c = benchmark::RegisterBenchmark("SmallRoundTrip/libcurl", SmallCurl);
    benchmark::internal::Benchmark* q =
        benchmark::RegisterBenchmark("SmallRoundTrip/QtManagerPerCall", [](benchmark::State& s) { SmallQt(s, false); });
    benchmark::internal::Benchmark* r =
        benchmark::RegisterBenchmark("SmallRoundTrip/QtSharedManager", [](benchmark::State& s) { SmallQt(s, true); });
    for (benchmark::internal::Benchmark* x : {b, c, q, r})
    {
        // Real time and not CPU time, as the client spends much of a round trip waiting for the
        // other side, and CPU time would leave that out.
        x->UseRealTime();
        x->Unit(benchmark::kMicrosecond);
        if (g_short)
            x->Iterations(1);
        else
            x->Iterations(1500)->Repetitions(5)->ReportAggregatesOnly(true);
    }

    for (const size_t n : LargeSizes())
    {
        // Fewer iterations as the answers grow: 10 at 1 MiB, 5 at 16 MiB, 3 at 64 and 256 MiB. The
        // number is fixed by hand because each iteration starts a process of its own.
        const int iterations = g_short ? 1 : n <= kMiB ? 10 : n <= 16 * kMiB ? 5 : 3;
        for (const Pace pace : {OnePiece, Chunked})
        {
            for (const Client& client : kClients)
            {
                const std::string m = client.mode;
                const bool bLog = client.bLog;
                benchmark::RegisterBenchmark(
                    (LargeName(pace) + "/" + client.name + "/" + SizeName(n)).c_str(),
                    [m, pace, n, bLog](benchmark::State& s) { Large(s, m, pace, n, Shape::Rows, bLog); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(iterations);
            }
        }
        // A stored document: one string, where judging finds no place to pause until its end.
        for (const char* mode : {"Quillon", "libcurl"})
        {
            // The loop walks the names shown in the benchmark, and this turns them into the modes
            // the runner takes. This shape has no variant with a log library, hence the false
            // passed to Large.
            const std::string m = std::strcmp(mode, "Quillon") == 0 ? "quillon" : "curl";
            benchmark::RegisterBenchmark(
                (LargeName(OnePiece, Shape::OneString) + "/" + mode + "/" + SizeName(n)).c_str(),
                [m, n](benchmark::State& s) { Large(s, m, OnePiece, n, Shape::OneString, false); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations);
        }
    }
    for (const size_t n : LoginSizes())
    {
        for (const Client& client : kClients)
        {
            const std::string m = client.loginMode;
            const bool bLog = client.bLog;
            benchmark::RegisterBenchmark((std::string(kLoginName) + "/" + client.name + "/" + SizeName(n)).c_str(),
                                         [m, n, bLog](benchmark::State& s) { Large(s, m, OnePiece, n, Shape::Login, bLog); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(g_short ? 1 : 3);
        }
    }

    for (const size_t n : LargeSizes())
    {
        benchmark::internal::Benchmark* quick = benchmark::RegisterBenchmark(("Judge/Quick/" + SizeName(n)).c_str(),
                                                                   [n](benchmark::State& s) { JudgeQuick(s, n); });
        benchmark::internal::Benchmark* qt = benchmark::RegisterBenchmark(("Judge/Qt/" + SizeName(n)).c_str(),
                                                                [n](benchmark::State& s) { JudgeReference(s, n); });
        // In a full run Qt's reader gets a single iteration from 64 MiB on. The other cases get
        // three repetitions, whose iterations the library chooses, and report aggregates, of which
        // Collector keeps the median.
        for (benchmark::internal::Benchmark* x : {quick, qt})
        {
            x->Unit(benchmark::kMillisecond)->UseRealTime();
            if (g_short)
                x->Iterations(1);
            else if (x == qt && n >= 64 * kMiB)
                x->Iterations(1); // seconds, and gigabytes, each
            else
                x->Repetitions(3)->ReportAggregatesOnly(true);
        }
    }

    const size_t nText = g_short ? 4096 : kMiB;
    benchmark::internal::Benchmark* w = benchmark::RegisterBenchmark(("Word2Pyjc/" + SizeName(nText)).c_str(),
                                                           [nText](benchmark::State& s) { Word2Pyjc(s, nText); });
    w->Unit(benchmark::kMillisecond)->UseRealTime();
    if (g_short)
        w->Iterations(1);
}

// ---- The table -----------------------------------------------------------------------------

struct Figure
{
    double seconds = 0; // per iteration
    double bytesPerSecond = 0;
    std::map<std::string, double> counters;
};

// Keeps what the table needs, and what went wrong, while the console shows the runs.
class Collector : public benchmark::ConsoleReporter
{
public:
    explicit Collector(bool bColor) : ConsoleReporter(bColor ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            // A failed run leaves no figure, so its rows are missing from the table instead of
            // showing a wrong value. The message is kept for main, which prints it last and turns
            // it into the exit code.
            if (run.error_occurred)
            {
                errors.push_back(run.run_name.function_name + ": " + run.error_message);
                continue;
            }
            // Repeated benchmarks come with several aggregates, such as mean, median and standard
            // deviation, under one function name. Without this test they would overwrite one
            // another in the map. Plain runs pass, which is how benchmarks without repetitions get
            // their figure.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            Figure f;
            // The library gives the time per iteration in the unit the benchmark was registered
            // with. Dividing by the units per second brings it to seconds: 250 in milliseconds
            // becomes 250 / 1e3 = 0.25.
            f.seconds = run.GetAdjustedRealTime() / TimeUnitFactor(run.time_unit);
            for (const auto& c : run.counters)
            {
                // SetBytesProcessed reaches the reporter as a counter of this name. It goes into a
                // field of its own, and the counters set by Large go into the map.
                if (c.first == "bytes_per_second")
                    f.bytesPerSecond = c.second.value;
                else
                    f.counters[c.first] = c.second.value;
            }
            // Stored under the function name, without the suffixes the library adds for
            // iterations, repetitions or the kind of time. A later run of the same name replaces
            // an earlier one.
            figures[run.run_name.function_name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    static double TimeUnitFactor(benchmark::TimeUnit unit)
    {
        switch (unit)
        {
        case benchmark::kNanosecond:
            return 1e9;
        case benchmark::kMicrosecond:
            return 1e6;
        case benchmark::kMillisecond:
            return 1e3;
        default:
            return 1;
        }
    }

    std::map<std::string, Figure> figures;
    std::vector<std::string> errors;
};

std::string FirstLine(const char* path, const char* key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        // The key is matched at the start of the line. "MemTotal:       16384 kB" gives "16384
        // kB": what follows the first colon, less its leading blanks. A file that can't be opened
        // or has no such line gives "?".
        if (line.compare(0, std::strlen(key), key) == 0)
        {
            const size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "?";
}

std::string Fixed(double v, int digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// "met", or how far above (or below, for a floor) the goal a figure is.
std::string Distance(double value, double goal, bool bCeiling)
{
    // A value equal to the goal meets it, both for a ceiling and for a floor.
    if (bCeiling ? value <= goal : value >= goal)
        return "met";
    // The larger value is divided by the smaller, so the percentage is positive in both
    // directions. A ratio of 1.8 against a ceiling of 1.5 gives 1.2, "20% over"; 2400 against a
    // floor of 3000 gives 1.25, "25% short". A miss of less than half a percent shows as "0%" but
    // not as "met".
    const double factor = bCeiling ? value / goal : goal / value;
    return Fixed((factor - 1) * 100, 0) + "% " + (bCeiling ? "over" : "short");
}

void PrintTable(const Collector& c)
{
    // Gives null for a benchmark that failed or that a filter on the command line left out. The
    // rows test for it, so a partial run still prints a table of what it has.
    auto get = [&c](const std::string& name) -> const Figure* {
        const auto it = c.figures.find(name);
        return it == c.figures.end() ? nullptr : &it->second;
    };
    std::ostringstream out;
    out << "\n## Figures" << (g_short ? " (short run: small sizes, one iteration, not figures)" : "") << "\n\n";
    out << "Machine: " << FirstLine("/proc/cpuinfo", "model name") << ", " << std::thread::hardware_concurrency()
        << " threads, " << FirstLine("/proc/meminfo", "MemTotal") << "; " << QSysInfo::prettyProductName().toStdString()
        << ", kernel " << QSysInfo::kernelVersion().toStdString() << "  \n";
    out << "Date: " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString() << "; Qt " << qVersion()
        << ", " << curl_version_info(CURLVERSION_NOW)->version << " (libcurl), simdjson " << STRINGIFY(SIMDJSON_VERSION)
        << "  \n";
    out << "Rows \"with log\": beside the host a log library that takes every line and keeps none; the "
           "others without one (no line is built).\n\n";

    out << "| measure | Quillon | libcurl / Qt path | ratio | goal | distance |\n";
    out << "|---|---|---|---|---|---|\n";
    const Figure* sq = get("SmallRoundTrip/Quillon");
    const Figure* sc = get("SmallRoundTrip/libcurl");
    if (sq && sc)
    {
        const double ratio = sq->seconds / sc->seconds;
        out << "| small round trip (median µs) | " << Fixed(sq->seconds * 1e6, 0) << " | " << Fixed(sc->seconds * 1e6, 0)
            << " | " << Fixed(ratio, 2) << "x | <= 1.5x | " << Distance(ratio, 1.5, true) << " |\n";
        const Figure* qm = get("SmallRoundTrip/QtManagerPerCall");
        const Figure* qs = get("SmallRoundTrip/QtSharedManager");
        if (qm)
        {
            // The last cell is the difference of two medians: with 300 µs for the library and 220
            // µs for Qt alone it reads 80 µs. As the two are measured separately, noise can make a
            // small difference negative.
            out << "| - of which Qt's exchange alone, a manager per call (µs) | " << Fixed(qm->seconds * 1e6, 0) << " | "
                << Fixed(sc->seconds * 1e6, 0) << " | " << Fixed(qm->seconds / sc->seconds, 2)
                << "x | - | Quillon adds " << Fixed((sq->seconds - qm->seconds) * 1e6, 0) << " µs |\n";
        }
        if (qs)
        {
            out << "| - Qt with one manager kept, for reference (µs) | " << Fixed(qs->seconds * 1e6, 0) << " | "
                << Fixed(sc->seconds * 1e6, 0) << " | " << Fixed(qs->seconds / sc->seconds, 2)
                << "x | - | not allowed: a manager per call |\n";
        }
    }
    // Wall and peak of one client against libcurl; the goals hold from 64 MiB.
    auto large = [&](const std::string& label, const std::string& group, const char* client, size_t n) {
        const Figure* q = get(group + "/" + client + "/" + SizeName(n));
        const Figure* r = get(group + "/libcurl/" + SizeName(n));
        if (!q || !r)
            return;
        const bool bGoal = n >= 64 * kMiB;
        const double ratio = q->seconds / r->seconds;
        out << "| " << label << ", wall (ms) | " << Fixed(q->seconds * 1e3, 0) << " | " << Fixed(r->seconds * 1e3, 0)
            << " | " << Fixed(ratio, 2) << "x | " << (bGoal ? "<= 1.1x" : "-") << " | "
            << (bGoal ? Distance(ratio, 1.1, true) : "-") << " |\n";
        const double answerMiB = static_cast<double>(n) / kMiB;
        const double qa = q->counters.count("above_buffer_MiB") ? q->counters.at("above_buffer_MiB") : 0;
        const double ra = r->counters.count("above_buffer_MiB") ? r->counters.at("above_buffer_MiB") : 0;
        // The goal is judged on the peak relative to the size of the answer, not to libcurl's
        // peak. At 64 MiB a peak of 80 MiB is 1.25x and still met, and 96 MiB is 1.5x, "20% over".
        // The ratio to libcurl is left out when its peak is 0, to avoid dividing by it.
        out << "| " << label << ", peak above the buffer (MiB) | " << Fixed(qa, 1) << " (" << Fixed(qa / answerMiB, 2)
            << "x answer) | " << Fixed(ra, 1) << " (" << Fixed(ra / answerMiB, 2) << "x) | "
            << (ra > 0 ? Fixed(qa / ra, 2) + "x" : "-") << " | " << (bGoal ? "<= 1.25x answer" : "-") << " | "
            << (bGoal ? Distance(qa / answerMiB, 1.25, true) : "-") << " |\n";
    };
    for (const Pace pace : {OnePiece, Chunked})
    {
        const std::string served = pace == Chunked ? " answer in chunks" : " answer";
        for (const size_t n : LargeSizes())
        {
            large(SizeName(n) + served, LargeName(pace), "Quillon", n);
            large(SizeName(n) + served + ", with log", LargeName(pace), "QuillonWithLog", n);
        }
    }
    for (const size_t n : LoginSizes())
    {
        large(SizeName(n) + " login answer", kLoginName, "Quillon", n);
        large(SizeName(n) + " login answer, with log", kLoginName, "QuillonWithLog", n);
    }
    for (const size_t n : LargeSizes())
    {
        const Figure* q = get(LargeName(OnePiece, Shape::OneString) + "/Quillon/" + SizeName(n));
        const Figure* r = get(LargeName(OnePiece) + "/Quillon/" + SizeName(n));
        const Figure* curl = get(LargeName(OnePiece, Shape::OneString) + "/libcurl/" + SizeName(n));
        if (!q || !r)
            continue;
        // Here Quillon is compared with itself on the two shapes. libcurl's time is shown beside
        // it for reference, and a dash takes its place when that benchmark has no figure.
        const bool bGoal = n >= 256 * kMiB;
        const double ratio = q->seconds / r->seconds;
        out << "| " << SizeName(n) << " answer of one string against one of rows, Quillon, wall (ms) | "
            << Fixed(q->seconds * 1e3, 0) << " | " << Fixed(r->seconds * 1e3, 0) << " (rows; libcurl, one string: "
            << (curl ? Fixed(curl->seconds * 1e3, 0) : std::string("-")) << ") | " << Fixed(ratio, 2) << "x | "
            << (bGoal ? "<= 1.5x" : "-") << " | " << (bGoal ? Distance(ratio, 1.5, true) : "-") << " |\n";
    }
    for (const size_t n : LargeSizes())
    {
        const Figure* q = get("Judge/Quick/" + SizeName(n));
        const Figure* r = get("Judge/Qt/" + SizeName(n));
        if (!q || !r)
            continue;
        const bool bGoal = n >= 16 * kMiB;
        // These are decimal megabytes per second, while the sizes in the names are in MiB. The
        // goal is a floor, so Distance is called with false.
        const double mq = q->bytesPerSecond / 1e6, mr = r->bytesPerSecond / 1e6;
        out << "| judging a " << SizeName(n) << " answer (MB/s) | " << Fixed(mq, 0) << " | " << Fixed(mr, 0) << " | "
            << Fixed(mq / mr, 1) << "x faster | " << (bGoal ? ">= 3000 MB/s" : "-") << " | "
            << (bGoal ? Distance(mq, 3000, false) : "-") << " |\n";
    }
    for (const auto& f : c.figures)
    {
        // The size of the text differs between a short and a full run, so the entry is found by
        // its prefix. The 10 is the length of "Word2Pyjc/", and substr(10) leaves the size, such
        // as "1MiB".
        if (f.first.compare(0, 10, "Word2Pyjc/") == 0)
        {
            out << "| DoWord2Pyjc, " << f.first.substr(10) << " of text (MB/s) | " << Fixed(f.second.bytesPerSecond / 1e6, 1)
                << " | - | - | - | - |\n";
        }
    }
    std::fputs(out.str().c_str(), stdout);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    // Repetitions in random order, so that a drift of the machine spreads over all the
    // benchmarks instead of landing on one (a later flag can turn it off).
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // The reporter is ours, so the colour choice is made here as the library would make it.
    bool bColor = isatty(STDOUT_FILENO) != 0;
    for (int i = 0; i < argc; ++i)
    {
        // --short is taken out here, as the benchmark library doesn't know it. The interleaving
        // flag goes in right behind the program name, ahead of the user's own, so that a later one
        // overrides it.
        if (std::strcmp(argv[i], "--short") == 0)
            g_short = true;
        else
            args.push_back(argv[i]);
        if (i == 0)
            args.push_back(interleave);
        if (std::strcmp(argv[i], "--benchmark_color=false") == 0 || std::strcmp(argv[i], "--benchmark_color=no") == 0)
            bColor = false;
    }
    // Counted before the null pointer is added, which ends the list as argv does but is no
    // argument. QCoreApplication keeps a reference to the count and uses the array, so both must
    // outlive it and the vector must not grow from here on.
    int nArgs = static_cast<int>(args.size());
    args.push_back(nullptr);

    QCoreApplication app(nArgs, args.data());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The order of these locals matters: the chunked server takes its answers from this one, and
    // as locals are destroyed in reverse, it goes first.
    BenchServer server;
    g_server = &server;
    ChunkedServer chunked(server);
    g_chunked = &chunked;
    if (DBInit(server.url().c_str()) != 0)
    {
        std::fprintf(stderr, "DBInit against the loopback service failed\n");
        return 1;
    }
    SetHttpTimeOut(600000);
    if (!ChunksUncompressed())
    {
        std::fprintf(stderr, "the chunked service does not send answers in plain chunks\n");
        return 1;
    }
    // Answers made before anything is timed.
    for (const size_t n : LargeSizes())
    {
        server.answer(n);
        server.answer(n, Shape::OneString);
    }
    for (const size_t n : LoginSizes())
        server.answer(n, Shape::Login);

    // Comes after the command line is read, since g_short decides the sizes and iterations, and
    // before the run, which picks its benchmarks from those registered.
    Register();
    benchmark::Initialize(&nArgs, args.data());
    Collector collector(bColor);
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintTable(collector);
    benchmark::Shutdown();
    for (const std::string& e : collector.errors)
        std::fprintf(stderr, "FAILED %s\n", e.c_str());
    // A benchmark that failed makes the program exit with 1, although the others ran and the table
    // was printed. This is what lets a short run serve as a check.
    return collector.errors.empty() ? 0 : 1;
}
