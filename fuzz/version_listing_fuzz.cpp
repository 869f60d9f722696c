// The maker's download listing, searched for the newest version: whatever the server sends, the search ends in
// time linear in the listing and constant stack, and finds on short listings what the regular expression it
// stands for finds, an overlong version refused with its length.
//
// Input: the listing.

#include "fuzz_support.h"

#include "src-vur/core/version_check.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string listing (reinterpret_cast<const char*> (data), size);
    const ListedVersion found = find_listed_version (listing);
    vurfuzz::check (found.version.size() <= max_version_length, "no version longer than the bound is taken");
    vurfuzz::check (found.version.empty() || found.overlong_length == 0, "a version taken is not overlong");
    vurfuzz::check (find_most_recent_version (listing) == found.version, "both searches agree");
    (void) is_newer_version (found.version, application_version);

    if (listing.size() > vurfuzz::unbounded_search_limit)
        return 0;
    static const std::regex link (R"re(href="vur-([0-9.-]+)-win)re");
    std::smatch match;
    ListedVersion expected;
    if (std::regex_search (listing, match, link))
    {
        if (static_cast<std::size_t> (match.length (1)) > max_version_length)
            expected.overlong_length = static_cast<std::size_t> (match.length (1));
        else
            expected.version = match.str (1);
    }
    vurfuzz::check (found.version == expected.version && found.overlong_length == expected.overlong_length,
                    "the search finds what the regular expression finds", found.version + " against " + expected.version);
    return 0;
}
