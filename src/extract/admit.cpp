// admit.cpp -- admission of a central-directory entry for extraction, which
// fills the member record of what the second pass and unpacking need.
//
// The decision is taken from the central header alone (crec, with the name
// in filename), before any local header is read: an entry that needs a
// newer extractor, uses a method without a decoder, or is encrypted while
// no password can be had is refused with one message, the first that
// applies in the order version, method, encryption.  An AES member's
// method is the one its AES extra field names for the data beneath the
// encryption.  Whether the password fits is told at the local header
// (password.cpp).
#include "extract/admit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/run_state.h"
#include "directory/encryption.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "extract/methods.h"
#include "io/file_descriptors.h"
#include "extract/password.h"
#include "io/decrypt.h"
#include "io/visible.h"
#include "extract/outcome.h"
#include "io/messages.h"

// What this build can extract: the version of the format its methods
// need (VERSION_READ, extract/methods.h: 4.5, the one that brought ZIP64,
// up to 6.3 with the libraries of the later methods), and 4.2 for entries
// stored in VAX/VMS format.  An entry that needs a version up to that one
// for a method or encryption it uses is still refused, by the method or
// encryption test.
constexpr unsigned VERSION_PK = VERSION_READ;
constexpr unsigned VERSION_VMS = 42;
// AES members need 5.1 (7-Zip writes it; others write 2.0).
constexpr unsigned VERSION_AES = 51;
constexpr unsigned FORMAT_VMS = 2;  // version_needed[1] of a VAX/VMS-format entry

static const char VersionMsg[] =
    " skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n";
static const char VmsQuestion[] = "\n%s:  stored in VMS format.  Extract anyway? (y/n) ";
static const char MethodMsg[] = " skipping: %-22s  compression method %d\n";
static const char EncryptedMsg[] = " skipping: %-22s  encrypted (not supported)\n";

// ---- the process's file-creation mask ----
// umask() is the only call that returns the mask, and it sets one: between
// its two calls a thread of the host would create files with no mask at
// all.  The kernel shows the mask on the "Umask:" line of
// /proc/self/status (Linux 4.7 on), read once per call of an entry point.
// Where that line cannot be read the record carries the bits unmasked: the
// kernel applies the mask when the file is created all the same, so the
// file's mode is the same either way.
static bool mask_read = false;  // creation_mask has read the mask in this call
static mode_t mask_held = 0;    // what it read

