// The main form in process: a theme switch (ApplyTheme with re-applying: fonts, colours, pictures
// and every text), a language change (the next language file, then every text), and saving and
// loading a search profile, on the offscreen platform unless DISPLAY is set.
//
//   bench_mainwindow form [switches=20] [seconds=2]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "startup/FormZezer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its own copy, so sorting leaves the caller's samples in order. An even count gives the
// mean of the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and yields 2.5. No samples yield
// -1.
double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

double Since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int RunFormBench(int argc, char** argv) {
  // argv[1] is the word "form", so the numbers start at argv[2]. Text that is no number reads as 0
  // and is raised to 1, which leaves at least one sample for each median.
  const int switches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const double seconds = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 2.0;
  // The first parent_path drops the program's name, the second its folder, so the archives are
  // looked for one folder above this binary.
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const TBenchFolder rootFolder("zelkora-bench-form");
  const fs::path& root = rootFolder.path();
  fs::create_directories(root / "home");
  ::setenv("ZELKORA_HOME", (root / "home").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  // Has to come before Initialize: Qt chooses its platform plugin when the application object is
  // created.
  if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ResetSystemFolderLocations();
  SetDefaultRegistryValues(true);
  ui::Application->Initialize();
  // The shipped themes and the language file, and a second language file to change to.
  const AnsiString key = AddOnArchiveKey();
  const UnicodeString pw = AddOnArchivePassword();
  const auto lib = [&](const char* name) { return platform::FromUtf8((exeDir / name).string()); };
  // A nonzero result counts as failure, and the second archive is not tried once the first has
  // failed.
  if (InstallLib(lib("Themes.lib"), ThemesFolder(), key, pw, u"", u"x", u"") ||
      InstallLib(lib("Lang_x64.lib"), LangFolder(), key, pw, u"", u"x", u"")) {
    std::fprintf(stderr, "the add-on archives beside the program could not be unpacked (%s)\n", exeDir.c_str());
    return 2;
  }
  const fs::path langDir = platform::ToUtf8(LangFolder());
  std::error_code ec;
  // Same contents under another name, so a change still loads a whole file. With the error_code a
  // failed copy does not throw.
  fs::copy_file(langDir / "LangENx64.lng", langDir / "LangEOx64.lng", ec);
  auto* lang = new TLang(LangFolder(), u"<Zelkora>");
  lang->SetSource(LANG_SRC_DLL_THEN_EXE);
  Lang.store(lang);
  fFormZezer = new TfFormZezer(nullptr);
  auto form = std::make_unique<TfMain>(nullptr);
  TfMain* f = form.get();
  const int themes = f->cbThemes->Items()->Count();
  const int langs = Lang.load()->DllCount();
  // Also keeps the two remainders below from dividing by zero.
  if (themes < 1 || langs < 1) {
    std::fprintf(stderr, "no theme or no language file installed\n");
    return 2;
  }

  std::vector<double> theme, language;
  for (int i = 0; i < switches; ++i) {
    // Set before the clock starts, so choosing the entry is not timed. Three themes go 1, 2, 0, 1;
    // a single theme is applied again each time.
    f->cbThemes->SetItemIndex((i + 1) % themes);
    const auto t0 = Clock::now();
    f->ApplyTheme(true);
    theme.push_back(Since(t0));
  }
  for (int i = 0; i < switches; ++i) {
    const auto t0 = Clock::now();
    Lang.load()->LoadDll((i + 1) % langs);
    f->ApplyLanguageTexts();
    language.push_back(Since(t0));
  }
  // the profile as the dialog makes it: its values, then whether it loads the places
  SaveProfile(u"Bench");
  // Written once outside the timed loop, so the rate covers saving and loading alone.
  WriteProfileLoadDirs(u"Bench", false);
  long pairs = 0;
  const auto p0 = Clock::now();
  while (Since(p0) < seconds * 1000) {
    SaveProfile(u"Bench");
    if (LoadProfile(u"Bench") != 0) {
      std::fprintf(stderr, "the profile did not load back\n");
      return 1;
    }
    ++pairs;
  }
  // The clock is read again because the last pair may run past the limit: 150 pairs in 2.5 s are
  // 60 pairs/s, even when 2 s were asked for.
  const double pairsPerSecond = pairs / (Since(p0) / 1000);

  std::printf("in process, %s, the whole main form (%d themes, %d language files)\n",
              std::getenv("DISPLAY") ? "X server" : "offscreen", themes, langs);
  std::printf("  ApplyTheme(true), median of %d switches   %9.3f ms\n", switches, MedianMs(theme));
  std::printf("  language change, median of %d switches    %9.3f ms\n", switches, MedianMs(language));
  std::printf("  SaveProfile + LoadProfile                %9.1f pairs/s\n", pairsPerSecond);
  form.reset();
  delete fFormZezer;
  fFormZezer = nullptr;
  return 0;
}
