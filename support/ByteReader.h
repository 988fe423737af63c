// A little-endian reader (big-endian on request) over a byte buffer for
// parsing outside data. Reads
// never go past the end: a read that does not fit returns zeros, leaves the
// position where it was and sets a sticky failure flag, after which every
// read fails. A caller can therefore read a whole record and test Ok() once.
#pragma once

#include "support/Span.h"
#include "uefi/Base.h"

class ByteReader {
 public:
  constexpr ByteReader() = default;
  ByteReader(const void* data, UINTN size)
      : data_(static_cast<const UINT8*>(data)), size_(data ? size : 0), failed_(data == nullptr && size != 0) {}
  explicit ByteReader(Span<const UINT8> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  bool Ok() const { return !failed_; }
  bool Failed() const { return failed_; }
  // Marks the reader failed, e.g. when a value read is out of range.
  void Fail() { failed_ = true; }

  UINTN Size() const { return size_; }
  UINTN Offset() const { return offset_; }
  UINTN Remaining() const { return failed_ ? 0 : size_ - offset_; }
  bool AtEnd() const { return Remaining() == 0; }
  // The bytes not read yet.
  Span<const UINT8> Rest() const {
    return failed_ ? Span<const UINT8>() : Span<const UINT8>(data_ + offset_, size_ - offset_);
  }

  UINT8 U8();
  UINT16 U16();
  UINT32 U32();
  UINT64 U64();
  // Big-endian, for the formats that store values so (JPEG).
  UINT16 U16BE();
  EFI_GUID Guid();  // the 16-byte mixed-endian layout of EFI_GUID
  // Copies count bytes to out (out untouched on failure).
  bool Bytes(void* out, UINTN count);
  // The next count bytes as a span, and moves past them.
  Span<const UINT8> Take(UINTN count);
  bool Skip(UINTN count);
  // Moves to an absolute offset (<= Size()).
  bool Seek(UINTN offset);
  // A reader over the next count bytes, and moves past them. A failed reader
  // (and a failure here) when they are not there.
  ByteReader Sub(UINTN count);
  // A reader over bytes [offset, offset + count) of the whole buffer; does not
  // move this reader nor change its flag.
  ByteReader At(UINTN offset, UINTN count) const;

  // Reads of a value at an absolute offset without moving: false (and *value
  // = 0) when it does not fit. They do not touch the failure flag.
  bool PeekU8(UINTN offset, UINT8* value) const;
  bool PeekU16(UINTN offset, UINT16* value) const;
  bool PeekU32(UINTN offset, UINT32* value) const;

 private:
  static ByteReader FailedReader() {
    ByteReader r;
    r.failed_ = true;
    return r;
  }
  // Pointer to the next count bytes and moves past them, or null (and failed).
  const UINT8* Advance(UINTN count);
  bool Fits(UINTN offset, UINTN count) const { return offset <= size_ && count <= size_ - offset; }

  const UINT8* data_ = nullptr;
  UINTN size_ = 0;
  UINTN offset_ = 0;
  bool failed_ = false;
};
