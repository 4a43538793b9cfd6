#include "results/Viewer.h"

#include <algorithm>
#include <exception>

#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/Numeric.h"
#include "foundation/Sound.h"
#include "foundation/ThemesKeys.h"
#include "media/BitmapStretch.h"
#include "media/AVcodec.h"
#include "media/BitmapFiles.h"
#include "media/EmbeddedPicture.h"
#include "media/Exif.h"
#include "media/IdCards.h"
#include "media/ImageDecode.h"
#include "media/MediaSettings.h"
#include "media/MetadataAudio.h"
#include "media/Thumbnail2Image.h"
#include "media/records/MediaInfo.h"
#include "media/records/VideoInfo.h"
#include "platform/exception.h"
#include "platform/thumbcache.h"
#include "results/ScanGrid.h"
#include "results/ScanGridThumbs.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"

namespace {

const char16_t* const kSrc = u"Viewer.cpp";

// Replaces every CR LF of a language text by a blank.
UnicodeString OneLine(UnicodeString s) {
  for (size_t p; (p = s.find(u"\r\n")) != UnicodeString::npos;) s.replace(p, 2, u" ");
  return s;
}

// The default pictures: a frame with the family's sign, drawn once per viewer.
void AddDefaultPicture(ui::TImageList* list, int32_t family) {
  ui::TBitmap b(256, 256, ui::pf32bit);
  ui::TCanvas* c = b.Canvas();
  c->SetAntialias(true);
  c->Brush()->SetColor(ui::TColor(0x505050));
  c->FillRect(ui::Rect(0, 0, 256, 256));
  c->Brush()->SetColor(ui::TColor(0x303030));
  c->Pen()->SetColor(ui::TColor(0x909090));
  c->Pen()->SetWidth(4);
  c->Rectangle(24, 40, 232, 216);
  c->Brush()->SetColor(ui::TColor(0xB0B0B0));
  c->Pen()->SetColor(ui::TColor(0xB0B0B0));
  c->Pen()->SetWidth(1);
  if (family == 0) {
    // A sun over two hills.
    c->Ellipse(160, 64, 200, 104);
    c->Polygon({{40, 200}, {100, 110}, {150, 200}});
    c->Polygon({{110, 200}, {170, 130}, {216, 200}});
  } else if (family == 1) {
    // A film strip with a play sign.
    for (int32_t y = 56; y < 200; y += 28) {
      c->FillRect(ui::Rect(36, y, 52, y + 14));
      c->FillRect(ui::Rect(204, y, 220, y + 14));
    }
    c->Polygon({{104, 88}, {104, 168}, {168, 128}});
  } else {
    // Two joined notes.
    c->Ellipse(72, 160, 112, 192);
    c->Ellipse(152, 144, 192, 176);
    c->FillRect(ui::Rect(104, 72, 112, 176));
    c->FillRect(ui::Rect(184, 56, 192, 160));
    c->Polygon({{104, 72}, {192, 56}, {192, 76}, {104, 92}});
  }
  list->Add(&b, nullptr);
}

bool Family(const TScanItem* item, uint8_t ft) { return item && item->Card && item->Card->FT == ft; }

}  // namespace

