#include "app/Zelkora.h"

#include <exception>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScan.h"
#include "media/AVcodecLibs.h"
#include "places/NetworkDiscovery.h"
#include "platform/exception.h"
#include "platform/instance.h"
#include "startup/CmdLine.h"
#include "startup/FormZezer.h"
#include "startup/InitExe.h"
#include "startup/RegistryLoad.h"
#include "ui/ToolkitMessages.h"

namespace {

// The toolkit's and its libraries' messages: into the log once it exists, never onto stderr.
bool LogToolkitMessage(ui::eToolkitMessage kind, const UnicodeString& text) {
  if (kind == ui::eToolkitMessage::Debug && !Logs) return true;  // not kept for a log to come
  if (!Logs) return false;
  const int32_t level = kind == ui::eToolkitMessage::Debug  ? LOG_DEBUG
                        : kind == ui::eToolkitMessage::Info ? LOG_INFO
                        : kind == ui::eToolkitMessage::Fatal ? LOG_ERROR
                                                             : LOG_WARNING;
  Logs->Log(u"Zelkora", __LINE__, u"ToolkitMessage", u"Toolkit message", level, text, -1);
  return true;
}

}  // namespace

int RunZelkora(const std::vector<std::string>&) {
  ui::RouteToolkitMessages(LogToolkitMessage);
  StartupServices.CodecFolder = &GetAVcodecDllDir;
  StartupServices.LoadCodecs = &InstallAndLoadLib;
  StartupServices.StartMedia = [] { TMMF::MFStartup(); };
  StartupServices.StopMedia = &TMMF::MFShutdown;
  StartupServices.StartNetwork = &PrepareNetServStep1;
  StartupServices.StopNetwork = &DestroyNetworkDiscovery;
  InitExeObject = new TInitExe();
  fFormZezer = nullptr;
  int code = 0;
  bool caught = false;
  fFormZezer = new TfFormZezer(ui::Application);
  const UnicodeString kZ = u"Zelkora", kOp = u"_tWinMain";
  try {
    ui::Application->Initialize();
    ui::Application->SetMainFormOnTaskBar(true);
    if (InitExe(*InitExeObject)) {
      // From here a termination request closes the main window as the user would.
      // A box open at that moment (also during the main window's creation) ends as Cancel.
      platform::CatchTerminationSignals();
      ui::Application->WatchTerminationSignals([] {
        if (fMain) fMain->Close();
      });
      fMain = nullptr;
      ui::Application->CreateForm(fMain);
      // A request that came while the window was being made.
      if (platform::TerminationRequested())
        ui::Application->QueueCall([] {
          if (fMain) fMain->Close();
        });
      ui::Application->Run();
      // An unattended run whose profile could not be loaded closed itself.
      if (CmdLineOptions.ProfileFailed && CmdLineOptions.AutoClose && IsUnattendedRun()) code = 1;
      // An unattended search that could not start, was aborted or whose end action failed.
      if (UnattendedOutcome.ExitCode != 0) code = UnattendedOutcome.ExitCode;
      RegistrySaveStep1(StepCounter);
    } else {
      code = LastStartStop == StartStop::AlreadyRunning ? 3 : LastStartStop == StartStop::Uninstalled ? 0 : 1;
    }
  } catch (const ExceptionEx& e) {
    caught = true;
    if (Logs) Logs->LogException(e, false);
    ShowErrorBox(e.Message);
  } catch (const platform::Exception& e) {
    caught = true;
    if (Logs) Logs->LogExceptionMessage(kZ, __LINE__, kOp, e, LOG_ERROR, e.Message, -1, false);
    ShowErrorBox(e.Message);
  } catch (const std::exception& e) {
    caught = true;
    const UnicodeString m = platform::FromUtf8(e.what());
    LogIfPresent(kZ, __LINE__, kOp, m, LOG_ERROR, m, -1, false);
    ShowErrorBox(m);
  } catch (...) {
    caught = true;
    LogIfPresent(kZ, __LINE__, kOp, u"Generic exception ...!", LOG_ERROR, {}, -1, false);
    ShowErrorBox(u"Generic exception ...!");
  }
  if (caught) code = 1;
  // The main window's destructor ends with the start-up object; without a main window (a start
  // that stopped or failed) the close-down runs here over what exists.
  if (fMain) {
    delete fMain;
  }
  if (InitExeObject) delete InitExeObject;
  // The holder form's image lists are drawn with until the main window is gone: its close-down
  // still runs the calls its threads left (a folder change redraws the folder tree).
  delete fFormZezer;
  fFormZezer = nullptr;
  return code;
}
