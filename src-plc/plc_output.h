#pragma once

// One device's board results on its line's PLC: its own board counter and target, on the link to its PLC,
// which it shares with every device of the same host:port. The window layer makes one per device through the
// PlcLinks it owns.

#include "src-plc/plc_link.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class PlcOutput
{
public:
    PlcOutput (const PlcSettings& settings, std::shared_ptr<PlcLink> link);

    // One counted board: its registers (the next counter, value, flags) go into the link's queue. Returns at
    // once; called from the device's reading thread only.
    void submit (double value, double wet_limit, double dry_limit);

    // The chart's red line, or empty: the state of the link, which the devices on the same PLC share.
    std::string status() const { return link->status(); }

    // The kiln, run and package numbers of the settings' registers (from the poll thread, not a reading thread).
    PlcNumbers read_numbers (std::chrono::milliseconds wait = std::chrono::milliseconds (300)) const
    {
        return link->read_numbers (numbers, wait);
    }

    PlcLink& plc() const { return *link; }

private:
    const PlcTarget target;
    const PlcNumberRegisters numbers;
    std::shared_ptr<PlcLink> link;
    std::uint64_t boards = 0;
};

// The links to the PLCs, one per host:port, shared by the devices whose settings name it; a link ends with the
// last device on it.
class PlcLinks
{
public:
    explicit PlcLinks (PlcLink::Log log, PlcLink::Options options = {});

    // The device's output, or nullptr when its `_plc` setting is empty or not a host:port (then *why says why).
    std::unique_ptr<PlcOutput> open (const PlcSettings& settings, std::string* why = nullptr);

private:
    const PlcLink::Log log;
    const PlcLink::Options options;
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<PlcLink>> links;
};
