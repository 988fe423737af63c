// JPEG images (ISO/IEC 10918-1): baseline, extended sequential and
// progressive Huffman frames with 8-bit samples, one component (grey) or
// three (YCbCr, or RGB when an Adobe segment says so), sampling factors 1..4
// where every component's factors divide the largest ones, restart intervals.
//
// Every scan's coefficients go into one buffer per component; after EOI the
// blocks are dequantised, transformed by an integer inverse DCT (the
// Loeffler-Ligtenberg-Moschytz factorisation with 13-bit constants), the
// chroma planes are upsampled by replication and converted to BGRX.
//
// Malformed data is rejected with EFI_UNSUPPORTED. That includes truncation:
// a scan whose entropy-coded data ends (at a marker or at the end of the
// buffer) before all its blocks are decoded, and an image whose data ends
// before EOI. So that a small file cannot make the decoder allocate a huge
// image, the data must hold at least one bit for each 8x8 block of each
// component (every block takes at least one bit in the first scan that
// carries its DC coefficient), and an image has at most kMaxScans scans.
#include "dxe/bootflow/image/DecodeImage.h"
#include "dxe/core/Pool.h"
#include "support/ByteReader.h"

namespace {

constexpr UINT8 kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                               41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                               30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr UINTN kMaxComponents = 3;
constexpr UINTN kMaxTables = 4;
constexpr UINT32 kMaxSampling = 4;
constexpr UINT32 kMaxBlocksInMcu = 10;
constexpr UINTN kFastBits = 9;
// Each scan walks all blocks of its components, and a progressive AC scan can
// cover thousands of blocks with a few bits of data; bounding the scans
// bounds the work a small file can cause. Encoders use about ten.
constexpr UINTN kMaxScans = 64;

// Markers.
constexpr UINT8 kSof0 = 0xC0, kSof1 = 0xC1, kSof2 = 0xC2, kDht = 0xC4, kDac = 0xCC, kRst0 = 0xD0, kRst7 = 0xD7,
                kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDnl = 0xDC, kDri = 0xDD, kApp0 = 0xE0,
                kApp14 = 0xEE, kApp15 = 0xEF, kCom = 0xFE, kTem = 0x01;

struct HuffmanTable {
  bool defined;
  UINT8 values[256];
  // For code length l (1..16): the first and the last code of that length
  // (maxCode < 0: none) and the index of its first value.
  INT32 minCode[17];
  INT32 maxCode[18];
  INT32 valueIndex[17];
  // Codes of up to kFastBits bits, indexed by the next kFastBits bits of the
  // stream: length << 8 | value, 0 when the code is longer.
  UINT16 fast[1 << kFastBits];
};

struct QuantTable {
  bool defined;
  UINT16 natural[64];  // in natural (row-major) order
};

struct Component {
  UINT8 id;
  UINT32 h, v;
  UINT8 quantId;
  UINT8 dcTable, acTable;         // of the current scan
  UINT32 blocksWide, blocksHigh;  // the coefficient buffer's block grid (whole MCUs)
  UINT32 codedWide, codedHigh;    // blocks that cover the component's samples
  INT16* coefficients;            // blocksWide * blocksHigh * 64, natural order
  UINT8* plane;                   // blocksWide * 8 by blocksHigh * 8 samples
  bool quantLatched;              // quantisation table taken at its first scan
  bool dcSeen;                    // a DC scan has carried this component
  UINT16 quant[64];
  INT32 dcPrediction;
};

struct BitReader {
  const UINT8* data;
  UINTN size;
  UINTN position;  // next byte of the entropy-coded segment
  UINT64 bits;     // left-aligned
  UINT32 count;    // bits in `bits`
  UINT32 padding;  // of those, zero bits added past the segment's end
  bool atMarker;   // the segment has ended (marker or end of data)
  bool overrun;    // bits past the end of the segment were used
};

struct Decoder {
  const UINT8* data;
  UINTN size;
  UINTN position;

  bool frameSeen;
  bool progressive;
  bool jfif;
  bool adobeUntransformed;
  UINT32 width, height;
  UINTN componentCount;
  Component components[kMaxComponents];
  UINT32 hMax, vMax;
  UINT32 mcusWide, mcusHigh;
  UINT32 restartInterval;
  UINTN scanCount;

  HuffmanTable dc[kMaxTables];
  HuffmanTable ac[kMaxTables];
  QuantTable quant[kMaxTables];

