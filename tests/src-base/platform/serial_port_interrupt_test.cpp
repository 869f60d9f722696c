// A read in progress ends as soon as another thread says so, on every system: a reading thread told to exit
// must not sit out the port's total time-out, which grows with the bytes asked for (about eleven minutes for
// 65536 bytes under the meters' time-outs). The meter is a pseudo-terminal on POSIX systems and two COM
// ports joined back to back on Windows (meter.h).

#include "meter.h"
#include "src-base/platform/serial_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using Ziz::CommSettings;
using Ziz::CommTimeouts;
using Ziz::sys::SerialPort;

namespace
{
const char* const defaultMode = "baud=9600 parity=N data=8 stop=1 to=on xon=off odsr=off octs=off dtr=on rts=on idsr=off";
const std::size_t largeRead = 65536;

using Clock = std::chrono::steady_clock;

long long msSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

class SerialPortInterrupt : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter); }

    void openConfigured (const CommTimeouts& timeouts)
    {
        ASSERT_TRUE (port.open (meter.path)) << meter.path;
        CommSettings settings;
        ASSERT_TRUE (port.buildSettings (defaultMode, settings));
        ASSERT_TRUE (port.applySettings (settings));
        ASSERT_TRUE (port.applyTimeouts (timeouts));
    }

    // Reads largeRead bytes on a thread of its own and says how long the read took once interruptWait() was
    // called after delayMs. A read that is still under way after boundMs is ended by a meter that fills its
    // buffer, so that a failure is reported instead of a wait of many minutes.
    struct Outcome
    {
        std::string bytes;
        long long msAfterWord = 0;
    };
    Outcome readInterruptedAfter (int delayMs, long long boundMs)
    {
        std::atomic<bool> done { false };
        Outcome outcome;
        std::thread reader ([&] {
            std::string buffer (largeRead, '\0');
            buffer.resize (port.read (buffer.data(), buffer.size()));
            outcome.bytes = buffer;
            done = true;
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        const auto word = Clock::now();
        port.interruptWait();
        while (! done && msSince (word) < boundMs)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        outcome.msAfterWord = msSince (word);
        if (! done)
            meter.send (std::string (largeRead, 'x'));
        reader.join();
        return outcome;
    }

    vurtest::Meter meter;
    SerialPort port;
};
} // namespace

TEST_F (SerialPortInterrupt, AWordFromAnotherThreadEndsALongReadAtOnceWithWhatItHas)
{
    const struct
    {
        const char* what;
        std::string sent;
        CommTimeouts timeouts;
    } cases[] = {
        // The shipped time-outs: a silent line would keep the read for 655 s.
        { "a silent meter", "", { 10, 10, 10, 10, 10 } },
        // No interval time-out: a board that has arrived does not end the read, the total alone would.
        { "a meter that sent a board", "14.8\t14.2\r\n", { 0, 10, 10, 10, 10 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        openConfigured (c.timeouts);
        if (! c.sent.empty())
        {
            ASSERT_TRUE (meter.send (c.sent));
        }
        const Outcome outcome = readInterruptedAfter (500, 5000);
        EXPECT_LT (outcome.msAfterWord, 5000);
        EXPECT_TRUE (outcome.bytes == c.sent) << outcome.bytes.size() << " bytes, beginning \"" << outcome.bytes.substr (0, 20) << "\"";
        port.close();
    }
}

TEST_F (SerialPortInterrupt, AWordGivenBeforeAReadEndsThatReadOnly)
{
    // 1000 bytes: ten seconds of silence in all; 100 bytes: about one.
    openConfigured ({ 10, 10, 10, 10, 10 });
    port.interruptWait();
    port.interruptWait();
    std::string buffer (1000, '\0');
    auto start = Clock::now();
    EXPECT_EQ (port.read (buffer.data(), buffer.size()), 0u);
    EXPECT_LT (msSince (start), 5000);

    // The word is used up: the next read waits out its time-outs as before, and a line ends it as before.
    start = Clock::now();
    EXPECT_EQ (port.read (buffer.data(), 100), 0u);
    EXPECT_GE (msSince (start), 900);
    ASSERT_TRUE (meter.send ("15.4\t14.8\r\n"));
    std::string line;
    for (int i = 0; i < 10 && line.size() < 11; ++i)
        line.append (buffer.data(), port.read (buffer.data(), 100));   // a line may arrive in parts
    EXPECT_EQ (line, "15.4\t14.8\r\n");
}
