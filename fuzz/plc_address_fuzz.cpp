// The `_plc` setting (host:port): whatever the text, the parser ends and gives nothing, with a reason unless the
// setting is blank, or an address within its ranges that, written back as the status lines name it, reads as
// itself.
//
// Input: the setting.

#include "fuzz_support.h"

#include "src-plc/plc_address.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string setting (reinterpret_cast<const char*> (data), size);
    std::string why;
    const auto address = parse_plc_address (setting, &why);
    if (! address)
    {
        // Past 300 characters the parser reads no further, blank or not.
        const bool blank = setting.size() <= 300 && setting.find_first_not_of (" \t\r\n") == std::string::npos;
        vurfuzz::check (blank == why.empty(), "a setting is refused with a reason exactly when it is not blank",
                        setting + "\n" + why);
        return 0;
    }
    vurfuzz::check (why.empty(), "an address taken carries no reason", setting + "\n" + why);
    vurfuzz::check (address->port >= 1 && address->port <= 65535 && ! address->host.empty() && address->host.size() <= 253,
                    "an address taken is within its ranges", setting);
    const auto again = parse_plc_address (address->text());
    vurfuzz::check (again.has_value() && *again == *address, "an address written back reads as itself",
                    setting + "\n" + address->text());
    return 0;
}
