#ifndef QUILLON_TESTS_VESPERD_STUB_H
#define QUILLON_TESTS_VESPERD_STUB_H

#include <string>
#include <vector>

// One line that reached the stand-in log library.
struct VesperRecord
{
    std::string name;
    int level;
    std::string text;
};

// Extra entry points of the stand-in, read by the tests through dlsym.
extern "C" {
typedef const std::vector<VesperRecord>* (*FunVesperStubRecords)();
typedef const std::vector<std::string>* (*FunVesperStubInitials)();
typedef void (*FunVesperStubClear)();
typedef int (*FunVesperStubOverlaps)();
}

#endif
