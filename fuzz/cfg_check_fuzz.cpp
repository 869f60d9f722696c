// The configuration checks that run before the framework sees a file (at start) or a value (its writer parses
// every value as XML at each save, and the next start loads what it wrote): a text the checks pass must never
// take the framework's reader deeper than the limit, nor make the framework end the program, whatever the
// text holds. The fuzzer looks for a text that a check passes and the framework then reads too deep or
// crashes on, loading it, saving one of its values or loading that save.
//
// Input: the file's text.

#include "fuzz_support.h"

#include "cfg_check.h"

#include "src-cfg/properties_text.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
void check_depth (std::unique_ptr<juce::XmlElement> tree, const char* what)
{
    if (tree != nullptr)
        vurfuzz::check (vurfuzz::element_depth (*tree) <= max_properties_nesting, "a text the check passes is read no deeper than the limit", what);
}

// The store reads its file through the framework's file reader, which tells the encoding by a byte order mark.
struct ScratchFile
{
    std::string path;
    ~ScratchFile() { std::remove (path.c_str()); }
};

juce::File scratch_file()
{
    static const ScratchFile scratch { [] {
        const char* tmp = std::getenv ("TMPDIR");
        return std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vur_fuzz_cfg_" + std::to_string (getpid()) + ".cfg";
    }() };
    return juce::File (scratch.path);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    // The OPC console and the tidy-up at shutdown read the file's bytes as text.
    (void) read_properties_text (text);

    if (properties_file_hazard (text))
        return 0;
    scratch_file().replaceWithData (data, size);
    check_depth (juce::XmlDocument (scratch_file()).getDocumentElement(), "the file");

    // The start loads every value; the first save parses each one, and the next start loads what it wrote.
    juce::XmlDocument document (scratch_file());
    for (const std::string& value : vurfuzz::framework_load (document))
    {
        if (properties_value_hazard (value))
            continue;
        check_depth (juce::parseXML (to_juce (value)), "a value");
        const std::string saved = vurfuzz::framework_save (value);
        vurfuzz::check (! properties_file_hazard (saved), "a file saved from values the check passes passes the check", saved);
        (void) vurfuzz::framework_load (saved);
    }
    return 0;
}
