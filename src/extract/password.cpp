// password.cpp -- passwords of encrypted members and the check of a
// member's encryption header (see password.h).
//
// The check runs when the extraction driver has read the member's local
// header, before the member's name is mapped, its directories made, or
// any question asked: a member whose password is not found creates
// nothing.  The traditional check byte lets a wrong password pass once in
// 256 times; such a member then fails its CRC, as damaged data does.  AES's
// verifier lets one pass once in 65536; the authentication code then
// fails.
#include "extract/password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/run_state.h"
#include "directory/encryption.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "io/decrypt.h"
#include "io/input.h"
#include "io/visible.h"
#include "extract/outcome.h"
#include "io/messages.h"

const char IncorrectPasswordMsg[] = "%s:  incorrect password\n";
const char BadEncryptionMsg[] = "%s:  bad encryption header\n";
const char DecryptMemoryMsg[] = "%s:  not enough memory to decrypt\n";

constexpr int ASKED_SIZE = 1024;  // the callback's buffer: passwords of up to 1023 bytes

// ---- the passwords ----
static char *set_password = nullptr;  // KtUnzipSetPassword's copy, or NULL
static size_t set_length = 0;         // its bytes

static KtUnzipPasswordCallBack ask = nullptr;  // the password callback, or NULL
static void *ask_context = nullptr;            // handed back to it
static int ask_tries = 1;                      // times it is asked per member

static char asked[ASKED_SIZE];     // the callback's answer being tried
static char asked_good[ASKED_SIZE];  // its last answer that was right in this call
static size_t asked_good_length = 0; // its bytes; 0 with asked_good_held false
static bool asked_good_held = false; // asked_good holds one

static void drop_set_password(void)
{
    if (set_password) {
        wipe(set_password, set_length + 1);
        free(set_password);
    }
    set_password = nullptr;
    set_length = 0;
}

void forget_asked_password(void)
{
    wipe(asked, sizeof asked);
    wipe(asked_good, sizeof asked_good);
    asked_good_length = 0;
    asked_good_held = false;
}

// Unloading the library (or the process's end) leaves no password in its
// memory.
__attribute__((destructor)) static void wipe_passwords_at_unload(void)
{
    drop_set_password();
    forget_asked_password();
    cipher_end();
}

void KtUnzipSetPassword(const char *password)
{
    drop_set_password();
    if (!password)
        return;
    size_t n = strlen(password);
    set_password = static_cast<char *>(malloc(n + 1));
    if (!set_password)
        return;  // as if none were set: encrypted members are refused
    memcpy(set_password, password, n + 1);
    set_length = n;
}

void KtUnzipSetPasswordCallBack(KtUnzipPasswordCallBack callback, int tries, void *context)
{
    ask = callback;
    ask_context = context;
    ask_tries = tries < 1 ? 1 : tries;
}

bool password_at_hand(void)
{
    return set_password != nullptr || ask != nullptr;
}

// ---- the member's encryption header ----
static CipherKind member_kind = CIPHER_NONE;  // the header read: traditional or AES
static uint8_t header[AES_MAX_SALT + AES_VERIFIER];  // traditional header, or salt and verifier
static uint8_t check_byte = 0;    // traditional: what the header's last byte decrypts to
static AesField aes_field;        // AES: the local header's AES field
static bool crc_checked = true;   // the member's CRC is compared (not for AE-2)

// Tries one password on the header read: 1 right (the cipher is set), 0
// wrong, -1 the crypto library failed.
static int try_password(const char *password, size_t n)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(password);
    if (member_kind == CIPHER_TRADITIONAL)
        return cipher_start_traditional(bytes, n, header, check_byte) ? 1 : 0;
    unsigned salt = aes_salt_length(aes_field.strength);
    return cipher_start_aes(bytes, n, aes_field.strength, header, header + salt);
}

