/*
 * Waits on a Winsock socket with a single WSAPoll call and maps its result onto SocketWait, with
 * no retry after an error.
 */
#include "src-base/platform/socket_wait.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <winsock2.h>

namespace Ziz::sys
{
SocketWait waitForSocket (std::intptr_t socket, bool or_written, int timeout_ms)
{
    if (socket < 0)
        return SocketWait::failed;
    WSAPOLLFD p {};
    p.fd = static_cast<SOCKET> (socket);
    p.events = or_written ? (POLLIN | POLLOUT) : POLLIN;
    const int result = WSAPoll (&p, 1, timeout_ms);
    // A positive count can still carry POLLNVAL, which is reported as failed rather than ready.
    if (result > 0)
        return (p.revents & POLLNVAL) != 0 ? SocketWait::failed : SocketWait::ready;
    return result == 0 ? SocketWait::timed_out : SocketWait::failed;
}
} // namespace Ziz::sys
