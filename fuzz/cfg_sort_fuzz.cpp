// The tidy-up of the configuration file at shutdown, which puts its entries into case-insensitive order line by
// line. Whatever a file holds, the sort ends, the sorted file holds the same lines and sorting it again changes
// nothing. And a file as the framework writes it at shutdown, from any keys and values the store holds, loads
// after sorting as the same keys and values. (A hand-edited file that the framework reads leniently may load
// differently once its lines move; the tidy-up compares what both load as and then keeps the file as it is.)
//
// Input: the bytes, read twice: as a file's text, and as keys and values separated by NUL bytes.

#include "fuzz_support.h"

#include "src-base/juce_text.h"
#include "src-cfg/core/cfg_sort.h"
#include "src-cfg/properties_text.h"

#include <algorithm>
#include <map>

namespace
{
std::string file_text (const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

std::optional<std::map<std::string, std::string>> entries_of (const std::string& text)
{
    const auto entries = read_properties_text (text);
    if (! entries)
        return std::nullopt;
    return std::map<std::string, std::string> (entries->begin(), entries->end());
}

// The file juce::PropertiesFile saves for the entries (its writer is private to the framework: this does what
// it does): one VALUE element per key, a value that reads as XML as its child element, any other as its "val"
// attribute, written in the framework's default layout. Entries the store would never save are left out: an
// empty key, a key met before (keys are found ignoring case), text that is not UTF-8, and a value that the
// store refuses to save (see properties_value_hazard).
// Nothing when no entry is left: the framework then writes "<PROPERTIES/>", which the tidy-up leaves alone.
std::optional<std::string> framework_file (const std::vector<std::pair<std::string, std::string>>& entries)
{
    juce::XmlElement properties ("PROPERTIES");
    juce::StringArray keys;
    for (const auto& [key, value] : entries)
    {
        if (key.empty() || ! vurfuzz::valid_utf8 (key) || ! vurfuzz::valid_utf8 (value) || keys.contains (to_juce (key), true)
            || properties_value_hazard (value))
            continue;
        keys.add (to_juce (key));
        auto* entry = properties.createNewChildElement ("VALUE");
        entry->setAttribute ("name", to_juce (key));
        if (auto element = juce::parseXML (to_juce (value)))
            entry->addChildElement (element.release());
        else
            entry->setAttribute ("val", to_juce (value));
    }
    if (keys.isEmpty())
        return std::nullopt;
    return properties.toString().toStdString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> lines = vurfuzz::lines_of (std::string (reinterpret_cast<const char*> (data), size));
    if (const auto sorted = Ziz::sortedConfigLines (lines))
    {
        vurfuzz::check (std::is_permutation (sorted->begin(), sorted->end(), lines.begin(), lines.end()),
                        "the sorted file holds the lines of the file");
        vurfuzz::check (Ziz::sortedConfigLines (*sorted) == sorted, "a sorted file stays as it is");
    }

    vurfuzz::Bytes bytes (data, size);
    std::vector<std::pair<std::string, std::string>> written;
    while (! bytes.empty())
    {
        std::string key = bytes.until ('\0');
        written.emplace_back (std::move (key), bytes.until ('\0'));
    }
    const auto saved = framework_file (written);
    if (! saved)
        return 0;
    const std::string& file = *saved;
    const auto file_lines = vurfuzz::lines_of (file);
    const auto sorted = Ziz::sortedConfigLines (file_lines);
    vurfuzz::check (sorted.has_value(), "a file as the framework writes it is sorted", file);
    const auto before = entries_of (file);
    vurfuzz::check (before.has_value(), "a file as the framework writes it reads", file);
    vurfuzz::check (entries_of (file_text (*sorted)) == before, "a file as the framework writes it loads after sorting as before", file);
    return 0;
}
