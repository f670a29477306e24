// memextract.cpp -- expansion of a stored or deflated block held in memory.
#include "extract/memextract.h"

extern "C" KT_EXPORT int memextract(uint8_t *buffer, uint32_t size, const uint8_t *block,
                                    uint32_t block_size)
{
    (void)buffer; (void)size; (void)block; (void)block_size;
    return 1;
}
