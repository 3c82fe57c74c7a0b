// Stand-in for the in-house log library: keeps every line in memory for the tests.
#include "vesperd_stub.h"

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
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initials.emplace_back(name ? name : "");
    Append("initial", g_initials.back(), 0, "");
    return 0;
}

VESPER_EXPORT int WriteLog(const char* name, int level, const char* text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back({name ? name : "", level, text ? text : ""});
    Append("log", g_records.back().name, level, g_records.back().text);
    return 0;
}

VESPER_EXPORT int WriteFileLog(const char* path, const char* text)
{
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

VESPER_EXPORT void VesperStubClear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
}