TfViewer::TfViewer(ui::TComponent* owner, TScanDrawGrid* grid, ui::TPoint cell) : ui::TForm(owner), grid_(grid), cell_(cell) {
  SetBorderStyle(ui::bsNone);
  SetFormStyle(ui::fsStayOnTop);
  SetKeyPreview(true);
  Font()->SetName(u"Tahoma");
  Font()->SetHeight(-15);
  const ui::TColor back = ThemeValues.ColorFullScreenBack, fore = ThemeValues.ColorFullScreenFont;
  SetColor(back);

  pData = new ui::TPanel(this);
  pData->SetParent(this);
  pData->SetBevelOuter(ui::bvNone);
  pData->SetAlign(ui::alBottom);
  pData->SetHeight(23);
  pData->SetColor(back);
  pData->SetParentBackground(false);
  ui::TLabel** labels[] = {&lCell, &lDimensions, &lSize, &lDate, &lPathFilename};
  for (ui::TLabel** l : labels) {
    *l = new ui::TLabel(this);
    (*l)->SetParent(pData);
    (*l)->SetAutoSize(true);
    (*l)->SetColor(back);
    (*l)->Font()->SetColor(fore);
  }

  sbPicture = new ui::TScrollBox(this);
  sbPicture->SetParent(this);
  sbPicture->SetBorderNone(true);
  sbPicture->SetDoubleBuffered(true);
  sbPicture->SetColor(back);
  for (ui::TControlScrollBar* bar : {sbPicture->VertScrollBar(), sbPicture->HorzScrollBar()}) {
    bar->SetVisible(false);
    bar->SetIncrement(20);
    bar->SetTracking(true);
  }
  sbPicture->SetAlign(ui::alClient);

  imPicture = new ui::TImage(this);
  imPicture->SetParent(sbPicture);
  imPicture->SetCenter(true);
  imPicture->SetStretch(true);
  imPicture->SetProportional(true);
  imPicture->SetBounds(0, 0, 0, 0);

  sNoMoreImage = new ui::TShape(this);
  sNoMoreImage->SetParent(sbPicture);
  sNoMoreImage->SetVisible(false);
  sNoMoreImage->SetBrushColor(fore);
  sNoMoreImage->Pen()->SetColor(fore);

  lMessage = new ui::TLabel(this);
  lMessage->SetParent(sbPicture);
  lMessage->SetAutoSize(true);
  lMessage->SetAlignment(ui::taCenter);
  lMessage->SetTransparent(true);
  lMessage->SetColor(back);
  lMessage->Font()->SetColor(fore);

  ilDefaultImage = new ui::TImageList(this, 256, 256);
  for (int32_t f = 0; f < 3; ++f) AddDefaultPicture(ilDefaultImage, f);

  decoder_ = std::make_unique<TAVcodec>(true, nullptr);
  FitSize = ui::TSize{ui::Screen->Width(), ui::Screen->Height()};

  OnResize = [this](ui::TObject* s) { FormResize(s); };
  OnKeyDown = [this](ui::TObject* s, uint16_t& k, ui::TShiftState sh) { FormKeyDown(s, k, sh); };
  OnKeyUp = [this](ui::TObject* s, uint16_t& k, ui::TShiftState sh) { FormKeyUp(s, k, sh); };
  sbPicture->OnMouseWheelUp = [this](ui::TObject* s, ui::TShiftState sh, ui::TPoint p, bool& h) {
    sbPictureMouseWheelUp(s, sh, p, h);
  };
  sbPicture->OnMouseWheelDown = [this](ui::TObject* s, ui::TShiftState sh, ui::TPoint p, bool& h) {
    sbPictureMouseWheelDown(s, sh, p, h);
  };
  // Maximised and borderless: it covers the screen when shown, and FormResize shows the cell.
  SetWindowState(ui::wsMaximized);
}

TfViewer::~TfViewer() {
  OnResize = nullptr;
  cache_.clear();
  cacheCount_ = 0;
  cachePixels_ = 0;
  decoder_.reset();
}

float TfViewer::ZoomFactor() const { return 1.0f + 0.25f * float(zoomStep_ - 1); }

int32_t TfViewer::GroupRows() const { return grid_->RowCount() - grid_->FixedRows(); }

void TfViewer::FormResize(ui::TObject*) { ShowCell(cell_.X, cell_.Y); }

void TfViewer::PlaceInBox(ui::TControl* c, int32_t left, int32_t top, int32_t width, int32_t height) {
  c->SetBounds(left + sbPicture->HorzScrollBar()->Position(), top + sbPicture->VertScrollBar()->Position(), width,
               height);
}

void TfViewer::CenterMessage() {
  // An empty message draws nothing.
  lMessage->SetVisible(!lMessage->Caption().empty());
  lMessage->AdjustSize();
  PlaceInBox(lMessage, (sbPicture->Width() - lMessage->Width()) / 2, sbPicture->Height() / 2, lMessage->Width(),
             lMessage->Height());
}

