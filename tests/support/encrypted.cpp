// Encrypted archives made by a producer for a test.
#include "support/encrypted.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/decrypt.h"
#include "support/zipbuilder.h"

namespace kt_test {

// Finds out whether more than one candidate password opens a member of an encrypted archive, and
// reruns a producer's command until that is not so. The check reads the whole file, follows the
// central directory from the end record, and for each encrypted entry goes to the local header to
// try every password on the library's own ciphers. The maker deletes the archive, runs the command
// and then calls the check; the two share only the file at path.
bool another_password_passes(const std::string &path, std::initializer_list<const char *> passwords)
{
    const std::string b = read_file(path);
    // A field past the end of the file reads as 0, so a short archive causes no access out of
    // range.
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= b.size() ? (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 : 0;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t end = b.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos)
        return false;
    size_t at = u32(end + 16);  // the first central header
    for (uint32_t k = 0, n = u16(end + 10); k < n && at + 46 <= b.size(); ++k) {
        uint32_t flags = u16(at + 8), method = u16(at + 10), crc = u32(at + 16);
        size_t local = u32(at + 42);
        // The data offset uses the name and extra lengths of the local header, since they may
        // differ from the central copy.
        size_t header = local + 30 + u16(local + 26) + u16(local + 28);
        if ((flags & 1) && method == 99 && local + 30 <= b.size()) {
            // The AES field (0x9901) of the central header gives the key's
            // strength; the salt and the 2-byte verifier begin the data.
            unsigned strength = 0;
            // Extra fields are a 2-byte id, a 2-byte size and the data; strength sits at offset 8,
            // after the version and vendor id.
            size_t x = at + 46 + u16(at + 28), x_end = x + u16(at + 30);
            for (; x + 4 <= x_end && x + 4 <= b.size(); x += 4 + u16(x + 2))
                if (u16(x) == 0x9901 && x + 9 <= b.size())
                    strength = (uint8_t)b[x + 8];
            unsigned salt = aes_salt_length(strength);
            int passing = 0;
            if (salt != 0 && aes_available() && header + salt + AES_VERIFIER <= b.size())
                for (const char *p : passwords)
                    passing += cipher_start_aes((const uint8_t *)p, strlen(p), strength,
                                                (const uint8_t *)b.data() + header,
                                                (const uint8_t *)b.data() + header + salt) == 1;
            cipher_end();
            if (passing > 1)
                return true;
        }
        if ((flags & 1) && method != 99 && local + 30 <= b.size()) {
            // With a data descriptor the check byte is the time's high byte.
            uint8_t check = (flags & 8) ? (uint8_t)(u16(local + 10) >> 8) : (uint8_t)(crc >> 24);
            int passing = 0;
            // The header's 12 bytes must lie inside the file before a cipher reads them.
            if (header + 12 <= b.size())
                for (const char *p : passwords)
                    passing += cipher_start_traditional((const uint8_t *)p, strlen(p),
                                                        (const uint8_t *)b.data() + header, check);
            cipher_end();
            if (passing > 1)
                return true;
        }
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return false;
}

bool make_encrypted(const std::string &command, const std::string &path,
                    std::initializer_list<const char *> passwords)
{
    for (int tries = 0; tries < 8; ++tries) {
        unlink(path.c_str());
        // A failing command ends the attempts at once; only an archive with an ambiguous password
        // is made again.
        if (system(command.c_str()) != 0)
            return false;
        if (!another_password_passes(path, passwords))
            return true;
    }
    return false;
}

}  // namespace kt_test
