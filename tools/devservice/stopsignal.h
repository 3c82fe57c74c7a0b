#ifndef QUILLON_DEVSERVICE_STOPSIGNAL_H
#define QUILLON_DEVSERVICE_STOPSIGNAL_H

#include <string>

namespace devservice
{
// What asks the service to stop: SIGINT or SIGTERM on Linux, Ctrl-C, Ctrl-Break or the
// console closing on Windows, or the service itself (Raise).
class StopSignal
{
public:
    // Made before any thread starts: on Linux the stop signals are then blocked in every
    // thread, and only Wait takes them.
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Blocks until a stop is asked for; the name of what asked ("SIGTERM", "Ctrl-C").
    std::string Wait();
    // Asks for a stop from another thread of the service.
    void Raise();
};
} // namespace devservice

#endif
