// decrypt.h -- the ciphers of encrypted members: traditional PKWARE
// encryption, and AES in counter mode with its HMAC-SHA1 authentication
// code (through libcrypto, when the build has it).  One member's cipher is
// set at a time; the archive input runs the member's data through it
// (input_start_decryption), so every decoder reads plaintext.
//
// Format notes.
// Traditional: the data starts with a 12-byte header encrypted like the
// rest; decrypted, its last byte equals the high byte of the member's CRC
// (of its MS-DOS time when a data descriptor follows the data), which tells
// a wrong password 255 times in 256.  The keys are three 32-bit words set
// from the password's bytes and advanced by every plaintext byte.
// AES (the AE-1 and AE-2 forms): the data is a salt (8, 12 or 16 bytes for
// 128, 192, 256-bit keys), a 2-byte password verifier, the encrypted data
// and a 10-byte authentication code.  PBKDF2 with HMAC-SHA1, 1000
// iterations over password and salt, gives the AES key, the HMAC key (as
// long as the AES key) and the verifier, in this order.  The data is AES
// in counter mode with a 16-byte little-endian counter starting at 1; the
// code is the first 10 bytes of HMAC-SHA1 over the encrypted data.
#ifndef KT_IO_DECRYPT_H
#define KT_IO_DECRYPT_H

#include <cstddef>
#include <cstdint>

constexpr unsigned TRAD_HEADER = 12;   // bytes of the traditional encryption header
constexpr unsigned AES_VERIFIER = 2;   // bytes of the AES password verifier
constexpr unsigned AES_CODE = 10;      // bytes of the AES authentication code
constexpr unsigned AES_MAX_SALT = 16;  // salt of a 256-bit key

// The cipher set for the member being read.
enum CipherKind { CIPHER_NONE, CIPHER_TRADITIONAL, CIPHER_AES };
extern CipherKind cipher_kind;

// Salt bytes of an AES key strength (1, 2, 3: 128, 192, 256 bits); 0 for
// any other strength.
unsigned aes_salt_length(unsigned strength);

// Whether this build decrypts AES (it has libcrypto).
bool aes_available(void);

// Tries the password (n bytes) on a traditional header of 12 bytes as read
// from the archive: true when its check byte comes out as `check`, and the
// cipher is then set for the data after the header.  The header is not
// changed.
bool cipher_start_traditional(const uint8_t *password, size_t n, const uint8_t *header,
                              uint8_t check);

// Tries the password on an AES member: derives the keys from it and the
// salt of the strength's length, and compares the verifier.  1 right, and
// the cipher is set for the encrypted data; 0 wrong; -1 the crypto library
// failed (no memory).
int cipher_start_aes(const uint8_t *password, size_t n, unsigned strength, const uint8_t *salt,
                     const uint8_t *verifier);

// Decrypts n bytes of the member's data in place, in the order of the data
// (AES adds the encrypted bytes to the authentication code first).
void cipher_decrypt(uint8_t *bytes, size_t n);

// AES: whether the 10 bytes of code, read after the encrypted data, are
// the code of all the data decrypted.
bool cipher_authentic(const uint8_t *code);

// Forgets the cipher and overwrites its keys: CIPHER_NONE after it.
void cipher_end(void);

// Overwrites n bytes with zeros in a way the compiler keeps (for copies
// of passwords and keys about to be released or reused).
void wipe(void *bytes, size_t n);

#endif
