// The command lines the system builds for the programs it starts (the OPC console, the downloader) and the
// splitter that turns one back into arguments on POSIX, as the Microsoft C runtime does on Windows: whatever the
// arguments hold, each quoted argument comes back exactly; and whatever a line holds, splitting it ends.
//
// Input: arguments separated by NUL bytes (the first also serves as the downloader's output file, the second as
// its URL).

#include "fuzz_support.h"

#include "src-base/core/command_line.h"
#include "src-vur/core/web_fetch_command.h"

namespace
{
std::string joined (const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args)
        text += "[" + a + "]";
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string raw (reinterpret_cast<const char*> (data), size);
    (void) Ziz::splitCommandLine (raw);

    vurfuzz::Bytes bytes (data, size);
    std::vector<std::string> args;
    while (! bytes.empty())
        args.push_back (bytes.until ('\0'));

    // A program in a folder with a blank, as Windows installs it, and the arguments quoted one by one.
    const std::string program = "C:\\Program Files\\Dadovir Moisture Meter\\vur-opc-sim.exe";
    std::string line = "\"" + program + "\"";
    for (const auto& a : args)
        line += " " + Ziz::quoteArgument (a);
    std::vector<std::string> expected { program };
    expected.insert (expected.end(), args.begin(), args.end());
    const auto split = Ziz::splitCommandLine (line);
    vurfuzz::check (split == expected, "quoted arguments split back into themselves", line + "\n" + joined (split));

    // The downloader's line: the file exactly, the URL with its quotes spelled %22.
    const std::string file = args.size() > 0 ? args[0] : std::string();
    const std::string url = args.size() > 1 ? args[1] : std::string();
    std::string sent_url;
    for (const char c : url)
        sent_url += c == '"' ? std::string ("%22") : std::string (1, c);
    const auto curl = Ziz::splitCommandLine (curl_command_line (file, url));
    vurfuzz::check (curl.size() == 14 && curl[11] == file && curl[13] == sent_url,
                    "the downloader receives its output file and URL exactly", joined (curl));
    return 0;
}
