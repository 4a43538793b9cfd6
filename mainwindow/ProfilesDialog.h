// The profiles dialog: pick, create, update (and rename), delete and mark the default profile.
// Modeless, one instance at a time, main thread only.
#pragma once
#include "platform/text.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TfProfiles : public ui::TForm {
 public:
  explicit TfProfiles(ui::TComponent* owner);
  ~TfProfiles() override;
  const char* ClassName() const override { return "TfProfiles"; }

  ui::TPanel* pTop;
  ui::TLabel* lProfiles;
  ui::TComboBox* cbxProfiles;
  ui::TCheckBox* cbLoadDirs;
  ui::TCheckBox* cbDefaultProfile;
  ui::TButton *bCreateNewProfile, *bUpdateProfile, *bDeleteProfile;
  ui::TImage* imProfiles;
  ui::TButton* bOk;

  // The profile the dialog works on.
  UnicodeString CurrentProfileName;

  void Init();
  void FillProfileList();
  void SelectProfile(const UnicodeString& name);
  void ReadLoadDirs(const UnicodeString& name);
  void WriteLoadDirs(const UnicodeString& name);
  void ApplyProfile(const UnicodeString& name);

  void cbxProfilesClick(ui::TObject* sender);
  void bCreateNewProfileClick(ui::TObject* sender);
  void bUpdateProfileClick(ui::TObject* sender);
  void bDeleteProfileClick(ui::TObject* sender);
  void bOkClick(ui::TObject* sender);
  void FormClose(ui::TObject* sender, ui::TCloseAction& action);

 private:
  void BuildComponents();
  // Refuses a name that cannot be a profile, with its box; true when it may be used.
  bool CheckName(const UnicodeString& name);
};

// The open dialog, null when none.
extern TfProfiles* fProfiles;
// Shows the dialog modelessly unless one is open; true when one was open already.
bool ShowProfilesDialog();

// The text number of the refusal of a name that cannot be a profile.
constexpr int32_t kProfileNameRefusedText = 12036;
