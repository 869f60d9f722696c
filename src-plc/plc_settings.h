#pragma once

// One device's settings for its line's PLC, as the window layer reads them from `<prefix>_plc*`. An address
// or a register of -1 means "none".

#include <string>

struct PlcSettings
{
    std::string address;        // `_plc`: host:port; empty = no PLC
    int unit = 1;               // `_plc_unit`
    int result_register = 0;    // `_plc_result_register`: the first of the board's three holding registers
    int wet_coil = -1;          // `_plc_wet_coil`
    int dry_coil = -1;          // `_plc_dry_coil`
    int pulse_ms = 200;         // `_plc_pulse_ms`: how long a coil stays set after a wet or dry board
    int max_age_ms = 1000;      // `_plc_max_age_ms`: a result older than this when its turn comes is not sent
    int kiln_register = -1;     // `_plc_kiln_register`
    int run_register = -1;      // `_plc_run_register`
    int pkg_register = -1;      // `_plc_pkg_register`
};

// Where one device's board results go on its PLC: the part of its settings every result carries.
struct PlcTarget
{
    int unit = 1;
    int result_register = 0;
    int wet_coil = -1;
    int dry_coil = -1;
    int pulse_ms = 200;
    int max_age_ms = 1000;
};

// Where the kiln, run and package numbers are read from.
struct PlcNumberRegisters
{
    int unit = 1;
    int kiln = -1;
    int run = -1;
    int pkg = -1;
};

inline PlcTarget target_of (const PlcSettings& s)
{
    return { s.unit, s.result_register, s.wet_coil, s.dry_coil, s.pulse_ms, s.max_age_ms };
}

inline PlcNumberRegisters number_registers_of (const PlcSettings& s)
{
    return { s.unit, s.kiln_register, s.run_register, s.pkg_register };
}
