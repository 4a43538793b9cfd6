// The theme file's keys and the one program-wide record of the current theme's values.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include "foundation/ThemesDraw.h"
#include "platform/text.h"
#include "ui/Types.h"

namespace ui {
class TImageList;
class TMemIniFile;
class TPicture;
}  // namespace ui

// Every key of "Theme.ini" but VclStyle, in reading order: section, key, kind, integer default.
#define THEME_KEYS(X) \
  X(Common, ColorTabSelectedFont, COLOR, "") \
  X(Common, ColorTabSelectedMainBack, COLOR, "") \
  X(Common, ColorTabSelectedParamsBack, COLOR, "") \
  X(Common, ColorTabSelectedConfigBack, COLOR, "") \
  X(Common, ColorTabSelectedCriteriaBack, COLOR, "") \
  X(Common, ColorTabNotSelectedFont, COLOR, "") \
  X(Common, ColorPanelMainLeftBack, COLOR, "") \
  X(Common, ColorPanelResultLeftBack, COLOR, "") \
  X(Common, ColorPanelLeftBack, COLOR, "") \
  X(Common, ColorPanelRightBack, COLOR, "") \
  X(Common, TreeExCaptionFont, FONT, "") \
  X(Common, ColorTreeExCaptionBack, COLOR, "") \
  X(Common, ColorTreeExCaptionSelectedFont, COLOR, "") \
  X(Common, ColorTreeExCaptionSelectedBack, COLOR, "") \
  X(Common, ColorTreeExCaptionRolloverFont, COLOR, "") \
  X(Common, ColorTreeExCaptionRolloverBack, COLOR, "") \
  X(Common, ColorTreeExCaptionRolloverSelectedFont, COLOR, "") \
  X(Common, ColorTreeExCaptionRolloverSelectedBack, COLOR, "") \
  X(Common, ColorButtonFont, COLOR, "") \
  X(Common, ColorButtonBack, COLOR, "") \
  X(Common, ColorButtonRolloverBack, COLOR, "") \
  X(Common, ColorLabelFont, COLOR, "") \
  X(Common, ColorLabelOkFont, COLOR, "") \
  X(Common, ColorLabelErrFont, COLOR, "") \
  X(Common, PcMainTabHeight, INT, "40") \
  X(Common, PcSelectParamsTabHeight, INT, "40") \
  X(Common, PcSelectParamsOwnerDraw, SWITCH, "0") \
  X(Common, DefaultFont, FONT, "") \
  X(Common, TabFont, FONT, "") \
  X(Common, TabMainTrims, PAIR, "") \
  X(Common, TabCriteriaTrims, PAIR, "") \
  X(Common, TabParamsTrims, PAIR, "") \
  X(Common, StartFont, FONT, "") \
  X(Common, TabConfigFont, FONT, "") \
  X(Common, TabConfigTrims, PAIR, "") \
  X(Common, SensibilityFont, FONT, "") \
  X(Common, SensibilityLevelsFont, FONT, "") \
  X(Common, ColorSensibilityCursor, COLOR, "") \
  X(Common, ColorSensibilityVert, COLOR, "") \
  X(Common, ColorSensibilityDisabled, COLOR, "") \
  X(Common, GroupPoolFont, FONT, "") \
  X(Common, ColorTitle2Font, COLOR, "") \
  X(Common, ColorSelectDirs, COLOR, "") \
  X(Common, SgFilesHeight, INT, "95") \
  X(Common, SelectDirsBeveled, SWITCH, "0") \
  X(Common, PrepareGroupPoolNumFont, FONT, "") \
  X(Common, MenuOwnerDraw, SWITCH, "0") \
  X(Common, MenuFont, FONT, "") \
  X(Common, MenuColorBack, COLOR, "") \
  X(Common, MenuColorSelectedFont, COLOR, "") \
  X(Common, MenuColorSelectedBack, COLOR, "") \
  X(Common, MenuColorDisabledFont, COLOR, "") \
  X(Common, MenuLeftBorder, SWITCH, "1") \
  X(Common, ColorMsgBoxTopBack, COLOR, "") \
  X(Common, ColorMsgBoxBottomBack, COLOR, "") \
  X(Common, ColorMsgBoxTopFont, COLOR, "") \
  X(Common, ColorMsgBoxBottomFont, COLOR, "") \
  X(Common, ModeFileXRollover, RECT, "") \
  X(Common, ModeMediaSimilarContentRollover, RECT, "") \
  X(Common, ModeMediaNotSimilarContentRollover, RECT, "") \
  X(Common, ImagesRollover, RECT, "") \
  X(Common, VideosRollover, RECT, "") \
  X(Common, AudiosRollover, RECT, "") \
  X(Common, SensibilityRollover, RECT, "") \
  X(Common, ColorMainBack, COLOR, "") \
  X(Common, ColorRibbonBack, COLOR, "") \
  X(Common, ColorTabNotSelectedBack, COLOR, "") \
  X(Common, AnimSearchingTimer, INT, "100") \
  X(Scan, StatsValuesFont, FONT, "") \
  X(Scan, StatsDescFont, FONT, "") \
  X(Scan, StatsDurationFormat, INT, "0") \
  X(Scan, ColorStatsBack, COLOR, "") \
  X(Scan, ColorGroupFont, COLOR, "") \
  X(Scan, ColorColumnFont, COLOR, "") \
  X(Scan, ColorColumnMasterFileFont, COLOR, "") \
  X(Scan, ColorExifFont, COLOR, "") \
  X(Scan, ColorExifBack, COLOR, "") \
  X(Scan, ColorExifFixedBack, COLOR, "") \
  X(Scan, ColorProgressTab, COLOR, "") \
  X(Scan, ColorProgressBarFont, COLOR, "") \
  X(Scan, ColorProgressBarBack, COLOR, "") \
  X(Scan, CellsFixedRowFont, FONT, "") \
  X(Scan, CellsFixedColGroupIdFont, FONT, "") \
  X(Scan, CellsFixedColValuesFont, FONT, "") \
  X(Scan, CellsFixedColDescFont, FONT, "") \
  X(Scan, CellsMobileFont, FONT, "") \
  X(Scan, ColorDataPathFont, COLOR, "") \
  X(Scan, ColorDataFilenameFont, COLOR, "") \
  X(Scan, ColorDataSizeFont, COLOR, "") \
  X(Scan, ColorDataDateFont, COLOR, "") \
  X(Scan, ColorDataExtraFont, COLOR, "") \
  X(Scan, ColorDataBack, COLOR, "") \
  X(Scan, ThumbnailDrawEdge, SWITCH, "1") \
  X(Scan, ColorCellHintFont, COLOR, "") \
  X(Scan, ColorCellHintBack, COLOR, "") \
  X(Scan, CellHintBorderStyle, INT, "0") \
  X(Scan, ColorTopBack, COLOR, "") \
  X(Scan, ColorFixedBorder, COLOR, "") \
  X(Scan, ColorCellBorder, COLOR, "") \
  X(Scan, ColorCellFixedBack, COLOR, "") \
  X(Scan, ColorCellBack, COLOR, "") \
  X(Scan, ColorCellSelectedBack, COLOR, "") \
  X(Scan, ColorCellTargetSight, COLOR, "") \
  X(Scan, ColorFullScreenBack, COLOR, "") \
  X(Scan, ColorFullScreenFont, COLOR, "") \
  X(Scan, MessageFont, FONT, "") \
  X(Scan, ColorStatsHistoBack, COLOR, "") \
  X(Scan, ColorStatsHistoFont, COLOR, "") \
  X(Scan, ColorStatsHistoA, COLOR, "") \
  X(Scan, ColorStatsHistoB, COLOR, "") \
  X(Scan, ColorStatsHistoC, COLOR, "") \
  X(Scan, ColorStatsHistoD, COLOR, "") \
  X(Scan, ColorStatsHistoE, COLOR, "") \
  X(Scan, ColorStatsHistoF, COLOR, "")

