// Encrypted archives made by a producer for a test.
//
// A wrong password passes a member's check by chance: the check byte of
// traditional encryption's 12-byte header once in 256 tries, the 2-byte
// verifier of AES once in 65536.  Producers choose the header or the salt
// at random: a test that expects a wrong password to be refused as such
// must not meet an archive where it passes.
#pragma once

#include <initializer_list>
#include <string>

namespace kt_test {

// True when, for some encrypted member in the archive at path, more than
// one of the passwords passes its check (its own and another by chance).
// Members under AES are looked at where the build decrypts AES.
bool another_password_passes(const std::string &path, std::initializer_list<const char *> passwords);

// Runs the shell command that makes the archive at path (removing it first,
// since producers add to an archive that is there) until no other of the
// passwords passes a member's check, at most 8 times; true when the
// command succeeded and the archive is such.
bool make_encrypted(const std::string &command, const std::string &path,
                    std::initializer_list<const char *> passwords);

}  // namespace kt_test