void TfViewer::ShowCell(int32_t c, int32_t r) {
  const int32_t groups = grid_->GetGroupRowCount();
  if (groups < r) return;
  TScanItem* item = grid_->GetCellItem(r, c);
  int32_t n = 0;
  if (item) {
    TGroupItems* g = item->View ? item->View->Group : nullptr;
    if (!g) g = grid_->GetRowGroup(r);
    n = g ? g->CountVisibleItems() : 0;
    const uint8_t status = item->View ? uint8_t(item->View->Status) : 0;
    const bool picture = status < 2 || status > 4;
    if (status == 3) lMessage->SetCaption(OneLine(LangText(11285)));
    else if (status == 4) lMessage->SetCaption(OneLine(LangText(11286)));
    else lMessage->SetCaption(u"");
    CenterMessage();
    const bool sized = Family(item, FT_IMAGE) || Family(item, FT_VIDEO);
    lDimensions->SetVisible(sized);
    lDimensions->SetCaption(IntToStr(int32_t(item->Row.MediaWidth)) + u"x" + IntToStr(int32_t(item->Row.MediaHeight)));
    lPathFilename->SetCaption(item->GetPathFilename());
    lDate->SetCaption(item->Day.ToText(grid_->Host() ? grid_->Host()->DateFormatIndex() : 0));
    lSize->SetCaption(SizeToStr(int64_t(item->Size), 2, u" ") + LangText(11041));
    if (!picture) {
      ShowPicture(nullptr);
    } else {
      auto it = cache_.find(item);
      const TBitmapEx* b = it != cache_.end() ? it->second.get() : LoadImageW(item);
      if (b) {
        ShowPicture(b);
      } else {
        const int32_t index = Family(item, FT_AUDIO) ? 2 : Family(item, FT_VIDEO) ? 1 : 0;
        ui::TBitmap def;
        ilDefaultImage->GetBitmap(index, &def);
        imPicture->Picture()->Assign(&def);
        defaultShown_ = index;
      }
      LayoutPicture(false);
    }
  } else {
    ShowPicture(nullptr);
    for (ui::TLabel* l : {lDimensions, lPathFilename, lDate, lSize}) l->SetCaption(u"");
  }
  cell_ = {c, r};
  currentItem_ = item;
  lCell->SetCaption(u"(" + IntToStr(c) + u"/" + IntToStr(n) + u", " + IntToStr(r) + u"/" + IntToStr(groups) + u")");
  LayoutDetails();
}

void TfViewer::LayoutDetails() {
  int32_t x = 6;
  for (ui::TLabel* l : {lCell, lDimensions, lSize, lDate, lPathFilename}) {
    if (!l->Visible()) continue;
    l->AdjustSize();
    l->SetBounds(x, (pData->Height() - l->Height()) / 2, l->Width(), l->Height());
    x += l->Width() + 20;
  }
}

void TfViewer::ShowPicture(const TBitmapEx* bitmap) {
  defaultShown_ = -1;
  if (!bitmap) {
    imPicture->Picture()->Assign(static_cast<const ui::TGraphic*>(nullptr));
    return;
  }
  std::unique_ptr<ui::TBitmap> copy = ToLayerBitmap(*bitmap);
  imPicture->Picture()->Assign(copy.get());
}

