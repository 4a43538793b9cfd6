// The side panel of a search tab: progress, figures, filters, slider, display modes and the
// refreshes of theme and language.
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Format.h"
#include "foundation/HslColor.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/thread.h"
#include "scan/DuplicateFolders.h"
#include "scan/ExtHistogram.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanTab.h"
#include "scan/ScanTabUi.h"
#include "settings/RegistrySettings.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/WinXCtrls.h"

using namespace ui;

namespace {

const UnicodeString kSrc = u"Scan";
// Takes the place of the remaining time while EstimateRemaining has no usable figure: at 0
// percent, or with too few samples.
const char16_t kWaitingMark[] = u"       \u23F3";

// A text absent from the language table falls back to the given English wording, so a label does
// not go blank.
UnicodeString Text(int32_t id, const char16_t* fallback) {
  UnicodeString t = LangText(id);
  return t.empty() ? UnicodeString(fallback) : t;
}

UnicodeString Count(uint64_t v) { return GroupThousands(UIntToStr(v), u" "); }
UnicodeString Count64(int64_t v) { return GroupThousands(IntToStr(v), u" "); }
UnicodeString Volume(int64_t v) { return SizeToStr(v, 2, u" ") + Text(11041, u"B"); }

// Controls may be missing from the page, so a null label is passed over; callers can then write
// their figures without testing each one.
void SetCaption(TLabel* l, const UnicodeString& v) {
  if (l) l->SetCaption(v);
}

// A display mode kept in the settings: 0 or 1; anything else is taken as 0.
int32_t CheckedMode(int32_t v, const char16_t* name) {
  if (v == 0 || v == 1) return v;
  LogIfPresent(kSrc, __LINE__, u"CreateTab", u"Display mode out of range", LOG_WARNING,
               UnicodeString(name) + u"=" + IntToStr(v));
  return 0;
}

}  // namespace

// Three ranges: below one second the raw milliseconds, below 100 minutes minutes and seconds,
// beyond that hours. For example 850 gives "850 ms" and 754000 gives 754000 / 60000 = 12 and 34000
// / 1000 = 34, so "12 min  34 s", or "12:34" when the theme asks for colons. A negative value
// falls in the first range and keeps its sign.
UnicodeString FormatDurationMs(int32_t ms) {
  const bool colon = ThemeValues.StatsDurationFormat == 1;
  if (ms < 1000) return IntToStr(ms) + u" ms";
  if (ms < 6000000) {
    // Whole minutes (up to 99), not the minutes within the hour.
    return FormatIntegers(colon ? u"%.1d:%.2d" : u"%.1d min  %.2d s", {ms / 60000, ms % 60000 / 1000});
  }
  return MsToHmsText(ms, colon ? u"%.1d:%.2d:%.2d" : u"%.1dh %.2dm %.2ds", false);
}

// Rounds to tenths in integers, then puts the point in by hand, so the decimal sign does not
// follow the locale: 12.34 becomes 123 tenths and "12.3%".
UnicodeString FormatPercent(float p) {
  const int64_t tenths = std::llround(double(p) * 10.0);
  return IntToStr(tenths / 10) + u"." + IntToStr(tenths % 10) + u"%";
}

// Any name other than the first two reads ModeDFV, so a new mode needs its own test here.
int32_t TScan::ReadDisplayMode(const char16_t* name) const {
  const UnicodeString n = name;
  if (n == u"ModeNFDV") return CheckedMode(RegistrySettings.ModeNFDV, name);
  if (n == u"ModeVFDV") return CheckedMode(RegistrySettings.ModeVFDV, name);
  return CheckedMode(RegistrySettings.ModeDFV, name);
}

