// password.h -- passwords of encrypted members: the one the caller set,
// the callback that asks for one, and the check of a member's encryption
// header that finds the right one before anything is written for it.
#ifndef KT_EXTRACT_PASSWORD_H
#define KT_EXTRACT_PASSWORD_H

#include "ktunzip.h"

// Texts of the password check, each with the entry's name.
extern const char IncorrectPasswordMsg[];  // "%s:  incorrect password\n"
extern const char BadEncryptionMsg[];      // "%s:  bad encryption header\n"
extern const char DecryptMemoryMsg[];      // "%s:  not enough memory to decrypt\n"

// Whether a password can be had for encrypted members: one is set, or a
// callback is there to ask.  Without one they are refused at admission.
bool password_at_hand(void);

// For an encrypted member whose local header and extra field were just
// read, with the input at its data: reads the encryption header, tries the
// set password, then the one the callback gave last in this call, then
// asks the callback (at most its number of tries), and with the first that
// fits starts decrypting the data for the decoders.  An AES member's
// lrec.compression_method becomes the method of its data beneath the
// encryption, which the decoders then see.  Returns 0 (decrypting); 1 no
// password fitted, "incorrect password" printed; 2 the header is damaged
// or cut short, printed; 5 the crypto library failed, printed.
int start_member_decryption(void);

// Whether the member's CRC is compared: not for AE-2 members, whose CRC
// field is 0 (the authentication code stands for it).
bool member_crc_checked(void);

// After the decoder: for an AES member, runs the rest of its data through
// the cipher and compares the authentication code that follows.  0
// authentic (or not AES); 103 not (nothing printed).
int check_member_code(void);

// Ends the member's decryption and overwrites its keys: after each member
// that started it, whatever became of it, and for an abandoned call.
void end_member_decryption(void);

// Overwrites and forgets the password that the callback gave last: at the
// end of every call (and at its start, after an abandoned one).
void forget_asked_password(void);

#endif
