// The question a copy asks when its destination exists. Main thread only.
#pragma once
#include "platform/text.h"
#include "results/JobTh.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// Modal results of the buttons.
enum : int32_t { mrCollisionSkip = 20, mrCollisionKeepBoth = 21, mrCollisionReplace = 22 };

class TfCopyCollision : public ui::TForm {
 public:
  TfCopyCollision(ui::TComponent* owner, const UnicodeString& source, const UnicodeString& destination);
  const char* ClassName() const override { return "TfCopyCollision"; }

  ui::TLabel* lMessage;
  ui::TLabel* lSource;
  ui::TLabel* lDestination;
  ui::TCheckBox* cbForAll;
  ui::TButton* bSkip;
  ui::TButton* bKeepBoth;
  ui::TButton* bReplace;
  ui::TButton* bCancel;
};

// Shows the question; Cancel and closing the box cancel the copy.
eCollisionAnswer AskCopyCollision(const UnicodeString& source, const UnicodeString& destination, bool& forAll);
