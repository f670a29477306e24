// format.cpp -- the little-endian byte readers of the format's fields.
#include "directory/format.h"

uint16_t makeword(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t makelong(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

uint64_t make64(const uint8_t *p)
{
    return (uint64_t)makelong(p) | (uint64_t)makelong(p + 4) << 32;
}
