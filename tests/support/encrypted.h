// Archives under traditional encryption made by a producer for a test.
//
// A member's 12-byte encryption header ends in a check byte that a wrong
// password passes by chance once in 256 tries, and producers choose the
// header at random: a test that expects a wrong password to be refused
// as such must not meet an archive where it passes.
#pragma once

#include <initializer_list>
#include <string>

namespace kt_test {

// True when, for some member under traditional encryption in the archive
// at path, more than one of the passwords passes the check byte (its own
// and another by chance).  Members under AES are not looked at.
bool another_password_passes(const std::string &path, std::initializer_list<const char *> passwords);

// Runs the shell command that makes the archive at path (removing it first,
// since producers add to an archive that is there) until no other of the
// passwords passes a member's check byte, at most 8 times; true when the
// command succeeded and the archive is such.
bool make_encrypted(const std::string &command, const std::string &path,
                    std::initializer_list<const char *> passwords);

}  // namespace kt_test
