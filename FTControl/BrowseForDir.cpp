/*
 * Builds a modal folder chooser in code and reads the answer back from its controls. The
 * constructor creates the controls with the form as owner and parent, laid out as if the file-type
 * row is shown. A caller sets the title, start folder and filter, runs Execute, then asks for the
 * directory and filter index. Those answers live in the tree and the combo box; the form itself
 * stores just whether the filter row is shown.
 */
#include "FTControl/BrowseForDir.h"

#include "platform/rtl/StrUtils.h"

TdlgBrowseForDir::TdlgBrowseForDir(TComponent* AOwner) : TSkinForm(AOwner) {
  BeginLoading();
  SetCaption(u"浏览文件夹");
  SetBorderStyle(bsDialog);
  SetPosition(poOwnerFormCenter);
  SetClientSize(361, 299);
  lbTitle = new TLabel(this);
  lbTitle->SetName(u"lbTitle");
  lbTitle->SetParent(this);
  lbTitle->SetBounds(8, 8, 345, 14);
  lbTitle->Constraints().MaxWidth = 345;
  tvFolders = new TZNShellTreeView(this);
  tvFolders->SetName(u"tvFolders");
  tvFolders->SetParent(this);
  tvFolders->SetBounds(8, 28, 345, 190);
  tvFolders->SetObjectTypes(otFolders | otHidden);
  tvFolders->SetRoot(u"rfDesktop");
  tvFolders->SetShowRoot(false);
  tvFolders->SetHideSelection(false);
  tvFolders->SetRightClickSelect(true);
  tvFolders->SetIndent(19);
  tvFolders->SetTabStop(true);
  lbFilter = new TLabel(this);
  lbFilter->SetName(u"lbFilter");
  lbFilter->SetParent(this);
  lbFilter->SetCaption(u"保存为文件类型：");
  lbFilter->SetBounds(8, 230, 100, 14);
  cbFilter = new TZNComboBox(this);
  cbFilter->SetName(u"cbFilter");
  cbFilter->SetParent(this);
  cbFilter->SetStyle(csDropDownList);
  cbFilter->SetBounds(112, 226, 241, 21);
  btnNewDir = new TZNButton(this);
  btnNewDir->SetName(u"btnNewDir");
  btnNewDir->SetParent(this);
  btnNewDir->SetCaption(u"新建文件夹");
  btnNewDir->SetBounds(8, 264, 90, 25);
  btnNewDir->SetVisible(false);
  btnOk = new TZNButton(this);
  btnOk->SetName(u"btnOk");
  btnOk->SetParent(this);
  btnOk->SetCaption(u"确定");
  btnOk->SetDefault(true);
  btnOk->SetModalResult(mrOk);
  btnOk->SetBounds(197, 264, 75, 25);
  btnCancel = new TZNButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"取消");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetBounds(278, 264, 75, 25);
  Loaded();
}

bool TdlgBrowseForDir::Execute() { return ShowModal() == mrOk; }

WideString TdlgBrowseForDir::GetDirectory() { return tvFolders->GetPath(); }

void TdlgBrowseForDir::SetDirectory(const WideString& Path) {
  const WideString p = Trim(Path);
  // The text is compared after trimming, so the current path with blanks around it leaves the tree
  // and its selection alone.
  if (p.empty() || p == u"\\" || p == tvFolders->GetPath()) return;
  tvFolders->SetPath(p);
}

void TdlgBrowseForDir::SetTitle(const WideString& Text) { lbTitle->SetCaption(Text); }

void TdlgBrowseForDir::SetFilter(const WideString& Filter) {
  // The list keeps its lines in its window.
  HandleNeeded();
  cbFilter->Items()->Clear();
  size_t start = 0;
  // "Text|*.txt|All|*.*" gives parts 0 to 3, and parts 0 and 2 become items 0 and 1. An empty
  // description adds no item, so item indexes count the listed descriptions. The last part sets
  // start past the size, which ends the loop.
  for (int part = 0; start <= Filter.size(); ++part) {
    size_t bar = Filter.find(u'|', start);
    if (bar == WideString::npos) bar = Filter.size();
    // Descriptions and patterns take turns; the descriptions are listed.
    if (part % 2 == 0 && bar > start) cbFilter->Items()->Add(Filter.substr(start, bar - start));
    start = bar + 1;
  }
  cbFilter->SetItemIndex(0);
}

int TdlgBrowseForDir::GetFilterIndex() { return cbFilter->ItemIndex(); }

void TdlgBrowseForDir::SetFilterIndex(int Value) { cbFilter->SetItemIndex(Value); }

void TdlgBrowseForDir::SetShowFilter(bool Value) {
  // Without this test a repeated call would move the tree's height by 40 again.
  if (FShowFilter == Value) return;
  FShowFilter = Value;
  lbFilter->SetVisible(Value);
  cbFilter->SetVisible(Value);
  // With the row the tree ends at 28 + 190 = 218, above the combo at 226. Without it the tree
  // grows to 230 and ends at 258, still above the buttons at 264.
  tvFolders->SetHeight(tvFolders->Height() + (Value ? -40 : 40));
}
