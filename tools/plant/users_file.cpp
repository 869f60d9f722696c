/*
 * Keeps the users of the plant server as lines of name, iteration count, salt and
 * PBKDF2-HMAC-SHA256 hash, with the salt and the hash in hex. read parses and checks every line of
 * a file into a map by name. make draws a random salt and derives the hash, and matches derives
 * again with the stored salt and count and compares the result. add_or_replace first validates the
 * existing file with read, drops the user's old line, and writes all lines to a temporary file
 * that is then renamed over the original. Error carries the text of every refusal.
 */
#include "tools/plant/users_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace users_file
{
namespace
{
// A new salt is 16 random bytes (32 hex digits), and a hash is 32 bytes, the size of a SHA-256
// output (64 hex digits). A file is refused once its lines, each counted with one newline, pass
// 1048576 bytes.
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;
constexpr std::size_t max_file_bytes = 1 << 20;

std::string hex (const unsigned char* bytes, std::size_t size)
{
    // Two lower-case digits per byte, high nibble first: 0xa3 gives "a3".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        (out += digits[bytes[i] >> 4]) += digits[bytes[i] & 15];
    return out;
}

std::optional<std::vector<unsigned char>> unhex (const std::string& text)
{
    // Refuses empty text, an odd count of digits and more than 256 digits, so any field that
    // decodes gives 1 to 128 bytes.
    if (text.empty() || text.size() % 2 != 0 || text.size() > 256)
        return std::nullopt;
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        int v = 0;
        // Both digits of a pair are read high one first, in either case: "A3" and "a3" both give
        // 0xa3. Any other character makes the whole text undecodable.
        for (const char c : { text[i], text[i + 1] })
        {
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return std::nullopt;
            v = v * 16 + d;
        }
        out.push_back (static_cast<unsigned char> (v));
    }
    return out;
}

std::vector<unsigned char> derive (const std::string& password, const std::vector<unsigned char>& salt, int iterations, std::size_t size)
{
    std::vector<unsigned char> out (size);
    // A failed derivation is thrown as Error rather than returned, so make can throw, and so can
    // matches, which otherwise answers false.
    if (PKCS5_PBKDF2_HMAC (password.data(), static_cast<int> (password.size()), salt.data(), static_cast<int> (salt.size()), iterations,
                           EVP_sha256(), static_cast<int> (size), out.data())
        != 1)
        throw Error { "PBKDF2 failed" };
    return out;
}

std::vector<std::string> split (const std::string& line, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in (line);
    // getline drops an empty field after a final separator, so it is added back: "a:b:" gives a, b
    // and an empty field, just as "a::b" gives a, an empty field and b. An empty line gives no
    // fields.
    while (std::getline (in, part, sep))
        parts.push_back (part);
    if (! line.empty() && line.back() == sep)
        parts.emplace_back();
    return parts;
}

std::vector<std::string> lines_of (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw Error { "the users file " + path + " cannot be read" };
    std::vector<std::string> lines;
    std::string line;
    std::size_t total = 0;
    while (std::getline (file, line))
    {
        // Each line counts with one byte for its newline, and the check fails as soon as the
        // running total passes 1 MiB.
        total += line.size() + 1;
        if (total > max_file_bytes)
            throw Error { "the users file " + path + " is larger than 1 MiB" };
        // A carriage return left by CRLF line ends is dropped, so such a line reads like the same
        // line ended by LF.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back (line);
    }
    return lines;
}
} // namespace

std::optional<std::string> name_problem (const std::string& name)
{
    // Bytes are taken unsigned, so UTF-8 letters (0x80 and above) pass. ':' would break the field
    // split, and bytes below 0x20 and 0x7f are refused as control characters.
    if (name.empty() || name.size() > 64)
        return "a user name has 1 to 64 characters";
    for (const unsigned char c : name)
        if (c == ':' || c < 0x20 || c == 0x7f)
            return "a user name holds no ':' and no control character";
    return std::nullopt;
}

