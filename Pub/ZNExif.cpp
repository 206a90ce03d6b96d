/*
 * Walks the segments at the head of a JPEG stream and reads Exif directories into fields. The
 * TZNExif constructors run ReadSegments, which fills the slots of Segments and passes the first E1
 * segment among the first five to ReadExifSegment. That settles the byte order and starts
 * TImageInfo::ReadDirectory, which calls itself for sub-directories. Positions count from 1 over
 * data that begins with the segment's two length bytes, so "Exif" stands at 3 and the byte order
 * mark at 9, from where directory offsets count.
 */
#include "Pub/ZNExif.h"

#include <cmath>

#include "Pub/ZNClasses.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Bytes per value, indexed by the entry's type. A type without a size gives 0, and ReadDirectory
// skips the entry.
const int kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
// Directories followed through sub-directory tags, at most this deep.
constexpr int kMaxDepth = 8;

int32_t RoundHalfEven(double v) {
  double r = std::nearbyint(v);
  // The negated range test also catches NaN, which gives 0 like any value out of range. In the
  // default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
  return static_cast<int32_t>(r);
}

}  // namespace

uint32_t TEndInd::ReadWord(int64_t P) const {
  uint32_t a = Byte(P), b = Byte(P + 1);
  return BigEndian ? a * 256 + b : b * 256 + a;
}

uint32_t TEndInd::ReadLong(int64_t P) const {
  uint32_t b0 = Byte(P), b1 = Byte(P + 1), b2 = Byte(P + 2), b3 = Byte(P + 3);
  return BigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
}

AnsiString ExifVisibleText(const RawByteString& S) {
  // The loop tests bytes as unsigned; where char is signed, bytes from 128 up would otherwise
  // count as control characters and become dots.
  AnsiString r = S.substr(0, 50);
  for (auto& c : r)
    if (static_cast<uint8_t>(c) < 32) c = '.';
  return r;
}

uint32_t ExifNumber(const RawByteString& Bytes, bool BigEndian) {
  uint32_t v = 0;
  size_t n = Bytes.size();
  for (size_t i = 0; i < n; ++i) {
    // Little-endian bytes are taken from the end: 2A 00 gives 0 first and then 42.
    uint8_t b = static_cast<uint8_t>(BigEndian ? Bytes[i] : Bytes[n - 1 - i]);
    if (v > 0xFFFFFF) break;  // the next byte would not fit
    v = v * 256 + b;
  }
  return v;
}

double ExifValueNumber(const RawByteString& Raw, int Type, bool BigEndian) {
  switch (Type) {
    case 1: case 3: case 4: case 6: case 8: case 9:
      return ExifNumber(Raw, BigEndian);
    case 5: case 10: {
      if (Raw.size() < 8) return 0;
      uint32_t den = ExifNumber(Raw.substr(4, 4), BigEndian);
      if (den == 0) return 0;
      return double(ExifNumber(Raw.substr(0, 4), BigEndian)) / den;
    }
    default:
      return 0;
  }
}

TImageInfo::TImageInfo(TZNExif* AOwner, const RawByteString& AData, bool ABigEndian) : Owner(AOwner) {
  Data = AData;
  BigEndian = ABigEndian;
}

