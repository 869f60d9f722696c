#pragma once

// The users of `vur-plant serve --users FILE`: one `name:iterations:salt:hash` line each, the hash being
// PBKDF2-HMAC-SHA256 of the password with the user's random salt (both hex). The file never holds a password.

#include <map>
#include <optional>
#include <string>

namespace users_file
{
// Iterations for a new line: slow enough to make guessing from a stolen file expensive.
constexpr int default_iterations = 210000;

struct User
{
    int iterations = 0;
    std::string salt_hex;
    std::string hash_hex;
};

struct Error
{
    std::string text;
};

// Why a name cannot be a user's, or nothing: 1 to 64 characters, none of them ':' or a control character.
std::optional<std::string> name_problem (const std::string& name);

// The file's users by name. Throws Error (cannot be read, a line that is not name:iterations:salt:hash).
std::map<std::string, User> read (const std::string& path);

// A new line's fields for the password, with a fresh random salt.
User make (const std::string& password, int iterations = default_iterations);

// Whether the password is the user's (compared in constant time).
bool matches (const User& user, const std::string& password);

// Adds the user's line or replaces it, writing the file anew (readable by its owner only). Throws Error.
void add_or_replace (const std::string& path, const std::string& name, const std::string& password,
                     int iterations = default_iterations);
} // namespace users_file
