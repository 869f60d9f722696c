/*
 * Reads a device's `<prefix>_plc*` settings into PlcSettings, opens its output through one links
 * object shared by the whole monitor, and wraps both in a ChannelPlc that queues results and reads
 * registers. open is the only way to get a ChannelPlc: it returns nullptr with an empty refusal
 * when `_plc` is empty, or with a refusal line when a setting is out of range or the address does
 * not open. Settings left empty keep PlcSettings' own values. Without VUR_WITH_PLC, open only
 * refuses and the other members return empty values.
 */
#include "src-wnd/plc_channel.h"

#include "src-cfg/cfg.h"
#include "src-log/log.h"

#if defined (VUR_WITH_PLC)

#include "src-plc/plc_output.h"

#include <charconv>
#include <utility>

namespace
{
// The links of the whole monitor, one per PLC, shared by the devices that name it; their trouble and its end
// go to the monitor's log.
PlcLinks& plc_links()
{
    // A function-local static: built on the first open, then shared by every device, so devices
    // that name the same PLC go through the same links.
    static PlcLinks links ([] (const std::string& line) { log_line (line); });
    return links;
}

struct IntegerSetting
{
    const char* suffix;
    // A pointer to the PlcSettings member, so that one loop in open checks and stores every
    // setting.
    int PlcSettings::*field;
    int lowest;      // -1 where -1 means "none"
    int highest;
    const char* what;
};

// Registers and coils are addressed from 0 on the wire; the board's three registers must fit below 65536.
const IntegerSetting integer_settings[] = {
    { "_plc_unit", &PlcSettings::unit, 0, 255, "a unit id from 0 to 255" },
    { "_plc_result_register", &PlcSettings::result_register, 0, 65533, "a register from 0 to 65533" },
    { "_plc_wet_coil", &PlcSettings::wet_coil, -1, 65535, "a coil from 0 to 65535, or -1 for none" },
    { "_plc_dry_coil", &PlcSettings::dry_coil, -1, 65535, "a coil from 0 to 65535, or -1 for none" },
    { "_plc_pulse_ms", &PlcSettings::pulse_ms, 1, 600000, "a time from 1 to 600000 ms" },
    { "_plc_max_age_ms", &PlcSettings::max_age_ms, 1, 600000, "a time from 1 to 600000 ms" },
    { "_plc_kiln_register", &PlcSettings::kiln_register, -1, 65535, "a register from 0 to 65535, or -1 for none" },
    { "_plc_run_register", &PlcSettings::run_register, -1, 65535, "a register from 0 to 65535, or -1 for none" },
    { "_plc_pkg_register", &PlcSettings::pkg_register, -1, 65535, "a register from 0 to 65535, or -1 for none" },
};

// The whole text is the number, spaces around it aside.
bool parse_integer (std::string text, int& value)
{
    const auto first = text.find_first_not_of (" \t");
    const auto last = text.find_last_not_of (" \t");
    // All blanks, or an empty text, is no number.
    if (first == std::string::npos)
        return false;
    text = text.substr (first, last - first + 1);
    // from_chars also fails on a value outside int's range; the end check refuses trailing text,
    // so "12x" fails while " 12 " gives 12.
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A PLC's INT: the register's 16 bits as a signed number.
std::int32_t signed_16 (int value)
{
    // Example: 65535 gives -1 and 32768 gives -32768; 0 to 32767 stay as they are.
    return value > 32767 ? value - 65536 : value;
}
} // namespace

struct ChannelPlc::Parts
{
    PlcSettings settings;
    std::unique_ptr<PlcOutput> output;
};

std::unique_ptr<ChannelPlc> ChannelPlc::open (Cfg& cfg, const std::string& prefix, std::string& refusal)
{
    refusal.clear();
    auto parts = std::make_unique<Parts>();
    auto& settings = parts->settings;
    settings.address = cfg.get_str (prefix + "_plc", "");
    if (settings.address.empty())
        return nullptr;

    const std::string off = "the PLC link of " + prefix + " is off: ";
    for (const auto& setting : integer_settings)
    {
        const std::string key = prefix + setting.suffix;
        const std::string text = cfg.get_str (key, "");
        // An unset key keeps the value PlcSettings already holds.
        if (text.empty())
            continue;
        int value = 0;
        // A lowest of -1 lets -1 through as "none" while -2 is refused.
        if (! parse_integer (text, value) || value < setting.lowest || value > setting.highest)
        {
            // The bad text is cut to 40 characters so that a long value cannot swamp the chart's
            // line.
            refusal = off + key + "=\"" + text.substr (0, 40) + "\" is not " + setting.what;
            return nullptr;
        }
        settings.*setting.field = value;
    }

    std::string why;
    // On failure the links object writes its reason into `why`, which the refusal quotes.
    parts->output = plc_links().open (settings, &why);
    if (! parts->output)
    {
        refusal = off + prefix + "_plc=\"" + settings.address.substr (0, 80) + "\" is not a host:port (" + why + ")";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ChannelPlc> (new ChannelPlc (std::move (parts)));
}

void ChannelPlc::submit (double value, const MoistureLimits& limits)
{
    parts->output->submit (value, limits.wet_pct, limits.dry_pct);
}

std::string ChannelPlc::status() const { return parts->output->status(); }

std::string ChannelPlc::address() const { return parts->output->plc().address().text(); }

bool ChannelPlc::reads_numbers() const
{
    const auto& s = parts->settings;
    // A register of -1 means none, so any register that is 0 or more counts.
    return s.kiln_register >= 0 || s.run_register >= 0 || s.pkg_register >= 0;
}

std::string ChannelPlc::number_registers() const
{
    const auto& s = parts->settings;
    std::string text;
    const std::pair<const char*, int> registers[] = { { "kiln", s.kiln_register }, { "run", s.run_register }, { "package", s.pkg_register } };
    // Only the registers that are set appear, joined by ", ", for instance "kiln 10, package 12".
    for (const auto& [name, address] : registers)
        if (address >= 0)
            text += (text.empty() ? "" : ", ") + std::string (name) + " " + std::to_string (address);
    return text;
}

PlcRegisterReading ChannelPlc::read_numbers()
{
    const PlcNumbers read = parts->output->read_numbers();
    PlcRegisterReading reading;
    reading.error = read.error;
    // A register the read did not return stays unset in the numbers.
    if (read.kiln)
        reading.numbers.kiln = signed_16 (*read.kiln);
    if (read.run)
        reading.numbers.run = signed_16 (*read.run);
    if (read.pkg)
        reading.numbers.pkg = signed_16 (*read.pkg);
    return reading;
}

#else

// This build has no PLC link: nothing is ever opened, so the members below are never called.
struct ChannelPlc::Parts
{
};

std::unique_ptr<ChannelPlc> ChannelPlc::open (Cfg& cfg, const std::string& prefix, std::string& refusal)
{
    refusal.clear();
    // A device without `_plc` gets an empty refusal, as in the build with the link.
    if (! cfg.get_str (prefix + "_plc", "").empty())
        refusal = "the PLC link of " + prefix + " is off: this build of the monitor has no PLC link (" + prefix + "_plc is set)";
    return nullptr;
}

void ChannelPlc::submit (double, const MoistureLimits&) {}
std::string ChannelPlc::status() const { return {}; }
std::string ChannelPlc::address() const { return {}; }
bool ChannelPlc::reads_numbers() const { return false; }
std::string ChannelPlc::number_registers() const { return {}; }
PlcRegisterReading ChannelPlc::read_numbers() { return {}; }

#endif

ChannelPlc::ChannelPlc (std::unique_ptr<Parts> parts_) : parts (std::move (parts_)) {}

ChannelPlc::~ChannelPlc() = default;
