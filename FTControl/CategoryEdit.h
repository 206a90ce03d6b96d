// The album-category dialog: a new category's name, or a category's new
// name, typed or picked from the usual ones.
#pragma once

#include "FTControl/ZNButton.h"
#include "FTControl/ZNComboBox.h"
#include "FTControl/ZNSkinForm.h"
#include "platform/vcl/StdCtrls.h"

class TfrmCategoryEdit : public TSkinForm {
public:
  explicit TfrmCategoryEdit(TComponent* AOwner);
  ~TfrmCategoryEdit() override;

  // 0 adds a category, 1 renames one.
  void SetEditMode(int Value);
  int EditMode() const { return FEditMode; }
  // The current name (rename) put into the combo box.
  void SetCategory(const WideString& Text);
  // The current name, or the chosen one after OK.
  const WideString& Category() const { return FCategory; }

  TLabel* lblNote;
  TZNComboBox* cbCategory;
  TZNButton* btnOk;
  TZNButton* btnCancel;

  void Validate();
  void cbCategoryChange(TObject* Sender);
  void cbCategoryKeyPress(TObject* Sender, WideChar& Key);
  void btnOkClick(TObject* Sender);

private:
  int FEditMode = 0;
  WideString FCategory;
};

// The one dialog the album tree reuses (nullptr when there is none).
extern TfrmCategoryEdit* frmCategoryEdit;