static mode_t read_creation_mask(void)
{
    int fd = keep_off_standard(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return 0;
    char text[4096];  // the head of the status file; Umask is its second line
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char *line = strstr(text, "\nUmask:");
    if (!line)
        return 0;
    return static_cast<mode_t>(strtoul(line + 7, nullptr, 8) & 0777);
}

mode_t creation_mask(void)
{
    if (!mask_read) {
        mask_held = read_creation_mask();
        mask_read = true;
    }
    return mask_held;
}

void admit_reset(void)
{
    mask_read = false;
}

// The MS-DOS rule: read-only (attribute bit 0) gives 0444, else 0666, less
// the process's file-creation mask.
static int dos_mode(uint32_t external_attributes)
{
    int mode = (external_attributes & 1) ? 0444 : 0666;
    return mode & ~static_cast<int>(creation_mask());
}

// The method of the entry's data (beneath an AES encryption, the one its
// AES field names) from the central header and its extra field; *aes tells
// whether it is an AES member with a sound field.
static unsigned entry_method(bool *aes)
{
    unsigned method;  // the method of the data
    EncryptionKind kind = encryption_of(crec.general_flags, crec.compression_method, extra_field,
                                        extra_field ? crec.extra_field_length : 0, &method);
    *aes = kind >= ENCRYPTION_AES128 && kind <= ENCRYPTION_AES256;
    return method;
}

// The admission decision for the entry in crec, from its central header
// alone, without a message or a question.  The VAX/VMS question comes
// before the tests of method and encryption; vms_settled takes it as
// answered yes.  An encrypted entry passes when a password can be had
// (and, for AES, the build decrypts it).
Admission admission_of_entry(bool vms_settled)
{
    // Strong encryption (flag bit 6) is told before everything: such an
    // entry needs a version of its own that says nothing to the user, and
    // no method of it can be read without its key.
    if (crec.general_flags & FLAG_STRONG_ENCRYPTION)
        return REFUSE_ENCRYPTED;
    bool aes;  // an AES member
    unsigned method = entry_method(&aes);
    unsigned v = crec.version_needed[0];  // version needed, times ten
    if (crec.version_needed[1] == FORMAT_VMS) {
        if (v > VERSION_VMS)
            return REFUSE_VERSION;
        if (!tflag && !force_flag && !vms_settled)
            return ASK_VMS;
    } else if (v > VERSION_PK && !(aes && v <= VERSION_AES)) {
        return REFUSE_VERSION;
    }
    if (!method_readable(method))
        return REFUSE_METHOD;
    if ((crec.general_flags & FLAG_ENCRYPTED) && (!password_at_hand() || (aes && !aes_available())))
        return REFUSE_ENCRYPTED;
    return ADMIT;
}

// Decides whether the entry in crec can be extracted and fills *pInfo
// (host_system and fold_case were set when the header was read).
// 0 admitted; 1 refused, after its message or a declined question.
int collect_member_info(void)
{
    pInfo->encrypted = crec.general_flags & FLAG_ENCRYPTED ? 1 : 0;
    pInfo->has_descriptor = crec.general_flags & FLAG_DESCRIPTOR ? 1 : 0;
    pInfo->text_file = crec.internal_attributes & 1;
    pInfo->expected_crc = crec.crc32;
    pInfo->compressed_size64 = central_compressed_size();
    pInfo->compressed_size = pInfo->compressed_size64 > UINT32_MAX
                                 ? UINT32_MAX
                                 : static_cast<uint32_t>(pInfo->compressed_size64);
    pInfo->uncompressed_size = central_uncompressed_size();
    // The outcome names the encryption and the method beneath it.
    unsigned method;  // the method of the data
    member_outcome.encryption = static_cast<uint8_t>(
        encryption_of(crec.general_flags, crec.compression_method, extra_field,
                      extra_field ? crec.extra_field_length : 0, &method));
    member_outcome.method = static_cast<uint16_t>(method);

    unsigned v = crec.version_needed[0];  // version needed, times ten
    Admission decision = admission_of_entry(false);
    if (decision == ASK_VMS) {
        say(MSG_ERR, KT_MSG_ASK_VMS, VmsQuestion, visible_text(filename));
        say_flush(MSG_ERR);
        // No answer (end of input) declines, like an empty line.
        if (!read_answer(answerbuf, 9) || (answerbuf[0] != 'y' && answerbuf[0] != 'Y')) {
            outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_DECLINED);
            return 1;
        }
        decision = admission_of_entry(true);
    }
    switch (decision) {
    case REFUSE_VERSION:
        if (crec.version_needed[1] == FORMAT_VMS)
            say(MSG_ERR, KT_MSG_SKIP, VersionMsg, visible_text(filename), "VMS", v / 10, v % 10, 4u, 2u);
        else
            say(MSG_ERR, KT_MSG_SKIP, VersionMsg, visible_text(filename), "PK", v / 10, v % 10,
                    VERSION_PK / 10, VERSION_PK % 10);
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_VERSION);
        return 1;
    case REFUSE_METHOD:
        say(MSG_ERR, KT_MSG_SKIP, MethodMsg, visible_text(filename), static_cast<int>(method));
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_METHOD);
        return 1;
    case REFUSE_ENCRYPTED:
        say(MSG_ERR, KT_MSG_SKIP, EncryptedMsg, visible_text(filename));
        outcome_refuse(KT_MEMBER_SKIPPED, KT_SKIP_ENCRYPTED);
        return 1;
    case ASK_VMS:  // answered above
    case ADMIT:
        break;
    }

    pInfo->dos_attributes = 0x20;  // the MS-DOS archive attribute
    switch (pInfo->host_system) {
    case HOST_VMS:
    case HOST_UNIX:
        // The high 16 bits hold the file's mode, file-type bits included.
        pInfo->file_mode = static_cast<int>(crec.external_attributes >> 16);
        break;
    case HOST_FAT:
    case HOST_HPFS:
    case HOST_MAC:
        // Only the read-only bit of the low byte is taken; Macintosh entries
        // follow this rule too, so their files are readable and writable.
        pInfo->dos_attributes = crec.external_attributes;
        pInfo->file_mode = dos_mode(crec.external_attributes);
        break;
    default:
        pInfo->file_mode = 0666;
        break;
    }

    pInfo->header_offset = crec.local_header_offset;  // cut to INT_MAX
    pInfo->header_offset64 = static_cast<int64_t>(central_local_header_offset());
    return 0;
}
