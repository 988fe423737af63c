// CRC-32 as UEFI computes it (IEEE 802.3 polynomial, reflected, init and final
// xor 0xffffffff): the value CalculateCrc32 returns and table headers carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);