// Fewer than four pools gives 0 of 0, which UpdateProgress shows as 0 percent. Modes 1 and 2 pass
// the same pair through pools 1 to 3; the other modes follow the folder search while it runs and
// pool 0 the rest of the time.
void TScan::GetProgressCounts(int32_t& done, int32_t& total) {
  done = total = 0;
  if (Pools.size() < 4) return;
  if (Criteria.Mode == 1 || Criteria.Mode == 2) {
    for (size_t k = 1; k <= 3; ++k) Pools[k]->AddProgress(done, total);
  } else if (FolderSearchRunning.load() && DuplicateFolders) {
    int64_t d = 0, t = 0;
    DuplicateFolders->GetProgress(d, t);
    // The folder search counts in 64 bits; the figures are held within 0 and INT32_MAX before the
    // narrowing, so a large count cannot turn negative.
    done = int32_t(std::clamp<int64_t>(d, 0, INT32_MAX));
    total = int32_t(std::clamp<int64_t>(t, 0, INT32_MAX));
  } else {
    Pools[0]->AddProgress(done, total);
  }
}

// Works out one percentage and hands it to the label, the bar, the tab header and the duration,
// then tells the listener. During a pause only the listener is called: the label, the bar and
// LastPercent keep their last values.
void TScan::UpdateProgress(bool finished) {
  sScanTabUi& u = *TabUi;
  if (RegistrySettings.DbgCode == 2953 && u.lNumThreads) {
    // The pool pointer is loaded once, so the null test and the reading of Kind see the same pool
    // even if CurrentPool changes in between.
    nsScan::TGroupPool* p = CurrentPool.load();
    u.lNumThreads->SetCaption((p ? u"GP" + IntToStr(p->Kind) : UnicodeString(u"GP-")) + u"     # Threads: " +
                              IntToStr(GetCurrentPoolThreadCount()));
  }
  if (Status.load() == ssPause) {
    if (OnUpdateProgress) OnUpdateProgress(finished);
    return;
  }
  int32_t done = 0, total = 0;
  GetProgressCounts(done, total);
  // A total of 0 must not be divided by. The product is made in double because done * 100 in 32
  // bits would overflow from 21 474 837 files on.
  float p = total == 0 ? 0.0f : float(double(done) * 100.0 / double(total));
  UnicodeString label;
  // The end forces exactly 100 whatever the counters say; ShowDuration compares with 100.0f to
  // recognise it.
  if (finished) {
    label = u"100%";
    p = 100.0f;
  } else {
    // Until the search is over the figure stays below 100. Without the cap, 9999 of 10000 would be
    // rounded by FormatPercent to "100.0%", and a counter that has already reached its total would
    // make ShowDuration leave the remaining time mode too early.
    if (!IsScanOver() && p > 99.9f) p = 99.9f;
    label = FormatPercent(p);
  }
  SetCaption(u.lProgress, label);
  if (u.pProgress) {
    // The border is taken off on both sides: a client width of 204 with a border of 2 leaves 200,
    // and 25 percent of that is 50 pixels.
    const int inner = u.pProgress->ClientWidth() - 2 * u.pProgress->BorderWidth();
    const int width = int(float(inner) * p / 100.0f);
    // At a scale of exactly 1 the picture serves as the bar, at any other scale the plain shape
    // does; only the one in use is resized.
    if (ScreenScaleFactor == 1.0f) {
      if (u.imProgress) u.imProgress->SetWidth(width);
    } else if (u.shProgress) {
      u.shProgress->SetWidth(width);
    }
  }
  // The fraction is cut, so 99.9 reaches the tab header as 99.
  if (Tab) Tab->SetProgress(int32_t(p));
  ShowDuration(p);
  // The duplicates histogram changes during the search, but it is only recomputed while its page
  // is the one in view.
  if (u.pcStats && u.pcStats->ActivePage() == u.Histo[1].Page) RefreshDuplicateHistogram();
  // Kept so that RefreshStatistics can redraw the duration without a new progress computation.
  LastPercent = p;
  if (OnUpdateProgress) OnUpdateProgress(finished);
}

