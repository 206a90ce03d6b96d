// Closing the main window while transfers run.  Apart from the rest of the
// window: the transfer engine's upload kinds share their names with the
// automation library's, which the data module brings in.
#include "Pub/ZNUtils.h"
#include "albums/transfer/TransPixController.h"
#include "app/ui/MainForm.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

bool TMainForm::CloseQuery() {
  if (!TSkinForm2::CloseQuery()) return false;
  if (!TransPixController || !TransPixController->IsTransferring()) return true;
  if (ShowMsgBox(nullptr, WideToAnsi(u"正在传输文件!您确认要关闭吗？"), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
    return false;
  try {
    TransPixController->StopAll();
    TransPixController->Tasks()->Clear();
  } catch (...) {
    if (Application) Application->HandleException(this, std::current_exception());
  }
  return true;
}

