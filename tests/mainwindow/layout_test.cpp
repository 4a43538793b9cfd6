// The main window's components: names, classes, parents, ranges and items, and renders of the
// configuration and settings pages kept as test artifacts.
#include <filesystem>

#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

class LayoutTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    Make();
  }
  std::string ClassOf(const char16_t* name) const {
    ui::TComponent* c = form->FindComponent(name);
    return c ? c->ClassName() : "missing";
  }
  std::string ParentOf(const char16_t* name) const {
    auto* c = dynamic_cast<ui::TControl*>(form->FindComponent(name));
    return c && c->Parent() ? platform::ToUtf8(c->Parent()->Name()) : "";
  }
  std::vector<std::string> Items(const char16_t* name) const {
    std::vector<std::string> out;
    if (auto* c = dynamic_cast<ui::TComboBox*>(form->FindComponent(name)))
      for (int i = 0; i < c->Items()->Count(); ++i) out.push_back(platform::ToUtf8(c->Items()->Strings(i)));
    return out;
  }
};

}  // namespace

TEST_F(LayoutTest, ControlsWithTheirClassAndParent) {
  struct Row {
    const char16_t* name;
    const char* cls;
    const char* parent;
  };
  const Row rows[] = {
      {u"pcMain", "TPageControl", "fMain"},
      {u"tsScanConfig", "TTabSheet", "pcMain"},
      {u"tsScanResult", "TTabSheet", "pcMain"},
      {u"tsParams", "TTabSheet", "pcMain"},
      {u"tsHelp", "TTabSheet", "pcMain"},
      {u"tsAbout", "TTabSheet", "pcMain"},
      {u"tsDebug", "TTabSheet", "pcMain"},
      {u"pScanConfigLeft", "TPanel", "tsScanConfig"},
      {u"pSelectDirs", "TPanel", "pScanConfigRight"},
      {u"pcConfig", "TPageControl", "pScanConfigLeft"},
      {u"tsMode", "TTabSheet", "pcConfig"},
      {u"tsCriteria", "TTabSheet", "pcConfig"},
      {u"tsFilters", "TTabSheet", "pcConfig"},
      {u"pMode", "TPanel", "tsMode"},
      {u"pcCriteria", "TPageControl", "tsCriteria"},
      {u"tsProperties", "TTabSheet", "pcCriteria"},
      {u"tsFileX", "TTabSheet", "pcCriteria"},
      {u"tsImage", "TTabSheet", "pcCriteria"},
      {u"tsVideo", "TTabSheet", "pcCriteria"},
      {u"tsAudio", "TTabSheet", "pcCriteria"},
      {u"pcFilters", "TPageControl", "pFilters"},
      {u"tfFilters01", "TTabSheet", "pcFilters"},
      {u"tfFilters02", "TTabSheet", "pcFilters"},
      {u"sbDirs", "TScrollBox", "pSelectDirs"},
      {u"pbDirs", "TPaintBox", "sbDirs"},
      {u"sgFiles", "TStringGrid", "pSelectDirs"},
      {u"pScanResultTabs", "TPanel", "tsScanResult"},
      {u"pScanResultRight", "TPanel", "tsScanResult"},
      {u"imFond", "TImage", "pMode"},
      {u"imModeFileX", "TImage", "pMode"},
      {u"imModeMediaSimilairContent", "TImage", "pMode"},
      {u"imModeMediaNotSimilairContent", "TImage", "pMode"},
      {u"lModeFileXRollover", "TLabel", "pMode"},
      {u"sbImages", "TSpeedButton", "pMode"},
      {u"sbVideos", "TSpeedButton", "pMode"},
      {u"sbAudios", "TSpeedButton", "pMode"},
      {u"pbImages", "TPaintBox", "pMode"},
      {u"lAudios", "TLabel", "pMode"},
      {u"sSensibilityVert", "TShape", "pMode"},
      {u"sSensibilityCursor", "TShape", "pMode"},
      {u"lSensibilityRollover", "TLabel", "pMode"},
      {u"pbSensibilityVeryHigh", "TPaintBox", "pMode"},
      {u"lSensibilityMin", "TLabel", "pMode"},
      {u"gbFilesProperties", "TGroupBox", "pProperties1"},
      {u"gbSP_OptionsFileX", "TGroupBox", "pFileX"},
      {u"cbAllFilesCRC", "TCheckBox", "gbSP_OptionsFileX"},
      {u"sbCriteriaImage", "TScrollBox", "tsImage"},
      {u"sbCriteriaVideo", "TScrollBox", "tsVideo"},
      {u"sbCriteriaAudio", "TScrollBox", "tsAudio"},
      {u"cbFileName", "TCheckBox", "gbFilesProperties"},
      {u"lFileName", "TLabel", "gbFilesProperties"},
      {u"eFileName", "TEdit", "gbFilesProperties"},
      {u"udFileName", "TUpDown", "gbFilesProperties"},
      {u"cmbFileSize", "TComboBox", "gbFilesProperties"},
      {u"lFileDateDays", "TLabel", "gbFilesProperties"},
      {u"cbImageOrientation", "TCheckBox", "sbCriteriaImage"},
      {u"cmbImageOrientation", "TComboBox", "sbCriteriaImage"},
      {u"lImageMetadataDateDays", "TLabel", "sbCriteriaImage"},
      {u"udVideoDuration", "TUpDown", "sbCriteriaVideo"},
      {u"cmbVideoOrientation", "TComboBox", "sbCriteriaVideo"},
      {u"lAudioMetadataYear2", "TLabel", "sbCriteriaAudio"},
      {u"cmbAudioDuration", "TComboBox", "sbCriteriaAudio"},
      {u"gbFilters01", "TGroupBox", "tfFilters01"},
      {u"gbFilters02", "TGroupBox", "tfFilters02"},
      {u"tsFilenameWildcards", "TToggleSwitch", "gbFilters01"},
      {u"cobFilenameWildcards", "TComboBox", "gbFilters01"},
      {u"mPathWildcards", "TMemo", "gbFilters01"},
      {u"lPathWildcardsSupported", "TLabel", "gbFilters01"},
      {u"tsMinMaxFileDate", "TToggleSwitch", "gbFilters02"},
      {u"leDateFrom", "TLabeledEdit", "gbFilters02"},
      {u"bbDateTo", "TBitBtn", "gbFilters02"},
      {u"lFileSizeMin", "TLabeledEdit", "gbFilters02"},
      {u"cbFileSizeMaxUnit", "TComboBox", "gbFilters02"},
      {u"mcMinMaxFileDate", "TMonthCalendar", "tfFilters02"},
      {u"sbParams", "TScrollBox", "tsParams"},
      {u"pcParams", "TPageControl", "pParams"},
      {u"tsParamsGeneral", "TTabSheet", "pcParams"},
      {u"tsParamsSearch", "TTabSheet", "pcParams"},
      {u"tsParamsAdvanced", "TTabSheet", "pcParams"},
      {u"tsParamsClouds", "TTabSheet", "pcParams"},
      {u"tsParamsExpert", "TTabSheet", "pcParams"},
      {u"pcParamsExpert", "TPageControl", "tsParamsExpert"},
      {u"tsParamsExpert0", "TTabSheet", "pcParamsExpert"},
      {u"tsParamsExpert4", "TTabSheet", "pcParamsExpert"},
      {u"cbThemes", "TComboBox", "pParamsGeneral"},
      {u"cbDateFormat", "TComboBox", "pParamsGeneral"},
      {u"eTrash", "TEdit", "pParamsAdvanced"},
      {u"leDeleteCacheTooOldDays", "TLabeledEdit", "pParamsAdvanced"},
      {u"cbLogLevel3", "TCheckBox", "pParamsExpert0"},
      {u"cbCrashMode", "TCheckBox", "pParamsExpert1"},
      {u"mExcludedFiles", "TMemo", "pParamsExpert1"},
      {u"leImageMargin100Value", "TLabeledEdit", "pParamsExpert2"},
      {u"cbVideoAnalysisMode", "TComboBox", "pParamsExpert2"},
      {u"bProxy", "TButton", "pParamsExpert3"},
      {u"leMagNum", "TLabeledEdit", "pParamsExpert4"},
      {u"bMagNum", "TButton", "pParamsExpert4"},
      {u"eCloudIcloudDrivePathFilename", "TEdit", "pParamsClouds"},
      {u"bStart", "TButton", "pStart"},
      {u"bhHint", "TBalloonHint", ""},
      {u"pmSelectParams", "TPopupMenu", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ClassOf(r.name), r.cls) << platform::ToUtf8(r.name);
    EXPECT_EQ(ParentOf(r.name), r.parent) << platform::ToUtf8(r.name);
  }
}

