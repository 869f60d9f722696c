// The PLC link when nothing listens at its address, on every system the monitor runs on (Windows under Wine
// too, where the other tests of the link, which fork their Modbus server, do not build): each attempt to
// connect fails as soon as the system refuses it, with the system's reason in the status, and neither a
// read of the numbers nor closing the link waits for the PLC.

#include <gtest/gtest.h>

#include "src-plc/plc_link.h"

#include <modbus.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace
{
// A loopback port nothing listens on: one that libmodbus could listen on a moment ago, let go again. Through
// libmodbus, so that the test needs no socket calls of its own on either system.
int closed_port()
{
    std::mt19937 pick (std::random_device {}());
    std::uniform_int_distribution<int> ports (20000, 60000);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int port = ports (pick);
        modbus_t* ctx = modbus_new_tcp ("127.0.0.1", port);
        if (ctx == nullptr)
            continue;
        const int listening = modbus_tcp_listen (ctx, 1);
        if (listening != -1)
        {
            modbus_set_socket (ctx, listening);
            modbus_close (ctx);
        }
        modbus_free (ctx);
        if (listening != -1)
            return port;
    }
    ADD_FAILURE() << "no free loopback port";
    return 1;
}

// A response time-out far above what a refusal may take: a link that waited for it instead of for the
// refusal is caught by the time alone.
PlcLink::Options slow_timeout()
{
    PlcLink::Options options;
    options.response_timeout = milliseconds (3000);
    return options;
}

PlcTarget long_lived()
{
    PlcTarget target;
    target.max_age_ms = 60000;
    return target;
}

milliseconds since (Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds> (Clock::now() - start);
}
}

TEST (PlcLinkRefused, ARefusedConnectionFailsAtOnceWithTheSystemsReason)
{
    const PlcAddress address { "127.0.0.1", closed_port() };
    std::string logged;
    std::mutex log_mutex;
    PlcLink link (address, [&] (const std::string& line) {
        std::lock_guard<std::mutex> lock (log_mutex);
        logged += line + "\n";
    }, slow_timeout());

    const auto start = Clock::now();
    link.submit (long_lived(), { 7, 123, 1 });
    std::string status;
    while ((status = link.status()).empty() && since (start) < milliseconds (2500))
        std::this_thread::sleep_for (milliseconds (5));

    EXPECT_LT (since (start).count(), 1000) << "the attempt waited for the time-out instead of the refusal";
    EXPECT_EQ (status, "the PLC at " + address.text() + " has not taken 0 board results: Connection refused");
    EXPECT_EQ (link.counts().written, 0u);
    std::lock_guard<std::mutex> lock (log_mutex);
    EXPECT_NE (logged.find ("does not take board results: Connection refused"), std::string::npos) << logged;
}

TEST (PlcLinkRefused, ReadsAndClosingDoNotWaitForAPlcThatIsAway)
{
    const PlcAddress address { "127.0.0.1", closed_port() };
    auto link = std::make_unique<PlcLink> (address, nullptr, slow_timeout());
    for (int board = 0; board < 20; ++board)
        link->submit (long_lived(), { static_cast<std::uint16_t> (board), 100, 0 });

    const auto asked = Clock::now();
    const auto numbers = link->read_numbers ({ 1, 10, 11, -1 }, milliseconds (5000));
    EXPECT_LT (since (asked).count(), 1000);
    EXPECT_FALSE (numbers.kiln.has_value());
    EXPECT_NE (numbers.error.find ("Connection refused"), std::string::npos) << numbers.error;

    // The link keeps trying (backing off) with results waiting; closing it stops at once.
    std::this_thread::sleep_for (milliseconds (600));
    const auto closing = Clock::now();
    link.reset();
    EXPECT_LT (since (closing).count(), 1000);
}
