// Stand-in for the in-house log library: keeps every line in memory for the tests.
#include "vesperd_stub.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
#define VESPER_EXPORT extern "C" __declspec(dllexport)
#else
#define VESPER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace
{
std::mutex g_mutex;
std::vector<VesperRecord> g_records;
std::vector<std::string> g_initials;

// Nothing says the in-house library takes two callers at once, so the stand-in marks itself
// busy while it runs, unguarded, as such a library would: ThreadSanitizer reports calls
// that meet there, and a call that finds it busy is counted.
bool g_busy = false;
std::atomic<int> g_overlaps{0};

class OneCaller
{
public:
    OneCaller()
    {
        if (g_busy)
            ++g_overlaps;
        g_busy = true;
    }
    ~OneCaller() { g_busy = false; }
    OneCaller(const OneCaller&) = delete;
    OneCaller& operator=(const OneCaller&) = delete;
};

// With QUILLON_TEST_LOG set, lines also go to that file, so a run can be searched afterwards.
void Append(const char* kind, const std::string& name, int level, const std::string& text)
{
    static const char* path = std::getenv("QUILLON_TEST_LOG");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a"))
    {
        std::fprintf(f, "%s\t%s\t%d\t%s\n", kind, name.c_str(), level, text.c_str());
        std::fclose(f);
    }
}
} // namespace

VESPER_EXPORT int Initial(const char* name)
{
    const OneCaller one;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initials.emplace_back(name ? name : "");
    Append("initial", g_initials.back(), 0, "");
    return 0;
}

VESPER_EXPORT int WriteLog(const char* name, int level, const char* text)
{
    const OneCaller one;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back({name ? name : "", level, text ? text : ""});
    Append("log", g_records.back().name, level, g_records.back().text);
    return 0;
}

VESPER_EXPORT int WriteFileLog(const char* path, const char* text)
{
    const OneCaller one;
    Append("file", path ? path : "", 0, text ? text : "");
    return 0;
}

VESPER_EXPORT const std::vector<VesperRecord>* VesperStubRecords()
{
    return &g_records;
}

VESPER_EXPORT const std::vector<std::string>* VesperStubInitials()
{
    return &g_initials;
}

VESPER_EXPORT int VesperStubOverlaps()
{
    return g_overlaps;
}

VESPER_EXPORT void VesperStubClear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    g_overlaps = 0;
}
