// Message boxes while a test runs.  The program's boxes go to the active
// form's window, or through the application when none is active; on the
// headless screen the application's are recorded.  TBoxes takes the active
// form away, so that the boxes of direct calls are recorded with their text.
#pragma once

#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"

namespace mainui {

class TBoxes {
public:
  TBoxes() {
    Screen->SetActiveForm(nullptr);
    ClearRecordedMessageBoxes();
  }
  ~TBoxes() { ClearRecordedMessageBoxes(); }
  // The texts of the boxes shown since, in order.
  std::vector<WideString> Texts() const {
    std::vector<WideString> out;
    for (const TRecordedMessageBox& b : RecordedMessageBoxes()) out.push_back(b.Text);
    return out;
  }
  // Answer of the boxes (0: the first button).
  void Answer(int Id) { SetRecordedMessageBoxAnswer(Id); }
};

}  // namespace mainui
