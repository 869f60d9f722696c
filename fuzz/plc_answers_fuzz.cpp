// The PLC's answers: whatever bytes come back from the Modbus TCP server, the link's reading of the kiln, run
// and package registers and its writing of a board's result end within their time-outs, the numbers read are
// either all those asked for or none with a reason, a result is either written or counted as not marked, and
// the status line stays one bounded line.
//
// A loopback server in this process answers the link's requests with the input's bytes and closes its side
// after an answer whose frame length is wrong, so that a short answer ends at once instead of waiting out the
// time-out.
//
// Input: one byte of choices (bit 0: the answer carries the request's transaction id, bit 1: its length field
// is made right, bit 2: a board result is written instead of registers read, bits 3-5: which of the kiln,
// run and package registers are read), then the answer's bytes.

#include "fuzz_support.h"

#include "src-plc/plc_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace
{
class AnswerServer
{
public:
    AnswerServer()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&addr), sizeof addr) != 0 || ::listen (listener, 16) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&addr), &len) != 0)
            vurfuzz::fail ("the loopback server cannot listen");
        port = ntohs (addr.sin_port);
        std::thread ([this] { serve(); }).detach(); // lives as long as the fuzzer
    }

    void set (std::string bytes, bool own_id, bool own_length)
    {
        std::lock_guard<std::mutex> lock (mutex);
        answer = std::move (bytes);
        with_id = own_id;
        with_length = own_length;
    }

    int port = 0;

private:
    int listener = -1;
    std::mutex mutex;
    std::string answer;
    bool with_id = false;
    bool with_length = false;

    // Every request gets the answer while its frame's length is right, so that the link can read more than one
    // register; an answer of another length is the last, and the side closed after it ends the link's wait.
    void answer_requests (int fd)
    {
        char request[512];
        for (;;)
        {
            const ssize_t got = ::recv (fd, request, sizeof request, 0);
            if (got <= 0)
                return;
            std::string reply;
            bool framed = false;
            {
                std::lock_guard<std::mutex> lock (mutex);
                reply = answer;
                if (with_id && got >= 2)
                    reply.replace (0, std::min<std::size_t> (2, reply.size()), request, 2);
                if (with_length && reply.size() >= 7)
                {
                    const std::size_t length = std::min<std::size_t> (reply.size() - 6, 0xffff);
                    reply[4] = static_cast<char> (length >> 8);
                    reply[5] = static_cast<char> (length & 0xff);
                    framed = true;
                }
            }
            ::send (fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (! framed)
            {
                ::shutdown (fd, SHUT_WR);
                while (::recv (fd, request, sizeof request, 0) > 0)
                {
                }
                return;
            }
        }
    }

    void serve()
    {
        for (;;)
        {
            const int fd = ::accept (listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            timeval wait { 1, 0 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            answer_requests (fd);
            ::close (fd);
        }
    }
};

AnswerServer& server()
{
    static AnswerServer s;
    return s;
}

void check_status (const std::string& status)
{
    vurfuzz::check (status.size() < 400 && status.find ('\n') == std::string::npos, "the status stays one bounded line", status);
    vurfuzz::check (status.empty() || status.rfind ("the PLC at 127.0.0.1:", 0) == 0, "the status names the PLC", status);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vurfuzz::Bytes in (data, size);
    const std::uint8_t choice = in.byte();
    server().set (in.rest(), choice & 1, choice & 2);

    PlcLink::Options options;
    options.response_timeout = std::chrono::milliseconds (10);
    options.first_backoff = std::chrono::milliseconds (1);
    options.max_backoff = std::chrono::milliseconds (4);
    PlcLink link (PlcAddress { "127.0.0.1", server().port }, [] (const std::string& line) {
        vurfuzz::check (line.size() < 1000, "a log line stays bounded", line);
    }, options);

    if (choice & 4)
    {
        PlcTarget target;
        target.max_age_ms = 5;
        link.submit (target, BoardRegisters { 1, 155, 0 });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        PlcLink::Counts counts;
        do
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            counts = link.counts();
        } while (counts.written + counts.not_marked == 0 && std::chrono::steady_clock::now() < end);
        vurfuzz::check (counts.written + counts.not_marked == 1, "a result is either written or not marked, once",
                        std::to_string (counts.written) + " " + std::to_string (counts.not_marked));
        check_status (link.status());
        return 0;
    }

    PlcNumberRegisters registers;
    registers.kiln = (choice & 8) ? 10 : -1;
    registers.run = (choice & 16) ? 11 : -1;
    registers.pkg = (choice & 32) || ! (choice & 24) ? 12 : -1;
    const PlcNumbers numbers = link.read_numbers (registers, std::chrono::seconds (5));
    const bool all = numbers.kiln.has_value() == (registers.kiln >= 0) && numbers.run.has_value() == (registers.run >= 0)
                     && numbers.pkg.has_value() == (registers.pkg >= 0);
    const bool none = ! numbers.kiln && ! numbers.run && ! numbers.pkg;
    if (numbers.error.empty())
        vurfuzz::check (all, "numbers read are those asked for");
    else
    {
        vurfuzz::check (none, "a failed read gives no number", numbers.error);
        vurfuzz::check (numbers.error.find ("did not answer within") == std::string::npos, "a read ends within its time-outs", numbers.error);
        vurfuzz::check (numbers.error.size() < 400, "the reason stays bounded", numbers.error);
    }
    for (const auto& n : { numbers.kiln, numbers.run, numbers.pkg })
        vurfuzz::check (! n || (*n >= 0 && *n <= 65535), "a register's number is what a register holds");
    check_status (link.status());
    return 0;
}