// Options that no comparison or analysis reads are not offered.
TEST_F(LayoutTest, OptionsWithoutAReaderAreNotShown) {
  Make();
  for (const char16_t* name : {u"cbCompareDurationVideo", u"cbCompareDurationAudio", u"cbVideoAnalysisMode",
                               u"lVideoAnalysisMode"}) {
    auto* c = dynamic_cast<ui::TControl*>(form->FindComponent(name));
    ASSERT_NE(c, nullptr) << platform::ToUtf8(name);
    EXPECT_FALSE(c->Visible()) << platform::ToUtf8(name);
  }
}

TEST_F(LayoutTest, RangesUnitsAndItems) {
  struct Range {
    const char16_t* ud;
    const char16_t* edit;
    int max;
  };
  const Range ranges[] = {
      {u"udFileName", u"eFileName", 10},
      {u"udFileExt", u"eFileExt", 10},
      {u"udFilePath", u"eFilePath", 10},
      {u"udFileDay", u"eFileDay", 99999999},
      {u"udFileDateTime", u"eFileDateTime", 99999999},
      {u"udFileSize", u"eFileSize", 99999999},
      {u"udImageProportion", u"eImageProportion", 100},
      {u"udImageDimension", u"eImageDimension", 99999999},
      {u"udImageMetadataDeviceName", u"eImageMetadataDeviceName", 10},
      {u"udImageMetadataDay", u"eImageMetadataDay", 99999999},
      {u"udImageMetadataDateTime", u"eImageMetadataDateTime", 99999999},
      {u"udImageMetadataGPS", u"eImageMetadataGPS", 99999999},
      {u"udVideoProportion", u"eVideoProportion", 100},
      {u"udVideoDimension", u"eVideoDimension", 99999999},
      {u"udVideoFPS", u"eVideoFPS", 100},
      {u"udVideoBitrate", u"eVideoBitrate", 100},
      {u"udVideoDuration", u"eVideoDuration", 99999999},
      {u"udAudioDuration", u"eAudioDuration", 99999999},
      {u"udAudioSampleRate", u"eAudioSampleRate", 100},
      {u"udAudioBitrate", u"eAudioBitrate", 100},
      {u"udAudioMetadataTitle", u"eAudioMetadataTitle", 10},
      {u"udAudioMetadataAlbum", u"eAudioMetadataAlbum", 10},
      {u"udAudioMetadataArtist", u"eAudioMetadataArtist", 10},
      {u"udAudioMetadataGenre", u"eAudioMetadataGenre", 10},
      {u"udAudioMetadataComment", u"eAudioMetadataComment", 10},
      {u"udAudioMetadataYear", u"eAudioMetadataYear", 10},
  };
  for (const Range& r : ranges) {
    auto* ud = C<ui::TUpDown>(r.ud);
    auto* e = C<ui::TEdit>(r.edit);
    ASSERT_TRUE(ud && e);
    EXPECT_EQ(ud->Min(), 0) << platform::ToUtf8(r.ud);
    EXPECT_EQ(ud->Max(), r.max) << platform::ToUtf8(r.ud);
    EXPECT_EQ(ud->Associate(), e) << platform::ToUtf8(r.ud);
    EXPECT_TRUE(e->NumbersOnly()) << platform::ToUtf8(r.edit);
    EXPECT_EQ(e->Text(), u"0");
    // Clamped to the range, shown in the edit.
    ud->SetPosition(r.max + 1);
    EXPECT_EQ(e->Text(), IntToStr(r.max));
    ud->SetPosition(-3);
    EXPECT_EQ(e->Text(), u"0");
  }
  using V = std::vector<std::string>;
  const std::vector<std::pair<const char16_t*, V>> lists = {
      {u"cmbFileDateTime", V{"ms", "s", "min", "h"}},
      {u"cmbFileSize", V{"%", "B", "kB", "MB"}},
      {u"cmbImageDimension", V{"%", "px"}},
      {u"cmbImageMetadataDateTime", V{"s", "min", "h"}},
      {u"cmbImageMetadataGPS", V{"m", "km"}},
      {u"cmbVideoDimension", V{"%", "px"}},
      {u"cmbVideoDuration", V{"%", "ms", "s", "min", "h"}},
      {u"cmbAudioDuration", V{"%", "ms", "s", "min", "h"}},
      {u"cmbImageOrientation", V{"Same format", "Portrait", "Landscape", "°A = °B", "0°", "+90°", "180°", "-90°",
                                 "[0° 180°]", "[-90 +90]", "[0° 180°] [±90°]"}},
      {u"cbFileSizeMinUnit", V{"B", "KB", "MB", "GB"}},
      {u"cbFileSizeMaxUnit", V{"B", "KB", "MB", "GB"}},
      {u"cbDateFormat", V{"DD/MM/YYYY", "YYYY/MM/DD", "MM/DD/YYYY"}},
      {u"cbImageMargin100Mode", V{"%", "% Min(X, Y)", "% Max(X, Y)"}},
      {u"cbVideoAnalysisMode", V{"Normal", "Precise (Slow)"}},
      {u"cbConfirmRemoveDupl", V{"Always ask", "Always Yes"}},
      {u"cbConfirmMasterFileReplacement", V{"Always ask", "Always No", "Always Yes"}},
      {u"cbArchivesSizeMax", V{"B", "KB", "MB", "GB"}},
      {u"cbAutoPurgeCacheFileSize", V{"B", "KB", "MB", "GB"}},
  };
  for (const auto& [name, items] : lists) EXPECT_EQ(Items(name), items) << platform::ToUtf8(name);
  EXPECT_EQ(Items(u"cmbVideoOrientation"), Items(u"cmbImageOrientation"));
  // Remember-combos: Tag 2 on the two-item ones, 0 on the three-item one.
  for (const char16_t* n : {u"cbConfirmRemoveDupl", u"cbConfirmRemoveAllDupl", u"cbConfirmMove2StorageFolder",
                            u"cbConfirmRemoveSystemFiles"})
    EXPECT_EQ(C<ui::TComboBox>(n)->Tag(), 2) << platform::ToUtf8(n);
  EXPECT_EQ(form->cbConfirmMasterFileReplacement->Tag(), 0);
  // Kinds: each its own group that may have none down.
  EXPECT_EQ(form->sbImages->GroupIndex(), 1);
  EXPECT_EQ(form->sbVideos->GroupIndex(), 2);
  EXPECT_EQ(form->sbAudios->GroupIndex(), 3);
  for (ui::TSpeedButton* b : {form->sbImages, form->sbVideos, form->sbAudios}) {
    EXPECT_TRUE(b->AllowAllUp());
    const bool was = b->Down();
    b->Click();
    EXPECT_NE(b->Down(), was);
    b->Click();
    EXPECT_EQ(b->Down(), was);
  }
  // Notch targets carry their notch; the date buttons their edit.
  int tag = 0;
  for (const char16_t* n : {u"lSensibilityMax", u"pbSensibilityVeryHigh", u"pbSensibilityHigh", u"lSensibilityNormal",
                            u"pbSensibilityLow", u"pbSensibilityVeryLow", u"lSensibilityMin"})
    EXPECT_EQ(dynamic_cast<ui::TComponent*>(form->FindComponent(n))->Tag(), tag++) << platform::ToUtf8(n);
  EXPECT_EQ(form->bbDateFrom->Tag(), 0);
  EXPECT_EQ(form->bbDateTo->Tag(), 1);
  // Edits with their limits.
  EXPECT_EQ(form->lFileSizeMin->MaxLength(), 4);
  EXPECT_EQ(form->lFileSizeMax->MaxLength(), 4);
  EXPECT_EQ(form->leDeleteCacheTooOldDays->MaxLength(), 3);
  EXPECT_EQ(form->leImageMargin100Value->MaxLength(), 2);
  // The filter groups start switched off and disabled.
  for (ui::TControl* c : {static_cast<ui::TControl*>(form->cobFilenameWildcards),
                          static_cast<ui::TControl*>(form->mPathWildcards),
                          static_cast<ui::TControl*>(form->leDateFrom), static_cast<ui::TControl*>(form->bbDateTo),
                          static_cast<ui::TControl*>(form->lFileSizeMax)})
    EXPECT_FALSE(c->Enabled()) << platform::ToUtf8(c->Name());
  // The profile menu under the configuration area's menu.
  EXPECT_EQ(form->miProfilesLoad->Parent(), form->miProfiles);
  EXPECT_EQ(form->miScanConfigDefault->Caption(), u"Restore default values");
}

