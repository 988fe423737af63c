/*
 * Implements every moving read on top of Advance, which checks the bounds and the sticky flag and
 * then moves the offset. Multi-byte values are assembled by LoadLe, or directly for the big-endian
 * read. At and the Peek reads work on absolute offsets without moving the position and without
 * setting the flag.
 */
#include "support/ByteReader.h"

namespace {

// The value is built from the last byte down, so 01 02 gives 0x0201.
UINT64 LoadLe(const UINT8* p, UINTN count) {
  UINT64 v = 0;
  for (UINTN i = count; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

}  // namespace

const UINT8* ByteReader::Advance(UINTN count) {
  // Fits compares count with size_ - offset_, so a huge count cannot wrap the sum past the end.
  if (failed_ || !Fits(offset_, count)) {
    failed_ = true;
    return nullptr;
  }
  const UINT8* p = data_ + offset_;
  offset_ += count;
  return p;
}

UINT8 ByteReader::U8() {
  const UINT8* p = Advance(1);
  return p ? p[0] : 0;
}

UINT16 ByteReader::U16() {
  const UINT8* p = Advance(2);
  return p ? UINT16(LoadLe(p, 2)) : 0;
}

UINT16 ByteReader::U16BE() {
  const UINT8* p = Advance(2);
  // The first byte is the high one: 12 34 gives 0x1234.
  return p ? UINT16((p[0] << 8) | p[1]) : 0;
}

UINT32 ByteReader::U32() {
  const UINT8* p = Advance(4);
  return p ? UINT32(LoadLe(p, 4)) : 0;
}

UINT64 ByteReader::U64() {
  const UINT8* p = Advance(8);
  return p ? LoadLe(p, 8) : 0;
}

EFI_GUID ByteReader::Guid() {
  EFI_GUID g{};
  const UINT8* p = Advance(16);
  if (!p) return g;
  // The first three fields are little-endian; Data4 is copied byte for byte.
  g.Data1 = UINT32(LoadLe(p, 4));
  g.Data2 = UINT16(LoadLe(p + 4, 2));
  g.Data3 = UINT16(LoadLe(p + 6, 2));
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

bool ByteReader::Bytes(void* out, UINTN count) {
  // A null destination with a nonzero count fails without moving.
  if (!out && count != 0) {
    failed_ = true;
    return false;
  }
  const UINT8* p = Advance(count);
  if (!p) return false;
  auto* o = static_cast<UINT8*>(out);
  for (UINTN i = 0; i < count; ++i) o[i] = p[i];
  return true;
}

Span<const UINT8> ByteReader::Take(UINTN count) {
  const UINT8* p = Advance(count);
  return p ? Span<const UINT8>(p, count) : Span<const UINT8>();
}

bool ByteReader::Skip(UINTN count) {
  return Advance(count) != nullptr;
}

bool ByteReader::Seek(UINTN offset) {
  // Seeking to exactly size_ is allowed and leaves the reader at its end.
  if (failed_ || offset > size_) {
    failed_ = true;
    return false;
  }
  offset_ = offset;
  return true;
}

ByteReader ByteReader::Sub(UINTN count) {
  const UINT8* p = Advance(count);
  // On failure, Advance has already marked this reader failed as well.
  return p ? ByteReader(p, count) : FailedReader();
}

ByteReader ByteReader::At(UINTN offset, UINTN count) const {
  // A failure here returns a failed reader and leaves this reader's flag alone.
  if (failed_ || !Fits(offset, count)) return FailedReader();
  return ByteReader(data_ + offset, count);
}

bool ByteReader::PeekU8(UINTN offset, UINT8* value) const {
  *value = 0;
  // *value is cleared before the check, so value must not be null even when the read fails.
  if (failed_ || !Fits(offset, 1)) return false;
  *value = data_[offset];
  return true;
}

bool ByteReader::PeekU16(UINTN offset, UINT16* value) const {
  *value = 0;
  if (failed_ || !Fits(offset, 2)) return false;
  *value = UINT16(LoadLe(data_ + offset, 2));
  return true;
}

bool ByteReader::PeekU32(UINTN offset, UINT32* value) const {
  *value = 0;
  if (failed_ || !Fits(offset, 4)) return false;
  *value = UINT32(LoadLe(data_ + offset, 4));
  return true;
}