const TBitmapEx* TfViewer::LoadImageW(TScanItem* item) {
  if (!item) return nullptr;
  auto b = std::make_unique<TBitmapEx>();
  // Turn of the decoders that give the picture as stored: the file's EXIF orientation.
  int32_t orientation = 1;
  try {
    const UnicodeString path = item->CacheFile4Analysis(false);
    const uint8_t family = item->Card ? item->Card->FT : 0;
    if (family == FT_AUDIO) {
      TMetadataAudio tags;
      TMediaInfo mi;
      // Open answers false on success.
      if (!path.empty() && !tags.Open(path) && tags.GetMetadata(MI_COVER, mi) == 0 && mi.Has(MI_COVER) && mi.Cover &&
          !mi.Cover->Empty()) {
        *b = *mi.Cover;
      } else {
        // The desktop's thumbnail; its rows come top-down already.
        uint32_t flags = 0;
        if (path.empty() || GetShellThumbnail(path, 512, platform::WTS_FORCEEXTRACTION, *b, flags) != 0) return nullptr;
      }
    } else if (family == FT_VIDEO) {
      if (!item->HasCachedThumbnail()) {
        sVideoInfo info{};
        decoder_->ProcessVideo(item, info, false, true, 0);
      }
      if (!item->HasCachedThumbnail() || !LoadJpegFile(*b, item->GetThumbnailPath(), true)) return nullptr;
    } else if (family == FT_IMAGE) {
      switch (item->Card->eCodecViewer) {
        case CODEC_EXIF: {
          bool done = false;
          if (MediaSettings().ET_Raw != 0 && !path.empty()) {
            TExif exif;
            sEmbeddedPicture pic;
            // Reduced to the screen anyway: decoded at the smallest scale that still covers it.
            const int32_t minLongSide = RegistrySettings.Resize != 0 ? std::max(FitSize.cx, FitSize.cy) : 0;
            if (exif.Open(path) == 0 && exif.Parse() == 0 &&
                TakeEmbeddedPicture(exif, MediaSettings().ETDMM, pic, minLongSide)) {
              // Upright as the grid's thumbnail: the photo's turn less the picture's own.
              const int32_t angle = pic.PhotoAngle - pic.PictureAngle;
              *b = angle != 0 ? pic.Picture.Rotate(angle) : std::move(pic.Picture);
              done = true;
            }
          }
          if (!done) {
            std::unique_ptr<TBitmapEx> shell;
            TMediaInfo mi;
            TPathVideoItem local(path);
            TThumbnail2Image::ExtractItem(&local, shell, mi);
            if (shell && !shell->Empty()) *b = mi.Angle != 0 ? shell->Rotate(mi.Angle) : std::move(*shell);
          }
          break;
        }
        case CODEC_IMAGING:
        case CODEC_FFMPEG: {
          // The orientation the grid's thumbnail is turned by.
          orientation = AngleToOrientation(ImageExifAngle(path));
          if (item->Card->eCodecViewer == CODEC_IMAGING) {
            // A JPEG that is reduced to the screen anyway is decoded at the smallest scale that
            // still covers it: the same picture with a half or a quarter of the work.
            bool done = false;
            std::vector<uint8_t> head;
            if (RegistrySettings.Resize != 0 && ReadFileHead(path, 3, head) && head.size() == 3 && head[0] == 0xFF &&
                head[1] == 0xD8 && head[2] == 0xFF) {
              std::vector<uint8_t> bytes;
              uint32_t error = 0;
              sDecodedPicture d;
              if (ReadFileBytes(path, bytes, 1ull << 30, error) &&
                  DecodeJpegPicture(bytes.data(), bytes.size(), d, std::max(FitSize.cx, FitSize.cy))) {
                *b = std::move(d.Bitmap);
                done = true;
              }
            }
            if (!done && !DecodeImagePlatform(path, *b)) return nullptr;
          } else {
            TPathVideoItem local(path);
            TMediaInfo frame;
            sBmpImage bmp;
            decoder_->ProcessImage(&local, 1, false, false, frame, &bmp);
            // The memory image becomes the bitmap's own (no copy).
            if (b->AdoptBmpImage(std::move(bmp.Image)) != 0x1003u) {
              LogIfPresent(kSrc, __LINE__, u"LoadImageW", u"LoadFromBmp failed!", LOG_ERROR, item->ToLogText(2));
              return nullptr;
            }
            if (b->BitsPerPixel() == 32) b->AlphaFormat = TAlphaFormat::afDefined;
          }
          break;
        }
        default:
          return nullptr;
      }
    } else {
      return nullptr;
    }
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"LoadImageW", e.Message, LOG_ERROR, item->ToLogText(2));
    return nullptr;
  } catch (const platform::Exception& e) {
    LogIfPresent(kSrc, __LINE__, u"LoadImageW", e.Message, LOG_ERROR, item->ToLogText(2));
    return nullptr;
  } catch (const std::exception& e) {
    LogIfPresent(kSrc, __LINE__, u"LoadImageW", platform::FromUtf8(e.what()), LOG_ERROR, item->ToLogText(2));
    return nullptr;
  }
  // Nothing decoded: the family's default picture.
  if (b->Empty()) return nullptr;

  // Fitted to the screen.
  const int32_t sw = FitSize.cx, sh = FitSize.cy;
  if (RegistrySettings.Resize != 0 && sw > 0 && sh > 0 && (b->Width() > sw || b->Height() > sh)) {
    const float rw = float(b->Width()) / float(sw), rh = float(b->Height()) / float(sh);
    int32_t w = sw, h = sh;
    if (rw > rh) h = int32_t(float(b->Height()) / rw);
    else w = int32_t(float(b->Width()) / rh);
    TBitmapEx fitted;
    if (StretchBitmap(fitted, *b, std::max(1, w), std::max(1, h))) {
      fitted.AlphaFormat = b->AlphaFormat;
      *b = std::move(fitted);
    }
  }
  // Upright.
  if (orientation == 3 || orientation == 6 || orientation == 8) {
    const TAlphaFormat af = b->AlphaFormat;
    *b = orientation == 3 ? b->Rotate180() : orientation == 6 ? b->Rotate90() : b->Rotate270();
    b->AlphaFormat = af;
  }
  const TBitmapEx* kept = b.get();
  CachePicture(item, std::move(b));
  return kept;
}