// Once EndTick is set the result is frozen; before that it runs with the clock, and before the
// start only the preparation counts. With a start at 10000, an end at 70000, 500 of preparation
// and 20000 of pauses, the result is 70000 + 500 - 10000 - 20000 = 40500 ms.
int64_t TScan::ElapsedMs() const {
  if (EndTick != 0) return int64_t(EndTick) + PreparationDuration - int64_t(SearchStart) - PausedTotal;
  if (SearchStart != 0)
    return int64_t(platform::GetTickCount64()) + PreparationDuration - int64_t(SearchStart) - PausedTotal;
  return PreparationDuration - PausedTotal;
}

// Each call adds one sample to a ring and returns a weighted mean of those held. A sample is the
// projected total less the elapsed time: 30000 ms at 25 percent projects 120000, so 90000 remain.
// At 0 percent it returns before touching the ring, which also avoids the division by zero.
UnicodeString TScan::EstimateRemaining(int64_t elapsed, float p, uint32_t now) {
  if (p == 0.0f) return kWaitingMark;
  sRemainingEstimator& r = Estimator;
  // Age the samples by the time since the last one (32-bit tick arithmetic wraps safely).
  const int32_t age = int32_t(now - r.LastTick);
  // A sample of 90000 is worth 88000 when the next call comes 2000 ms later, so old and new
  // samples can be averaged as of now. The value stops at 0.
  for (int32_t& s : r.Samples) {
    const int64_t v = int64_t(s) - age;
    s = v > 0 ? int32_t(v) : 0;
  }
  if (r.Count < r.Capacity) ++r.Count;
  const float total = float(elapsed) * 100.0f / p;
  const double sample = std::trunc(double(total)) - double(elapsed);
  // A tiny percentage projects a huge total: one hour at 0.1 percent gives about 3 600 000 000 ms,
  // more than an int32_t holds. Converting such a double directly would be undefined, hence the
  // clamp first.
  const double lo = double(std::numeric_limits<int32_t>::min()), hi = double(std::numeric_limits<int32_t>::max());
  r.Samples[size_t(r.Position)] = int32_t(std::clamp(sample, lo, hi));
  // Position is the slot to write next, so the newest sample lies one before it and the oldest is
  // overwritten once the ring is full.
  r.Position = (r.Position + 1) % r.Capacity;
  r.LastTick = now;
  // The sample is stored before this test; otherwise the count would never reach the minimum.
  if (r.Count < r.MinCount) return kWaitingMark;
  // Newest sample weight n, the one before n - 1, ... the oldest 1.
  int64_t sum = 0, weights = 0;
  for (int32_t k = 0; k < r.Count; ++k) {
    // The % of a negative number is negative in C++, so the capacity is added and the remainder
    // taken again. With a capacity of 10, Position 2 and k = 3, -2 becomes slot 8.
    const int32_t at = ((r.Position - 1 - k) % r.Capacity + r.Capacity) % r.Capacity;
    const int64_t w = r.Count - k;
    sum += w * r.Samples[size_t(at)];
    weights += w;
  }
  // With 60000, 70000 and 80000 from newest to oldest, the sum is 3 * 60000 + 2 * 70000 + 80000 =
  // 400000 and the weights make 6: 66666 ms, shown as "-1 min  06 s".
  const int64_t mean = sum / weights;
  return u"-" + FormatDurationMs(int32_t(std::clamp<int64_t>(mean, INT32_MIN, INT32_MAX)));
}

// Tag 0 of the value label means elapsed time, anything else remaining time. In the second mode
// every call feeds the estimator, so a mere redraw also counts as a sample; in the first mode none
// is taken.
void TScan::ShowDuration(float p) {
  sScanTabUi& u = *TabUi;
  const int64_t e = ElapsedMs();
  if (!u.lDurationFilesValue) return;
  // A finished search has no remaining time, so the label goes back to the elapsed time. The
  // setting is not written here, unlike in SetDurationMode, so the user's choice still holds for
  // later searches.
  if (p == 100.0f) {
    u.lDurationFilesValue->SetTag(0);
    SetCaption(u.lDurationFiles, Text(11156, u"Search duration"));
  }
  if (u.lDurationFilesValue->Tag() == 0)
    u.lDurationFilesValue->SetCaption(FormatDurationMs(int32_t(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX))));
  else
    u.lDurationFilesValue->SetCaption(EstimateRemaining(e, p, platform::GetTickCount()));
}

