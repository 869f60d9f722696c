#pragma once

// A loopback relay in front of a server: it passes bytes both ways until it is frozen, and then holds every
// connection open without passing a byte, as a firewall that drops a connection's packets does. Its own
// kernel still answers TCP keepalives, so only a deadline of the client's own finds such a connection dead.
// Thawed, new connections pass again (a frozen one stays stuck, as it would behind that firewall).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace planttest
{
class LoopbackRelay
{
public:
    explicit LoopbackRelay (int server_port) : target (server_port)
    {
        listener = socket (AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in a = loopback (0);
        bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        socklen_t size = sizeof (a);
        getsockname (listener, reinterpret_cast<sockaddr*> (&a), &size);
        port = ntohs (a.sin_port);
        listen (listener, 16);
        worker = std::thread ([this] { run(); });
    }

    ~LoopbackRelay()
    {
        stopping = true;
        worker.join();
        for (auto& [a, b] : pairs)
            if (a >= 0)
            {
                close (a);
                close (b);
            }
        close (listener);
    }

    LoopbackRelay (const LoopbackRelay&) = delete;
    LoopbackRelay& operator= (const LoopbackRelay&) = delete;

    int port_number() const { return port; }
    void freeze() { frozen = true; }
    // Only connections made from now on pass bytes again.
    void thaw()
    {
        stuck_below = connections.load();
        frozen = false;
    }

private:
    static sockaddr_in loopback (int p)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        a.sin_port = htons (static_cast<std::uint16_t> (p));
        return a;
    }

    void run()
    {
        char buffer[65536];
        while (! stopping)
        {
            std::vector<pollfd> waits { { listener, POLLIN, 0 } };
            const bool passing = ! frozen;
            for (std::size_t i = 0; i < pairs.size(); ++i)
            {
                const bool pair_passes = passing && static_cast<int> (i) >= stuck_below;
                // A pair that passes nothing is not even looked at: poll leaves out negative descriptors.
                waits.push_back ({ pair_passes ? pairs[i].first : -1, POLLIN, 0 });
                waits.push_back ({ pair_passes ? pairs[i].second : -1, POLLIN, 0 });
            }
            const std::size_t polled = pairs.size();
            if (poll (waits.data(), waits.size(), 50) <= 0)
                continue;
            if ((waits[0].revents & POLLIN) != 0)
            {
                const int client = accept (listener, nullptr, nullptr);
                const int server = socket (AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = loopback (target);
                if (client >= 0 && connect (server, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0)
                {
                    pairs.emplace_back (client, server);
                    ++connections;
                }
                else
                {
                    close (client);
                    close (server);
                }
            }
            for (std::size_t i = 0; i < polled; ++i)
            {
                auto& pair = pairs[i];
                const short events[2] = { waits[1 + 2 * i].revents, waits[2 + 2 * i].revents };
                for (int side = 0; side < 2 && pair.first >= 0; ++side)
                {
                    if ((events[side] & (POLLIN | POLLHUP | POLLERR)) == 0)
                        continue;
                    const int from = side == 0 ? pair.first : pair.second;
                    const int to = side == 0 ? pair.second : pair.first;
                    const auto n = read (from, buffer, sizeof (buffer));
                    bool open = n > 0;
                    for (ssize_t done = 0; open && done < n;)
                    {
                        const auto w = write (to, buffer + done, static_cast<std::size_t> (n - done));
                        open = w > 0;
                        done += open ? w : 0;
                    }
                    if (! open)
                    {
                        // Either end gone: the relay lets go of both, as the real path would.
                        close (pair.first);
                        close (pair.second);
                        pair = { -1, -1 };
                    }
                }
            }
        }
    }

    int target;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<bool> frozen { false };
    std::atomic<int> connections { 0 };
    std::atomic<int> stuck_below { 0 };
    std::vector<std::pair<int, int>> pairs; // worker thread only, until it has ended
    std::thread worker;
};
} // namespace planttest
