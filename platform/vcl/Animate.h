// TAnimate over the system's animation control: a clip from a file, from a
// module's resources or one of the shell's common clips, played while
// Active, with the control's colour (its brush, as every windowed control
// answers its parent's colour question) behind a transparent clip.
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/win/Library.h"

enum TCommonAVI {
  aviNone, aviFindFolder, aviFindFile, aviFindComputer, aviCopyFiles, aviCopyFile, aviRecycleFile,
  aviEmptyRecycle, aviDeleteFile,
};

class TAnimate : public TWinControl {
public:
  explicit TAnimate(TComponent* AOwner);
  ~TAnimate() override;

  // The clip's source: the last one set wins.
  TCommonAVI CommonAVI() const { return FCommonAVI; }
  void SetCommonAVI(TCommonAVI Value);
  const WideString& FileName() const { return FFileName; }
  void SetFileName(const WideString& Value);
  HMODULE ResHandle() const { return FResHandle; }
  void SetResHandle(HMODULE Value);
  int ResID() const { return FResId; }
  void SetResID(int Value);
  const WideString& ResName() const { return FResName; }
  void SetResName(const WideString& Value);

  // Opening reads the clip (EInvalidOperation "Cannot open AVI" when it
  // cannot); with AutoSize the control takes the frames' size.
  bool Open() const { return FOpen; }
  void SetOpen(bool Value);
  // Plays from StartFrame to StopFrame (1-based; StopFrame 0 is the last)
  // Repetitions times (0: until stopped).
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool Timers() const { return FTimers; }
  void SetTimers(bool Value);
  int Repetitions() const { return FRepetitions; }
  void SetRepetitions(int Value) { FRepetitions = Value; }
  int StartFrame() const { return FStartFrame; }
  void SetStartFrame(int Value) { FStartFrame = Value; }
  int StopFrame() const { return FStopFrame; }
  void SetStopFrame(int Value) { FStopFrame = Value; }
  int FrameCount() const { return FFrameCount; }
  int FrameWidth() const { return FFrameWidth; }
  int FrameHeight() const { return FFrameHeight; }

  void Play(int FromFrame, int ToFrame, int Count);
  void Stop();
  // Shows frame Frame (1-based) without playing.
  void Seek(int Frame);
  void Reset();

  TNotifyEvent OnOpen, OnClose, OnStart, OnStop;

protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;

private:
  void CheckOpen();
  bool ReadClip();
  bool OpenWindow();
  void SourceChanged();
  TCommonAVI FCommonAVI = aviNone;
  WideString FFileName;
  HMODULE FResHandle = nullptr;
  int FResId = 0;
  WideString FResName;
  bool FOpen = false, FActive = false, FCenter = true, FTransparent = true, FTimers = false;
  int FRepetitions = 0, FStartFrame = 1, FStopFrame = 0;
  int FFrameCount = 0, FFrameWidth = 0, FFrameHeight = 0;
};