void TfViewer::TrimCache() {
  const uint64_t maxCount = uint64_t(std::max(0, RegistrySettings.CacheNumFilesMax));
  const uint64_t maxPixels = uint64_t(uint32_t(RegistrySettings.CacheBytesMax)) / 3;
  auto dropFirst = [this] {
    auto first = cache_.begin();
    cachePixels_ -= uint64_t(first->second->Width()) * uint64_t(first->second->Height());
    cache_.erase(first);
    --cacheCount_;
  };
  while (!cache_.empty() && cacheCount_ >= maxCount) dropFirst();
  while (!cache_.empty() && cachePixels_ >= maxPixels) dropFirst();
}

void TfViewer::CachePicture(TScanItem* item, std::unique_ptr<TBitmapEx> bitmap) {
  TrimCache();
  const uint64_t pixels = uint64_t(bitmap->Width()) * uint64_t(bitmap->Height());
  auto [it, inserted] = cache_.try_emplace(item, nullptr);
  if (!inserted) cachePixels_ -= uint64_t(it->second->Width()) * uint64_t(it->second->Height());
  else ++cacheCount_;
  it->second = std::move(bitmap);
  cachePixels_ += pixels;
}

void TfViewer::LayoutPicture(bool recentre) {
  const float f = ZoomFactor();
  const int32_t bw = sbPicture->Width(), bh = sbPicture->Height();
  ui::TControlScrollBar* hb = sbPicture->HorzScrollBar();
  ui::TControlScrollBar* vb = sbPicture->VertScrollBar();
  int32_t w = 0, h = 0;
  const int32_t pw = imPicture->Picture()->Width(), ph = imPicture->Picture()->Height();
  const int32_t boxW = int32_t(float(bw) * f), boxH = int32_t(float(bh) * f);
  if (pw > 0 && ph > 0 && boxW > 0 && boxH > 0) {
    const ui::TSize s = FitSizeKeepAspect(ui::TSize{int32_t(float(pw) * f), int32_t(float(ph) * f)}, ui::TSize{boxW, boxH});
    w = s.cx;
    h = s.cy;
  }
  hb->SetRange(w);
  vb->SetRange(h);
  hb->SetVisible(bw < w);
  vb->SetVisible(bh < h);
  if (recentre) {
    hb->SetPosition((hb->Range() - bw) / 2);
    vb->SetPosition((vb->Range() - bh) / 2);
  }
  // The box scrolls its children: at content position 0 the picture's left edge is at minus the
  // scroll position, where the picture of a box with a visible bar goes.
  const int32_t left = hb->IsScrollBarVisible() ? 0 : (bw - w) / 2;
  const int32_t top = vb->IsScrollBarVisible() ? 0 : (bh - h) / 2;
  imPicture->SetBounds(left, top, w, h);
  CenterMessage();
}

void TfViewer::ShowEdgeBar(int32_t edge) {
  const int32_t bw = sbPicture->Width(), bh = sbPicture->Height();
  switch (edge) {
    case 1: PlaceInBox(sNoMoreImage, 0, 0, bw, 4); break;
    case 2: {
      const int32_t bar = sbPicture->HorzScrollBar()->IsScrollBarVisible() ? ui::HScrollArrowWidth() : 0;
      PlaceInBox(sNoMoreImage, 0, bh - 2 - bar, bw, 2);
      break;
    }
    case 3: PlaceInBox(sNoMoreImage, 0, 0, 4, bh); break;
    case 4: {
      const int32_t bar = sbPicture->VertScrollBar()->IsScrollBarVisible() ? ui::VScrollBarWidth() : 0;
      PlaceInBox(sNoMoreImage, bw - 4 - bar, 0, 4, bh);
      break;
    }
    default: return;
  }
  sNoMoreImage->SetBrushColor(ThemeValues.ColorFullScreenFont);
  sNoMoreImage->Pen()->SetColor(ThemeValues.ColorFullScreenFont);
  sNoMoreImage->SetVisible(true);
  sNoMoreImage->BringToFront();
}

