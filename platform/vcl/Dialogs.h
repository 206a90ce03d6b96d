// The common dialog components: TOpenDialog and TSaveDialog over the file
// dialogs, TFontDialog over the font dialog (see CommDlg.h).
#pragma once

#include <memory>

#include "platform/vcl/Components.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"

class TCommonDialog : public TComponent {
public:
  explicit TCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Modal over the active form (or ParentWnd); true when the user chose.
  virtual bool Execute() { return Execute(nullptr); }
  virtual bool Execute(HWND ParentWnd) = 0;
  TNotifyEvent OnShow, OnClose;

protected:
  // The window the dialog belongs to: ParentWnd, else the active form's.
  static HWND OwnerWindow(HWND ParentWnd);
};

// The options, one bit each in the order the class has always had them.
enum TOpenOption : unsigned {
  ofReadOnly = 1u << 0, ofOverwritePrompt = 1u << 1, ofHideReadOnly = 1u << 2, ofNoChangeDir = 1u << 3,
  ofShowHelp = 1u << 4, ofNoValidate = 1u << 5, ofAllowMultiSelect = 1u << 6, ofExtensionDifferent = 1u << 7,
  ofPathMustExist = 1u << 8, ofFileMustExist = 1u << 9, ofCreatePrompt = 1u << 10, ofShareAware = 1u << 11,
  ofNoReadOnlyReturn = 1u << 12, ofNoTestFileCreate = 1u << 13, ofNoNetworkButton = 1u << 14,
  ofNoLongNames = 1u << 15, ofOldStyleDialog = 1u << 16, ofNoDereferenceLinks = 1u << 17,
  ofEnableIncludeNotify = 1u << 18, ofEnableSizing = 1u << 19, ofDontAddToRecent = 1u << 20,
  ofForceShowHidden = 1u << 21,
};
using TOpenOptions = unsigned;

class TOpenDialog : public TCommonDialog {
public:
  explicit TOpenDialog(TComponent* AOwner);
  using TCommonDialog::Execute;
  bool Execute(HWND ParentWnd) override;

  // "description|patterns|description|patterns...".
  const WideString& Filter() const { return FFilter; }
  void SetFilter(const WideString& Value) { FFilter = Value; }
  // 1-based; the one chosen after Execute.
  int FilterIndex() const { return FFilterIndex; }
  void SetFilterIndex(int Value) { FFilterIndex = Value; }
  const WideString& FileName() const { return FFileName; }
  void SetFileName(const WideString& Value) { FFileName = Value; }
  // Every file chosen (one with a single choice), full paths.
  TWideStrings* Files() { return &FFiles; }
  // Without a dot: "txt".
  const WideString& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const WideString& Value) { FDefaultExt = Value; }
  const WideString& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const WideString& Value) { FInitialDir = Value; }
  const WideString& Title() const { return FTitle; }
  void SetTitle(const WideString& Value) { FTitle = Value; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions Value) { FOptions = Value; }

protected:
  enum TKind { dkOpen, dkSave, dkPicture };
  bool DoExecute(TKind Kind, HWND ParentWnd);
  DWORD OptionFlags() const;

  WideString FFilter;
  int FFilterIndex = 1;
  WideString FFileName;
  TWideStringList FFiles;
  WideString FDefaultExt;
  WideString FInitialDir;
  WideString FTitle;
  TOpenOptions FOptions = ofHideReadOnly | ofEnableSizing;
};

class TSaveDialog : public TOpenDialog {
public:
  explicit TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}
  using TCommonDialog::Execute;
  bool Execute(HWND ParentWnd) override { return DoExecute(dkSave, ParentWnd); }
};

// The open dialog with a preview pane of the selected picture.
class TOpenPictureDialog : public TOpenDialog {
public:
  // The filter lists the registered picture formats.
  explicit TOpenPictureDialog(TComponent* AOwner);
  using TCommonDialog::Execute;
  bool Execute(HWND ParentWnd) override { return DoExecute(dkPicture, ParentWnd); }
};

enum TFontDialogOption : unsigned {
  fdAnsiOnly = 1u << 0, fdTrueTypeOnly = 1u << 1, fdEffects = 1u << 2, fdFixedPitchOnly = 1u << 3,
  fdForceFontExist = 1u << 4, fdNoFaceSel = 1u << 5, fdNoOEMFonts = 1u << 6, fdNoSimulations = 1u << 7,
  fdNoSizeSel = 1u << 8, fdNoStyleSel = 1u << 9, fdNoVectorFonts = 1u << 10, fdShowHelp = 1u << 11,
  fdWysiwyg = 1u << 12, fdLimitSize = 1u << 13, fdScalableOnly = 1u << 14, fdApplyButton = 1u << 15,
};
using TFontDialogOptions = unsigned;

class TFontDialog : public TCommonDialog {
public:
  explicit TFontDialog(TComponent* AOwner);
  using TCommonDialog::Execute;
  // The dialog starts from Font and, on OK, gives it the choice.
  bool Execute(HWND ParentWnd) override;
  TFont* Font() { return FFont.get(); }
  void SetFont(TFont* Value) { FFont->Assign(Value); }
  TFontDialogOptions Options() const { return FOptions; }
  void SetOptions(TFontDialogOptions Value) { FOptions = Value; }
  int MinFontSize() const { return FMinFontSize; }
  void SetMinFontSize(int Value) { FMinFontSize = Value; }
  int MaxFontSize() const { return FMaxFontSize; }
  void SetMaxFontSize(int Value) { FMaxFontSize = Value; }

private:
  std::unique_ptr<TFont> FFont;
  TFontDialogOptions FOptions = fdEffects;
  int FMinFontSize = 0, FMaxFontSize = 0;
};
