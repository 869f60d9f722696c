/*
 * Checks Cfg, the settings store kept as a juce::PropertiesFile in the folder named by
 * VUR_CONFIG_DIR, and sort_cfg_file, which reorders that file. Every fixture test gets a fresh
 * temporary folder in SetUp. Each builds a Cfg that appends startup messages to a shared vector,
 * then checks the file on disk either through a second PropertiesFile or as raw text. The tests
 * cover the defaults written at first start, edited values, typed getters, the store accessor,
 * failed saves, and files refused either before or after the framework reads them. The sort tests
 * cover ordering, entries spread over several lines, and the cases in which the sort leaves a file
 * alone.
 */
#include "src-cfg/cfg.h"
#include "src-base/core/ZizException.h"
#include "src-base/core/ZizString.h"
#include "src-vur/sort_cfg_file.h"
#include "small_stack.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>

namespace
{
namespace fs = std::filesystem;

// Each test gets its own configuration folder.
class CfgTest : public ::testing::Test
{
protected:
    // The variable must be set before any Cfg is built, because the store takes its folder from
    // it, as the first test's path check shows.
    void SetUp() override
    {
        folder = vurtest::makeTempDir ("cfg");
        vurtest::setEnv ("VUR_CONFIG_DIR", folder);
    }

    // The path the store is expected to use: the test's folder plus a fixed file name.
    std::string file() const { return (fs::path (folder) / "DuvidudUvereverOzure.cfg").string(); }

