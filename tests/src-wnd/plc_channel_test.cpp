// A device channel driving its line's PLC (tests/support/modbus_plc.py on loopback): each board the meter
// sends reaches the result registers, and the package register changes the package as the OPC output file
// does. Off, or refused, the PLC changes nothing about the device.

#include "records_fixture.h"

#include "modbus_plc_server.h"

#include <modbus.h>

#include <algorithm>

namespace
{
using plctest::ModbusPlcServer;

class PlcChannel : public vurtest::RecordsFixture
{
protected:
    // A device on a quiet meter line with its saved numbers, whose PLC listens on port.
    TabCanvas& make_plc_canvas (int port, const std::map<std::string, std::string>& settings, int kiln = 7, int run = 12, int pkg = 3)
    {
        add_quiet_device ("a", kiln, run, pkg);
        app->cfg->set_str ("a_plc", "127.0.0.1:" + std::to_string (port));
        for (const auto& [key, value] : settings)
            app->cfg->set_str ("a" + key, value);
        return open_canvas ("a");
    }

    // What the PLC's own program would do: set a holding register.
    static void set_register (const ModbusPlcServer& server, int address, int value)
    {
        modbus_t* ctx = modbus_new_tcp ("127.0.0.1", server.port());
        ASSERT_NE (ctx, nullptr);
        ASSERT_EQ (modbus_connect (ctx), 0) << modbus_strerror (errno);
        EXPECT_EQ (modbus_write_register (ctx, address, static_cast<std::uint16_t> (value)), 1) << modbus_strerror (errno);
        modbus_close (ctx);
        modbus_free (ctx);
    }

    // Polls until a poll has read the registers: a loaded machine can keep the link's answer past the poll's
    // short wait, which leaves the numbers as they are and says so on the chart.
    static bool poll_until_read (TabCanvas& canvas)
    {
        for (int i = 0; i < 20; ++i)
        {
            canvas.timerCallback();
            if (standing (canvas, "plc numbers").empty())
                return true;
        }
        return false;
    }