void TScan::RefreshStatistics() {
  ShowFilesToScan();
  ShowGroupCounters();
  ShowFreedVolume();
  ShowDuration(LastPercent);
  ShowFolderStatistics();
}

// Nothing is read from FolderStatistics until FolderGroupsPublished is set. The folders page is
// made visible here, together with its first figures.
void TScan::ShowFolderStatistics() {
  sScanTabUi& u = *TabUi;
  if (!FolderGroupsPublished.load() || !u.tsStatsFolders) return;
  u.tsStatsFolders->SetTabVisible(true);
  const sFolderStatistics& f = FolderStatistics;
  SetCaption(u.lNumFolders2ScanValue, Count64(f.Folders));
  SetCaption(u.lNumGroupsFoldersValue, Count64(f.Groups));
  SetCaption(u.lNumFoldersDuplValue, Count64(f.DuplicateFolders));
  SetCaption(u.lVolumeFoldersDuplValue, Volume(f.WastedBytes));
  SetCaption(u.lDurationFoldersValue, FormatDurationMs(int32_t(std::clamp<int64_t>(f.Elapsed, 0, INT32_MAX))));
}

void TScan::ShowFilesToScan() { SetCaption(TabUi->lNumFiles2ScanValue, Count64(FilesToScan)); }

// When contents are compared, the first file of each group counts as the original and is left out:
// 12 files in 5 groups show 7. Tag 1 on a value label asks for all 12. Without content comparison
// the tags are ignored and everything is counted.
void TScan::ShowGroupCounters() {
  sScanTabUi& u = *TabUi;
  if (!Results) return;
  const uint32_t groups = Results->GroupCount(), files = Results->GroupedFileCount();
  const int64_t volume = Results->GroupedVolume(), first = Results->FirstFilesVolume();
  SetCaption(u.lNumGroupsFilesValue, Count(groups));
  const bool content = Criteria.bCompareContent != 0;
  const bool allFiles = !content || (u.lNumFilesDuplValue && u.lNumFilesDuplValue->Tag() == 1);
  const bool allVolume = !content || (u.lVolumeFilesDuplValue && u.lVolumeFilesDuplValue->Tag() == 1);
  // The subtraction is unsigned; the min makes it stop at 0 where fewer files than groups would
  // wrap round to a huge number.
  SetCaption(u.lNumFilesDuplValue, Count(allFiles ? files : files - std::min(files, groups)));
  SetCaption(u.lVolumeFilesDuplValue, Volume(allVolume ? volume : volume - first));
}

void TScan::ShowFreedVolume() { SetCaption(TabUi->lVolumeRecovValue, Volume(FreedVolume)); }

// Once the search is over, the mode can no longer be switched.
void TScan::DurationValueClick() {
  TLabel* v = TabUi->lDurationFilesValue;
  if (!v || IsScanOver(true)) return;
  SetDurationMode(v->Tag() == 1 ? 0 : 1);
}

// Changes the mode, the title and the setting, but not the figure itself: that follows at the next
// ShowDuration.
void TScan::SetDurationMode(int32_t mode) {
  sScanTabUi& u = *TabUi;
  if (u.lDurationFilesValue) u.lDurationFilesValue->SetTag(mode);
  SetCaption(u.lDurationFiles, mode == 0 ? Text(11156, u"Search duration") : Text(11170, u"Remaining time"));
  RegistrySettings.ModeDFV = mode;
}

// Switches between extra copies only and all files. The tag must be set first, since the setting,
// the title and ShowGroupCounters all read it. Without content comparison there is nothing to
// switch.
void TScan::DuplFilesValueClick() {
  TLabel* v = TabUi->lNumFilesDuplValue;
  if (!v || !Criteria.bCompareContent) return;
  v->SetTag(v->Tag() == 1 ? 0 : 1);
  RegistrySettings.ModeNFDV = int32_t(v->Tag());
  SetCaption(TabUi->lNumFilesDupl, v->Tag() == 1 ? Text(11164, u"Files") : Text(11169, u"Duplicated files"));
  ShowGroupCounters();
}