bool TImageInfo::ReadDirectory(int64_t Start, int64_t Base, int Kind, int64_t Limit) {
  // FVisited stops directories that lead back to one already read. Depth is tested first, so a
  // directory refused for depth is not marked as read. The early returns come before ++FDepth and
  // leave it balanced.
  if (FDepth >= kMaxDepth || !FVisited.insert(Start).second) return false;
  if (!Inside(Start, 2)) return false;
  uint32_t count = ReadWord(Start);
  int64_t end = Start + 2 + 12 * int64_t(count);
  if (end > Start + Base + Limit) return false;
  if (!Inside(Start, end - Start)) return false;  // the entries themselves must be in the segment
  if (Kind == 1 && ThumbnailOffset == 0) {
    ThumbnailOffset = static_cast<int32_t>(ReadLong(end));
    ThumbnailLength = static_cast<int32_t>(Base + Limit - ThumbnailOffset);
  }
  ++FDepth;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t e = Start + 2 + 12 * int64_t(i);
    uint32_t tag = ReadWord(e), type = ReadWord(e + 2), n = ReadLong(e + 4);
    // The product needs 64 bits: a count near 2^32 times 8 would wrap in 32 bits and could pass as
    // a small size.
    int64_t size = int64_t(n) * (type <= 12 ? kTypeSize[type] : 0);
    if (size == 0) continue;
    // Up to four bytes sit in the entry itself, longer values at an offset from Base. Type 3 with
    // count 1 has its 2 bytes at e + 8; with Base 9, 20 bytes of type 2 at offset 100 start at
    // 109.
    int64_t pos = size <= 4 ? e + 8 : int64_t(ReadLong(e + 8)) + Base;
    if (!Inside(pos, size)) continue;  // outside the segment: treated as absent
    RawByteString raw = Data.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(size));
    AnsiString text;
    // For other BuildText values text stays empty, and so do the make, model and date copied from
    // it below.
    if (BuildText == 2 || BuildText == 255) {
      if (tag == 0x9286) {
        UserComment = raw.size() > 8 ? Trim(std::string_view(raw).substr(8)) : AnsiString();
        text = UserComment;
        UserCommentPosition = static_cast<int32_t>(pos);
        UserCommentLength = static_cast<int32_t>(size - 9);
      } else if (type == 2) {
        text = ExifVisibleText(raw.substr(0, static_cast<size_t>(size - 1)));
      } else if (type == 7) {
        text = ExifVisibleText("\"" + raw.substr(0, raw.find('\0')) + "\"");
      }
    }
    switch (tag) {
      case 0x0100: case 0xA002:
        WidthValuePosition = static_cast<int32_t>(e + 8);
        Width = RoundHalfEven(ExifValueNumber(raw, static_cast<int>(type), BigEndian));
        break;
      case 0x0101: case 0xA003:
        HeightValuePosition = static_cast<int32_t>(e + 8);
        Height = RoundHalfEven(ExifValueNumber(raw, static_cast<int>(type), BigEndian));
        break;
      case 0x0103:
        if (Kind == 4) Compression = RoundHalfEven(ExifValueNumber(raw, static_cast<int>(type), BigEndian));
        break;
      case 0x010F:
        CameraMake = text.substr(0, 32);
        break;
      case 0x0110:
        CameraModel = text.substr(0, 40);
        break;
      case 0x0132:
        DateTimePosition = static_cast<int32_t>(pos);
        DateTime = text.substr(0, 20);
        break;
      case 0x0148: case 0x8769: case 0xA005: {
        // The result is ignored and exceptions end here, so an unreadable sub-directory does not
        // cost the parent its other entries.
        int64_t sub = int64_t(ReadLong(pos)) + Base;
        if (sub != Start) {
          try {
            ReadDirectory(sub, Base, 1, Limit);
          } catch (...) {
          }
        }
        break;
      }
      case 0x8825:
        try {
          // Kind 2 keeps this directory from setting the thumbnail fields.
          ReadDirectory(int64_t(ReadLong(pos)) + Base, Base, 2, Limit);
        } catch (...) {
        }
        break;
      case 0x9000:
        ExifVersion = raw.substr(0, 6);
        break;
      case 0x9003:
        DateTimeOriginalPosition = static_cast<int32_t>(pos);
        // DateTime is shared with 0x0132, and the one read last stands. Where entries ascend, a
        // 0x9003 under 0x8769 is read after the parent's 0x0132.
        DateTime = text.substr(0, 20);
        break;
      case 0x9004:
        DateTimeDigitizedPosition = static_cast<int32_t>(pos);
        break;
      case 0x9209:
        Flash = RoundHalfEven(ExifValueNumber(raw, static_cast<int>(type), BigEndian));
        break;
      case 0x927C:
        MakerNote = raw;
        MakerNotePosition = static_cast<int32_t>(pos);
        break;
    }
  }
  --FDepth;
  return true;
}

