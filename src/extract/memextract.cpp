// memextract.cpp -- expansion of a stored or deflated block held in memory.
//
// Block format (little-endian):
//   offset 0  2 bytes  storage method: 0 stored, 8 deflated
//   offset 2  4 bytes  CRC-32 of the expanded data
//   offset 6  the rest: the stored or deflated data
//
// For the call the byte input reads the block's data through the memory
// source and the output sink writes into the caller's buffer through the
// memory sink; mem_mode switches both.  The decoder is the ordinary inflate,
// working in the output buffer and the window of the library, so the call
// must not run inside an extraction.
//
// Results:
//   0  expanded; the CRC-32 of the first `size` bytes of buffer matches
//   1  method neither 0 nor 8, CRC differs, or a block shorter than its head
//   2  invalid deflated data
//   5  not enough memory to inflate
#include "extract/memextract.h"

#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "codec/huft.h"
#include "codec/unshrink.h"
#include "codec/inflate.h"
#include "directory/headers.h"
#include "extract/mapname.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"
#include "io/messages.h"

// Inflates the memory source into the memory sink.  What the sink refuses
// (a buffer that would pass the end of the caller's memory) is dropped
// without a message; the CRC check then tells.
//
// The output buffer normally comes from the last entry-point call; a call
// made before any entry point has the sink allocate it, and it stays in
// place for them.
static int inflate_block_data(void)
{
    if (!output_attach()) {
        say(MSG_ERR, KT_MSG_ERROR, "error:  %s\n", "not enough memory for inflate operation");
        return KTUNZIP_NO_MEMORY;
    }
    output_start_member();
    int result = 0;
    int status = inflate();
    if (status != 0) {
        // "the inflate format" (member unpacking says "inflate format") is the
        // system's own text and stays as it is.
        say(MSG_ERR, KT_MSG_ERROR, "error:  %s\n", status == INFLATE_NO_MEMORY
                                            ? "not enough memory for inflate operation"
                                            : "invalid compressed data for the inflate format");
        result = status == INFLATE_NO_MEMORY ? KTUNZIP_NO_MEMORY : KTUNZIP_ERROR;
    }
    FlushOutput();  // passes on the partly filled last buffer; a refusal shows in the CRC
    return result;
}

// Expands the block's data into buffer by its method, with mem_mode set.
static int expand(uint16_t method, uint8_t *buffer, uint32_t size, const uint8_t *data,
                  uint32_t data_size)
{
    set_memory_source(data, data_size);
    set_memory_sink(buffer, size);
    output_start_member();
    input_start_member();

    switch (method) {
    case STORED: {
        // Stored data longer than the buffer is cut at its end.
        uint32_t n = data_size < size ? data_size : size;
        if (n > 0) {
            memcpy(buffer, data, n);
        }
        return 0;
    }
    case DEFLATED:
        return inflate_block_data();
    default:
        say(MSG_ERR, KT_MSG_WARNING, "warning:  unsupported extra field compression type--skipping\n");
        return KTUNZIP_WARNING;
    }
}

// Compares the CRC-32 of the whole buffer, whatever number of bytes was
// expanded, with the block's.  crc32val is the register of the member being
// extracted, so it is borrowed and given back.
static int check_crc(const uint8_t *buffer, uint32_t size, uint32_t expected)
{
    crc32val = 0xFFFFFFFFu;
    UpdateCRC(buffer, size);
    uint32_t computed = ~crc32val;
    if (computed != expected) {
        say(MSG_OUT, KT_MSG_ERROR, "(Bad extra field CRC %08lx, should be %08lx)\n", (unsigned long)computed,
               (unsigned long)expected);
        return KTUNZIP_WARNING;
    }
    return 0;
}

int memextract(uint8_t *buffer, uint32_t size, const uint8_t *block, uint32_t block_size)
{
    if (block == nullptr || block_size < MEMBLOCK_HEAD) {
        return KTUNZIP_WARNING;  // no room for the head: nothing to read, nothing touched
    }
    // What an entry-point call abandoned in a callback left behind.
    close_abandoned_archive();
    output_recover();
    huft_release_abandoned();
    unshrink_release_abandoned();
    hold_directories(false);
    uint32_t saved_crc = crc32val;
    uint16_t method = makeword(block);
    uint32_t expected = makelong(block + 2);

    mem_mode = 1;
    int result = expand(method, buffer, size, block + MEMBLOCK_HEAD, block_size - MEMBLOCK_HEAD);
    mem_mode = 0;
    if (result == 0) {
        result = check_crc(buffer, size, expected);
    }
    crc32val = saved_crc;
    return result;
}