// One field per key (typed by its kind), the theme's image lists and its stored pictures.
// Before the first load every field is zero: a name-less font and equal colours, so windows
// use their own fallbacks.
struct TThemeValues {
#define THEME_FIELD_COLOR ui::TColor
#define THEME_FIELD_FONT TFontSpec
#define THEME_FIELD_RECT TThemeRect
#define THEME_FIELD_PAIR TThemePair
#define THEME_FIELD_INT int32_t
#define THEME_FIELD_SWITCH bool
#define THEME_DECLARE(section, key, kind, def) THEME_FIELD_##kind key{};
  THEME_KEYS(THEME_DECLARE)
#undef THEME_DECLARE

  // Image lists, emptied and refilled by every theme load.
  std::unique_ptr<ui::TImageList> StartImages, MainTabImages, TreeExCheckBoxImages, StatsTabImages,
      ProgressCellFrames, Column0Images, GroupIconsNormal, GroupIconsSmall, ScanTabImages,
      ScanTabCloseImages, CellIconImages;
  // Stored pictures, null when absent.
  ui::TPicture* BackgroundPicture = nullptr;
  ui::TPicture* BackgroundGreyPicture = nullptr;
  ui::TPicture* ModeCheckedPicture = nullptr;
  ui::TPicture* ModeUncheckedPicture = nullptr;

  TThemeValues();
  ~TThemeValues();
  TThemeValues(const TThemeValues&) = delete;
  TThemeValues& operator=(const TThemeValues&) = delete;
  // The six histogram colours A to F, side by side.
  std::array<ui::TColor, 6> StatsHistoColors() const {
    return {ColorStatsHistoA, ColorStatsHistoB, ColorStatsHistoC, ColorStatsHistoD, ColorStatsHistoE,
            ColorStatsHistoF};
  }
  // The folder-tree caption colours as (caption, background) pairs: plain, selected, under the
  // mouse, selected under the mouse; pick 2 x (under the mouse) + (selected).
  void TreeExCaptionColors(int pair, ui::TColor& font, ui::TColor& back) const;
};

extern TThemeValues ThemeValues;

// Reads "Common"/"VclStyle" (empty when missing).
UnicodeString ReadThemeVclStyle(const ui::TMemIniFile& ini);
// Reads every other key in table order and stores each at once. A present integer or switch
// value that is not a valid integer raises platform::Exception; the keys read before it keep
// their new values.
// `currentKey`, when given, names the key being read ("Section/Key"), so a failure can name it.
void ReadThemeKeys(const ui::TMemIniFile& ini, TThemeValues& values, UnicodeString* currentKey = nullptr);
