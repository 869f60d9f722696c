/*
 * Checks that read_properties_text gives back the key and value list that a juce::PropertiesFile
 * store wrote, and that it reads as the store loads. Repeated keys match regardless of case: the
 * first spelling and place stay, and the later value wins. The reader returns nullopt for the
 * wrong outer element, text that is not XML, nesting past max_properties_nesting, and texts the
 * framework cannot read. Deep input is read on a 256 KiB stack so that a reader needing one stack
 * frame per level would fail here. Each text the reader refuses must also be flagged by
 * properties_file_hazard.
 */
#include "src-cfg/cfg.h"
#include "src-cfg/properties_text.h"
#include "small_stack.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    // Reserving the full length up front lets the loop append without reallocating; a count of
    // zero gives an empty string.
    text.reserve (piece.size() * static_cast<std::size_t> (times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The OPC console reads the file the monitor's store writes: every value comes back as the store holds it,
// whatever the framework had to escape or write as an element, in the store's order.
TEST (PropertiesText, ReadsWhatTheStoreWroteValueForValue)
{
    const std::string file = (fs::path (vurtest::makeTempDir ("properties")) / "store.cfg").string();
    const PropertyList written = {
        { "opc_output_filename", "C:\\Temp\\vad & \"odu\" <durodo>.txt" },
        { "a_name", "Hobel Nr. 1 \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac" },   // UTF-8 beyond Latin-1
        { "b_name", "<b>Planer</b>" },                                       // written as a child element
        { "c_name", "tab\there\r\nline two" },                               // numeric character references
        { "opc_url", "sim:?pkg_seconds=60&pkgs_per_run=5" },
    };
    {
        // The store lives in its own scope, so it is saved and destroyed before the file is read
        // back.
        juce::PropertiesFile store (juce::File (file), Cfg::default_options());
        for (const auto& [key, value] : written)
            store.setValue (juce::String::fromUTF8 (key.c_str()), juce::String::fromUTF8 (value.c_str()));
        // ASSERT stops the test here, since a failed save would leave nothing meaningful to
        // compare.
        ASSERT_TRUE (store.save());
    }
    // Both order and values must match the written list, and a nullopt result fails the
    // comparison.
    EXPECT_EQ (read_properties_text (vurtest::readFile (file)), std::optional<PropertyList> (written));
}

TEST (PropertiesText, ReadsAsTheStoreLoads)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::optional<PropertyList> expected;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // PROPERTIES and VALUE take two levels, so with a limit of N, N-2 nested "a" elements reach
    // exactly N and still read. The last case repeats a piece that opens "a" and "b" N/2 times,
    // which for an even N gives N+2 levels.
    const Case cases[] = {
        { "a key met again keeps its first spelling and place, and takes the later value",
          head + "<PROPERTIES><VALUE name=\"a_name\" val=\"first\"/><VALUE name=\"b\" val=\"x\"/>"
                 "<VALUE name=\"A_NAME\" val=\"second\"/></PROPERTIES>",
          PropertyList { { "a_name", "second" }, { "b", "x" } } },
        { "elements that are not named VALUE elements are passed over",
          head + "<PROPERTIES><VALUE val=\"nameless\"/><OTHER name=\"o\" val=\"1\"/><VALUE name=\"k\" val=\"v\"/></PROPERTIES>",
          PropertyList { { "k", "v" } } },
        { "no settings", head + "<PROPERTIES/>", PropertyList {} },
        { "another outer element", head + "<SETTINGS><VALUE name=\"k\" val=\"v\"/></SETTINGS>", std::nullopt },
        { "not XML", "opc_url=sim:", std::nullopt },
        { "an unclosed outer element", head + "<PROPERTIES><VALUE name=\"k\" val=\"v\"/>", std::nullopt },
        { "nesting at the limit reads",
          head + "<PROPERTIES><VALUE name=\"k\" val=\"v\"/><VALUE name=\"x\">"
                 + repeated ("<a>", max_properties_nesting - 2) + repeated ("</a>", max_properties_nesting - 2)
                 + "</VALUE></PROPERTIES>",
          PropertyList { { "k", "v" }, { "x", repeated ("<a>", max_properties_nesting - 3) + "<a/>"
                                                  + repeated ("</a>", max_properties_nesting - 3) } } },
        { "a processing instruction before an element, and text and elements mixed as one line can hold them, read",
          head + "<PROPERTIES><?pi?><VALUE name=\"k\" val=\"v\"/><VALUE name=\"n\"><b>Planer <i>1</i> a</b></VALUE></PROPERTIES>",
          PropertyList { { "k", "v" }, { "n", "<b>Planer <i>1</i> a</b>" } } },
        { "end tags in comments, character data and attributes give no level back: two levels past the limit",
          head + "<PROPERTIES><VALUE name=\"x\">"
                 + repeated ("<a><!-- </a> --><![CDATA[</a>]]><b x='</a>' y=\"/>\">", max_properties_nesting / 2)
                 + repeated ("</b></a>", max_properties_nesting / 2) + "</VALUE></PROPERTIES>",
          std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (read_properties_text (c.text), c.expected) << c.what;
}

// Whatever the file holds, reading it takes a stack like a worker thread's.
TEST (PropertiesText, DeepNestingIsRefusedWithinASmallStack)
{
    const std::string head = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"k\">";
    // The reader also passes over a comment or a processing instruction inside a tag, "/>" in it included.
    for (const std::string& piece : { std::string ("<a>"), std::string ("<a><!-- </a> -->"), std::string ("<a x=\"/>\">"),
                                      std::string ("<a <!-- /> -->>"), std::string ("<a <? /> ?>>") })
    {
        // Each piece opens one element level. The "/>" or "</a>" inside a comment, a processing
        // instruction or an attribute closes nothing, so 200000 pieces go far past the limit.
        const std::string text = head + repeated (piece, 200000);
        // The result starts as an empty list, not nullopt, so the check passes only if the reader
        // really returned nullopt.
        std::optional<PropertyList> read = PropertyList {};
        // The read runs on a 256 KiB stack, like a worker thread's, so recursing once per level
        // would overflow it instead of returning.
        vurtest::runOnStackOf (256 * 1024, [&] { read = read_properties_text (text); });
        EXPECT_FALSE (read.has_value()) << piece;
    }
}

// Texts on which the framework ends the program, reads past the text or never returns: nothing is read, on a
// stack like a worker thread's, in the time of a test.
TEST (PropertiesText, TextsTheFrameworkCannotReadAreRefused)
{
    const std::string head = "<?xml version=\"1.0\"?>\r\n<PROPERTIES>\r\n";
    // Each text is paired with a description that is printed when its check fails.
    const std::pair<const char*, std::string> cases[] = {
        { "an entity that names itself", "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"&xa;\">]>"
                                         "<PROPERTIES><VALUE name=\"k\" val=\"&a;\"/></PROPERTIES>" },
        { "a processing instruction followed by text", head + "<VALUE name=\"k\" val=\"v\"/><?pi?>x</PROPERTIES>" },
        { "\"&#x\" at the end", head + "<VALUE name=\"k\">&#x" },
        { "a character cut short at the end", head + "<VALUE name=\"k\" val=\"\xE2\x82" },
        { "a character cut short before a quote", head + "<VALUE name=\"k\" val=\"x\xE4\"/>\r\n<!--\xE4-->" },
        { "a lone continuation byte after \"&\"", head + "<VALUE name=\"k\" val=\"a &\xBB\xBF;\"/></PROPERTIES>" },
        { "an element after text that holds an element", head + "<VALUE name=\"k\"><a>t<b><c/></b></a></VALUE></PROPERTIES>" },
        { "an element after text whose attributes run past a line",
          head + "<VALUE name=\"k\"><a>t<b x=\"" + std::string (70, 'x') + "\" y=\"2\"/>u</a></VALUE></PROPERTIES>" },
    };
    for (const auto& [what, text] : cases)
    {
        std::optional<PropertyList> read = PropertyList {};
        // Before C++20 a lambda cannot capture a structured binding, so text is bound again by
        // reference in the capture list.
        vurtest::runOnStackOf (256 * 1024, [&, &text = text] { read = read_properties_text (text); });
        EXPECT_FALSE (read.has_value()) << what;
        // The refusal must be visible without reading, so properties_file_hazard has to flag every
        // one of these texts.
        EXPECT_TRUE (properties_file_hazard (text).has_value()) << what;
    }
}
} // namespace
