// EXIF reader: scans the marker segments at the start of a JPEG, finds the
// APP1 "Exif" segment and reads from its TIFF directories the camera make,
// model and the date the photo was taken.  Every offset and count is checked
// against the segment; directories that lead back are not read again.
#pragma once

#include <array>
#include <memory>
#include <set>

#include "platform/rtl/Streams.h"

class TEndInd {
public:
  virtual ~TEndInd() = default;
  // 1-based positions in Data; bytes outside Data read as 0.
  uint32_t ReadWord(int64_t P) const;
  uint32_t ReadLong(int64_t P) const;
  uint8_t Byte(int64_t P) const {
    return P >= 1 && P <= static_cast<int64_t>(Data.size()) ? static_cast<uint8_t>(Data[static_cast<size_t>(P - 1)]) : 0;
  }
  // Whether Count bytes from P lie inside Data.
  bool Inside(int64_t P, int64_t Count) const {
    return P >= 1 && Count >= 0 && P - 1 + Count <= static_cast<int64_t>(Data.size());
  }

  RawByteString Data;
  bool BigEndian = false;
};

class TZNExif;

class TImageInfo : public TEndInd {
public:
  TImageInfo(TZNExif* AOwner, const RawByteString& AData, bool ABigEndian);
  // Kind 1: IFD0 and sub-directories; 2: GPS.
  // False when the directory lies outside the segment (and nothing was read).
  bool ReadDirectory(int64_t Start, int64_t Base, int Kind, int64_t Limit);

  TZNExif* Owner;
  int32_t ThumbnailOffset = 0;
  int32_t ThumbnailLength = 0;
  int32_t Compression = 0;
  int32_t BuildText = 2;
  AnsiString UserComment;
  int32_t UserCommentPosition = 0;
  int32_t UserCommentLength = 0;
  int32_t DateTimePosition = 0;
  int32_t DateTimeOriginalPosition = 0;
  int32_t DateTimeDigitizedPosition = 0;
  RawByteString MakerNote;
  int32_t MakerNotePosition = 0;
  int32_t Flash = 0;
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t HeightValuePosition = 0;
  int32_t WidthValuePosition = 0;
  AnsiString ExifVersion;  // at most 6 characters
  AnsiString CameraMake;   // at most 32
  AnsiString CameraModel;  // at most 40
  AnsiString DateTime;     // at most 20

private:
  std::set<int64_t> FVisited;
  int FDepth = 0;
};

struct TExifSegment {
  RawByteString Data;  // the two length bytes, then the body
  uint8_t Marker = 0;
  uint32_t Length = 0;
};

class TZNExif : public TEndInd {
public:
  // Opens the file for reading with writers denied; raises when it cannot.
  static std::unique_ptr<TZNExif> CreateFromFile(const WideString& FileName);
  // Scans from the stream's current position (not owned).
  explicit TZNExif(TStream* AStream);
  ~TZNExif() override;

  bool HasExif() const { return ExifSegment != nullptr && Info != nullptr; }
  bool HasMetadata() const { return ExifSegment || IptcSegment || CommentSegment; }

  std::array<TExifSegment, 20> Segments;
  int32_t SegmentCount = 0;
  TExifSegment* ExifSegment = nullptr;
  TExifSegment* IptcSegment = nullptr;
  TExifSegment* CommentSegment = nullptr;
  TExifSegment* JfifSegment = nullptr;
  std::unique_ptr<TImageInfo> Info;

private:
  TZNExif(std::unique_ptr<TStream> Owned);
  bool ReadSegments();
  void ReadExifSegment(TExifSegment& Seg);

  TStream* Stream;
  std::unique_ptr<TStream> FOwned;
};

// At most 50 characters, every control character as ".".
AnsiString ExifVisibleText(const RawByteString& S);
uint32_t ExifNumber(const RawByteString& Bytes, bool BigEndian);
double ExifValueNumber(const RawByteString& Raw, int Type, bool BigEndian);