std::map<std::string, User> read (const std::string& path)
{
    std::map<std::string, User> users;
    int number = 0;
    for (const auto& line : lines_of (path))
    {
        ++number;
        // Empty lines and lines starting with '#' are skipped but still counted, so the line
        // number in an error is the one an editor shows.
        if (line.empty() || line[0] == '#')
            continue;
        const auto parts = split (line, ':');
        const auto where = path + " line " + std::to_string (number);
        if (parts.size() != 4 || name_problem (parts[0]))
            throw Error { where + " is not name:iterations:salt:hash" };
        User u;
        const auto& it = parts[1];
        // Nine digits at most keeps stoi within an int (999999999 at most), and counts below 1000
        // are refused: "210000" passes, while "999" and "+5000" do not.
        if (it.empty() || it.size() > 9 || it.find_first_not_of ("0123456789") != std::string::npos || std::stoi (it) < 1000)
            throw Error { where + ": the iterations are a whole number from 1000 on" };
        u.iterations = std::stoi (it);
        const auto salt = unhex (parts[2]);
        const auto hash = unhex (parts[3]);
        // The salt must decode to at least 8 bytes, and the hash to exactly 32, the size that make
        // writes and matches requires.
        if (! salt || ! hash || salt->size() < 8 || hash->size() != hash_bytes)
            throw Error { where + ": the salt and the hash are hexadecimal (the hash 32 bytes)" };
        u.salt_hex = parts[2];
        u.hash_hex = parts[3];
        // A name that appears again on a later line replaces the earlier line's fields.
        users[parts[0]] = u;
    }
    return users;
}

User make (const std::string& password, int iterations)
{
    std::vector<unsigned char> salt (salt_bytes);
    if (RAND_bytes (salt.data(), static_cast<int> (salt.size())) != 1)
        throw Error { "no random bytes for a salt" };
    User u;
    u.iterations = iterations;
    u.salt_hex = hex (salt.data(), salt.size());
    const auto hash = derive (password, salt, iterations, hash_bytes);
    u.hash_hex = hex (hash.data(), hash.size());
    return u;
}

bool matches (const User& user, const std::string& password)
{
    // A user whose hex does not decode, or whose hash is not 32 bytes, matches no password; no
    // Error is thrown for it.
    const auto salt = unhex (user.salt_hex);
    const auto want = unhex (user.hash_hex);
    if (! salt || ! want || want->size() != hash_bytes)
        return false;
    const auto got = derive (password, *salt, user.iterations, hash_bytes);
    return CRYPTO_memcmp (got.data(), want->data(), hash_bytes) == 0;
}

void add_or_replace (const std::string& path, const std::string& name, const std::string& password, int iterations)
{
    if (const auto problem = name_problem (name))
        throw Error { *problem };
    std::vector<std::string> kept;
    // Only an existing file is read; with none, the new file holds this one line.
    if (std::filesystem::exists (path))
    {
        read (path); // refuses to rewrite a file it does not understand
        for (const auto& line : lines_of (path))
            if (line.compare (0, name.size() + 1, name + ":") != 0)
                kept.push_back (line);
    }
    const auto u = make (password, iterations);
    kept.push_back (name + ":" + std::to_string (u.iterations) + ":" + u.salt_hex + ":" + u.hash_hex);
    // Written beside it and renamed over it: a reader never sees half a file.
    const auto temporary = path + ".new";
    // Under umask 077 a file created here is readable and writable by its owner only; the old mask
    // is restored on both the failing and the succeeding path.
    const auto old_mask = umask (077);
    {
        std::ofstream file (temporary, std::ios::binary | std::ios::trunc);
        for (const auto& line : kept)
            file << line << "\n";
        // Flushing before the state check makes a failed write of the last buffered bytes show as
        // an error here, instead of going unseen when the stream closes.
        file.flush();
        if (! file)
        {
            umask (old_mask);
            throw Error { "the users file " + temporary + " cannot be written" };
        }
    }
    umask (old_mask);
    std::error_code ec;
    // In the error_code form a failed rename comes back in ec, and it is thrown as Error with the
    // system's message.
    std::filesystem::rename (temporary, path, ec);
    if (ec)
        throw Error { "the users file " + path + " cannot be replaced: " + ec.message() };
}
} // namespace users_file