// The volume has its own tag and setting, so it can show all data while the file count shows
// duplicates only.
void TScan::DuplVolumeValueClick() {
  TLabel* v = TabUi->lVolumeFilesDuplValue;
  if (!v || !Criteria.bCompareContent) return;
  v->SetTag(v->Tag() == 1 ? 0 : 1);
  RegistrySettings.ModeVFDV = int32_t(v->Tag());
  SetCaption(TabUi->lVolumeFilesDupl, v->Tag() == 1 ? Text(11176, u"Volume") : Text(11160, u"Duplicated Volume"));
  ShowGroupCounters();
}

// A pressed button shows its kind, a raised one hides it. The state goes both to the pool and to
// the results already there. The kind must be 1 to 3: entry 0 has no button, and the plain files
// have their own handler.
void TScan::FilterKindClick(int32_t kind) {
  TSpeedButton* b[4] = {nullptr, TabUi->sbFilterFTimage, TabUi->sbFilterFTvideo, TabUi->sbFilterFTaudio};
  const bool hide = b[kind] && !b[kind]->Down();
  if (size_t(kind) < Pools.size()) Pools[size_t(kind)]->HiddenGroups = hide ? 1 : 0;
  if (Results) Results->ApplyKindFilter(int8_t(kind), hide, false);
}

void TScan::FilterImagesClick() { FilterKindClick(1); }
void TScan::FilterVideosClick() { FilterKindClick(2); }
void TScan::FilterAudioClick() { FilterKindClick(3); }

void TScan::FilterFilesClick() {
  const bool hide = TabUi->sbFilterFiles && !TabUi->sbFilterFiles->Down();
  // Only bit 0 belongs to this button; the other bits of pool 0 are preserved. From 3, pressing
  // the button gives 2 and raising it gives 3 again.
  if (!Pools.empty()) Pools[0]->HiddenGroups = (Pools[0]->HiddenGroups & ~1) | (hide ? 1 : 0);
  if (Results) Results->ApplyKindFilter(0, hide, false);
}

// A width of exactly 10 is the only record of the reduced state. ReduceSidePanel,
// IsSidePanelReduced and this test must keep using the same number.
void TScan::ToggleSidePanel() {
  if (TabUi->pLeft && TabUi->pLeft->Width() == 10)
    ExpandSidePanel();
  else
    ReduceSidePanel();
}

// The menu item names the next action, not the present state. The width comes from the template
// panel, or is 202 when there is none.
void TScan::ExpandSidePanel() {
  sScanTabUi& u = *TabUi;
  if (u.miLeft) u.miLeft->SetCaption(Text(11350, u"Reduce the panel"));
  int width = 202;
  if (Templates)
    if (auto* ref = dynamic_cast<TControl*>(Templates->FindComponent(u"pLeftRef"))) width = ref->Width();
  if (u.pLeft) u.pLeft->SetWidth(width);
}

void TScan::ReduceSidePanel() {
  sScanTabUi& u = *TabUi;
  if (u.miLeft) u.miLeft->SetCaption(Text(11352, u"Enlarge the panel"));
  if (u.pLeft) u.pLeft->SetWidth(10);
}

bool TScan::IsSidePanelReduced() const { return TabUi->pLeft && TabUi->pLeft->Width() == 10; }

void TScan::tbCellsSizeChange() {
  TTrackBar* t = TabUi->tbCellsSize;
  if (!t) return;
  LogIfPresent(kSrc, __LINE__, u"tbCellsSizeChange", u"Zoom level has changed", LOG_INFO,
               u"New level:" + IntToStr(t->Position()));
  if (Results) {
    Results->SetCellSize(t->Position());
    // The focus leaves the slider for the grid after a zoom.
    Results->FocusGrid();
  }
}

