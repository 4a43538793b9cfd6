/*
 * Plays a local sound file through Qt's media player behind a hidden control. Open builds an
 * output and a player for the current file name, Play starts the player and may open the file
 * first, and Close drops both objects. The open flag is set only after Open has passed its checks,
 * and without it Mode reports mpNotReady.
 */
#include "ui/MediaPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include "ui/QtBridge.h"
#include "ui/Widgets.h"

namespace ui {

// Members are destroyed in reverse order, so output comes first to outlive the player that uses
// it.
struct TMediaPlayer::Impl {
  std::unique_ptr<QAudioOutput> output;
  std::unique_ptr<QMediaPlayer> player;
  bool open = false;
};

TMediaPlayer::TMediaPlayer(TComponent* owner) : TWinControl(owner, new ZWidget(true)), impl_(std::make_unique<Impl>()) {
  static_cast<ZWidget*>(widget_)->ctl = this;
  SetVisible(false);
}
TMediaPlayer::~TMediaPlayer() { Close(); }

void TMediaPlayer::Open() {
  // An earlier sound is closed even if the new file then fails to open.
  Close();
  QFileInfo fi(QStr(fileName_));
  if (fileName_.empty() || !fi.isFile() || !fi.isReadable())
    throw EMCIDeviceError(u"The specified file cannot be opened: " + fileName_);
  QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) throw EMCIDeviceError(u"There is no sound device to play " + fileName_);
  impl_->output = std::make_unique<QAudioOutput>(device);
  impl_->player = std::make_unique<QMediaPlayer>();
  impl_->player->setAudioOutput(impl_->output.get());
  impl_->player->setSource(QUrl::fromLocalFile(fi.absoluteFilePath()));
  if (impl_->player->error() != QMediaPlayer::NoError) {
    // The text is copied before Close destroys the player it comes from.
    UnicodeString why = UStr(impl_->player->errorString());
    Close();
    throw EMCIDeviceError(u"The specified file cannot be played: " + why);
  }
  impl_->open = true;
}

void TMediaPlayer::Play() {
  if (!impl_->open) {
    if (!autoOpen_) throw EMCIDeviceError(u"The media player is not open");
    Open();
  }
  impl_->player->play();
}

void TMediaPlayer::Stop() {
  if (impl_->player) impl_->player->stop();
}

void TMediaPlayer::Close() {
  if (impl_->player) impl_->player->stop();
  impl_->player.reset();
  impl_->output.reset();
  impl_->open = false;
}

TMPModes TMediaPlayer::Mode() const {
  if (!impl_->open || !impl_->player) return mpNotReady;
  switch (impl_->player->playbackState()) {
    case QMediaPlayer::PlayingState: return mpPlaying;
    case QMediaPlayer::PausedState: return mpPaused;
    default: return mpStopped;
  }
}

}  // namespace ui
