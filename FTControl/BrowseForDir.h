// The folder chooser: a prompt, the folder tree and an optional list of
// file types, with OK and Cancel.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNShellCtrls.h"
#include "FTControl/ZNSkinForm.h"
#include "platform/vcl/StdCtrls.h"

class TdlgBrowseForDir : public TSkinForm {
public:
  explicit TdlgBrowseForDir(TComponent* AOwner);
  // Modal; true when closed with OK.
  bool Execute();
  WideString GetDirectory();
  // Ignored for an empty text, "\" and the current path.
  void SetDirectory(const WideString& Path);
  void SetTitle(const WideString& Text);
  // "description|pattern|description|pattern...": the descriptions are
  // listed and the first selected.
  void SetFilter(const WideString& Filter);
  int GetFilterIndex();
  void SetFilterIndex(int Value);
  bool ShowFilter() const { return FShowFilter; }
  void SetShowFilter(bool Value);

  TLabel* lbTitle;
  TZNShellTreeView* tvFolders;
  TLabel* lbFilter;
  TZNComboBox* cbFilter;
  TZNButton* btnOk;
  TZNButton* btnCancel;
  TZNButton* btnNewDir;

private:
  bool FShowFilter = true;
};