// Step 0 is a request to return to level 2, not a step of no size.
void TScan::StepCellSize(int32_t step) {
  TTrackBar* t = TabUi->tbCellsSize;
  if (!t) return;
  if (step == 0)
    t->SetPosition(2);
  else
    t->SetPosition(t->Position() + step);
}

// Copies the template named after ref plus "Ref" onto the control. Both must have exactly the same
// class, a derived one does not do; with no matching template the control stays as it was.
void TScan::CopyLook(TControl* c, const char16_t* ref) {
  if (!c || !Templates) return;
  auto* t = dynamic_cast<TControl*>(Templates->FindComponent(UnicodeString(ref) + u"Ref"));
  if (!t || typeid(*t) != typeid(*c)) return;
  // The look only: geometry, texts, tags and handlers stay the control's own.
  const TRect bounds = c->BoundsRect();
  const UnicodeString caption = c->Caption(), hint = c->Hint();
  // The tag holds the display mode of the value labels. If the template's tag came through, a
  // change of theme could switch a label from remaining to elapsed time.
  const intptr_t tag = c->Tag();
  const bool visible = c->Visible(), enabled = c->Enabled();
  auto click = c->OnClick;
  auto dbl = c->OnDblClick;
  auto enter = c->OnMouseEnter;
  auto leave = c->OnMouseLeave;
  c->AssignProperties(*t);
  c->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  c->SetCaption(caption);
  c->SetHint(hint);
  c->SetTag(tag);
  c->SetVisible(visible);
  c->SetEnabled(enabled);
  c->OnClick = click;
  c->OnDblClick = dbl;
  c->OnMouseEnter = enter;
  c->OnMouseLeave = leave;
}

