#ifndef QUILLON_TESTS_LOGCAPTURE_H
#define QUILLON_TESTS_LOGCAPTURE_H

#include "vesperd_stub.h"

#include <string>
#include <vector>

// Reads what the stand-in log library next to the test program received.
class LogCapture
{
public:
    LogCapture();

    bool available() const { return m_records != nullptr; }
    const std::vector<VesperRecord>& records() const;
    std::vector<std::string> initials() const;
    // Calls that reached the log library while another call was still in it (since clear()).
    int overlaps() const;
    void clear();

    // Lines at one level, in order.
    std::vector<std::string> at(int level) const;
    // Whether some line at the level equals the text.
    bool has(int level, const std::string& text) const;
    // Whether any line contains the text anywhere.
    bool hasPrefix(int level, const std::string& prefix) const;
    bool anyContains(const std::string& needle) const;
    size_t count(int level, const std::string& text) const;
    std::string dump() const;

private:
    FunVesperStubRecords m_records = nullptr;
    FunVesperStubInitials m_initials = nullptr;
    FunVesperStubClear m_clear = nullptr;
    FunVesperStubOverlaps m_overlaps = nullptr;
};

#endif
