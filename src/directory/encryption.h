// encryption.h -- what the headers tell of a member's encryption: the
// general flag bit, and for AES the extra field 0x9901, which names the
// key strength and the method the data is compressed with beneath it.
#ifndef KT_DIRECTORY_ENCRYPTION_H
#define KT_DIRECTORY_ENCRYPTION_H

#include <cstdint>
#include "ktunzip_internals.h"

constexpr unsigned AES_METHOD = 99;         // the method of every AES member
constexpr uint16_t AES_EXTRA_ID = 0x9901;   // header id of the AES extra field
constexpr unsigned AES_EXTRA_SIZE = 7;      // its data: version, "AE", strength, method

// Encryption kinds as listings name them; the numbers are those of
// KT_ENCRYPTION_* in ktunzip_internals.h.  ORDER: encryption_name.
enum EncryptionKind {
    ENCRYPTION_NONE = KT_ENCRYPTION_NONE,
    ENCRYPTION_TRADITIONAL = KT_ENCRYPTION_ZIPCRYPTO,  // "ZipCrypto"
    ENCRYPTION_AES128 = KT_ENCRYPTION_AES128,
    ENCRYPTION_AES192 = KT_ENCRYPTION_AES192,
    ENCRYPTION_AES256 = KT_ENCRYPTION_AES256,
    ENCRYPTION_AES_UNKNOWN = KT_ENCRYPTION_AES,  // method 99 without a sound AES field
};

// The AES extra field's values.
struct AesField {
    unsigned version;   // 1 AE-1 (CRC checked as well), 2 AE-2 (CRC field 0)
    unsigned strength;  // 1, 2, 3: keys of 128, 192, 256 bits
    unsigned method;    // the method of the data beneath the encryption
};

// Finds the AES field in the extra field of `length` bytes at `extra`
// (NULL allowed): true when one is there with vendor "AE", version 1 or 2
// and strength 1 to 3, its values then in *field.
bool aes_extra_field(const uint8_t *extra, unsigned length, AesField *field);

// The encryption of a member with these general flags, method and extra
// field; *method becomes the method of its data (the AES field's for an
// AES member).
EncryptionKind encryption_of(unsigned general_flags, unsigned compression_method,
                             const uint8_t *extra, unsigned length, unsigned *method);

// "ZipCrypto", "AES-128", "AES-192", "AES-256", "AES"; NULL for none.
const char *encryption_name(EncryptionKind kind);

#endif
