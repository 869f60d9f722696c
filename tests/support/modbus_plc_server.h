#pragma once

// A line's PLC for the tests and the benchmark of the PLC link: tests/support/modbus_plc.py as a process of
// its own on 127.0.0.1 (VUR_MODBUS_PLC_SCRIPT), and what it recorded, in a fresh folder under $TMPDIR. Killed,
// not stopped: pymodbus's own stop sleeps for ten seconds.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plctest
{
using Clock = std::chrono::steady_clock;

// One write the server took: when (CLOCK_MONOTONIC seconds, the clock of steady_clock), the function
// (5 a coil, 16 registers), the first address and the values.
struct Write
{
    double t = 0;
    int function = 0;
    int address = 0;
    std::vector<int> values;
};

inline double seconds_of (Clock::time_point t) { return std::chrono::duration<double> (t.time_since_epoch()).count(); }

// A port nothing listens on now (the kernel's pick, let go at once).
inline int free_port()
{
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (s, reinterpret_cast<sockaddr*> (&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname (s, reinterpret_cast<sockaddr*> (&a), &n);
    ::close (s);
    return ntohs (a.sin_port);
}

// Waits up to `limit` for done() to hold; says whether it did.
inline bool eventually (const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds (5000))
{
    const auto end = Clock::now() + limit;
    while (! done())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

class ModbusPlcServer
{
public:
    // Starts the server on port (0: any free one) with the script's other options, and waits until it listens.
    explicit ModbusPlcServer (std::vector<std::string> options = {}, int port = 0)
        : folder (make_folder()), record (folder + "/writes.txt"), extra (std::move (options))
    {
        start (port);
    }
    ~ModbusPlcServer()
    {
        kill_now();
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
    ModbusPlcServer (const ModbusPlcServer&) = delete;
    ModbusPlcServer& operator= (const ModbusPlcServer&) = delete;

    int port() const { return listening; }

    void kill_now()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    // Starts it again on the same port, recording into the same file.
    void restart() { kill_now(); start (listening); }

    void pause() { ::kill (pid, SIGSTOP); }
    void resume() { ::kill (pid, SIGCONT); }

    std::vector<Write> writes() const
    {
        std::vector<Write> all;
        std::ifstream in (record);
        std::string line;
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            Write w;
            if (! (fields >> w.t >> w.function >> w.address))
                continue;   // a line the killed server had not finished
            for (int v; fields >> v;)
                w.values.push_back (v);
            all.push_back (w);
        }
        return all;
    }

    std::vector<Write> writes_of (int function) const
    {
        std::vector<Write> some;
        for (const auto& w : writes())
            if (w.function == function)
                some.push_back (w);
        return some;
    }

private:
    static std::string make_folder()
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/modbus-plc-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("no folder for the Modbus server: " + pattern);
        return pattern;
    }

    void start (int port)
    {
        std::vector<std::string> args { "/usr/bin/python3", VUR_MODBUS_PLC_SCRIPT, "--record", record };
        if (port != 0)
            args.insert (args.end(), { "--port", std::to_string (port) });
        args.insert (args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const std::string errors = folder + "/server-errors.txt";

        int out[2];
        if (::pipe (out) != 0)
            throw std::runtime_error ("no pipe for the Modbus server");
        pid = ::fork();
        if (pid < 0)
            throw std::runtime_error ("no process for the Modbus server");
        if (pid == 0)
        {
            // A test that crashes or is killed takes its server with it.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            ::dup2 (out[1], 1);
            const int err = ::open (errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0)
                ::dup2 (err, 2);
            ::close (out[0]);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
        ::close (out[1]);
        // "ready <port>" once it listens; a slow machine under a sanitizer takes a few seconds.
        std::string said;
        const auto end = Clock::now() + std::chrono::seconds (20);
        while (said.find ('\n') == std::string::npos && Clock::now() < end)
        {
            pollfd p { out[0], POLLIN, 0 };
            if (::poll (&p, 1, 100) <= 0)
                continue;
            char buffer[64];
            const auto n = ::read (out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            said.append (buffer, static_cast<std::size_t> (n));
        }
        ::close (out[0]);
        if (said.rfind ("ready ", 0) != 0)
        {
            kill_now();
            std::ifstream why (errors);
            throw std::runtime_error ("the Modbus server did not start: " + said
                                      + std::string (std::istreambuf_iterator<char> (why), {}));
        }
        listening = std::stoi (said.substr (6));
    }

    const std::string folder;
    const std::string record;
    const std::vector<std::string> extra;
    pid_t pid = -1;
    int listening = 0;
};
}
