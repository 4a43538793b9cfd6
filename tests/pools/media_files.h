// The folders of pictures, clips and songs the similar-media searches run over, each with the
// names of the files that group with its original and the number of files that decode.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/media/audio_fixtures.h"
#include "tests/pools/media_search.h"
#include "tests/pools/pools_fixture.h"

namespace pooltest {

// One picture and its resized, re-encoded, turned and mirrored copies, an unrelated picture, an
// identical copy and two damaged files (nine files, eight of which decode).
inline void MakePictures(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  auto p = [&](const char* name) { return (root / name).string(); };
  const std::string base = p("base.png");
  RunAll({Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=320x240", "-frames:v", "1", base}),
          Ffmpeg({"-f", "lavfi", "-i", "smptebars=s=320x240", "-frames:v", "1", p("other.png")})});
  RunAll({Ffmpeg({"-i", base, "-vf", "scale=160:120", p("small.png")}),
          Ffmpeg({"-i", base, "-q:v", "12", p("lossy.jpg")}),
          Ffmpeg({"-i", base, "-vf", "transpose=1", p("turned.png")}),
          Ffmpeg({"-i", base, "-vf", "hflip", p("mirrored.png")})});
  std::filesystem::copy_file(base, p("copy.png"));
  WriteBytes(root / "noise.png", Pattern(5000, 9));
  const std::string jpg = ReadBytes(root / "lossy.jpg");
  WriteBytes(root / "truncated.jpg", jpg.substr(0, jpg.size() / 3));
}

// The pictures that group with the original when rotations and symmetries count.
inline const std::set<std::string> kPictureFamily = {"base.png",  "copy.png",   "small.png",
                                                     "lossy.jpg", "turned.png", "mirrored.png"};

// An 8-second test pattern and its copies, two unrelated clips, a clip without a usable frame
// and two damaged files (eleven files, nine of which decode).
inline void MakeClips(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  auto p = [&](const char* name) { return (root / name).string(); };
  const std::string base = p("base.mp4");
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  auto make = [&](std::vector<std::string> in, const std::string& out, std::vector<std::string> codec) {
    std::vector<std::string> a = std::move(in);
    a.insert(a.end(), codec.begin(), codec.end());
    a.push_back(out);
    return Ffmpeg(a);
  };
  RunAll({make({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=8"}, base, x264),
          make({"-f", "lavfi", "-i", "mandelbrot=s=320x180:r=10", "-t", "8"}, p("fractal.mp4"), x264),
          make({"-f", "lavfi", "-i", "life=s=320x180:r=10:mold=10:ratio=0.1", "-t", "8"}, p("life.mkv"), x264),
          make({"-f", "lavfi", "-i", "color=c=black:s=320x180:r=10:d=8"}, p("black.mp4"), x264)});
  RunAll({make({"-i", base}, p("lowrate.mp4"), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "35"}),
          make({"-i", base}, p("mpeg4.avi"), {"-c:v", "mpeg4", "-q:v", "8"}),
          make({"-i", base, "-vf", "scale=160:90"}, p("half.mp4"), x264),
          make({"-ss", "2", "-i", base}, p("trimmed.mp4"), x264)});
  std::filesystem::copy_file(base, p("copy.mp4"));
  WriteBytes(root / "noise.mp4", Pattern(20000, 5));
  const std::string bytes = ReadBytes(root / "mpeg4.avi");
  WriteBytes(root / "truncated.avi", bytes.substr(0, 2000));
}

inline const std::set<std::string> kClipFamily = {"base.mp4",  "copy.mp4", "lowrate.mp4",
                                                  "mpeg4.avi", "half.mp4", "trimmed.mp4"};

// A 20-second melody and its encoded, resampled, quieter and mono copies, another melody, a short
// one, a silent song and a damaged file (thirteen files, all of which are read).
inline void MakeSongs(const std::filesystem::path& root) {
  using namespace audiotest;
  std::filesystem::create_directories(root);
  auto p = [&](const char* name) { return (root / name).string(); };
  const std::filesystem::path base = root / "base.wav";
  const auto melody = Melody(44100, 20, 11, 0.3);
  WriteWav(base, 44100, 2, Stereo(melody, melody));
  const auto other = Melody(44100, 20, 12, 0.3);
  WriteWav(root / "other.wav", 44100, 1, other);
  WriteWav(root / "short.wav", 44100, 1, Melody(44100, 8, 11));
  WriteWav(root / "silent.wav", 44100, 1, std::vector<double>(44100 * 20, 0.0));
  RunAll({Ffmpeg({"-i", base.string(), "-c:a", "libmp3lame", "-b:a", "128k", p("mp3_128.mp3")}),
          Ffmpeg({"-i", base.string(), "-c:a", "libmp3lame", "-b:a", "64k", p("mp3_64.mp3")}),
          Ffmpeg({"-i", base.string(), "-c:a", "libvorbis", "-q:a", "3", p("vorbis.ogg")}),
          Ffmpeg({"-i", base.string(), "-c:a", "flac", p("lossless.flac")}),
          Ffmpeg({"-i", base.string(), "-ar", "22050", p("half_rate.wav")}),
          Ffmpeg({"-i", base.string(), "-af", "volume=0.5", p("quieter.wav")}),
          Ffmpeg({"-i", base.string(), "-ac", "1", p("mono.wav")})});
  std::filesystem::copy_file(base, p("copy.wav"));
  WriteBytes(root / "noise.mp3", Pattern(30000, 3));
}

inline const std::set<std::string> kSongFamily = {"base.wav",      "copy.wav",      "mp3_128.mp3",
                                                  "mp3_64.mp3",    "vorbis.ogg",    "lossless.flac",
                                                  "half_rate.wav", "quieter.wav",   "mono.wav"};

}  // namespace pooltest
