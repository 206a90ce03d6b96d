// CPixTemplateStore: watermark templates.  A template is a saved
// composition: a preview picture WT<n>TMP.bmp in the library's folder
// "Watermark", and beside it the folder WT<n>TMP holding "WTTmp.ini", the
// background picture and one file per picture element.
#pragma once

#include <cstdint>

#include "photosmith/FactoryRecords.h"
#include "platform/rtl/RtlTypes.h"

class CDevUrurora;
class CPixElement;

// The most sections of one kind a template is read with.
inline constexpr int32_t kMaxTemplateSections = 999;

// A name from a template reduced to one name component: the part after the
// last separator, without control characters; empty for "", "." and "..".
WideString PixCleanName(const WideString& Name);

class CPixTemplateStore {
public:
  explicit CPixTemplateStore(CDevUrurora& Editor) : FEditor(Editor) {}

  int32_t StoreTemplate(int32_t IsNew);
  TBackgroundInfo* ReadTemplateInfo(const WideString& PreviewFile);
  int32_t OpenTemplate(const WideString& PreviewFile, int32_t ApplyMode);
  int32_t ApplyTemplateLayout(const TTemplateLayout& Layout);

  WideString PreviewPath;
  WideString TemplateFolder;  // with a trailing separator
  WideString IniPath;         // empty while no template is open
  int32_t OldPixCount = 0;
  int32_t ApplyMode = 0;
  TBackgroundInfo Info{};  // the [Param] section as last opened

private:
  // A new store in place of the old one.
  void Reset();
  void DeriveNames(const WideString& PreviewFile);
  void ReadParam(TBackgroundInfo& Out) const;
  WideString ReadString(const WideString& Section, const WideChar* Key) const;
  int32_t ReadInt(const WideString& Section, const WideChar* Key) const;
  int32_t ReadIn(const WideString& Section, const WideChar* Key, int32_t Lo, int32_t Hi) const;
  bool WriteString(const WideString& Section, const WideChar* Key, const WideString& Value) const;
  bool WriteInt(const WideString& Section, const WideChar* Key, int64_t Value) const;
  TPlacementRecord ReadPlacement(const WideString& Section) const;
  template <class R>
  void ReadHead(const WideString& Section, R& Record) const;
  // The placement keys and the fields every element section starts with.
  bool WriteHead(const WideString& Section, const CPixElement& E, int32_t PixType, int32_t PixValue, int32_t W,
                 int32_t H) const;
  bool WritePlacement(const WideString& Section, const TPlacementRecord& P, int32_t X, int32_t Y) const;
  void ApplyPlacement(const WideString& Section, int32_t W, int32_t H, const TBackgroundInfo& Param);

  CDevUrurora& FEditor;
};