// Before the results page exists only the tab header takes the theme. Afterwards each control
// first gets its template's look, then the adjustments and texts that depend on this search.
void TScan::RefreshAppearance() {
  if (!pResults) {
    if (Tab) Tab->ApplyTheme();
    return;
  }
  sScanTabUi& u = *TabUi;
  // Histogram titles.
  for (int h = 0; h < 2; ++h) {
    TLabel* title = u.Histo[h].Title;
    CopyLook(title, u"lHistoTitle");
    if (!title) continue;
    // The shift starts from the colour CopyLook has just brought in. Without that copy first, each
    // refresh would shift an already shifted colour.
    title->Font()->SetColor(TColor(AdjustColor(uint32_t(ColorToRGB(title->Font()->Color())), -0.05f, -0.1f, 0.02f)));
    title->SetCaption(h == 0 ? Text(11308, u"Analyzed file types") : Text(11310, u"Duplicate types"));
  }
  // Titles and values of the figures and folders pages; titles grow by text 18000.
  int64_t grow = 0;
  // A text that is not a number, or lies outside -100 to 100, means no growth.
  if (!TryStrToInt64(LangText(18000), grow) || grow < -100 || grow > 100) grow = 0;
  struct Pair {
    TLabel *title, *value;
    const char16_t* name;
  };
  const Pair pairs[] = {
      {u.lNumFiles2Scan, u.lNumFiles2ScanValue, u"lNumFiles2Scan"},
      {u.lNumGroupsFiles, u.lNumGroupsFilesValue, u"lNumGroupsFiles"},
      {u.lNumFilesDupl, u.lNumFilesDuplValue, u"lNumFilesDupl"},
      {u.lVolumeFilesDupl, u.lVolumeFilesDuplValue, u"lVolumeFilesDupl"},
      {u.lVolumeRecov, u.lVolumeRecovValue, u"lVolumeRecov"},
      {u.lDurationFiles, u.lDurationFilesValue, u"lDurationFiles"},
      {u.lNumFolders2Scan, u.lNumFolders2ScanValue, u"lNumFolders2Scan"},
      {u.lNumGroupsFolders, u.lNumGroupsFoldersValue, u"lNumGroupsFolders"},
      {u.lNumFoldersDupl, u.lNumFoldersDuplValue, u"lNumFoldersDupl"},
      {u.lVolumeFoldersDupl, u.lVolumeFoldersDuplValue, u"lVolumeFoldersDupl"},
      {u.lDurationFolders, u.lDurationFoldersValue, u"lDurationFolders"},
  };
  for (const Pair& p : pairs) {
    if (!p.title) continue;
    CopyLook(p.title, p.name);
    // The value's template name derives from the title's: "lNumFiles2Scan" leads to
    // "lNumFiles2ScanValueRef". The temporary string lives until the call returns, so its c_str()
    // stays valid.
    CopyLook(p.value, (UnicodeString(p.name) + u"Value").c_str());
    p.title->Font()->SetSize(p.title->Font()->Size() + int(grow));
  }
  // The duplicate labels' titles and hints.
  if (Criteria.bCompareContent) {
    const bool files1 = u.lNumFilesDuplValue->Tag() == 1, volume1 = u.lVolumeFilesDuplValue->Tag() == 1;
    u.lNumFilesDupl->SetCaption(files1 ? Text(11164, u"Files") : Text(11169, u"Duplicated files"));
    u.lNumFilesDuplValue->SetHint(Text(11159, u"Number of duplicate files"));
    u.lVolumeFilesDupl->SetCaption(volume1 ? Text(11176, u"Volume") : Text(11160, u"Duplicated Volume"));
    u.lVolumeFilesDuplValue->SetHint(volume1 ? Text(11166, u"Volume of data")
                                             : Text(11161, u"Volume of data\r\rcorresponding to the duplicate files"));
  } else {
    u.lNumFilesDupl->SetCaption(Text(11164, u"Files"));
    u.lNumFilesDuplValue->SetHint(Text(11165, u"Number of files"));
    u.lVolumeFilesDupl->SetCaption(Text(11176, u"Volume"));
    u.lVolumeFilesDuplValue->SetHint(Text(11166, u"Volume of data"));
  }
  // Buttons, panels, pictures, page look.
  CopyLook(u.sbPauseContinue, u"sbPauseContinue");
  CopyLook(u.sbStop, u"sbStop");
  CopyLook(u.lJobRunning, u"lJobRunning");
  CopyLook(u.sbFilterFTimage, u"sbFilterFTimage");
  CopyLook(u.sbFilterFTvideo, u"sbFilterFTvideo");
  CopyLook(u.sbFilterFTaudio, u"sbFilterFTaudio");
  CopyLook(u.sbFilterFiles, u"sbFilterFiles");
  CopyLook(u.sbFilterFolders, u"sbFilterFolders");
  if (Templates) {
    if (auto* ref = dynamic_cast<TControl*>(Templates->FindComponent(u"pLeftRef"))) u.pLeft->SetColor(ref->Color());
    if (auto* ref = dynamic_cast<TControl*>(Templates->FindComponent(u"pRightRef"))) u.pRight->SetColor(ref->Color());
    // Only the picture is taken over: the width of imProgress shows the progress and must not come
    // from the template.
    const std::pair<TImage*, const char16_t*> pictures[] = {{u.imLeft, u"imLeftRef"},
                                                            {u.imProgress, u"imProgressRef"},
                                                            {u.imStatsFiles, u"imStatsFilesRef"},
                                                            {u.imStatsFolders, u"imStatsFoldersRef"}};
    for (const auto& [image, ref] : pictures)
      if (auto* t = dynamic_cast<TImage*>(Templates->FindComponent(ref))) image->Picture()->Assign(t->Picture());
    if (auto* t = dynamic_cast<TPageControl*>(Templates->FindComponent(u"pcStatsRef"))) CopyTabLook(u.pcStats, t);
  }
  if (u.shProgress) u.shProgress->SetBrushColor(ThemeValues.ColorExifFixedBack);
  for (sHistoPage& h : u.Histo) CopyLook(h.Box, u"sbStatsHisto");
  CopyLook(u.pProgress, u"pProgress");
  CopyLook(u.lProgress, u"lProgress");
  if (Results) Results->ApplyTheme();
  // The slider repaints in the new style.
  if (u.tbCellsSize) {
    u.tbCellsSize->SetEnabled(false);
    u.tbCellsSize->SetEnabled(true);
  }
  // The histograms' colours.
  for (auto& h : Histograms)
    if (h) h->Recolour();
  // Owner-drawn menus unless the theme asks for plain ones.
  for (TPopupMenu* m : u.Menus)
    if (m) SetMenuOwnerDraw(m->Items(), ThemeValues.MenuOwnerDraw);
  // The grid's animation and the header.
  if (Results) Results->SetAnimationInterval(ThemeValues.AnimSearchingTimer);
  if (Tab) Tab->ApplyTheme();
  // Comes last because the duration format is a theme value, so the figures have to be written
  // again.
  RefreshStatistics();
}

