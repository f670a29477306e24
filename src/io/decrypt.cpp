// decrypt.cpp -- the ciphers of encrypted members (see decrypt.h for the
// formats): the traditional cipher, written here since no library carries
// it, and AES-CTR with HMAC-SHA1 and PBKDF2 from libcrypto.  AES, SHA-1,
// HMAC and PBKDF2 are never written here; the counter mode around the
// block cipher is the format's own (a little-endian counter, which
// libcrypto's counter mode, big-endian, does not do).
#include "io/decrypt.h"

#include <cstring>

#include "io/crc32.h"

#if KTUNZIP_HAVE_LIBCRYPTO
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#endif

CipherKind cipher_kind = CIPHER_NONE;  // the cipher of the member being read

void wipe(void *bytes, size_t n)
{
    volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);  // not optimised away
    while (n-- > 0)
        *p++ = 0;
}

unsigned aes_salt_length(unsigned strength)
{
    return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0;
}

// ---- traditional encryption ----
// Three keys, set from the password and advanced by each plaintext byte;
// the keystream byte comes from the third.
static uint32_t keys[3];  // the traditional cipher's keys

static inline uint32_t crc_byte(uint32_t crc, uint8_t b)
{
    return crc_32_tab[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

static inline void update_keys(uint8_t plain)
{
    keys[0] = crc_byte(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crc_byte(keys[2], static_cast<uint8_t>(keys[1] >> 24));
}

static inline uint8_t keystream_byte(void)
{
    uint32_t t = (keys[2] & 0xFFFF) | 2;  // 16 bits, never 0 or 1
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

static void traditional_decrypt(uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t plain = bytes[i] ^ keystream_byte();
        bytes[i] = plain;
        update_keys(plain);
    }
}

bool cipher_start_traditional(const uint8_t *password, size_t n, const uint8_t *header,
                              uint8_t check)
{
    cipher_end();
    keys[0] = 0x12345678u;
    keys[1] = 0x23456789u;
    keys[2] = 0x34567890u;
    for (size_t i = 0; i < n; ++i)
        update_keys(password[i]);
    uint8_t plain[TRAD_HEADER];  // the header decrypted
    memcpy(plain, header, TRAD_HEADER);
    traditional_decrypt(plain, TRAD_HEADER);
    bool right = plain[TRAD_HEADER - 1] == check;
    wipe(plain, sizeof plain);
    if (!right) {
        wipe(keys, sizeof keys);
        return false;
    }
    cipher_kind = CIPHER_TRADITIONAL;
    return true;
}

// ---- AES ----
#if KTUNZIP_HAVE_LIBCRYPTO

constexpr unsigned AES_BLOCK = 16;
constexpr unsigned STREAM_BLOCKS = 128;  // counter blocks enciphered at a time
constexpr unsigned PBKDF2_ROUNDS = 1000;

static EVP_CIPHER_CTX *block_cipher = nullptr;  // AES-ECB under the member's key
static EVP_MAC_CTX *code_mac = nullptr;         // HMAC-SHA1 under the member's MAC key
static uint8_t counter[AES_BLOCK];              // the last counter used, little-endian
static uint8_t counters[AES_BLOCK * STREAM_BLOCKS];  // counter blocks to encipher
static uint8_t stream[AES_BLOCK * STREAM_BLOCKS];    // their keystream
static unsigned stream_used = sizeof stream;         // keystream bytes already used

bool aes_available(void)
{
    return true;
}

static void counter_step(void)
{
    for (unsigned i = 0; i < AES_BLOCK && ++counter[i] == 0; ++i) {
    }
}

// The next STREAM_BLOCKS blocks of keystream: counters 1, 2, ... enciphered.
static void refill_stream(void)
{
    for (unsigned b = 0; b < STREAM_BLOCKS; ++b) {
        counter_step();
        memcpy(counters + b * AES_BLOCK, counter, AES_BLOCK);
    }
    int out = 0;  // bytes enciphered
    EVP_EncryptUpdate(block_cipher, stream, &out, counters, sizeof counters);
    stream_used = 0;
}

int cipher_start_aes(const uint8_t *password, size_t n, unsigned strength, const uint8_t *salt,
                     const uint8_t *verifier)
{
    cipher_end();
    unsigned salt_len = aes_salt_length(strength);
    unsigned key_len = 2 * salt_len;  // 16, 24 or 32 bytes
    uint8_t derived[2 * 32 + AES_VERIFIER];  // AES key, MAC key, verifier
    unsigned derived_len = 2 * key_len + AES_VERIFIER;
    if (salt_len == 0 ||
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(password), static_cast<int>(n), salt,
                               static_cast<int>(salt_len), PBKDF2_ROUNDS,
                               static_cast<int>(derived_len), derived) != 1)
        return -1;
    if (memcmp(derived + 2 * key_len, verifier, AES_VERIFIER) != 0) {
        wipe(derived, sizeof derived);
        return 0;
    }

    const EVP_CIPHER *aes = strength == 1   ? EVP_aes_128_ecb()
                            : strength == 2 ? EVP_aes_192_ecb()
                                            : EVP_aes_256_ecb();
    block_cipher = EVP_CIPHER_CTX_new();
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac)
        code_mac = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac);  // the context keeps what it needs
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    bool ok = block_cipher && code_mac &&
              EVP_EncryptInit_ex(block_cipher, aes, nullptr, derived, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(block_cipher, 0) == 1 &&
              EVP_MAC_init(code_mac, derived + key_len, key_len, params) == 1;
    wipe(derived, sizeof derived);
    if (!ok) {
        cipher_end();
        return -1;
    }
    memset(counter, 0, sizeof counter);
    stream_used = sizeof stream;
    cipher_kind = CIPHER_AES;
    return 1;
}

static void aes_decrypt(uint8_t *bytes, size_t n)
{
    EVP_MAC_update(code_mac, bytes, n);
    while (n > 0) {
        if (stream_used == sizeof stream)
            refill_stream();
        size_t take = sizeof stream - stream_used;  // keystream bytes at hand
        if (take > n)
            take = n;
        const uint8_t *k = stream + stream_used;
        for (size_t i = 0; i < take; ++i)
            bytes[i] ^= k[i];
        bytes += take;
        n -= take;
        stream_used += static_cast<unsigned>(take);
    }
}

bool cipher_authentic(const uint8_t *code)
{
    if (cipher_kind != CIPHER_AES)
        return false;
    uint8_t full[EVP_MAX_MD_SIZE];  // the whole HMAC-SHA1 (20 bytes)
    size_t len = 0;
    bool same = EVP_MAC_final(code_mac, full, &len, sizeof full) == 1 && len >= AES_CODE &&
                memcmp(full, code, AES_CODE) == 0;
    wipe(full, sizeof full);
    return same;
}

static void aes_end(void)
{
    EVP_CIPHER_CTX_free(block_cipher);  // clears the key schedule
    EVP_MAC_CTX_free(code_mac);         // and the MAC key
    block_cipher = nullptr;
    code_mac = nullptr;
    wipe(stream, sizeof stream);
    wipe(counter, sizeof counter);
    stream_used = sizeof stream;
}

#else  // no libcrypto: AES members are refused at admission

bool aes_available(void)
{
    return false;
}

int cipher_start_aes(const uint8_t *, size_t, unsigned, const uint8_t *, const uint8_t *)
{
    return -1;
}

static void aes_decrypt(uint8_t *, size_t)
{
}

bool cipher_authentic(const uint8_t *)
{
    return false;
}

static void aes_end(void)
{
}

#endif

void cipher_decrypt(uint8_t *bytes, size_t n)
{
    if (cipher_kind == CIPHER_TRADITIONAL)
        traditional_decrypt(bytes, n);
    else if (cipher_kind == CIPHER_AES)
        aes_decrypt(bytes, n);
}

void cipher_end(void)
{
    wipe(keys, sizeof keys);
    aes_end();
    cipher_kind = CIPHER_NONE;
}
