// Bit-mask tables: BIT_MASK counts from the top bit, the others from the bottom bit.
#pragma once

#include <cstdint>

extern const uint8_t BIT_MASK[8];
extern const uint16_t WORD_MASK[16];
extern const uint32_t DWORD_MASK[32];
