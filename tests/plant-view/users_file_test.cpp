// The users file of vur-plant serve: what add-user writes and what the server takes as a right password.

#include "tools/plant/users_file.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST (UsersFile, AddReplaceAndCheckPasswords)
{
    const auto path = vurtest::makeTempDir ("users") + "/users";
    users_file::add_or_replace (path, "office", "first secret", 1000);
    users_file::add_or_replace (path, "kiln-master", "other:secret", 1000);
    users_file::add_or_replace (path, "office", "second secret", 1000);
    const auto text = vurtest::readFile (path);
    // One line per user, the replaced one once, and no password in the file.
    EXPECT_EQ (vurtest::count_of (text, "\n"), 2u) << text;
    EXPECT_EQ (vurtest::count_of (text, "office:1000:"), 1u) << text;
    EXPECT_EQ (text.find ("secret"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ (stat (path.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 077, 0u) << "readable by others";

    const auto users = users_file::read (path);
    ASSERT_EQ (users.size(), 2u);
    EXPECT_TRUE (users_file::matches (users.at ("office"), "second secret"));
    EXPECT_FALSE (users_file::matches (users.at ("office"), "first secret"));
    EXPECT_FALSE (users_file::matches (users.at ("office"), "second secret "));
    EXPECT_TRUE (users_file::matches (users.at ("kiln-master"), "other:secret"));
    // A fresh salt each time: the same password never gives the same line.
    EXPECT_NE (users_file::make ("same", 1000).salt_hex, users_file::make ("same", 1000).salt_hex);
    EXPECT_NE (users_file::make ("same", 1000).hash_hex, users_file::make ("same", 1000).hash_hex);
}

TEST (UsersFile, RefusesNamesAndLinesItCannotUse)
{
    for (const char* name : { "", "a:b", "tab\there", "new\nline" })
        EXPECT_TRUE (users_file::name_problem (name).has_value()) << name;
    EXPECT_FALSE (users_file::name_problem ("Säge-Halle 2").has_value());

    const auto folder = vurtest::makeTempDir ("users-bad");
    const std::string good = users_file::make ("pw", 1000).hash_hex;
    for (const std::string& line : std::vector<std::string> { "office", "office:1000:00112233", "office:10:0011223344556677:" + good,
                                    "office:1000:zz11223344556677:" + good, "office:1000:0011223344556677:abcd",
                                    "office:99999999999:0011223344556677:" + good })
    {
        vurtest::writeFile (folder + "/users", line + "\n");
        EXPECT_THROW (users_file::read (folder + "/users"), users_file::Error) << line;
        // add-user leaves a file it does not understand as it is.
        EXPECT_THROW (users_file::add_or_replace (folder + "/users", "x", "pw", 1000), users_file::Error) << line;
        EXPECT_EQ (vurtest::readFile (folder + "/users"), line + "\n");
    }
    EXPECT_THROW (users_file::read (folder + "/none"), users_file::Error);
}