    static std::string standing (TabCanvas& canvas, const std::string& key)
    {
        const auto errors = canvas.figures().standing_errors;
        const auto found = errors.find (key);
        return found == errors.end() ? std::string() : found->second;
    }
};

// Whether the wanted lines appear in the given order among the lines.
bool in_order (const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    auto at = lines.begin();
    for (const auto& w : wanted)
    {
        at = std::find (at, lines.end(), w);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

TEST_F (PlcChannel, BoardsFromTheMeterReachTheResultRegistersInOrderWithTheirFlags)
{
    ModbusPlcServer server;
    app->cfg->set_str ("wet_limit_pct", "16");
    app->cfg->set_str ("dry_limit_pct", "11");
    auto& canvas = make_plc_canvas (server.port(), { { "_plc_result_register", "10" }, { "_plc_wet_coil", "3" } });

    // The board's value is the meter's second field.
    ASSERT_TRUE (meter().send ("17.0\t17.5\r\n12.1\t12.0\r\n10.0\t10.4\r\n16.0\t15.9\r\n"));
    ASSERT_TRUE (plctest::eventually ([&] { return server.writes_of (16).size() >= 4; })) << server.writes().size();

    std::vector<std::vector<int>> registers;
    for (const auto& w : server.writes_of (16))
    {
        EXPECT_EQ (w.address, 10);
        registers.push_back (w.values);
    }
    EXPECT_EQ (registers, (std::vector<std::vector<int>> { { 0, 175, 1 }, { 1, 120, 0 }, { 2, 104, 2 }, { 3, 159, 0 } }));
    // The wet board's coil, set after its registers.
    const auto coils = server.writes_of (5);
    ASSERT_FALSE (coils.empty());
    EXPECT_EQ (coils.front().address, 3);
    EXPECT_EQ (coils.front().values, std::vector<int> { 1 });
    EXPECT_GT (coils.front().t, server.writes_of (16).front().t);

    // The counting is the device's own, PLC or not.
    EXPECT_EQ (canvas.figures (BoardValues::included).pkg_values, (std::vector<double> { 17.5, 12.0, 10.4, 15.9 }));
    canvas.update_status();
    EXPECT_EQ (standing (canvas, "plc"), "");
}

TEST_F (PlcChannel, ALineIsTakenAsItArrivesNotAtTheEndOfThePass)
{
    // A mark is timed from the meter: a board counted a pass late would be marked on the wrong board. With a
    // ten-second pass, the second line comes in the middle of the pass that the first began.
    ModbusPlcServer server;
    auto& canvas = make_plc_canvas (server.port(), { { "_interval_ms", "10000" } });
    auto boards = [&] { return canvas.figures (BoardValues::included).pkg_values.size(); };

    ASSERT_TRUE (meter().send ("14.0\t14.1\r\n"));
    ASSERT_TRUE (plctest::eventually ([&] { return boards() == 1; }));
    ASSERT_TRUE (meter().send ("15.0\t15.1\r\n"));
    EXPECT_TRUE (plctest::eventually ([&] { return boards() == 2; }, std::chrono::milliseconds (4000))) << boards();
    EXPECT_TRUE (plctest::eventually ([&] { return server.writes_of (16).size() == 2; })) << server.writes().size();
}

TEST_F (PlcChannel, ThePackageRegisterChangesThePackageAsTheOpcOutputFileDoes)
{
    write_record ("7_012001.mc", "14.0,15.0,.");
    ModbusPlcServer server ({ "--hold", "20=7", "--hold", "21=12", "--hold", "22=3" });
    auto& canvas = make_plc_canvas (server.port(),
                                    { { "_plc_kiln_register", "20" }, { "_plc_run_register", "21" }, { "_plc_pkg_register", "22" } });
    EXPECT_EQ (text_of (canvas.pkg_value), "003");  // the registers hold the numbers in force: no change at start

    ASSERT_TRUE (meter().send ("13.1\t13.0\r\n12.1\t12.0\r\n"));
    ASSERT_TRUE (pump_until ([&] { return canvas.figures().pkg_count == 2; }));

    set_register (server, 22, 4);
    const auto mark = log_mark();
    ASSERT_TRUE (poll_until_read (canvas)) << standing (canvas, "plc numbers");

    // The same record files as the OPC output file's change (tracking_test.cpp, PackageChange).
    EXPECT_EQ (record ("7_012003.mc"),
               "0002,0000,0000,0000,0000,0001,0001,0000,0000,0000,0000,0000,0000,0000,0000,0000,0000,0000,"
               "000,000,0.707107,12.500000,000\r\n"
               "13.0,12.0,.\r\n");
    EXPECT_EQ (record ("7_012000.mc"), "4,0,0,0,0,1,1,1,1,0,0,0,0,0,0,0,0,0,000,000,1.290994,13.500000,0.0,0.0\r\n");
    EXPECT_EQ (text_of (canvas.pkg_value), "004");
    EXPECT_EQ (canvas.figures().current_pkg, 4);
    EXPECT_EQ (canvas.figures (BoardValues::included).run_values, (std::vector<double> { 14.0, 15.0, 13.0, 12.0 }));
    EXPECT_EQ (app->cfg->get_int ("a_last_pkg"), 4);

    const std::string dir = record_dir + "/";
    EXPECT_TRUE (in_order (channel_messages (log_since (mark), "a"), {
        "prefix=a: the PLC registers at 127.0.0.1:" + std::to_string (server.port()) + " give k=- r=- p=4",
        "prefix=a: need to update the kiln, run, or package number",
        "prefix=a: -> current k=7 r=12 p=3",
        "prefix=a: -> updated k=7 r=12 p=4",
        "prefix=a: flag indicating we need to output .mc files has been set",
        "prefix=a: writing 2 boards to " + dir + "7_012003.mc (k=7, r=012, p=003, pkg avg=12.5, run avg=13.5)",
        "prefix=a: writing summary data to " + dir + "7_012000.mc (run size=4, run avg=13.5)",
        "prefix=a: significant change detected, so re-read the relevant .mc files",
    })) << log_since (mark);

    // A register that holds no package number is refused as the OPC output file's would be: nothing changes,
    // and its return to the number in force is no change either.
    for (const int bad : { 0, 65535 /* -1 as a PLC's INT */, 4 })
    {
        SCOPED_TRACE (bad);
        set_register (server, 22, bad);
        const auto before = record_names();
        ASSERT_TRUE (poll_until_read (canvas)) << standing (canvas, "plc numbers");
        EXPECT_EQ (text_of (canvas.pkg_value), "004");
        EXPECT_EQ (canvas.figures().current_pkg, 4);
        EXPECT_EQ (record_names(), before);
    }

    // Without the PLC the numbers in force stay, and the chart says why.
    server.kill_now();
    canvas.timerCallback();
    EXPECT_EQ (text_of (canvas.pkg_value), "004");
    EXPECT_NE (standing (canvas, "plc numbers").find ("the kiln, run and package numbers cannot be read from the PLC: the PLC at 127.0.0.1:"),
               std::string::npos);
}

TEST_F (PlcChannel, APlcAwayIsARedLineOnTheChartWhileTheMeterIsCountedOn)
{
    const int port = plctest::free_port();
    auto& canvas = make_plc_canvas (port, {});
    ASSERT_TRUE (meter().send ("13.1\t13.0\r\n12.1\t12.0\r\n"));
    ASSERT_TRUE (pump_until ([&] { return canvas.figures().pkg_count == 2; }));

    const std::string line = "the PLC at 127.0.0.1:" + std::to_string (port) + " has not taken ";
    ASSERT_TRUE (pump_until ([&] {
        canvas.update_status();
        return standing (canvas, "plc").rfind (line, 0) == 0;
    })) << standing (canvas, "plc");
    EXPECT_EQ (canvas.figures().pkg_count, 2u);
    // The monitor's log hears it from the link, once while it lasts, and the recovery once.
    const std::string trouble = "the PLC at 127.0.0.1:" + std::to_string (port) + " does not take board results: ";
    EXPECT_EQ (count_of (log_text(), trouble), 1u) << log_text();

    // Back: the line goes at the next refresh after the link recovers.
    ModbusPlcServer server ({}, port);
    ASSERT_TRUE (meter().send ("11.1\t11.0\r\n"));
    ASSERT_TRUE (pump_until ([&] {
        canvas.update_status();
        return standing (canvas, "plc").empty();
    }, 20000)) << standing (canvas, "plc");
    EXPECT_TRUE (pump_until ([&] { return count_of (log_text(), "the PLC at 127.0.0.1:" + std::to_string (port) + " takes board results again") == 1; }));
    EXPECT_EQ (count_of (log_text(), trouble), 1u);
}

TEST_F (PlcChannel, SettingsThatCannotBeUsedAreRefusedAndTheDeviceRunsAsWithoutAPlc)
{
    struct Case
    {
        const char* prefix;
        const char* key;
        const char* value;
        const char* refusal;   // after "the PLC link of <prefix> is off: <prefix>"; none: taken
    };
    const Case cases[] = {
        { "a", "_plc", "plc.example", "_plc=\"plc.example\" is not a host:port (" },
        { "b", "_plc_result_register", "-1", "_plc_result_register=\"-1\" is not a register from 0 to 65533" },
        { "c", "_plc_pkg_register", "-2", "_plc_pkg_register=\"-2\" is not a register from 0 to 65535, or -1 for none" },
        { "d", "_plc_wet_coil", "3x", "_plc_wet_coil=\"3x\" is not a coil from 0 to 65535, or -1 for none" },
        { "e", "_plc_unit", "", nullptr },  // empty: the default
    };
    for (const auto& c : cases)
    {
        const std::string p = c.prefix;
        SCOPED_TRACE (p + c.key);
        add_quiet_device (p, 7, 12, 3);
        app->cfg->set_str (p + "_plc", "127.0.0.1:" + std::to_string (plctest::free_port()));
        app->cfg->set_str (p + c.key, c.value);
        const auto mark = log_mark();
        auto& canvas = open_canvas (p);
        const auto errors = canvas.figures().error_messages;
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (errors.empty());
            continue;
        }
        ASSERT_EQ (errors.size(), 1u);
        const std::string refusal = "the PLC link of " + p + " is off: " + p + c.refusal;
        EXPECT_EQ (errors.front().rfind (refusal, 0), 0u) << errors.front();
        EXPECT_NE (log_since (mark).find ("prefix=" + p + ": " + errors.front()), std::string::npos);

        ASSERT_TRUE (meter (ptys.size() - 1).send ("13.1\t13.0\r\n"));
        EXPECT_TRUE (pump_until ([&] { return canvas.figures().pkg_count == 1; }));
        canvas.update_status();
        EXPECT_EQ (canvas.figures().standing_errors.count ("plc"), 0u);
    }
}

TEST_F (PlcChannel, TheLogNamesTheSourcesOfEachDevicesNumbers)
{
    const std::string csv = tmp_dir + "/numbers.csv";
    app->cfg->set_str ("b_opc_via_csv_filename", csv);
    app->cfg->set_str ("b_opc_via_csv_regex", "^\"(.+)\",([0-9]+)$");
    add_quiet_device ("a", 7, 12, 3);
    add_quiet_device ("b", 7, 12, 3);
    add_quiet_device ("c", 7, 12, 3);
    const std::string plc = "127.0.0.1:" + std::to_string (plctest::free_port());
    app->cfg->set_str ("c_plc", plc);
    app->cfg->set_str ("c_plc_run_register", "4");
    app->cfg->set_str ("c_plc_pkg_register", "5");
    const auto mark = log_mark();
    auto& a = open_canvas ("a");
    open_canvas ("b");
    open_canvas ("c");

    const std::string opc = "the OPC output file \"" + a.opc_output_filename + "\"";
    const std::string log = log_since (mark);
    EXPECT_EQ (count_of (log, "prefix=a: kiln, run and package numbers from: " + opc + "\n"), 1u) << log;
    EXPECT_EQ (count_of (log, "prefix=b: kiln, run and package numbers from: " + opc + ", the CSV file \"" + csv + "\"\n"), 1u);
    EXPECT_EQ (count_of (log, "prefix=c: kiln, run and package numbers from: " + opc
                                  + ", the PLC registers at " + plc + " (run 4, package 5)\n"), 1u);
    // A device without a PLC says nothing of one, and its chart has no line about it.
    EXPECT_EQ (count_of (log, "prefix=a: the PLC"), 0u);
    EXPECT_TRUE (a.figures().error_messages.empty());
}
} // namespace
