// The device's line PLC: each counted board's result to it, its state on the chart, and the kiln, run and
// package numbers from its registers as a third source beside the OPC output file and the CSV file.

#include "src-wnd/tabcanvas.h"
#include "src-wnd/thread_contract.h"

#include "src-log/log.h"

void TabCanvas::open_plc()
{
    std::string refusal;
    plc = ChannelPlc::open (cfg, prefix, refusal);
    if (! refusal.empty())
    {
        log_line ("prefix=" + prefix + ": " + refusal);
        const juce::ScopedLock guard (lock);
        state.error_messages.push_back (refusal);
    }
    if (plc)
    {
        const MoistureLimits limits = moisture_limits_setting();
        const juce::ScopedLock guard (lock);
        plc_limits = limits;
    }
}

void TabCanvas::log_number_sources()
{
    std::string sources;
    const auto add = [&sources] (const std::string& source) { sources += (sources.empty() ? "" : ", ") + source; };
    if (! opc_output_filename.empty())
        add ("the OPC output file \"" + opc_output_filename + "\"");
    if (! csv_filename.empty())
        add ("the CSV file \"" + csv_filename + "\"");
    if (plc && plc->reads_numbers())
        add ("the PLC registers at " + plc->address() + " (" + plc->number_registers() + ")");
    log_line ("prefix=" + prefix + ": kiln, run and package numbers from: " + (sources.empty() ? "no source" : sources));
}

void TabCanvas::show_plc_status()
{
    VUR_ON_MESSAGE_THREAD();
    if (! plc)
        return;
    // The limits are read where the chart reads them, so the flags and the chart's lines agree.
    const MoistureLimits limits = moisture_limits_setting();
    const std::string text = plc->status();
    const juce::ScopedLock guard (lock);
    plc_limits = limits;
    if (text.empty())
        state.standing_errors.erase ("plc");
    else
        state.standing_errors["plc"] = text;
}

void TabCanvas::check_plc_registers()
{
    VUR_ON_MESSAGE_THREAD();
    if (! plc || ! plc->reads_numbers())
        return;

    const PlcRegisterReading reading = plc->read_numbers();
    if (! reading.error.empty())
    {
        // The numbers in force stay; the chart says why for as long as it lasts, the log once per reason.
        const std::string message = "the kiln, run and package numbers cannot be read from the PLC: " + reading.error;
        if (plc_read_reports.first_report (reading.error))
            log_line ("prefix=" + prefix + ": " + message);
        const juce::ScopedLock guard (lock);
        state.standing_errors["plc numbers"] = message;
        return;
    }
    plc_read_reports.clear();
    {
        const juce::ScopedLock guard (lock);
        state.standing_errors.erase ("plc numbers");
    }

    const ReportedNumbers changed = changed_register_numbers (reading.numbers, plc_last_numbers);
    if (changed.empty())
        return;
    const auto shown = [] (const std::optional<std::int32_t>& n) { return n ? std::to_string (*n) : std::string ("-"); };
    log_line ("prefix=" + prefix + ": the PLC registers at " + plc->address() + " give k=" + shown (changed.kiln)
              + " r=" + shown (changed.run) + " p=" + shown (changed.pkg));
    changed.apply_to (pending_kiln, pending_run, pending_pkg);
    apply_kiln_run_pkg_change();
}
