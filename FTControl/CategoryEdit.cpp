/*
 * Asks for a category name in a combo box and hands it back through Category. A caller sets the
 * mode, then the present name, and shows the form modally. Validate ties the OK button to the text
 * on each change, and Enter in the combo acts as a click on OK. FCategory holds the name to
 * compare with until OK replaces it.
 */
#include "FTControl/CategoryEdit.h"

TfrmCategoryEdit* frmCategoryEdit = nullptr;

TfrmCategoryEdit::TfrmCategoryEdit(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SetCaption(u"添加分类");
  Font()->SetName(u"Tahoma");
  Font()->SetSize(8);
  SetClientSize(329, 143);
  lblNote = new TLabel(this);
  lblNote->SetName(u"lblNote");
  lblNote->SetParent(this);
  lblNote->SetBounds(13, 36, 200, 13);
  lblNote->SetCaption(u"请输入相册类别名：");
  cbCategory = new TZNComboBox(this);
  cbCategory->SetName(u"cbCategory");
  cbCategory->SetParent(this);
  cbCategory->SetBounds(13, 58, 303, 25);
  cbCategory->SetMaxLength(50);
  cbCategory->SetAutoComplete(false);
  cbCategory->OnChange = [this](TObject* S) { cbCategoryChange(S); };
  cbCategory->OnKeyPress = [this](TObject* S, WideChar& K) { cbCategoryKeyPress(S, K); };
  btnOk = new TZNButton(this);
  btnOk->SetName(u"btnOk");
  btnOk->SetParent(this);
  btnOk->SetCaption(u"确定");
  btnOk->SetDefault(true);
  btnOk->SetModalResult(mrOk);
  btnOk->SetTabStop(false);
  btnOk->SetBounds(150, 104, 80, 25);
  btnOk->OnClick = [this](TObject* S) { btnOkClick(S); };
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(236, 104, 80, 25);
  Loaded();
  // The list lives in the combo's window, which needs the form's.
  HandleNeeded();
  for (const char16_t* c : {u"风景", u"旅游", u"人物", u"静物", u"体育", u"生活", u"科学", u"艺术", u"写真", u"收藏"})
    cbCategory->Items()->Add(c);
}

TfrmCategoryEdit::~TfrmCategoryEdit() {
  // The shared pointer is cleared only if it names this form, so destroying a second instance
  // leaves it intact.
  if (frmCategoryEdit == this) frmCategoryEdit = nullptr;
}

void TfrmCategoryEdit::SetEditMode(int Value) {
  FEditMode = Value;
  SetCaption(Value == 1 ? u"重命名相册类别" : u"添加相册类别");
  lblNote->SetCaption(u"请输入相册类别名或从下拉列表中选择：");
  cbCategory->SetVisible(true);
  Validate();
}

void TfrmCategoryEdit::SetCategory(const WideString& Text) {
  if (Text == FCategory) return;
  // Stored before the combo's text is set, so a Validate run by the change handler already
  // compares with the new name.
  FCategory = Text;
  cbCategory->SetText(Text);
  Validate();
}

void TfrmCategoryEdit::Validate() {
  // Renaming needs a name that differs from the present one. When adding, the button keeps its
  // state.
  if (FEditMode == 1) btnOk->SetEnabled(cbCategory->Text() != FCategory);
}

void TfrmCategoryEdit::cbCategoryChange(TObject*) { Validate(); }

void TfrmCategoryEdit::cbCategoryKeyPress(TObject*, WideChar& Key) {
  if (Key != u'\r') return;
  // Cleared even while OK is disabled, so the combo box gets no Enter of its own to handle.
  Key = 0;
  if (btnOk->Enabled()) btnOk->Click();
}

void TfrmCategoryEdit::btnOkClick(TObject*) {
  // Cancel never comes here, so FCategory then still holds the name that was set before.
  FCategory = cbCategory->Text();
  SetModalResult(mrOk);
}
