// An invisible media player control that plays one sound at a time, asynchronously.
#pragma once
#include <memory>
#include "ui/Controls.h"

namespace ui {

enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };
enum TMPDeviceTypes { dtAutoSelect, dtAVIVideo, dtCDAudio, dtWaveAudio, dtSequencer, dtOther };

// Raised by Open and Play when the file cannot be opened or there is no sound device.
class EMCIDeviceError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

class TMediaPlayer : public TWinControl {
 public:
  explicit TMediaPlayer(TComponent* owner);
  ~TMediaPlayer() override;
  const char* ClassName() const override { return "TMediaPlayer"; }
  const UnicodeString& FileName() const { return fileName_; }
  void SetFileName(const UnicodeString& v) { fileName_ = v; }
  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool v) { autoOpen_ = v; }
  TMPDeviceTypes DeviceType() const { return deviceType_; }
  void SetDeviceType(TMPDeviceTypes v) { deviceType_ = v; }
  // Opens FileName on the default sound output; raises EMCIDeviceError when it cannot.
  void Open();
  // Starts playing the open file (opening it first when needed) and returns at once.
  void Play();
  // Stop and Close act on the player in whatever state it is in.
  void Stop();
  void Close();
  TMPModes Mode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  UnicodeString fileName_;
  bool autoOpen_ = false;
  TMPDeviceTypes deviceType_ = dtAutoSelect;
};

}  // namespace ui
