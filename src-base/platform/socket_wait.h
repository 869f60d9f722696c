#pragma once

// Waiting for a socket that another library owns (the plant database's client library hands out its socket
// so that a caller can bound how long it waits for an answer): until it can be read or written, or the
// time is up.

#include <cstdint>

namespace Ziz::sys
{
enum class SocketWait
{
    ready,     // it can be read (or written), or it has an error or a hang-up for the library to read
    timed_out, // nothing within the time
    failed,    // the socket is not one, or the wait itself failed
};

// Waits until the socket can be read, or also until it can be written when `or_written` is true.
SocketWait waitForSocket (std::intptr_t socket, bool or_written, int timeout_ms);
} // namespace Ziz::sys
