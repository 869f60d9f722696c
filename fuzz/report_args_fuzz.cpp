// vur-report's arguments: whatever the operator types, the program ends with the help, an error about the
// arguments, or (no database being there) one about the data, and never opens or writes a file. Inputs whose
// arguments name anything that exists are passed over, so that no run ever reads a database.
//
// Input: the arguments, separated by NUL bytes.

#include "report_support.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vurfuzz::Bytes bytes (data, size);
    std::vector<std::string> args;
    while (! bytes.empty())
    {
        args.push_back (bytes.until ('\0'));
        if (vurfuzz::may_name_a_file (args.back()))
            return -1;
    }
    vurfuzz::run_report_checked (args);
    return 0;
}
