/*
 * Waits with poll on a socket that another library owns; after a signal interrupts the wait, it
 * polls again against one fixed deadline, so the total wait stays within timeout_ms.
 */
#include "src-base/platform/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace Ziz::sys
{
SocketWait waitForSocket (std::intptr_t socket, bool or_written, int timeout_ms)
{
    if (socket < 0)
        return SocketWait::failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeout_ms);
    while (true)
    {
        pollfd p {};
        p.fd = static_cast<int> (socket);
        p.events = or_written ? (POLLIN | POLLOUT) : POLLIN;
        // The time left is worked out again on each pass; once the deadline has passed, poll gets
        // zero and checks only once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        const int result = ::poll (&p, 1, left > 0 ? static_cast<int> (left) : 0);
        if (result > 0)
            return (p.revents & POLLNVAL) != 0 ? SocketWait::failed : SocketWait::ready;
        if (result == 0)
            return SocketWait::timed_out;
        if (errno != EINTR)
            return SocketWait::failed;
    }
}
} // namespace Ziz::sys