  // The current scan.
  UINTN scanComponents[4];
  UINTN scanComponentCount;
  UINT32 spectralStart, spectralEnd, approxHigh, approxLow;
  UINT32 eobRun;
  BitReader reader;
};

// ---------------------------------------------------------------------------
// Marker segments

// A marker segment's payload (after its 16-bit big-endian length, which
// counts itself), as a reader; the decoder moves past it.
bool ReadSegment(Decoder* d, ByteReader* segment) {
  ByteReader stream(d->data, d->size);
  if (!stream.Seek(d->position)) return false;
  const UINT16 length = stream.U16BE();
  if (!stream.Ok() || length < 2) return false;
  *segment = stream.Sub(length - 2u);
  if (!stream.Ok()) return false;
  d->position = stream.Offset();
  return true;
}

// Validates a table (no code length over-subscribed) and builds its decoding
// arrays. counts[l] = number of codes of length l + 1.
bool BuildHuffmanTable(const UINT8 counts[16], const UINT8* values, UINTN valueCount, HuffmanTable* table) {
  UINT32 code = 0;
  UINT32 index = 0;
  for (UINT32 length = 1; length <= 16; ++length) {
    const UINT32 n = counts[length - 1];
    table->valueIndex[length] = INT32(index);
    table->minCode[length] = INT32(code);
    code += n;
    index += n;
    if (code > (UINT32(1) << length)) return false;
    table->maxCode[length] = n != 0 ? INT32(code - 1) : -1;
    code <<= 1;
  }
  if (index != valueCount) return false;
  table->maxCode[17] = 0x7FFFFFFF;  // sentinel: longer codes do not exist
  for (UINTN i = 0; i < valueCount; ++i) table->values[i] = values[i];

  for (UINTN i = 0; i < (UINTN(1) << kFastBits); ++i) table->fast[i] = 0;
  for (UINT32 length = 1; length <= kFastBits; ++length) {
    if (table->maxCode[length] < 0) continue;
    for (INT32 c = table->minCode[length]; c <= table->maxCode[length]; ++c) {
      const UINT8 value = table->values[table->valueIndex[length] + (c - table->minCode[length])];
      const UINT32 shift = kFastBits - length;
      for (UINT32 fill = 0; fill < (UINT32(1) << shift); ++fill) {
        table->fast[(UINT32(c) << shift) | fill] = UINT16((length << 8) | value);
      }
    }
  }
  table->defined = true;
  return true;
}

bool ParseDht(Decoder* d, ByteReader s) {
  while (!s.AtEnd()) {
    if (s.Remaining() < 17) return false;
    const UINT8 classAndId = s.U8();
    const UINT32 tableClass = classAndId >> 4;
    const UINT32 id = classAndId & 0x0F;
    if (tableClass > 1 || id >= kMaxTables) return false;
    UINT8 counts[16];
    UINTN total = 0;
    for (UINTN i = 0; i < 16; ++i) {
      counts[i] = s.U8();
      total += counts[i];
    }
    if (total > 256 || s.Remaining() < total) return false;
    HuffmanTable* table = tableClass == 0 ? &d->dc[id] : &d->ac[id];
    if (!BuildHuffmanTable(counts, s.Take(total).data(), total, table)) return false;
  }
  return s.Ok();
}

bool ParseDqt(Decoder* d, ByteReader s) {
  while (!s.AtEnd()) {
    const UINT8 precisionAndId = s.U8();
    const UINT32 precision = precisionAndId >> 4;
    const UINT32 id = precisionAndId & 0x0F;
    if (precision > 1 || id >= kMaxTables) return false;
    if (s.Remaining() < (precision == 0 ? 64u : 128u)) return false;
    QuantTable* table = &d->quant[id];
    for (UINTN k = 0; k < 64; ++k) table->natural[kZigZag[k]] = precision == 0 ? s.U8() : s.U16BE();
    table->defined = true;
  }
  return s.Ok();
}

[[nodiscard]] EFI_STATUS ParseSof(Decoder* d, ByteReader s, UINT8 marker) {
  if (d->frameSeen) return EFI_UNSUPPORTED;
  const UINT8 precision = s.U8();
  d->height = s.U16BE();
  d->width = s.U16BE();
  const UINT8 count = s.U8();
  if (!s.Ok()) return EFI_UNSUPPORTED;
  if (precision != 8) return EFI_UNSUPPORTED;
  if (count != 1 && count != 3) return EFI_UNSUPPORTED;
  if (s.Size() != 6 + 3u * count) return EFI_UNSUPPORTED;
  // A zero height would be defined later by a DNL segment; not supported.
  if (d->width == 0 || d->height == 0) return EFI_UNSUPPORTED;
  if (d->width > kJpegMaxSide || d->height > kJpegMaxSide) return EFI_UNSUPPORTED;
  if (UINT64(d->width) * d->height > kJpegMaxPixels) return EFI_UNSUPPORTED;

  d->progressive = marker == kSof2;
  d->componentCount = count;
  d->hMax = 1;
  d->vMax = 1;
  UINT32 mcuBlocks = 0;
  for (UINTN i = 0; i < count; ++i) {
    Component* c = &d->components[i];
    c->id = s.U8();
    const UINT8 sampling = s.U8();
    c->quantId = s.U8();
    c->h = sampling >> 4;
    c->v = sampling & 0x0F;
    if (c->h < 1 || c->h > kMaxSampling || c->v < 1 || c->v > kMaxSampling) return EFI_UNSUPPORTED;
    if (c->quantId >= kMaxTables) return EFI_UNSUPPORTED;
    for (UINTN j = 0; j < i; ++j) {
      if (d->components[j].id == c->id) return EFI_UNSUPPORTED;
    }
    if (c->h > d->hMax) d->hMax = c->h;
    if (c->v > d->vMax) d->vMax = c->v;
    mcuBlocks += c->h * c->v;
  }
  if (count > 1 && mcuBlocks > kMaxBlocksInMcu) return EFI_UNSUPPORTED;

  d->mcusWide = (d->width + 8 * d->hMax - 1) / (8 * d->hMax);
  d->mcusHigh = (d->height + 8 * d->vMax - 1) / (8 * d->vMax);
  UINT64 codedBlocks = 0;
  for (UINTN i = 0; i < count; ++i) {
    Component* c = &d->components[i];
    // Replication upsampling needs whole factors.
    if (d->hMax % c->h != 0 || d->vMax % c->v != 0) return EFI_UNSUPPORTED;
    c->blocksWide = d->mcusWide * c->h;
    c->blocksHigh = d->mcusHigh * c->v;
    const UINT32 samplesWide = (d->width * c->h + d->hMax - 1) / d->hMax;
    const UINT32 samplesHigh = (d->height * c->v + d->vMax - 1) / d->vMax;
    c->codedWide = (samplesWide + 7) / 8;
    c->codedHigh = (samplesHigh + 7) / 8;
    codedBlocks += UINT64(c->codedWide) * c->codedHigh;
  }
  // Each block takes at least one bit of the data (see the top of the file).
  if (codedBlocks > UINT64(d->size) * 8) return EFI_UNSUPPORTED;

  for (UINTN i = 0; i < count; ++i) {
    Component* c = &d->components[i];
    const UINT64 bytes = UINT64(c->blocksWide) * c->blocksHigh * 64 * sizeof(INT16);
    if (bytes > UINT64(~UINTN(0))) return EFI_OUT_OF_RESOURCES;
    c->coefficients = static_cast<INT16*>(AllocZeroPool(UINTN(bytes)));
    if (c->coefficients == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  d->frameSeen = true;
  return EFI_SUCCESS;
}

// Three components are YCbCr, unless an Adobe segment says that they are
// not transformed (plain RGB) and no JFIF segment says otherwise.
void ParseApp0(Decoder* d, ByteReader s) {
  const Span<const UINT8> b = s.Rest();
  if (b.size() >= 5 && b[0] == 'J' && b[1] == 'F' && b[2] == 'I' && b[3] == 'F' && b[4] == 0) d->jfif = true;
}

void ParseApp14(Decoder* d, ByteReader s) {
  const Span<const UINT8> b = s.Rest();
  if (b.size() < 12) return;
  if (b[0] != 'A' || b[1] != 'd' || b[2] != 'o' || b[3] != 'b' || b[4] != 'e') return;
  d->adobeUntransformed = b[11] == 0;
}

// ---------------------------------------------------------------------------
// Entropy-coded data

void StartBits(Decoder* d) {
  BitReader* r = &d->reader;
  r->data = d->data;
  r->size = d->size;
  r->position = d->position;
  r->bits = 0;
  r->count = 0;
  r->padding = 0;
  r->atMarker = false;
  r->overrun = false;
}

void FillBits(BitReader* r) {
  while (r->count <= 56) {
    UINT32 byte = 0;
    if (!r->atMarker) {
      if (r->position >= r->size) {
        r->atMarker = true;
      } else if (r->data[r->position] != 0xFF) {
        byte = r->data[r->position++];
      } else if (r->position + 1 < r->size && r->data[r->position + 1] == 0x00) {
        byte = 0xFF;  // a stuffed 0xFF data byte
        r->position += 2;
      } else {
        r->atMarker = true;  // a marker (or a lone 0xFF at the end) ends the segment
      }
    }
    if (r->atMarker) r->padding += 8;
    r->bits |= UINT64(byte) << (56 - r->count);
    r->count += 8;
  }
}

void ConsumeBits(BitReader* r, UINT32 n) {
  r->bits <<= n;
  r->count -= n;
  if (r->count < r->padding) {
    r->overrun = true;
    r->padding = r->count;
  }
}

UINT32 GetBits(BitReader* r, UINT32 n) {
  if (n == 0) return 0;
  if (r->count < n) FillBits(r);
  const UINT32 value = UINT32(r->bits >> (64 - n));
  ConsumeBits(r, n);
  return value;
}

// The value of an n-bit magnitude category (F.2.2.1 EXTEND).
INT32 Extend(UINT32 bits, UINT32 n) {
  if (n == 0) return 0;
  if (bits < (UINT32(1) << (n - 1))) return INT32(bits) - INT32((UINT32(1) << n) - 1);
  return INT32(bits);
}

// The next Huffman-coded value, or -1 when no code matches.
INT32 DecodeHuffman(BitReader* r, const HuffmanTable* table) {
  if (r->count < 16) FillBits(r);
  const UINT32 peek = UINT32(r->bits >> (64 - kFastBits));
  const UINT16 fast = table->fast[peek];
  if (fast != 0) {
    ConsumeBits(r, fast >> 8);
    return fast & 0xFF;
  }
  const UINT32 code16 = UINT32(r->bits >> 48);
  for (UINT32 length = kFastBits + 1; length <= 16; ++length) {
    const INT32 code = INT32(code16 >> (16 - length));
    if (table->maxCode[length] >= 0 && code <= table->maxCode[length] && code >= table->minCode[length]) {
      ConsumeBits(r, length);
      return table->values[table->valueIndex[length] + (code - table->minCode[length])];
    }
  }
  return -1;
}

INT16 ClampCoefficient(INT64 value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return INT16(value);
}

// One block of a sequential scan (F.2.2).
bool DecodeBlockSequential(Decoder* d, Component* c, INT16* block) {
  BitReader* r = &d->reader;
  const INT32 category = DecodeHuffman(r, &d->dc[c->dcTable]);
  if (category < 0 || category > 11) return false;
  INT64 dc = INT64(c->dcPrediction) + Extend(GetBits(r, UINT32(category)), UINT32(category));
  c->dcPrediction = ClampCoefficient(dc);
  block[0] = INT16(c->dcPrediction);
  for (UINT32 k = 1; k < 64;) {
    const INT32 rs = DecodeHuffman(r, &d->ac[c->acTable]);
    if (rs < 0) return false;
    const UINT32 run = UINT32(rs) >> 4, size = UINT32(rs) & 15;
    if (size == 0) {
      if (run != 15) break;  // end of block
      k += 16;
      continue;
    }
    k += run;
    if (k > 63 || size > 10) return false;
    block[kZigZag[k]] = INT16(Extend(GetBits(r, size), size));
    ++k;
  }
  return true;
}

// Progressive scans (G.1.2): DC first and refinement, AC first and refinement.
bool DecodeBlockDcFirst(Decoder* d, Component* c, INT16* block) {
  BitReader* r = &d->reader;
  const INT32 category = DecodeHuffman(r, &d->dc[c->dcTable]);
  if (category < 0 || category > 11) return false;
  INT64 dc = INT64(c->dcPrediction) + Extend(GetBits(r, UINT32(category)), UINT32(category));
  c->dcPrediction = ClampCoefficient(dc);
  block[0] = ClampCoefficient(INT64(c->dcPrediction) * (INT64(1) << d->approxLow));
  return true;
}

bool DecodeBlockDcRefine(Decoder* d, INT16* block) {
  if (GetBits(&d->reader, 1) != 0) block[0] = INT16(block[0] | (1 << d->approxLow));
  return true;
}

bool DecodeBlockAcFirst(Decoder* d, Component* c, INT16* block) {
  if (d->eobRun > 0) {
    --d->eobRun;
    return true;
  }
  BitReader* r = &d->reader;
  for (UINT32 k = d->spectralStart; k <= d->spectralEnd;) {
    const INT32 rs = DecodeHuffman(r, &d->ac[c->acTable]);
    if (rs < 0) return false;
    const UINT32 run = UINT32(rs) >> 4, size = UINT32(rs) & 15;
    if (size == 0) {
      if (run < 15) {
        d->eobRun = (UINT32(1) << run) - 1;
        if (run != 0) d->eobRun += GetBits(r, run);
        break;
      }
      k += 16;
      continue;
    }
    k += run;
    if (k > d->spectralEnd || size > 10) return false;
    block[kZigZag[k]] = ClampCoefficient(INT64(Extend(GetBits(r, size), size)) * (INT64(1) << d->approxLow));
    ++k;
  }
  return true;
}

// Adds the refinement bit to a coefficient already non-zero.
void RefineNonZero(BitReader* r, INT16* coefficient, INT32 bit) {
  if (GetBits(r, 1) == 0) return;
  if ((*coefficient & bit) != 0) return;
  *coefficient = ClampCoefficient(INT64(*coefficient) + (*coefficient >= 0 ? bit : -bit));
}

bool DecodeBlockAcRefine(Decoder* d, Component* c, INT16* block) {
  BitReader* r = &d->reader;
  const INT32 bit = INT32(1) << d->approxLow;
  UINT32 k = d->spectralStart;
  if (d->eobRun == 0) {
    for (; k <= d->spectralEnd; ++k) {
      const INT32 rs = DecodeHuffman(r, &d->ac[c->acTable]);
      if (rs < 0) return false;
      INT32 run = INT32(UINT32(rs) >> 4);
      const UINT32 size = UINT32(rs) & 15;
      INT32 value = 0;
      if (size != 0) {
        if (size != 1) return false;
        value = GetBits(r, 1) != 0 ? bit : -bit;
      } else if (run != 15) {
        d->eobRun = UINT32(1) << run;
        if (run != 0) d->eobRun += GetBits(r, UINT32(run));
        break;
      }
      // Skip `run` zero coefficients, refining the non-zero ones passed.
      for (; k <= d->spectralEnd; ++k) {
        INT16* coefficient = &block[kZigZag[k]];
        if (*coefficient != 0) {
          RefineNonZero(r, coefficient, bit);
        } else {
          if (run == 0) break;
          --run;
        }
      }
      if (value != 0) {
        if (k > d->spectralEnd) return false;
        block[kZigZag[k]] = INT16(value);
      }
    }
  }
  if (d->eobRun > 0) {
    for (; k <= d->spectralEnd; ++k) {
      INT16* coefficient = &block[kZigZag[k]];
      if (*coefficient != 0) RefineNonZero(r, coefficient, bit);
    }
    --d->eobRun;
  }
  return true;
}

bool DecodeBlock(Decoder* d, Component* c, INT16* block) {
  if (!d->progressive) return DecodeBlockSequential(d, c, block);
  if (d->spectralStart == 0)
    return d->approxHigh == 0 ? DecodeBlockDcFirst(d, c, block) : DecodeBlockDcRefine(d, block);
  return d->approxHigh == 0 ? DecodeBlockAcFirst(d, c, block) : DecodeBlockAcRefine(d, c, block);
}

// At a restart interval's end: the next marker must be the expected RSTn.
bool ProcessRestart(Decoder* d, UINT32 restartIndex) {
  BitReader* r = &d->reader;
  // Bytes an encoder left after the interval's last code are skipped.
  UINTN p = r->position;
  for (;;) {
    while (p < r->size && r->data[p] != 0xFF) ++p;
    while (p < r->size && r->data[p] == 0xFF) ++p;
    if (p >= r->size) return false;
    if (r->data[p] != 0x00) break;
    ++p;  // a stuffed data byte
  }
  if (r->data[p] != kRst0 + (restartIndex & 7)) return false;
  r->position = p + 1;
  r->bits = 0;
  r->count = 0;
  r->padding = 0;
  r->atMarker = false;
  d->eobRun = 0;
  for (UINTN i = 0; i < d->componentCount; ++i) d->components[i].dcPrediction = 0;
  return true;
}

[[nodiscard]] EFI_STATUS DecodeScan(Decoder* d) {
  for (UINTN i = 0; i < d->componentCount; ++i) d->components[i].dcPrediction = 0;
  d->eobRun = 0;
  StartBits(d);

  // A scan of one component covers only that component's own blocks, one
  // block per MCU; an interleaved scan covers whole MCUs.
  UINT32 mcusWide, mcusHigh;
  const bool single = d->scanComponentCount == 1;
  if (single) {
    const Component* c = &d->components[d->scanComponents[0]];
    mcusWide = c->codedWide;
    mcusHigh = c->codedHigh;
  } else {
    mcusWide = d->mcusWide;
    mcusHigh = d->mcusHigh;
  }
  const UINT64 mcuCount = UINT64(mcusWide) * mcusHigh;
  UINT32 restartIndex = 0;
  for (UINT64 mcu = 0; mcu < mcuCount; ++mcu) {
    if (d->restartInterval != 0 && mcu != 0 && mcu % d->restartInterval == 0) {
      if (!ProcessRestart(d, restartIndex++)) return EFI_UNSUPPORTED;
    }
    const UINT32 mcuX = UINT32(mcu % mcusWide), mcuY = UINT32(mcu / mcusWide);
    for (UINTN s = 0; s < d->scanComponentCount; ++s) {
      Component* c = &d->components[d->scanComponents[s]];
      const UINT32 blocksH = single ? 1 : c->h, blocksV = single ? 1 : c->v;
      for (UINT32 by = 0; by < blocksV; ++by) {
        for (UINT32 bx = 0; bx < blocksH; ++bx) {
          const UINT64 row = UINT64(mcuY) * blocksV + by, column = UINT64(mcuX) * blocksH + bx;
          INT16* block = c->coefficients + (row * c->blocksWide + column) * 64;
          if (!DecodeBlock(d, c, block)) return EFI_UNSUPPORTED;
        }
      }
    }
    if (d->reader.overrun) return EFI_UNSUPPORTED;
  }

  // Continue after the last byte the scan used; the next marker follows.
  d->position = d->reader.position;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ParseSos(Decoder* d, ByteReader s) {
  if (!d->frameSeen) return EFI_UNSUPPORTED;
  const UINT8 count = s.U8();
  if (!s.Ok() || count < 1 || count > d->componentCount || s.Size() != 4 + 2u * count) return EFI_UNSUPPORTED;
  d->scanComponentCount = count;
  UINT32 mcuBlocks = 0;
  for (UINTN i = 0; i < count; ++i) {
    const UINT8 id = s.U8();
    const UINT8 tables = s.U8();
    UINTN index = d->componentCount;
    for (UINTN j = 0; j < d->componentCount; ++j) {
      if (d->components[j].id == id) index = j;
    }
    if (index == d->componentCount) return EFI_UNSUPPORTED;
    for (UINTN j = 0; j < i; ++j) {
      if (d->scanComponents[j] == index) return EFI_UNSUPPORTED;
    }
    Component* c = &d->components[index];
    c->dcTable = tables >> 4;
    c->acTable = tables & 0x0F;
    if (c->dcTable >= kMaxTables || c->acTable >= kMaxTables) return EFI_UNSUPPORTED;
    d->scanComponents[i] = index;
    mcuBlocks += c->h * c->v;
  }
  if (count > 1 && mcuBlocks > kMaxBlocksInMcu) return EFI_UNSUPPORTED;
  d->spectralStart = s.U8();
  d->spectralEnd = s.U8();
  const UINT8 approx = s.U8();
  d->approxHigh = approx >> 4;
  d->approxLow = approx & 0x0F;

  if (!d->progressive) {
    if (d->spectralStart != 0 || d->spectralEnd != 63 || approx != 0) return EFI_UNSUPPORTED;
  } else {
    if (d->spectralStart > d->spectralEnd || d->spectralEnd > 63) return EFI_UNSUPPORTED;
    if (d->spectralStart == 0 && d->spectralEnd != 0) return EFI_UNSUPPORTED;  // DC and AC never mix
    if (d->spectralStart != 0 && count != 1) return EFI_UNSUPPORTED;           // AC scans: one component
    if (d->approxLow > 13) return EFI_UNSUPPORTED;
    if (d->approxHigh != 0 && d->approxHigh != d->approxLow + 1) return EFI_UNSUPPORTED;
  }

  // The tables this scan decodes with must exist.
  const bool needDc = !d->progressive || (d->spectralStart == 0 && d->approxHigh == 0);
  const bool needAc = !d->progressive || d->spectralStart != 0;
  for (UINTN i = 0; i < count; ++i) {
    Component* c = &d->components[d->scanComponents[i]];
    if (needDc && !d->dc[c->dcTable].defined) return EFI_UNSUPPORTED;
    if (needAc && !d->ac[c->acTable].defined) return EFI_UNSUPPORTED;
    // AC coefficients only refine a component whose DC has been sent.
    if (d->spectralStart == 0) {
      if (d->approxHigh != 0 && !c->dcSeen) return EFI_UNSUPPORTED;
      c->dcSeen = true;
    } else if (!c->dcSeen) {
      return EFI_UNSUPPORTED;
    }
    if (!c->quantLatched) {
      const QuantTable* q = &d->quant[c->quantId];
      if (!q->defined) return EFI_UNSUPPORTED;
      for (UINTN k = 0; k < 64; ++k) c->quant[k] = q->natural[k];
      c->quantLatched = true;
    }
  }
  if (++d->scanCount > kMaxScans) return EFI_UNSUPPORTED;
  return DecodeScan(d);
}

// ---------------------------------------------------------------------------
// Output

constexpr INT32 kConstBits = 13;
constexpr INT32 kPass1Bits = 2;
// round(x * 2^13) of the rotation constants.
constexpr INT64 kFix_0_298631336 = 2446;
constexpr INT64 kFix_0_390180644 = 3196;
constexpr INT64 kFix_0_541196100 = 4433;
constexpr INT64 kFix_0_765366865 = 6270;
constexpr INT64 kFix_0_899976223 = 7373;
constexpr INT64 kFix_1_175875602 = 9633;
constexpr INT64 kFix_1_501321110 = 12299;
constexpr INT64 kFix_1_847759065 = 15137;
constexpr INT64 kFix_1_961570560 = 16069;
constexpr INT64 kFix_2_053119869 = 16819;
constexpr INT64 kFix_2_562915447 = 20995;
constexpr INT64 kFix_3_072711026 = 25172;

INT64 Descale(INT64 value, INT32 bits) {
  return (value + (INT64(1) << (bits - 1))) >> bits;
}

// One 8-point inverse DCT over in[0], in[stride], ... in[7 * stride].
void Idct8(const INT64* in, UINTN stride, INT64 out[8], INT32 shift) {
  // Even part.
  INT64 z2 = in[2 * stride], z3 = in[6 * stride];
  INT64 z1 = (z2 + z3) * kFix_0_541196100;
  INT64 tmp2 = z1 - z3 * kFix_1_847759065;
  INT64 tmp3 = z1 + z2 * kFix_0_765366865;
  z2 = in[0];
  z3 = in[4 * stride];
  INT64 tmp0 = (z2 + z3) * (INT64(1) << kConstBits);
  INT64 tmp1 = (z2 - z3) * (INT64(1) << kConstBits);
  const INT64 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  // Odd part.
  tmp0 = in[7 * stride];
  tmp1 = in[5 * stride];
  tmp2 = in[3 * stride];
  tmp3 = in[1 * stride];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  INT64 z4 = tmp1 + tmp3;
  const INT64 z5 = (z3 + z4) * kFix_1_175875602;
  tmp0 *= kFix_0_298631336;
  tmp1 *= kFix_2_053119869;
  tmp2 *= kFix_3_072711026;
  tmp3 *= kFix_1_501321110;
  z1 *= -kFix_0_899976223;
  z2 *= -kFix_2_562915447;
  z3 = z3 * -kFix_1_961570560 + z5;
  z4 = z4 * -kFix_0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;

  out[0] = Descale(tmp10 + tmp3, shift);
  out[7] = Descale(tmp10 - tmp3, shift);
  out[1] = Descale(tmp11 + tmp2, shift);
  out[6] = Descale(tmp11 - tmp2, shift);
  out[2] = Descale(tmp12 + tmp1, shift);
  out[5] = Descale(tmp12 - tmp1, shift);
  out[3] = Descale(tmp13 + tmp0, shift);
  out[4] = Descale(tmp13 - tmp0, shift);
}

UINT8 ClampSample(INT64 value) {
  if (value < 0) return 0;
  if (value > 255) return 255;
  return UINT8(value);
}

// Dequantises and transforms one block into 8x8 samples of a plane.
void InverseDctBlock(const INT16* block, const UINT16* quant, UINT8* out, UINTN stride) {
  INT64 work[64];
  INT64 column[8];
  INT64 in[64];
  for (UINTN i = 0; i < 64; ++i) in[i] = INT64(block[i]) * quant[i];
  // Columns, keeping kPass1Bits extra bits of precision.
  for (UINTN x = 0; x < 8; ++x) {
    Idct8(in + x, 8, column, kConstBits - kPass1Bits);
    for (UINTN y = 0; y < 8; ++y) work[y * 8 + x] = column[y];
  }
  // Rows, removing the extra bits and the factor 8 of the transform.
  for (UINTN y = 0; y < 8; ++y) {
    INT64 row[8];
    Idct8(work + y * 8, 1, row, kConstBits + kPass1Bits + 3);
    for (UINTN x = 0; x < 8; ++x) out[y * stride + x] = ClampSample(row[x] + 128);
  }
}

[[nodiscard]] EFI_STATUS BuildPlanes(Decoder* d) {
  for (UINTN i = 0; i < d->componentCount; ++i) {
    Component* c = &d->components[i];
    if (!c->dcSeen) return EFI_UNSUPPORTED;  // no scan ever carried it
    const UINTN stride = UINTN(c->blocksWide) * 8;
    c->plane = static_cast<UINT8*>(AllocPool(stride * c->blocksHigh * 8));
    if (c->plane == nullptr) return EFI_OUT_OF_RESOURCES;
    // Only the blocks that cover samples; the rest of the plane is never read.
    for (UINT32 by = 0; by < c->codedHigh; ++by) {
      for (UINT32 bx = 0; bx < c->codedWide; ++bx) {
        const INT16* block = c->coefficients + (UINT64(by) * c->blocksWide + bx) * 64;
        InverseDctBlock(block, c->quant, c->plane + UINTN(by) * 8 * stride + UINTN(bx) * 8, stride);
      }
    }
    FreeAndClear(&c->coefficients);
  }
  return EFI_SUCCESS;
}

// YCbCr to RGB (JFIF): fixed point with 16 fraction bits, rounded.
constexpr INT32 kColourBits = 16;
constexpr INT32 kHalf = INT32(1) << (kColourBits - 1);
constexpr INT32 kCrToR = 91881;   // 1.40200
constexpr INT32 kCbToB = 116130;  // 1.77200
constexpr INT32 kCrToG = 46802;   // 0.71414
constexpr INT32 kCbToG = 22554;   // 0.34414

UINT8 ClampColour(INT32 value) {
  if (value < 0) return 0;
  if (value > 255) return 255;
  return UINT8(value);
}

[[nodiscard]] EFI_STATUS ConvertToPixels(Decoder* d, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** pixels) {
  const UINT64 bytes = UINT64(d->width) * d->height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (bytes > UINT64(~UINTN(0))) return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocPool(UINTN(bytes)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT32 xStep[kMaxComponents], yStep[kMaxComponents];
  UINTN stride[kMaxComponents];
  for (UINTN i = 0; i < d->componentCount; ++i) {
    xStep[i] = d->hMax / d->components[i].h;
    yStep[i] = d->vMax / d->components[i].v;
    stride[i] = UINTN(d->components[i].blocksWide) * 8;
  }
  const bool rgb = d->adobeUntransformed && !d->jfif;
  for (UINT32 y = 0; y < d->height; ++y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* dst = out + UINTN(y) * d->width;
    if (d->componentCount == 1) {
      const UINT8* grey = d->components[0].plane + UINTN(y / yStep[0]) * stride[0];
      for (UINT32 x = 0; x < d->width; ++x) {
        const UINT8 value = grey[x / xStep[0]];
        dst[x] = {value, value, value, 0};
      }
      continue;
    }
    const UINT8* rows[kMaxComponents];
    for (UINTN i = 0; i < kMaxComponents; ++i) rows[i] = d->components[i].plane + UINTN(y / yStep[i]) * stride[i];
    for (UINT32 x = 0; x < d->width; ++x) {
      const INT32 c0 = rows[0][x / xStep[0]], c1 = rows[1][x / xStep[1]], c2 = rows[2][x / xStep[2]];
      if (rgb) {
        dst[x] = {UINT8(c2), UINT8(c1), UINT8(c0), 0};
        continue;
      }
      const INT32 cb = c1 - 128, cr = c2 - 128;
      const INT32 red = c0 + ((kCrToR * cr + kHalf) >> kColourBits);
      const INT32 green = c0 + ((-kCbToG * cb - kCrToG * cr + kHalf) >> kColourBits);
      const INT32 blue = c0 + ((kCbToB * cb + kHalf) >> kColourBits);
      dst[x] = {ClampColour(blue), ClampColour(green), ClampColour(red), 0};
    }
  }
  *pixels = out;
  return EFI_SUCCESS;
}

// Skips what lies between a scan's last used byte and the next marker
// (normally nothing), and any fill bytes; *marker is the marker code.
bool NextMarker(Decoder* d, UINT8* marker) {
  for (;;) {
    while (d->position < d->size && d->data[d->position] != 0xFF) ++d->position;
    while (d->position < d->size && d->data[d->position] == 0xFF) ++d->position;
    if (d->position >= d->size) return false;
    const UINT8 code = d->data[d->position++];
    if (code == 0x00) continue;  // a stuffed data byte, still inside entropy-coded data
    *marker = code;
    return true;
  }
}

[[nodiscard]] EFI_STATUS RunDecoder(Decoder* d, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** pixels) {
  if (d->size < 2 || d->data[0] != 0xFF || d->data[1] != kSoi) return EFI_UNSUPPORTED;
  d->position = 2;
  for (;;) {
    UINT8 marker;
    if (!NextMarker(d, &marker)) return EFI_UNSUPPORTED;  // data ends before EOI
    if (marker == kEoi) break;
    if ((marker >= kRst0 && marker <= kRst7) || marker == kTem) continue;  // stray, no segment
    ByteReader s;
    if (!ReadSegment(d, &s)) return EFI_UNSUPPORTED;
    EFI_STATUS status = EFI_SUCCESS;
    switch (marker) {
      case kSof0:
      case kSof1:
      case kSof2:
        status = ParseSof(d, s, marker);
        break;
      case kDht:
        if (!ParseDht(d, s)) status = EFI_UNSUPPORTED;
        break;
      case kDqt:
        if (!ParseDqt(d, s)) status = EFI_UNSUPPORTED;
        break;
      case kDri:
        if (s.Size() != 2) return EFI_UNSUPPORTED;
        d->restartInterval = s.U16BE();
        break;
      case kSos:
        status = ParseSos(d, s);
        break;
      case kCom:
        break;
      default:
        if (marker == kApp0) {
          ParseApp0(d, s);
        } else if (marker == kApp14) {
          ParseApp14(d, s);
        } else if (marker < kApp0 || marker > kApp15) {
          // Lossless, hierarchical and arithmetic-coded frames (SOF3, SOF5..
          // SOF15, DAC), DNL, SOI inside the image and reserved markers.
          (void)kDac;
          (void)kDnl;
          status = EFI_UNSUPPORTED;
        }
        break;
    }
    if (EFI_ERROR(status)) return status;
  }
  if (!d->frameSeen || d->scanCount == 0) return EFI_UNSUPPORTED;
  EFI_STATUS status = BuildPlanes(d);
  if (EFI_ERROR(status)) return status;
  return ConvertToPixels(d, pixels);
}

}  // namespace

[[nodiscard]] EFI_STATUS DecodeJpeg(const UINT8* Data, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Pixels, UINTN* Width,
                                    UINTN* Height) {
  if (Pixels == nullptr || Width == nullptr || Height == nullptr) return EFI_INVALID_PARAMETER;
  *Pixels = nullptr;
  *Width = 0;
  *Height = 0;
  if (Data == nullptr || Size < 4) return EFI_UNSUPPORTED;

  // The decoder's tables are too large for a firmware stack.
  auto* d = static_cast<Decoder*>(AllocZeroPool(sizeof(Decoder)));
  if (d == nullptr) return EFI_OUT_OF_RESOURCES;
  d->data = Data;
  d->size = Size;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels = nullptr;
  const EFI_STATUS status = RunDecoder(d, &pixels);
  for (UINTN i = 0; i < kMaxComponents; ++i) {
    FreeAndClear(&d->components[i].coefficients);
    FreeAndClear(&d->components[i].plane);
  }
  if (!EFI_ERROR(status)) {
    *Pixels = pixels;
    *Width = d->width;
    *Height = d->height;
  }
  FreeAndClear(&d);
  return status;
}
