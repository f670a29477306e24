// crc32.h -- the CRC-32 of the ZIP format (reflected polynomial 0xEDB88320).
#ifndef KT_IO_CRC32_H
#define KT_IO_CRC32_H

#include <cstdint>
#include "ktunzip.h"

extern "C" {

KT_EXPORT extern uint32_t crc32val;              // the running CRC register
KT_EXPORT extern const uint32_t crc_32_tab[256]; // byte-at-a-time table

// Folds length bytes into crc32val; neither starts nor finishes the register.
KT_EXPORT void UpdateCRC(const uint8_t *bytes, uint32_t length);

}  // extern "C"

// For the tests: the register after folding length bytes into c one table
// lookup at a time (the reference of the fast methods), and switching the
// carry-less multiplication off (0) or back on where the CPU has it (1).
uint32_t crc32_bytewise(uint32_t c, const uint8_t *bytes, uint32_t length);
void crc32_use_clmul(int on);

#endif
