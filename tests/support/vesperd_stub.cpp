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

// Like the in-house library, the stand-in takes one caller at a time: it writes each line
// through one buffer of its own, unguarded (which ThreadSanitizer reports when two calls
// meet), and counts the calls that came while another was still in it.
std::string g_line;
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};

class OneCaller
{
public:
    OneCaller()
    {
        if (g_inside.fetch_add(1) != 0)
            ++g_overlaps;
    }
    ~OneCaller() { --g_inside; }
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
    g_line = name ? name : "";
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initials.push_back(g_line);
    Append("initial", g_initials.back(), 0, "");
    return 0;
}

VESPER_EXPORT int WriteLog(const char* name, int level, const char* text)
{
    const OneCaller one;
    g_line = text ? text : "";
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back({name ? name : "", level, g_line});
    Append("log", g_records.back().name, level, g_records.back().text);
    return 0;
}

VESPER_EXPORT int WriteFileLog(const char* path, const char* text)
{
    const OneCaller one;
    g_line = text ? text : "";
    Append("file", path ? path : "", 0, g_line);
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
}
