// The notice that a newer version of the program has been announced.
#pragma once
#include "platform/text.h"
#include "ui/EditCtrls.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

class TfNewVersion : public ui::TForm {
 public:
  TfNewVersion(ui::TComponent* owner, const UnicodeString& version);

  ui::TButton* bOk;
  ui::TPanel* pTop;
  ui::TImage* imLogo;
  ui::TLabel* lNewVersion;
  ui::TLinkLabel* llURL;
  ui::TLinkLabel* llReleaseNote;
  ui::TImageList* ilIcones96x96;
  ui::TImage* imNewVersion;

  const UnicodeString& Version() const { return version_; }
  // Opens an http or https address with the desktop's browser; anything else is refused.
  void llURLLinkClick(ui::TObject* sender, const UnicodeString& link);

 private:
  void BuildComponents();
  UnicodeString version_;
};

void ShowNewVersion(const UnicodeString& version);

// Whether a link may be handed to the desktop: http:// or https://, a host part, and no blank
// or control character anywhere.
bool IsOpenableWebLink(const UnicodeString& link);
// Opens such a link with the default program; false (a Warning logged) for any other text.
bool OpenWebLink(const UnicodeString& link);
// The product's name as the notices show it.
constexpr const char16_t* kDisplayName = u"Zelkora Demo";
// Draws the program's 96 x 96 logo into the bitmap.
void DrawProgramLogo(ui::TBitmap* bmp);
