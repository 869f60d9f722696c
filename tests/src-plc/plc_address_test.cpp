/*
 * Checks parse_plc_address, which reads a setting as host:port, or as [IPv6]:port with the
 * brackets removed from the host. It trims the whitespace around the setting and takes a port from
 * 1 to 65535, leading zeros allowed. It refuses a host with a space or a slash, or longer than 253
 * characters. A refusal gives no address and a reason; an accepted setting clears the reason. An
 * empty setting gives neither an address nor a reason.
 */
#include <gtest/gtest.h>

#include "src-plc/plc_address.h"

#include <string>

TEST (PlcAddress, SettingsReadAsHostAndPortOrRefusedWithAReason)
{
    struct Case
    {
        std::string setting;
        bool taken;
        std::string host;
        int port;
        std::string text;
    };
    // "h:00502" is taken as port 502, and text() prints it back without the zeros. The 253- and
    // 254-character hosts fix the length limit between them. The unbracketed "fd00::5:502" is
    // refused rather than split at its last colon.
    const Case cases[] = {
        { "192.168.10.5:502", true, "192.168.10.5", 502, "192.168.10.5:502" },
        { "  plc-line2.mill.local:1502 \r\n", true, "plc-line2.mill.local", 1502, "plc-line2.mill.local:1502" },
        { "[fd00::5]:502", true, "fd00::5", 502, "[fd00::5]:502" },
        { "h:1", true, "h", 1, "h:1" },
        { "h:65535", true, "h", 65535, "h:65535" },
        { "h:65536", false, "", 0, "" },
        { "h:0", false, "", 0, "" },
        { "h:00502", true, "h", 502, "h:502" },
        { "h:502x", false, "", 0, "" },
        { "h:-1", false, "", 0, "" },
        { "h:", false, "", 0, "" },
        { ":502", false, "", 0, "" },
        { "192.168.10.5", false, "", 0, "" },
        { "fd00::5:502", false, "", 0, "" },
        { "[fd00::5:502", false, "", 0, "" },
        { "[]:502", false, "", 0, "" },
        { "[fd00::zz]:502", false, "", 0, "" },
        { "plc line:502", false, "", 0, "" },
        { "plc/line:502", false, "", 0, "" },
        { std::string (254, 'a') + ":502", false, "", 0, "" },
        { std::string (253, 'a') + ":502", true, std::string (253, 'a'), 502, std::string (253, 'a') + ":502" },
        { std::string (100000, '1') + ":502", false, "", 0, "" },
    };
    for (const auto& c : cases)
    {
        // Only the first 60 characters go into the trace, so the 100000-character case does not
        // flood the output.
        SCOPED_TRACE (c.setting.substr (0, 60));
        // The reason starts non-empty so the test can see the parser overwrite it, whether it
        // accepts or refuses the setting.
        std::string why = "stale";
        const auto address = parse_plc_address (c.setting, &why);
        ASSERT_EQ (address.has_value(), c.taken) << why;
        if (c.taken)
        {
            EXPECT_EQ (address->host, c.host);
            EXPECT_EQ (address->port, c.port);
            EXPECT_EQ (address->text(), c.text);
            EXPECT_EQ (why, "");
        }
        else
            EXPECT_NE (why, "");
    }
}

TEST (PlcAddress, AnEmptySettingIsNoPlcAndNoFault)
{
    for (const char* setting : { "", "   ", "\t\r\n" })
    {
        std::string why = "stale";
        // Whitespace alone trims to an empty setting: no PLC, and not a fault.
        EXPECT_FALSE (parse_plc_address (setting, &why).has_value());
        EXPECT_EQ (why, "") << "'" << setting << "'";
    }
}