void TfViewer::FormKeyUp(ui::TObject*, uint16_t&, ui::TShiftState) { sNoMoreImage->SetVisible(false); }

void TfViewer::FormKeyDown(ui::TObject*, uint16_t& key, ui::TShiftState shift) {
  const bool ctrl = (shift & ui::ssCtrl) != 0;
  const int32_t c = cell_.X, r = cell_.Y;
  ui::TControlScrollBar* hb = sbPicture->HorzScrollBar();
  ui::TControlScrollBar* vb = sbPicture->VertScrollBar();
  switch (key) {
    case ui::VK_ESCAPE:
      if (IsSoundPlaying()) StopSound();
      else Close();
      break;
    case ui::VK_SPACE: Close(); break;
    case ui::VK_PRIOR: ShowCell(1, 1); break;
    case ui::VK_NEXT: ShowCell(1, GroupRows()); break;
    case ui::VK_HOME: ShowCell(1, r); break;
    case ui::VK_END:
      if (TGroupItems* g = grid_->GetRowGroup(r)) ShowCell(g->CountVisibleItems(), r);
      break;
    case ui::VK_LEFT:
      if (ctrl) hb->SetPosition(hb->Position() - hb->Increment());
      else if (c >= 2) ShowCell(c - 1, r);
      else ShowEdgeBar(3);
      break;
    case ui::VK_RIGHT:
      if (ctrl) hb->SetPosition(hb->Position() + hb->Increment());
      else if (grid_->GetCellItem(r, c + 1)) ShowCell(c + 1, r);
      else ShowEdgeBar(4);
      break;
    case ui::VK_UP:
      if (ctrl) vb->SetPosition(vb->Position() - vb->Increment());
      else if (r < 2) ShowEdgeBar(1);
      else if (grid_->GetCellItem(r - 1, c) || c == 1) ShowCell(c, r - 1);
      else ShowCell(1, r - 1);
      break;
    case ui::VK_DOWN:
      if (ctrl) vb->SetPosition(vb->Position() + vb->Increment());
      else if (r >= GroupRows()) ShowEdgeBar(2);
      else if (grid_->GetCellItem(r + 1, c) || c == 1) ShowCell(c, r + 1);
      else ShowCell(1, r + 1);
      break;
    case 'P':
      // The grid's internal player: a second press on the playing item stops it.
      if (Family(currentItem_, FT_AUDIO)) grid_->InternalPlayer(currentItem_);
      break;
    case ui::VK_ADD:
      if (zoomStep_ < 20) ++zoomStep_;
      LayoutPicture(true);
      break;
    case ui::VK_SUBTRACT:
      if (zoomStep_ > 1) --zoomStep_;
      LayoutPicture(true);
      break;
    case ui::VK_OEM_PLUS:
      zoomStep_ = 1;
      LayoutPicture(true);
      break;
    default: break;
  }
}

void TfViewer::sbPictureMouseWheelUp(ui::TObject* s, ui::TShiftState, ui::TPoint, bool& handled) {
  uint16_t key = ui::VK_ADD;
  FormKeyDown(s, key, 0);
  handled = true;
}

void TfViewer::sbPictureMouseWheelDown(ui::TObject* s, ui::TShiftState, ui::TPoint, bool& handled) {
  uint16_t key = ui::VK_SUBTRACT;
  FormKeyDown(s, key, 0);
  handled = true;
}

void RunViewer(TScanDrawGrid& grid) {
  if (!grid.Scan || grid.Scan->Criteria.Mode == 0) return;
  auto viewer = std::make_unique<TfViewer>(ui::Application, &grid, grid.MouseCell);
  viewer->ShowModal();
}