TEST_F(LayoutTest, RendersOfTheConfigurationAndSettingsPages) {
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  struct Shot {
    ui::TPageControl* pc;
    ui::TTabSheet* page;
    ui::TControl* what;
    const char* file;
  };
  form->SetBounds(0, 0, 1280, 800);
  const Shot shots[] = {
      {form->pcConfig, form->tsMode, form->pScanConfigLeft, "main_config_mode.png"},
      {form->pcConfig, form->tsCriteria, form->pScanConfigLeft, "main_config_criteria.png"},
      {form->pcConfig, form->tsFilters, form->pScanConfigLeft, "main_config_filters.png"},
      {form->pcParams, form->tsParamsGeneral, form->pcParams, "main_params_general.png"},
      {form->pcParams, form->tsParamsSearch, form->pcParams, "main_params_search.png"},
      {form->pcParams, form->tsParamsAdvanced, form->pcParams, "main_params_advanced.png"},
      {form->pcParams, form->tsParamsClouds, form->pcParams, "main_params_clouds.png"},
      {form->pcParamsExpert, form->tsParamsExpert0, form->pcParams, "main_params_expert0.png"},
  };
  for (const Shot& s : shots) {
    if (s.pc == form->pcParams || s.pc == form->pcParamsExpert) form->pcMain->SetActivePage(form->tsParams);
    else form->pcMain->SetActivePage(form->tsScanConfig);
    if (s.pc == form->pcParamsExpert) {
      form->tsParamsExpert->SetTabVisible(true);
      form->pcParams->SetActivePage(form->tsParamsExpert);
    }
    s.pc->SetActivePage(s.page);
    const fs::path out = fs::path(ZELKORA_TEST_ARTIFACTS) / s.file;
    EXPECT_TRUE(ui::RenderToPng(s.what, U(out.string()))) << s.file;
    EXPECT_GT(fs::file_size(out), 1000u) << s.file;
  }
  const fs::path whole = fs::path(ZELKORA_TEST_ARTIFACTS) / "main_window.png";
  form->pcMain->SetActivePage(form->tsScanConfig);
  EXPECT_TRUE(ui::RenderToPng(form.get(), U(whole.string())));
}
