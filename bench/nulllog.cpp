// A log library that takes every line and keeps none: what a host ships, at no cost of its
// own, so that the benchmarks show what building the lines costs.
#define NULLLOG_EXPORT extern "C" __attribute__((visibility("default")))

NULLLOG_EXPORT int Initial(const char*)
{
    return 0;
}

NULLLOG_EXPORT int WriteLog(const char*, int, const char*)
{
    return 0;
}

NULLLOG_EXPORT int WriteFileLog(const char*, const char*)
{
    return 0;
}
