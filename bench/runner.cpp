// One large answer fetched in a process of its own, so that its peak memory is its own:
//   quillon_bench_runner quillon|login|curl|curl-login BASE_URL BYTES[s]
// ("s": the answer that is one string)
// quillon runs a select, login a login whose answer brings the token and rows; curl fetches
// the select's answer, curl-login the login's. The caller's buffer (BYTES + 1; a login's
// a sixth of BYTES, as a login takes an answer of up to six times its buffer and 1 MiB;
// cleared as a host clears it) is in place before the measured call. Prints one line:
//   ok ns=<wall time of the call> base_kb=<resident before> peak_kb=<peak resident> sum=<checksum>
// where the checksum is of the answer copied, a login's of the token. A copy of the program
// lies beside a log library (bench/with-log), which Quillon then loads.
#include "answers.h"
#include "quillon.h"

#include <QCoreApplication>

#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
long ResidentKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
    {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Sink
{
    CURL* curl;
    std::string body;
};

// Reserves the announced length on the first piece, so the body is written once.
size_t Append(char* data, size_t size, size_t count, void* user)
{
    Sink* sink = static_cast<Sink*>(user);
    if (sink->body.empty())
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            sink->body.reserve(static_cast<size_t>(length));
    }
    sink->body.append(data, size * count);
    return size * count;
}

// The plain download: the body into a buffer of its announced length as it comes, then
// into the caller's buffer (the library also holds the whole answer before copying it).
int Curl(const std::string& url, std::vector<char>& buffer, size_t nBytes)
{
    Sink sink{curl_easy_init(), std::string()};
    CURL* curl = sink.curl;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json;charset=utf-8");
    headers = curl_slist_append(headers, (std::string("Token: ") + kToken).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kSmallRequest);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status != 200 || sink.body.size() != nBytes)
        return 1;
    std::memcpy(buffer.data(), sink.body.data(), sink.body.size());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s quillon|login|curl|curl-login BASE_URL BYTES[s]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string base = argv[2];
    const size_t nBytes = std::strtoull(argv[3], nullptr, 10);
    // The client type names the answer.
    const std::string type = argv[3];

    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const bool bQuillon = mode == "quillon" || mode == "login";
    const bool bLogin = mode == "login" || mode == "curl-login";
    // Each side warms up once (the library with its address probe), so that neither pays
    // for loading its code inside the measured call.
    std::vector<char> small(4096, '\0');
    if (bQuillon)
    {
        if (DBInit(base.c_str()) != 0)
        {
            std::printf("error DBInit failed\n");
            return 1;
        }
        SetHttpTimeOut(600000);
    }
    else if (Curl(base + "svc/small/Select", small, std::strlen(kSmallAnswer)) != 0)
    {
        std::printf("error warm-up request failed\n");
        return 1;
    }
    std::vector<char> buffer(mode == "login" ? nBytes / 6 + 1 : nBytes + 1, '\0');
    const long baseKb = ResidentKb();

    const auto start = std::chrono::steady_clock::now();
    int rc;
    if (mode == "quillon")
        rc = DBDoInterface("svc", type.c_str(), kToken, 1, kSmallRequest, buffer.data(), static_cast<int>(buffer.size()));
    else if (mode == "login")
        rc = DBLogin(nullptr, "svc", type.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    else
        rc = Curl(base + "svc/" + type + (bLogin ? "/login" : "/Select"), buffer, nBytes);
    const auto stop = std::chrono::steady_clock::now();

    if (rc != 0)
    {
        char message[512] = {0};
        int code = 0;
        DBGetLastError(message, sizeof message - 1, &code);
        std::printf("error rc=%d code=%d %s\n", rc, code, message);
        return 1;
    }
    std::printf("ok ns=%lld base_kb=%ld peak_kb=%ld sum=%llu\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()),
                baseKb, PeakKb(),
                static_cast<unsigned long long>(
                    Checksum(buffer.data(), mode == "login" ? std::strlen(buffer.data()) : nBytes)));
    return 0;
}