// Sets the texts that CopyLook leaves alone, and relies on RefreshAppearance for the titles and
// hints of the figures. The summary is rebuilt because its hint is stored as finished text.
void TScan::RefreshLanguage() {
  sScanTabUi& u = *TabUi;
  // The hint is read from the template, so the templates must already be in the new language.
  if (u.aiJobRunning && Templates)
    if (auto* t = dynamic_cast<TControl*>(Templates->FindComponent(u"aiJobRunningRef"))) u.aiJobRunning->SetHint(t->Hint());
  if (u.bJobCancel) u.bJobCancel->SetCaption(Text(124, u"Cancel"));
  // The grid: no item shown, its menus in the new language.
  if (Results) {
    Results->ShowItemInfo(nullptr);
    Results->SetMenuCaptions();
  }
  RefreshAppearance();
  ShowGroupCounters();
  if (Tab) Tab->RefreshCaption();
  if (u.miLeft)
    u.miLeft->SetCaption(IsSidePanelReduced() ? Text(11352, u"Enlarge the panel") : Text(11350, u"Reduce the panel"));
  BuildSearchSummary();
  RefreshStatistics();
}

// Index 0 is the analysed types, 1 the duplicates. The histogram is created when first shown and
// kept from then on; a missing ByVolume item means by count.
void TScan::HistoShow(int32_t h) {
  sHistoPage& page = TabUi->Histo[h];
  if (!page.Box) return;
  if (!Histograms[h]) Histograms[h] = std::make_unique<TExtHistogram>(this, Results, page.Box, h + 1);
  Histograms[h]->Refresh(50, true, page.ByVolume && page.ByVolume->Checked());
}

// The texts are fetched at each opening, so a change of language needs no refresh of this menu.
void TScan::HistoPopup(int32_t h) {
  sHistoPage& page = TabUi->Histo[h];
  if (page.ByVolume) page.ByVolume->SetCaption(LangText(11160));
  if (page.ByCount) page.ByCount->SetCaption(LangText(13520));
  if (page.Copy) page.Copy->SetCaption(LangText(15970));
}

// The check marks are set even before a histogram exists; HistoShow reads them when it creates
// one.
void TScan::HistoByVolume(int32_t h, bool byVolume) {
  sHistoPage& page = TabUi->Histo[h];
  if (page.ByVolume) page.ByVolume->SetChecked(byVolume);
  if (page.ByCount) page.ByCount->SetChecked(!byVolume);
  if (Histograms[h]) Histograms[h]->Refresh(50, true, byVolume);
}

void TScan::HistoCopy(int32_t h) {
  if (Histograms[h] && Clipboard) Clipboard->SetAsText(Histograms[h]->AsText());
}

// Does not create the histogram, so UpdateProgress can call it before the page was ever shown.
void TScan::RefreshDuplicateHistogram() {
  const sHistoPage& page = TabUi->Histo[1];
  if (Histograms[1]) Histograms[1]->Refresh(50, true, page.ByVolume && page.ByVolume->Checked());
}

void TScan::RecomputeHistogram() { RefreshDuplicateHistogram(); }
