// encryption.cpp -- the encryption of a member as its headers tell it.
#include "directory/encryption.h"

#include "directory/fields.h"
#include "directory/headers.h"

// Blocks of an extra field: a 2-byte header id and a 2-byte data size, then
// the data.  A block whose size runs past the field ends the walk.
bool aes_extra_field(const uint8_t *extra, unsigned length, AesField *field)
{
    unsigned at = 0;  // offset of the next block's header
    while (extra && at + 4 <= length) {
        unsigned id = makeword(extra + at);
        unsigned size = makeword(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        const uint8_t *data = extra + at + 4;
        if (id == AES_EXTRA_ID && size >= AES_EXTRA_SIZE) {
            unsigned version = makeword(data);
            unsigned strength = data[4];
            if ((version != 1 && version != 2) || data[2] != 'A' || data[3] != 'E' ||
                strength < 1 || strength > 3)
                return false;
            field->version = version;
            field->strength = strength;
            field->method = makeword(data + 5);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

EncryptionKind encryption_of(unsigned general_flags, unsigned compression_method,
                             const uint8_t *extra, unsigned length, unsigned *method)
{
    *method = compression_method;
    if (!(general_flags & FLAG_ENCRYPTED))
        return ENCRYPTION_NONE;
    if (compression_method != AES_METHOD)
        return ENCRYPTION_TRADITIONAL;
    AesField field;
    if (!aes_extra_field(extra, length, &field))
        return ENCRYPTION_AES_UNKNOWN;
    *method = field.method;
    return static_cast<EncryptionKind>(ENCRYPTION_AES128 + field.strength - 1);
}

const char *encryption_name(EncryptionKind kind)
{
    static const char *const names[] = {nullptr, "ZipCrypto", "AES-128", "AES-192", "AES-256",
                                        "AES"};
    return names[kind];
}

const char *entry_encryption(unsigned *method)
{
    return encryption_name(encryption_of(crec.general_flags, crec.compression_method, extra_field,
                                         extra_field ? crec.extra_field_length : 0, method));
}