std::unique_ptr<TZNExif> TZNExif::CreateFromFile(const WideString& FileName) {
  auto file = std::make_unique<TWideFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  return std::unique_ptr<TZNExif>(new TZNExif(std::move(file)));
}

// Stream has to be initialised before the move empties Owned. Members are initialised in the order
// of their declaration, so Stream must stay declared ahead of FOwned.
TZNExif::TZNExif(std::unique_ptr<TStream> Owned) : Stream(Owned.get()), FOwned(std::move(Owned)) { ReadSegments(); }

TZNExif::TZNExif(TStream* AStream) : Stream(AStream) { ReadSegments(); }

TZNExif::~TZNExif() = default;

bool TZNExif::ReadSegments() {
  uint8_t soi[2];
  if (Stream->Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  while (SegmentCount < 20) {
    uint8_t marker;
    do {
      if (Stream->Read(&marker, 1) != 1) return HasMetadata();
    } while (marker == 0xFF);
    ++SegmentCount;
    // ExifSegment and the other segment pointers keep the address of such a slot, so the table
    // must not move its elements.
    TExifSegment& seg = Segments[static_cast<size_t>(SegmentCount - 1)];
    uint8_t len[2];
    if (Stream->Read(len, 2) != 2) {
      --SegmentCount;
      return HasMetadata();
    }
    seg.Marker = marker;
    // High byte first, whatever order the Exif data uses, and counting its own two bytes: 00 10 is
    // 16, which leaves a body of 14.
    seg.Length = (uint32_t(len[0]) << 8) | len[1];
    seg.Data.assign(reinterpret_cast<const char*>(len), 2);
    if (seg.Length > 2) {
      RawByteString body(seg.Length - 2, '\0');
      if (Stream->Read(body.data(), static_cast<int32_t>(body.size())) != static_cast<int32_t>(body.size())) {
        // A cut body: the segment is skipped.
        seg = TExifSegment();
        --SegmentCount;
        continue;
      }
      seg.Data += body;
    }
    switch (marker) {
      // End of image, or start of scan, behind which compressed picture data follows instead of
      // further header segments.
      case 0xD9:
      case 0xDA:
        return HasMetadata();
      case 0xE0:
        JfifSegment = &seg;
        break;
      case 0xE1:
        if (SegmentCount <= 5 && !ExifSegment) {
          ExifSegment = &seg;
          ReadExifSegment(seg);
        } else {
          seg = TExifSegment();
          --SegmentCount;  // the slot is taken by the next segment
        }
        break;
      case 0xED:
        if (!IptcSegment) IptcSegment = &seg;
        break;
      case 0xFE:
        CommentSegment = &seg;
        break;
      default:
        break;
    }
    // Five segments without metadata: the fifth's own metadata counts.
    if (SegmentCount == 5 && !HasMetadata()) break;
  }
  return HasMetadata();
}

void TZNExif::ReadExifSegment(TExifSegment& Seg) {
  Data = Seg.Data;
  if (Data.size() < 10 || Data.compare(2, 4, "Exif") != 0) return;
  if (Data.compare(8, 2, "II") == 0) BigEndian = false;
  else if (Data.compare(8, 2, "MM") == 0) BigEndian = true;
  else return;
  if (!Info) Info = std::make_unique<TImageInfo>(this, Data, BigEndian);
  // An offset of 8 leads to 9 + 8 = 17, right behind the header, which is also the place assumed
  // when the offset is 0 or cannot be read.
  uint32_t offset = Inside(13, 4) ? ReadLong(13) : 0;
  int64_t limit = int64_t(Seg.Length) - 6;
  // A first directory that cannot be read leaves no readable Exif data: the
  // caller falls back to what it has (the file's own time), not to a record
  // of empty fields.
  if (!Info->ReadDirectory(offset == 0 ? 17 : 9 + int64_t(offset), 9, 1, limit)) Info.reset();
}
