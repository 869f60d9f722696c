/*
 * Each device's output turns a counted board into registers on a PlcLink, and PlcLinks hands out
 * these outputs. PlcLinks keeps one link per host:port, alive only while some output still holds
 * it.
 */
#include "src-plc/plc_output.h"

#include <utility>

PlcOutput::PlcOutput (const PlcSettings& settings, std::shared_ptr<PlcLink> link_)
    : target (target_of (settings)), numbers (number_registers_of (settings)), link (std::move (link_))
{
}

void PlcOutput::submit (double value, double wet_limit, double dry_limit)
{
    // The first board carries counter 0, the next 1, and so on.
    link->submit (target, encode_board (boards++, value, wet_limit, dry_limit));
}

PlcLinks::PlcLinks (PlcLink::Log log_, PlcLink::Options options_) : log (std::move (log_)), options (options_) {}

std::unique_ptr<PlcOutput> PlcLinks::open (const PlcSettings& settings, std::string* why)
{
    const auto address = parse_plc_address (settings.address, why);
    if (! address)
        return nullptr;
    std::lock_guard<std::mutex> lock (mutex);
    auto& slot = links[address->text()];
    // This is empty when no link was made yet or the last output on it has gone, and then a new
    // link starts.
    auto link = slot.lock();
    if (! link)
    {
        link = std::make_shared<PlcLink> (*address, log, options);
        slot = link;
    }
    return std::make_unique<PlcOutput> (settings, std::move (link));
}