// Reads n bytes of the member's data into header: false when it has fewer.
static bool read_header(unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        uint16_t byte;
        if (ReadByte(&byte) != 8)
            return false;
        header[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// Runs through the passwords at hand: 1 one fitted, 0 none, -1 failure.
static int find_password(void)
{
    int r = 0;
    if (set_password && (r = try_password(set_password, set_length)) != 0)
        return r;
    if (asked_good_held && (r = try_password(asked_good, asked_good_length)) != 0)
        return r;
    for (int attempt = 1; ask && attempt <= ask_tries; ++attempt) {
        wipe(asked, sizeof asked);
        if (ask(filename, attempt, asked, ASKED_SIZE, ask_context) != 0)
            break;
        asked[ASKED_SIZE - 1] = '\0';  // a callback that wrote too much is cut
        size_t n = strlen(asked);
        r = try_password(asked, n);
        if (r == 1) {
            memcpy(asked_good, asked, n + 1);
            asked_good_length = n;
            asked_good_held = true;
        }
        wipe(asked, sizeof asked);
        if (r != 0)
            return r;
    }
    return 0;
}

int start_member_decryption(void)
{
    end_member_decryption();
    crc_checked = true;
    unsigned data_method = lrec.compression_method;  // the method beneath the encryption
    member_outcome.encryption = KT_ENCRYPTION_ZIPCRYPTO;
    if (lrec.compression_method == AES_METHOD) {
        member_outcome.encryption = KT_ENCRYPTION_AES;
        if (!aes_extra_field(extra_field, extra_field ? lrec.extra_field_length : 0,
                             &aes_field)) {
            say(MSG_ERR, KT_MSG_ERROR, BadEncryptionMsg, visible_text(filename));
            return 2;
        }
        unsigned salt = aes_salt_length(aes_field.strength);
        if (csize_left() < static_cast<int64_t>(salt + AES_VERIFIER + AES_CODE) ||
            !read_header(salt + AES_VERIFIER)) {
            say(MSG_ERR, KT_MSG_ERROR, BadEncryptionMsg, visible_text(filename));
            return 2;
        }
        member_kind = CIPHER_AES;
        data_method = aes_field.method;
        member_outcome.encryption = static_cast<uint8_t>(KT_ENCRYPTION_AES128 + aes_field.strength - 1);
        member_outcome.method = static_cast<uint16_t>(data_method);
        crc_checked = aes_field.version == 1;
    } else {
        if (!read_header(TRAD_HEADER)) {
            say(MSG_ERR, KT_MSG_ERROR, BadEncryptionMsg, visible_text(filename));
            return 2;
        }
        member_kind = CIPHER_TRADITIONAL;
        // With a data descriptor the CRC was not known when the header was
        // made: the high byte of the MS-DOS time stands in for it.
        check_byte = lrec.general_flags & FLAG_DESCRIPTOR
                         ? static_cast<uint8_t>(lrec.last_mod_time >> 8)
                         : static_cast<uint8_t>(lrec.crc32 >> 24);
    }

    int r = find_password();
    wipe(header, sizeof header);
    if (r < 0) {
        say(MSG_ERR, KT_MSG_ERROR, DecryptMemoryMsg, visible_text(filename));
        end_member_decryption();
        return 5;
    }
    if (r == 0) {
        say(MSG_ERR, KT_MSG_ERROR, IncorrectPasswordMsg, visible_text(filename));
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_PASSWORD);
        end_member_decryption();
        return 1;
    }
    if (member_kind == CIPHER_AES)
        input_limit_member(csize_left() - AES_CODE);  // the code follows the data
    lrec.compression_method = static_cast<uint16_t>(data_method);
    input_start_decryption(csize_left());
    return 0;
}

bool member_crc_checked(void)
{
    return crc_checked;
}

int check_member_code(void)
{
    if (cipher_kind != CIPHER_AES)
        return 0;
    // The code covers all the data, also what the decoder left unread.
    uint16_t byte;
    while (csize_left() > 0 && ReadByte(&byte) == 8) {
    }
    input_limit_member(AES_CODE);
    uint8_t code[AES_CODE];  // the code as read
    for (unsigned i = 0; i < AES_CODE; ++i) {
        if (ReadByte(&byte) != 8)
            return 103;
        code[i] = static_cast<uint8_t>(byte);
    }
    return cipher_authentic(code) ? 0 : 103;
}

void end_member_decryption(void)
{
    input_end_decryption();
    cipher_end();
    member_kind = CIPHER_NONE;
    crc_checked = true;
    wipe(header, sizeof header);
}
