// A channel told to end leaves its port at once, however long the read under way could still wait: with a
// large `_read_len` a read's total time-out runs to minutes (10 ms a byte), and closing the monitor waited for
// it. The meter is a pseudo-terminal on POSIX systems and two COM ports joined back to back on Windows.

#include "app_fixture.h"
#include "meter.h"
#include "src-wnd/tabcanvas.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using ReadingExit = vurtest::AppFixture;
using vurtest::count_of;

TEST_F (ReadingExit, AChannelReadingALargeBufferEndsAtOnceWhenItIsClosed)
{
    const std::size_t read_len = 65536;   // 655 s of silence for one read
    const struct
    {
        const char* what;
        std::string board;
    } cases[] = {
        { "a silent meter", "" },
        { "a meter that sent a board", "14.8\t14.2\r\n" },
    };
    int round = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vurtest::Meter meter;
        ASSERT_TRUE (meter.is_open()) << vurtest::meter_problem (meter);
        add_device ("a", meter.path);
        app->cfg->set_str ("a_run_simulation", "false");
        app->cfg->set_str ("a_read_len", std::to_string (read_len));
        app->cfg->set_str ("a_interval_ms", "250");
        app->cfg->set_str ("a_output_directory", records_dir + "/" + std::to_string (++round) + "/");
        const std::size_t log_start = log_text().size();
        auto channel_log = [&] { return log_text().substr (log_start); };
        auto canvas = std::make_unique<TabCanvas> ("a");
        ASSERT_TRUE (pump_until ([&] { return count_of (channel_log(), "device=" + meter.path + " Baud=") > 0; }, 60000));
        if (! c.board.empty())
        {
            ASSERT_TRUE (meter.send (c.board));
            ASSERT_TRUE (pump_until ([&] { return canvas->figures().run_count == 1; }, 30000));
        }
        pump_for (500);   // the thread is in its next read, on a silent line

        // A channel that did not end in time is let go by a meter that fills its buffer, so that the failure
        // is reported instead of a wait of many minutes.
        std::atomic<bool> closed { false };
        std::thread rescue ([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while (! closed && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (! closed)
                meter.send (std::string (read_len, ' '));
        });
        const auto start = std::chrono::steady_clock::now();
        canvas.reset();
        const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
        closed = true;
        rescue.join();

        EXPECT_LT (took_ms, 5000);
        const std::string logged = channel_log();
        EXPECT_EQ (count_of (logged, "prefix=a: device thread for \"Test meter\" on " + meter.path + " is exiting"), 1u) << logged;
        EXPECT_EQ (count_of (logged, "has not ended"), 0u) << logged;
        app->device_prefixes.clear();
    }
}
} // namespace
