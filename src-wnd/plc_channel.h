#pragma once

// A device's link to its line's PLC as its channel uses it: the `<prefix>_plc*` settings checked, each counted
// board's result queued for the PLC, the link's state for the chart, and the kiln, run and package numbers
// read from the PLC's registers. The only place that knows whether the build has the PLC link (VUR_WITH_PLC):
// without it, a device that names a PLC is told so and runs as without one.

#include "src-wnd/core/kiln_sources.h"
#include "src-wnd/core/quality_figures.h"

#include <memory>
#include <string>

class Cfg;

// One read of the registers the settings name: their numbers (a PLC's INT, signed 16 bits), or why not.
struct PlcRegisterReading
{
    ReportedNumbers numbers;
    std::string error;   // empty when the read worked
};

class ChannelPlc
{
public:
    // The device's link, or nullptr when its `_plc` setting is empty or its settings cannot be used; then
    // *refusal says why, as the line the chart and the log show (empty for a device without a PLC).
    static std::unique_ptr<ChannelPlc> open (Cfg& cfg, const std::string& prefix, std::string& refusal);
    ~ChannelPlc();
    ChannelPlc (const ChannelPlc&) = delete;
    ChannelPlc& operator= (const ChannelPlc&) = delete;

    // One counted board, flagged against the limits; only queues (the reading thread, under its channel's lock).
    void submit (double value, const MoistureLimits& limits);

    // The chart's red line while the PLC does not take the results, else empty.
    std::string status() const;
    // "host:port", as the settings name it.
    std::string address() const;
    // Whether the settings name a kiln, run or package register.
    bool reads_numbers() const;
    // Which registers those are, for the log: "kiln 10, package 12".
    std::string number_registers() const;
    // Reads them, waiting a short time at most (the poll, never the reading thread).
    PlcRegisterReading read_numbers();

    struct Parts;

private:
    explicit ChannelPlc (std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts;
};