    std::string folder;
    // Cfg appends its startup messages here. The tests expect either none or exactly one.
    std::vector<std::string> errors;
};

TEST_F (CfgTest, FirstStartWritesExactlyTheGlobalDefaults)
{
    {
        // The store is destroyed at the end of this block, so the file is read back only after it
        // is gone.
        Cfg cfg (errors);
        EXPECT_EQ (cfg.getFile().getFullPathName().toStdString(), file());
    }
    EXPECT_TRUE (errors.empty());

    juce::PropertiesFile reread (juce::File (file()), Cfg::default_options());
    // The keys come back in file order, so comparing them one by one with the twelve below checks
    // the order as well as the names.
    const auto keys = reread.getAllProperties().getAllKeys();
    const std::vector<std::string> expected = {
        "get_version_number", "get_motd", "output_directory", "opc_console_application", "opc_url", "opc_group",
        "opc_show_console_window", "allow_user_to_close", "warn_if_package_contains_too_many_boards",
        "warn_board_threshold", "warn_seconds_between_warnings", "opc_output_filename",
    };
    // The cast is needed because juce arrays count with int.
    ASSERT_EQ (keys.size(), static_cast<int> (expected.size()));
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (keys[i].toStdString(), expected[static_cast<std::size_t> (i)]);

    // Values are stored as text: the threshold as "1500" and the boolean as upper-case "FALSE".
    EXPECT_EQ (reread.getValue ("warn_board_threshold"), "1500");
    EXPECT_EQ (reread.getValue ("opc_group"), "INFEED");
    EXPECT_EQ (reread.getValue ("opc_show_console_window"), "FALSE");
    // The default output file name is built from the system's temporary directory, so the expected
    // value is built the same way.
    EXPECT_EQ (reread.getValue ("opc_output_filename").toStdString(),
               juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vad_odu_durodo.txt").getFullPathName().toStdString());
    // The line ends of the framework's XML writer, which the shutdown sort relies on.
    EXPECT_NE (vurtest::readFile (file()).find ("<PROPERTIES>\r\n"), std::string::npos);
}

TEST_F (CfgTest, EditedValuesSurviveExceptTheOutputFileName)
{
    // The file is written with CRLF line ends, matching what the framework's writer produces.
    vurtest::writeFile (file(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                                "  <VALUE name=\"output_directory\" val=\"/srv/records/%Y/\"/>\r\n"
                                "  <VALUE name=\"opc_output_filename\" val=\"/elsewhere.txt\"/>\r\n"
                                "  <VALUE name=\"A_Name\" val=\"Planer\"/>\r\n"
                                "</PROPERTIES>\r\n");
    Cfg cfg (errors);
    EXPECT_EQ (cfg.get_str ("output_directory"), "/srv/records/%Y/");
    // An edited output file name does not survive loading: it is replaced, while the output
    // directory keeps its edited value.
    EXPECT_NE (cfg.get_str ("opc_output_filename"), "/elsewhere.txt");

    // Keys are found ignoring case, and a write keeps the stored spelling.
    EXPECT_EQ (cfg.get_str ("a_name"), "Planer");
    // The write finds the key "A_Name" ignoring case, and keeps that spelling rather than adding a
    // second key "a_name", as the two counts below show.
    cfg.set_str ("a_name", "Moulder");
    EXPECT_EQ (cfg.get_str ("A_NAME"), "Moulder");
    const auto keys = cfg.get_keys();
    EXPECT_EQ (std::count (keys.begin(), keys.end(), "A_Name"), 1);
    EXPECT_EQ (std::count (keys.begin(), keys.end(), "a_name"), 0);
}

TEST_F (CfgTest, TypedGetters)
{
    Cfg cfg (errors);
    // "250ms" reads as 250 and " 42" as 42, so leading blanks and trailing text around the number
    // are ignored. An empty value reads as 0.
    cfg.set_str ("t_ms", "250ms");
    cfg.set_str ("t_blank", " 42");
    cfg.set_str ("t_empty", "");
    cfg.set_str ("t_yes", "Yes");
    cfg.set_str ("t_maybe", "maybe");
    // set_default writes only when the key is missing, so the second call leaves -5 in place.
    cfg.set_default ("t_neg", -5);
    cfg.set_default ("t_neg", 9); // only when missing

    EXPECT_EQ (cfg.get_int ("t_ms"), 250);
    EXPECT_EQ (cfg.get_int ("t_blank"), 42);
    EXPECT_EQ (cfg.get_int ("t_empty"), 0);
    EXPECT_EQ (cfg.get_int ("t_neg"), -5);
    EXPECT_TRUE (cfg.get_bool ("t_yes", false));
    // "Yes" counts as true. "maybe" gives false here, with false also passed as the default.
    EXPECT_FALSE (cfg.get_bool ("t_maybe", false));
    // A missing key returns the given default, whereas the getters without one throw (see the loop
    // below).
    EXPECT_TRUE (cfg.get_bool ("t_missing", true));
    EXPECT_EQ (cfg.get_str ("t_missing", "fallback"), "fallback");

    // The unary + turns each captureless lambda into a plain function pointer, so both share one
    // type and fit in a single initializer list.
    for (const auto& call : { +[] (Cfg& c) { c.get_str ("t_missing"); }, +[] (Cfg& c) { c.get_int ("t_missing"); } })
    {
        try
        {
            call (cfg);
            // This line is reached only if the getter returned instead of throwing.
            FAIL() << "no exception for a missing key";
        }
        catch (const Ziz::Exception& e)
        {
            EXPECT_EQ (std::string (e.what()), "expected configuration to contain a key named \"t_missing\"");
            // The source name uses a backslash on every build, because this test does not branch
            // by platform.
            EXPECT_EQ (e.sourceFileName, "src-cfg\\cfg");
        }
    }
}

// Code below the application finds the settings through the store's own accessor: the first store built
// (the application's), not one built beside it, and none once it is gone.
TEST_F (CfgTest, TheStoreAccessorFindsTheFirstStoreUntilItGoes)
{
    // Before any store exists, find_cfg_store gives null and cfg_store throws.
    EXPECT_EQ (find_cfg_store(), nullptr);
    EXPECT_THROW (cfg_store(), Ziz::Exception);

    auto first = std::make_unique<Cfg> (errors);
    EXPECT_EQ (&cfg_store(), first.get());
    {
        // A second store built while the first is alive does not take over the accessor, nor does
        // destroying it clear the accessor.
        Cfg beside (errors);
        EXPECT_EQ (&cfg_store(), first.get());
    }
    EXPECT_EQ (&cfg_store(), first.get());

    // Once the first store is destroyed the accessor is empty. The next store built becomes the
    // one it finds.
    first.reset();
    EXPECT_EQ (find_cfg_store(), nullptr);
    Cfg next (errors);
    EXPECT_EQ (&cfg_store(), &next);
}

TEST_F (CfgTest, FailedSaveBecomesAStartupError)
{
    // A folder where the file should be: the save cannot succeed.
    fs::create_directories (file());
    // Construction does not throw on the failed save. It reports the failure as exactly one
    // message that names the file.
    Cfg cfg (errors);
    ASSERT_EQ (errors.size(), 1u);
    EXPECT_EQ (errors[0], "Failed to save configuration file " + file() + ". (Permission issues?)");
}

TEST_F (CfgTest, UnreadableFileIsReportedAndNeverWrittenOver)
{
    // A valid opening with one entry and no closing tag. Each case appends its own ending, or
    // leaves none for the truncated case.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                             "  <VALUE name=\"planer1_device\" val=\"/dev/ttyS0\"/>\r\n";
    struct Case
    {
        const char* what;
        std::string text;
        std::string reason;
    };
    // Every text here passes the check in unsafe_file_error. Each is refused later, either by the
    // framework's reader or by the checks on the values it read, and the reason appears inside the
    // message.
    const Case cases[] = {
        { "a hand edit lost a quote", head + "  <VALUE name=\"planer1_name val=\"Planer\"/>\r\n</PROPERTIES>\r\n",
          "reading stopped: expected '=' after attribute 'Planer'" },
        { "cut short", head, "reading stopped: unmatched tags" },
        { "another outer element", "<SETTINGS>\r\n  <VALUE name=\"a\" val=\"1\"/>\r\n</SETTINGS>\r\n",
          "its outer element is <SETTINGS>, not <PROPERTIES>" },
        { "empty", "", "reading stopped: not enough input" },
        // The framework's writer parses each value as XML at every save, one call per level.
        { "a value of escaped elements nested without end",
          head + "  <VALUE name=\"note\" val=\"" + [] {
              // 20000 escaped tags sit inside one attribute, so the file itself is flat. The
              // value, once parsed as XML, nests 20000 levels deep.
              std::string deep;
              for (int i = 0; i < 20000; ++i)
                  deep += "&lt;a&gt;";
              return deep;
          }() + "\"/>\r\n</PROPERTIES>\r\n",
          "the value of note: elements are nested deeper than 64 levels" },
        // Each of these values the framework's writer would parse at the first save and never come back from,
        // or write as an element that the next start cannot load.
        { "a value that declares an entity naming itself",
          head + "  <VALUE name=\"note\" val=\"&lt;!DOCTYPE x [&lt;!ENTITY a &quot;&amp;xa;&quot;&gt;]&gt;&lt;x&gt;&amp;a;&lt;/x&gt;\"/>\r\n"
                 "</PROPERTIES>\r\n",
          "the value of note: document type declaration (<!DOCTYPE>) is refused: the framework would expand its entities without bound" },
        { "a value with a processing instruction followed by text",
          head + "  <VALUE name=\"note\" val=\"&lt;x&gt;&lt;?pi?&gt;text&lt;/x&gt;\"/>\r\n</PROPERTIES>\r\n",
          "the value of note: processing instruction (<?...?>) inside an element is followed by text, on which the framework's "
          "reader would never end" },
        { "a value that the next start could not write on one line",
          head + "  <VALUE name=\"note\" val=\"&lt;a&gt;t&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;\"/>\r\n</PROPERTIES>\r\n",
          "the value of note: elements include one that follows text and holds further elements or several attributes, which "
          "the framework cannot write on one line" },
        { "a value nested so deep that the file written from it would be too deep",
          head + "  <VALUE name=\"note\" val=\"" + [] {
              // 63 levels fit within the limit as a value. Written back as a child of VALUE inside
              // PROPERTIES, they would reach 65 levels, past 64, so the value is refused.
              std::string deep;
              for (int i = 0; i < 63; ++i)
                  deep += "&lt;a&gt;";
              for (int i = 0; i < 63; ++i)
                  deep += "&lt;/a&gt;";
              return deep;
          }() + "\"/>\r\n</PROPERTIES>\r\n",
          "the value of note: elements are nested deeper than 64 levels" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The errors are cleared for each case, so each case expects exactly its own single
        // message.
        errors.clear();
        vurtest::writeFile (file(), c.text);
        // This case must be refused by the store, not by the file check that runs before it.
        EXPECT_FALSE (Cfg::unsafe_file_error()) << "the reader itself can be given this file";
        // On a worker-sized stack: what the framework does with the file must not depend on a large one.
        vurtest::runOnStackOf (vurtest::oneMebibyte, [this] {
            // The store runs on a thread with a one-mebibyte stack, so a deep parse on a small
            // worker stack is covered too.
            Cfg cfg (errors);
            // The defaults serve in memory; nothing reaches the file, neither a change nor the last save.
            EXPECT_EQ (cfg.get_str ("warn_board_threshold"), "1500");
            // The change stays in memory. saveIfNeeded still reports true, yet the comparison
            // below shows the file unchanged.
            cfg.set_str ("planer1_last_kiln", "7");
            EXPECT_TRUE (cfg.saveIfNeeded());
        });
        ASSERT_EQ (errors.size(), 1u);
        // The reason is placed inside a fixed sentence that names the file and tells the user to
        // correct or move it.
        EXPECT_EQ (errors[0], "The configuration file " + file() + " cannot be read (" + c.reason
                                  + "). It has been left as it is: correct it or move it away, then start the program again.");
        // The file must match byte for byte, so neither the change nor the save at shutdown
        // touched it.
        EXPECT_EQ (vurtest::readFile (file()), c.text);
    }

    // Files the framework would end the program on, or never finish reading, are never given to it: the store
    // could not be built.
    const auto repeated = [] (const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // Each of these texts is refused by unsafe_file_error alone. No Cfg is built, and only the
    // message is checked.
    const Case unsafe_files[] = {
        { "elements nested without end", head + repeated ("<a>", 20000), "elements are nested deeper than 64 levels" },
        // Levels that an element-by-element count of the text does not see, but the reader descends.
        { "a comment inside each tag hides its end", head + repeated ("<a <!-- /> -->>", 20000),
          "elements are nested deeper than 64 levels" },
        { "a quote outside any attribute hides the tags after it", head + "<VALUE name=\"x\"><a \"x>" + repeated ("<a>", 20000),
          "elements are nested deeper than 64 levels" },
        { "an unknown entity whose name reads as elements", head + "<VALUE name=\"x\">&" + repeated ("<a>", 20000) + ";</VALUE>",
          "elements are nested deeper than 64 levels" },
        { "an entity that names itself",
          "<?xml version=\"1.0\"?>\r\n<!DOCTYPE PROPERTIES [<!ENTITY a \"&xa;\">]>\r\n<PROPERTIES>\r\n"
          "  <VALUE name=\"k\" val=\"&a;\"/>\r\n</PROPERTIES>\r\n",
          "document type declaration (<!DOCTYPE>) is refused: the framework would expand its entities without bound" },
        { "a processing instruction followed by text", head + "  <?note?>text\r\n</PROPERTIES>\r\n",
          "processing instruction (<?...?>) inside an element is followed by text, on which the framework's reader would never end" },
        { "cut short after \"&#x\"", head + "  <VALUE name=\"k\">&#x",
          "text ends in \"&#x\", and the framework would read past its end" },
        { "cut short inside a character", head + "  <VALUE name=\"k\" val=\"S\xC3",
          "text is not UTF-8, in which the framework would read past its end or never finish" },
        { "saved in another encoding", head + "  <VALUE name=\"k\" val=\"S\xE4gewerk\"/>\r\n</PROPERTIES>\r\n",
          "text is not UTF-8, in which the framework would read past its end or never finish" },
        { "a value held as an element that cannot be written on one line",
          head + "  <VALUE name=\"k\"><a>t<b><c/></b></a></VALUE>\r\n</PROPERTIES>\r\n",
          "elements include one that follows text and holds further elements or several attributes, which the framework cannot "
          "write on one line" },
    };
    for (const auto& c : unsafe_files)
    {
        SCOPED_TRACE (c.what);
        vurtest::writeFile (file(), c.text);
        const auto unsafe = Cfg::unsafe_file_error();
        ASSERT_TRUE (unsafe);
        // This message puts "its " before the reason, unlike the messages from the store itself.
        EXPECT_EQ (*unsafe, "The configuration file " + file() + " cannot be read (its " + c.reason + ")."
                            " It has been left as it is: correct it or move it away, then start the program again.");
    }
}

TEST_F (CfgTest, SortAtShutdownOrdersEntriesAndRewritesOnlyWhenNeeded)
{
    // LF line ends and the order b, A, c. Sorting ignores case, giving A, b, c. The rewrite uses
    // CRLF line ends and adds a trailing blank line.
    vurtest::writeFile (file(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                "  <VALUE name=\"b\" val=\"2\"/>\n  <VALUE name=\"A\" val=\"1\"/>\n  <VALUE name=\"c\" val=\"3\"/>\n"
                                "</PROPERTIES>\n");
    sort_cfg_file (file());
    EXPECT_EQ (vurtest::readFile (file()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                                           "  <VALUE name=\"A\" val=\"1\"/>\r\n  <VALUE name=\"b\" val=\"2\"/>\r\n  <VALUE name=\"c\" val=\"3\"/>\r\n"
                                           "</PROPERTIES>\r\n\r\n");
    // No temporary file is left beside the configuration after the rewrite.
    EXPECT_FALSE (fs::exists (folder + "/DuvidudUvereverOzure.tmp"));

    // Already sorted: untouched, modification time included.
    const auto before = fs::last_write_time (file());
    const auto content = vurtest::readFile (file());
    sort_cfg_file (file());
    // An unchanged modification time shows that a sorted file is not rewritten at all.
    EXPECT_EQ (fs::last_write_time (file()), before);
    EXPECT_EQ (vurtest::readFile (file()), content);

    // Without a closing marker or on one line: untouched.
    for (const char* odd : { "<PROPERTIES>\n  <VALUE name=\"b\"/>\n  <VALUE name=\"a\"/>\n", "<PROPERTIES/>\n" })
    {
        // A file without a closing </PROPERTIES> line, or with everything on one line, is left
        // exactly as it is.
        vurtest::writeFile (file(), odd);
        sort_cfg_file (file());
        EXPECT_EQ (vurtest::readFile (file()), odd);
    }

    // A missing file stays missing and nothing is thrown.
    sort_cfg_file (folder + "/none.cfg");
    // A missing file is not created and does not throw.
    EXPECT_FALSE (fs::exists (folder + "/none.cfg"));
}
// Copies every key and value into a std::map, so two stores can be compared without regard to
// order.
std::map<std::string, std::string> entries_of (juce::PropertiesFile& props)
{
    std::map<std::string, std::string> entries;
    const auto& all = props.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        entries[all.getAllKeys()[i].toStdString()] = all.getAllValues()[i].toStdString();
    return entries;
}

TEST_F (CfgTest, SortKeepsEveryEntryTheFrameworkWrote)
{
    // A device prefix of 32 characters pushes its longer keys' values onto a continuation line, and a
    // name that reads as XML is written as a child element over three lines.
    const std::string prefix = "planer_number_one_on_infeed_line";
    // These are the values the framework is given. After the sort, the re-read file must hold
    // exactly these pairs, no more and no fewer.
    const std::map<std::string, std::string> written = {
        { "warn_board_threshold", "1500" },
        { prefix + "_device", "/dev/ttyS0" },
        { prefix + "_opc_via_csv_filename", "/srv/plant/numbers.csv" },
        { prefix + "_last_kiln", "7" },
        { "a_name", "<b>Planer</b>" },
        { "B_device", "com5" },
    };
    {
        juce::PropertiesFile props (juce::File (file()), Cfg::default_options());
        // The keys are set in an order that is neither the map's order nor the sorted one, so the
        // sort has entries to move.
        for (const auto& key : { "warn_board_threshold", "planer_number_one_on_infeed_line_device",
                                 "planer_number_one_on_infeed_line_opc_via_csv_filename", "a_name",
                                 "planer_number_one_on_infeed_line_last_kiln", "B_device" })
            props.setValue (key, juce::String (written.at (key)));
        ASSERT_TRUE (props.save());
    }
    const std::string before = vurtest::readFile (file());
    // The long key pushes its val attribute onto a second line. The sort must move that line
    // together with the name line.
    ASSERT_NE (before.find ("_opc_via_csv_filename\"\r\n         val=\"/srv/plant/numbers.csv\"/>"), std::string::npos) << before;
    // A value that parses as XML is written as a child element over three lines, which the sort
    // must keep together.
    ASSERT_NE (before.find ("<VALUE name=\"a_name\">\r\n    <b>Planer</b>\r\n  </VALUE>"), std::string::npos) << before;

    sort_cfg_file (file());

    juce::PropertiesFile reread (juce::File (file()), Cfg::default_options());
    // The sorted file must still load as a valid file for the framework.
    EXPECT_TRUE (reread.isValidFile());
    EXPECT_EQ (entries_of (reread), written);
    // The expected order ignores case: a_name, then B_device, then the prefixed keys in the order
    // _device, _last_kiln, _opc..., then warn.
    const std::vector<std::string> order = { "a_name", "B_device", prefix + "_device", prefix + "_last_kiln",
                                             prefix + "_opc_via_csv_filename", "warn_board_threshold" };
    const auto keys = reread.getAllProperties().getAllKeys();
    ASSERT_EQ (keys.size(), static_cast<int> (order.size()));
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (keys[i].toStdString(), order[static_cast<std::size_t> (i)]);
    // Nothing is left beside the file.
    EXPECT_EQ (std::distance (fs::directory_iterator (folder), fs::directory_iterator()), 1);
}

TEST_F (CfgTest, SortLeavesAFileAloneWhenTheSortedOneWouldLoadDifferently)
{
    // Two entries for one key (a hand edit): the later value wins, so their order matters. Sorted, the
    // store would read "second" where it now reads "first".
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                             "  <VALUE name=\"b_name\" val=\"Moulder\"/>\r\n"
                             "  <VALUE name=\"a_name\" val=\"second\"/>\r\n"
                             "  <VALUE name=\"A_name\" val=\"first\"/>\r\n"
                             "</PROPERTIES>\r\n";
    vurtest::writeFile (file(), text);
    sort_cfg_file (file());
    // The entries differ only by case, so they would collide in the store. The file is kept byte
    // for byte rather than letting the sort change which value wins.
    EXPECT_EQ (vurtest::readFile (file()), text);
}
} // namespace
