// Connection strings as they may be shown: every password replaced, in both forms libpq reads, however it
// is quoted, and in the texts libpq makes from a string it refuses.

#include "src-plant/conninfo_mask.h"
#include "src-plant/pg_connection.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST (ConninfoMask, EveryPasswordIsHiddenAndTheRestKept)
{
    struct Case
    {
        const char* conninfo;
        const char* shown;
        std::vector<std::string> passwords;
    } const cases[] = {
        { "host=db1 user=station password=s3cret dbname=plant", "host=db1 user=station password=*** dbname=plant", { "s3cret" } },
        { "password=first host=db1", "password=*** host=db1", { "first" } },
        { "host=db1 password = 'two words' port=5432", "host=db1 password = *** port=5432", { "two words", "'two words'" } },
        // A quote and a backslash inside the quotes, and a space escaped outside them.
        { R"(password='it\'s \\ x' host=h)", "password=*** host=h", { R"(it's \ x)", R"('it\'s \\ x')" } },
        { R"(password=a\ b user=u)", "password=*** user=u", { "a b", R"(a\ b)" } },
        // A key that only ends in "password" is not the password; after '=' libpq skips spaces, so what
        // looks like the next pair is the password.
        { "sslpassword=keypass password= host=h", "sslpassword=keypass password= ***", { "host=h" } },
        { "password='' host=h", "password=*** host=h", { "''" } },
        // A key without '=' or a quote left open: libpq refuses it, and the rest may be a password.
        { "host=h pass word", "host=h ***", { "pass word", "pass" } },
        { "host=h password='open end", "host=h password=***", { "open end", "'open end" } },
        { "postgresql://station:s3cret@db1:5432/plant", "postgresql://station:***@db1:5432/plant", { "s3cret" } },
        { "postgres://station:p%40ss@db1/plant?sslmode=verify-full", "postgres://station:***@db1/plant?sslmode=verify-full", { "p@ss", "p%40ss" } },
        { "postgresql://db1/plant?user=u&password=s3cret&sslmode=require", "postgresql://db1/plant?user=u&password=***&sslmode=require", { "s3cret" } },
        // libpq reads parameter names %-decoded too.
        { "postgresql://db1/plant?%70assword=hidden", "postgresql://db1/plant?%70assword=***", { "hidden" } },
        { "postgresql://station@db1/plant", "postgresql://station@db1/plant", {} },
        // A '/' before any '@' ends the host: what follows is no user part.
        { "postgresql://db1/plant@x:y", "postgresql://db1/plant@x:y", {} },
        { "", "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.conninfo);
        EXPECT_EQ (conninfo::mask (c.conninfo), c.shown);
        auto found = conninfo::passwords (c.conninfo);
        found.erase (std::unique (found.begin(), found.end()), found.end());
        EXPECT_EQ (found, c.passwords);
    }
}

TEST (ConninfoMask, ATextQuotingThePasswordShowsItMasked)
{
    EXPECT_EQ (conninfo::mask_text ("invalid percent-encoded token: \"p%zzss\"", "postgresql://u:p%zzss@h/db"),
               "invalid percent-encoded token: \"***\"");
    EXPECT_EQ (conninfo::mask_text ("no password here", "host=h password=zebra"), "no password here");
    // What libpq itself says about a string it cannot read comes out masked.
    for (const char* broken : { "postgresql://u:p%zzss@h/db", "host=h password='unterminated", "host=h p%zzss" })
    {
        SCOPED_TRACE (broken);
        try
        {
            pg::settings_with_defaults (broken);
            ADD_FAILURE() << "libpq read it";
        }
        catch (const pg::Error& e)
        {
            const std::string text = e.what();
            EXPECT_EQ (text.find ("zzss"), std::string::npos) << text;
            EXPECT_EQ (text.find ("unterminated'"), std::string::npos) << text;
        }
    }
}

TEST (PgConnection, DeadPeerSettingsAreAddedUnlessTheStringSetsThem)
{
    const auto value_of = [] (const pg::Settings& s, const std::string& key) {
        for (std::size_t i = 0; i < s.keywords.size(); ++i)
            if (s.keywords[i] == key)
                return s.values[i];
        return std::string ("(unset)");
    };
    const auto plain = pg::settings_with_defaults ("host=db1 dbname=plant");
    EXPECT_EQ (value_of (plain, "keepalives"), "1");
    EXPECT_EQ (value_of (plain, "keepalives_idle"), "10");
    EXPECT_EQ (value_of (plain, "keepalives_interval"), "5");
    EXPECT_EQ (value_of (plain, "keepalives_count"), "4");
    EXPECT_EQ (value_of (plain, "connect_timeout"), "10");
    EXPECT_EQ (value_of (plain, "options"), "-c statement_timeout=30000");
    EXPECT_EQ (value_of (plain, "host"), "db1");

    const auto own = pg::settings_with_defaults ("postgresql://db1/plant?connect_timeout=3&options=-c%20statement_timeout%3D5000");
    EXPECT_EQ (value_of (own, "connect_timeout"), "3");
    EXPECT_EQ (value_of (own, "options"), "-c statement_timeout=5000");
    EXPECT_EQ (std::count (own.keywords.begin(), own.keywords.end(), "connect_timeout"), 1);
    EXPECT_EQ (value_of (pg::settings_with_defaults ("options='-c work_mem=8MB'"), "options"), "-c work_mem=8MB -c statement_timeout=30000");
}

TEST (PgConnection, FailuresAreSortedByWhatTheSenderShouldDo)
{
    struct Case
    {
        const char* sqlstate;
        bool lost;
        pg::Failure expected;
    } const cases[] = {
        { "", true, pg::Failure::retry_later },       // the connection died under the statement
        { "08006", false, pg::Failure::retry_later }, // connection failure
        { "57P01", false, pg::Failure::retry_later }, // the server is shutting down
        { "57014", false, pg::Failure::retry_later }, // the statement timed out
        { "40001", false, pg::Failure::retry_later },
        { "23514", false, pg::Failure::refused_content }, // a check refused a value
        { "23502", false, pg::Failure::refused_content }, // a null where none may be
        { "22003", false, pg::Failure::refused_content }, // a number out of range
        { "22021", false, pg::Failure::refused_content }, // text not in the encoding
        { "23505", false, pg::Failure::stop },            // a repeat the insert should have ignored
        { "42501", false, pg::Failure::stop },            // no privilege
        { "42P01", false, pg::Failure::stop },            // no such table
        { "", false, pg::Failure::stop },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sqlstate);
        EXPECT_EQ (pg::classify (c.sqlstate, c.lost), c.expected);
    }
}
