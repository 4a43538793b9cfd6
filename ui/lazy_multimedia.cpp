// Qt Multimedia is mapped at the first sound played (platform/lazylib.h): it pulls in the sound
// server's client and its codecs, some twenty shared objects. Only the functions that
// ui/MediaPlayer.cpp calls directly are bound here (virtual ones go through the objects'
// tables), by their mangled names.
#include "platform/lazylib.h"

#define ZK_LAZY_FUNCTIONS(X)                               \
  X(0, _ZN12QAudioDeviceD1Ev)                              \
  X(1, _ZN12QAudioOutputC1ERK12QAudioDeviceP7QObject)      \
  X(2, _ZN12QMediaPlayer14setAudioOutputEP12QAudioOutput)  \
  X(3, _ZN12QMediaPlayer4playEv)                           \
  X(4, _ZN12QMediaPlayer4stopEv)                           \
  X(5, _ZN12QMediaPlayer9setSourceERK4QUrl)                \
  X(6, _ZN12QMediaPlayerC1EP7QObject)                      \
  X(7, _ZN13QMediaDevices18defaultAudioOutputEv)           \
  X(8, _ZNK12QAudioDevice6isNullEv)                        \
  X(9, _ZNK12QMediaPlayer11errorStringEv)                  \
  X(10, _ZNK12QMediaPlayer13playbackStateEv)               \
  X(11, _ZNK12QMediaPlayer5errorEv)

ZK_LAZY_LIBRARY_GROUP(gMultimedia, "libQt6Multimedia.so.6")
