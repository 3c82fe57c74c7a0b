/*
 * Loads the log library by its path, looks up its query functions and answers questions about the
 * lines it recorded. The constructor fills four function pointers, and the accessors test them, so
 * without the library they give empty results. The search methods all go through records(); the
 * object keeps no copy of the lines.
 */
#include "logcapture.h"

#include <QCoreApplication>

#include "platform.h"

LogCapture::LogCapture()
{
    // The same file the library loads, so both see one instance of the stand-in.
    const std::string path =
        (QCoreApplication::applicationDirPath() + "/" + platform::logLibraryFile()).toStdString();
    void* handle = platform::openLibrary(path);
    // The pointers stay null, which available() reports.
    if (!handle)
        return;
    m_records = reinterpret_cast<FunVesperStubRecords>(platform::librarySymbol(handle, "VesperStubRecords"));
    m_initials =
        reinterpret_cast<FunVesperStubInitials>(platform::librarySymbol(handle, "VesperStubInitials"));
    m_clear = reinterpret_cast<FunVesperStubClear>(platform::librarySymbol(handle, "VesperStubClear"));
    m_overlaps = reinterpret_cast<FunVesperStubOverlaps>(platform::librarySymbol(handle, "VesperStubOverlaps"));
}

const std::vector<VesperRecord>& LogCapture::records() const
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<VesperRecord> none;
    return m_records ? *m_records() : none;
}

std::vector<std::string> LogCapture::initials() const
{
    return m_initials ? *m_initials() : std::vector<std::string>();
}

int LogCapture::overlaps() const
{
    return m_overlaps ? m_overlaps() : 0;
}

void LogCapture::clear()
{
    if (m_clear)
        m_clear();
}

std::vector<std::string> LogCapture::at(int level) const
{
    std::vector<std::string> lines;
    for (const VesperRecord& r : records())
    {
        if (r.level == level)
            lines.push_back(r.text);
    }
    return lines;
}

bool LogCapture::has(int level, const std::string& text) const
{
    return count(level, text) > 0;
}

// Compares the whole text, so a line that merely contains it does not count; has() rests on this.
size_t LogCapture::count(int level, const std::string& text) const
{
    size_t n = 0;
    for (const VesperRecord& r : records())
    {
        if (r.level == level && r.text == text)
            ++n;
    }
    return n;
}

bool LogCapture::hasPrefix(int level, const std::string& prefix) const
{
    for (const VesperRecord& r : records())
    {
        // Looks at no more than prefix.size() characters: a shorter line does not match, and an
        // empty prefix matches any line at the level.
        if (r.level == level && r.text.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

bool LogCapture::anyContains(const std::string& needle) const
{
    for (const VesperRecord& r : records())
    {
        // The level is ignored here, and the record's name is searched as well as its text.
        if (r.text.find(needle) != std::string::npos || r.name.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

std::string LogCapture::dump() const
{
    std::string out;
    for (const VesperRecord& r : records())
        out += "[" + r.name + "/" + std::to_string(r.level) + "] " + r.text + "\n";
    return out;
}
