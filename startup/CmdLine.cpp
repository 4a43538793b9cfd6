/*
 * Turns program arguments into a TCmdLineOptions, or into usage text or an error with an exit
 * code. ParseCommandLine sets toolkit arguments aside, matches the rest against kOptions and lets
 * SetOption validate and convert each value; rules between options are tested once all arguments
 * are read. A bad argument throws BadCommandLine at any depth, and a single handler turns it into
 * exit code 2. Values collect in a local object, so the caller gets either the complete set or
 * plain defaults.
 */
#include "startup/CmdLine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "ui/Forms.h"

// ParseCommandLine writes to the object it is given and does not touch this one by itself.
TCmdLineOptions CmdLineOptions;

namespace {

namespace fs = std::filesystem;

// Selects the value check in SetOption. Text stores straight into Profile, so a second text option
// would need its own branch there.
enum class Kind { Flag, Text, ExportFile, Folder, SortKey, SelectCol, WindowState };

// endOfSearch marks actions that run after a search, which ParseCommandLine accepts only together
// with a Profile. A new flag also needs a branch in SetOption, where the field is chosen by name.
struct Option {
  const char* name;
  Kind kind;
  bool endOfSearch;
};

// The matching order; the end-of-search options in the order in which they run.
const Option kOptions[] = {
    {"Uninstall", Kind::Flag, false},
    {"Profile", Kind::Text, false},
    {"AutoStart", Kind::Flag, false},
    {"WindowState", Kind::WindowState, false},
    {"SearchDuplFolders", Kind::Flag, true},
    {"HideFilesAll", Kind::Flag, true},
    {"Sort", Kind::SortKey, true},
    {"SortDesc", Kind::Flag, true},
    {"Export0", Kind::ExportFile, true},
    {"SelectDir", Kind::Folder, true},
    {"SelectCol", Kind::SelectCol, true},
    {"SelectInv", Kind::Flag, true},
    {"Export1", Kind::ExportFile, true},
    {"RecycleBin", Kind::Flag, true},
    {"Export2", Kind::ExportFile, true},
    {"AutoClose", Kind::Flag, true},
};

// Carries the message without the program prefix or the help hint; the handler in ParseCommandLine
// adds both.
struct BadCommandLine {
  std::string what;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = uint8_t(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n counts the continuation bytes after the lead byte, and cp starts with the lead's payload
    // bits. Leads C0 and C1 could only begin overlong forms, and those from F5 up would exceed
    // U+10FFFF, so neither range is accepted.
    int n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the string is invalid; the test also keeps the reads below
    // within bounds.
    if (i + size_t(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const uint8_t d = uint8_t(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
      cp = cp << 6 | (d & 0x3F);
    }
    // Rejects values that a shorter form could hold, such as E0 80 80 for 0. Two-byte forms need
    // no such test because their leads start at C2.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += size_t(n) + 1;
  }
  return true;
}

// The argument for a message: bytes that are not printable ASCII or valid UTF-8 as \xNN.
std::string Shown(const std::string& arg) {
  if (IsValidUtf8(arg)) return arg;
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : arg) {
    // Unsigned, because a negative char would give a negative index into hex after the shift.
    const uint8_t c = uint8_t(ch);
    if (c >= 0x20 && c < 0x7F) out += ch;
    else { out += "\\x"; out += hex[c >> 4]; out += hex[c & 15]; }
  }
  return out;
}

// An argument or a path in a message, its bytes that are not UTF-8 as \xNN.
std::string Quoted(const std::string& s) { return "'" + Shown(s) + "'"; }

// Serves the "did you mean" hint only; real matching is case-sensitive. The casts matter because
// std::tolower is undefined for negative values other than EOF.
bool SameAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

// Works on the text of the path: "." and ".." are folded without resolving symbolic links, and the
// target need not exist. "/a/b/" becomes "/a/b" while "/" keeps its slash. If the current folder
// cannot be determined, the input comes back unchanged.
std::string AbsolutePath(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(p), ec);
  if (ec) return p;
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The error_code overload makes an unreadable or missing path count as "not a folder" where the
// other overload would throw.
bool IsFolder(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(fs::path(p), ec);
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/list" has no extension, while
  // "list.CSV" yields ".csv".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  return ext;
}

std::string JoinForLog(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    // Quotes only what would be ambiguous once joined by spaces. An empty argument becomes "" and
    // so stays visible, and inner quotes get a backslash.
    if (a.empty() || a.find_first_of(" \"") != std::string::npos) {
      out += '"';
      for (char c : a) {
        if (c == '"') out += '\\';
        out += c;
      }
      out += '"';
    } else {
      out += a;
    }
  }
  return out;
}

// Expects value without its outer quotes, while arg is the argument as typed and is used for
// messages. Each check throws before anything is stored, so o is unchanged after a failure.
void SetOption(const Option& opt, const std::string& arg, const std::string& value, TCmdLineOptions& o) {
  const std::string name = opt.name;
  // Arguments are bytes, as file names are: kept losslessly.
  const UnicodeString text = platform::FromNativeName(value);
  switch (opt.kind) {
    case Kind::Flag: {
      if (value != "yes" && value != "no")
        throw BadCommandLine{Quoted(arg) + ": " + name + " takes yes or no"};
      const bool on = value == "yes";
      // Picks the field by the option's name. RecycleBin drives two fields, RecycleBin and
      // DeleteSelected, which therefore agree after either yes or no.
      if (name == "Uninstall") o.Uninstall = on;
      else if (name == "AutoStart") o.AutoStart = on;
      else if (name == "SearchDuplFolders") o.SearchDuplFolders = on;
      else if (name == "HideFilesAll") o.HideFilesAll = on;
      else if (name == "SortDesc") o.SortDesc = on;
      else if (name == "SelectInv") o.SelectInv = on;
      else if (name == "RecycleBin") o.RecycleBin = o.DeleteSelected = on;
      else if (name == "AutoClose") o.AutoClose = on;
      return;
    }
    case Kind::Text:
      if (value.empty()) throw BadCommandLine{Quoted(arg) + ": " + name + " needs a value"};
      o.Profile = text;
      return;
    case Kind::ExportFile: {
      if (value.empty()) throw BadCommandLine{Quoted(arg) + ": " + name + " needs a file"};
      // The extension is compared in lower case, so "Dupes.CSV" passes; the path itself keeps its
      // case.
      const std::string ext = LowerExtension(value);
      if (ext != ".csv" && ext != ".html" && ext != ".xml" && ext != ".json")
        throw BadCommandLine{Quoted(arg) + ": the export file must end in .csv, .html, .xml or .json"};
      const std::string abs = AbsolutePath(value);
      // Everything before the last slash, but at least one character: "/tmp/x.csv" gives "/tmp",
      // and "/x.csv" gives "/" where a plain cut would give an empty name.
      const std::string folder = abs.substr(0, std::max<size_t>(abs.rfind('/'), 1));
      // Tested while parsing, so a missing folder is reported before any search starts. The file
      // itself is neither created nor tested here.
      if (!IsFolder(folder))
        throw BadCommandLine{Quoted(arg) + ": the folder " + Quoted(folder) + " does not exist"};
      const UnicodeString path = platform::FromNativeName(abs);
      if (name == "Export0") o.Export0 = path;
      else if (name == "Export1") o.Export1 = path;
      else o.Export2 = path;
      return;
    }
    case Kind::Folder: {
      if (value.empty()) throw BadCommandLine{Quoted(arg) + ": " + name + " needs a folder"};
      const std::string abs = AbsolutePath(value);
      if (!IsFolder(abs)) throw BadCommandLine{Quoted(arg) + ": " + Quoted(abs) + " is not a folder"};
      o.SelectDir = platform::FromNativeName(abs);
      return;
    }
    case Kind::SortKey: {
      for (const UnicodeString& k : SortKeys())
        if (k == text) {
          o.Sort = text;
          return;
        }
      // The message lists the accepted keys from SortKeys, so it follows any change to that list.
      std::string keys;
      for (const UnicodeString& k : SortKeys()) keys += (keys.empty() ? "" : ", ") + platform::ToUtf8(k);
      throw BadCommandLine{Quoted(arg) + ": the sort key must be one of " + keys};
    }
    case Kind::SelectCol:
      // The two words map to the constant for "all" and to -1; other values, numbers included, are
      // refused.
      if (value == "all") o.SelectCol = kSelectColAll;
      else if (value == "all-1") o.SelectCol = -1;
      else throw BadCommandLine{Quoted(arg) + ": SelectCol takes all or all-1"};
      return;
    case Kind::WindowState:
      if (value == "minimized") o.WindowState = -1;
      else if (value == "maximized") o.WindowState = 1;
      else throw BadCommandLine{Quoted(arg) + ": WindowState takes minimized or maximized"};
      return;
  }
}

// True when the option changes anything (a "no" flag does not).
bool IsSet(const Option& opt, const std::string& value) { return opt.kind != Kind::Flag || value == "yes"; }

}  // namespace

// The one list behind validation, the error message and the usage text. It is built on the first
// call, and the reference stays valid for the rest of the run.
const std::vector<UnicodeString>& SortKeys() {
  static const std::vector<UnicodeString> keys = {u"filesize", u"filedate", u"fileext", u"pathfilename",
                                                  u"filename", u"quality",  u"bitrate", u"duration",
                                                  u"rate",     u"dimension"};
  return keys;
}

std::string CommandLineUsage() {
  // Sort keys are generated, but the option descriptions below are fixed text and must be kept in
  // step with kOptions by hand.
  std::string keys;
  for (const UnicodeString& k : SortKeys()) keys += " " + platform::ToUtf8(k);
  return "Usage: zelkora [Name=value]...\n"
         "\n"
         "Finds duplicate files and similar media. Without options the main window opens as saved.\n"
         "Each option is one argument Name=value; names and values are case-sensitive, and quotes\n"
         "around a value are optional. Flags take yes or no.\n"
         "\n"
         "  Uninstall=yes             remove the cache database and the decoder folder, then quit\n"
         "  Profile=\"name\"            load this search profile at start\n"
         "  AutoStart=yes             start the profile's search at once\n"
         "  WindowState=minimized     open the main window minimized (or maximized)\n"
         "\n"
         "At the end of the search, only with Profile, in this order:\n"
         "  SearchDuplFolders=yes     run the duplicate-folders search first\n"
         "  HideFilesAll=yes          hide the groups of files of any kind\n"
         "  Sort=key                  order the items of each group by key\n"
         "  SortDesc=yes              in descending order\n"
         "  Export0=\"file\"            export every item (.csv, .html, .xml or .json)\n"
         "  SelectDir=\"folder\"        select the items in that folder and its sub-folders\n"
         "  SelectCol=all             select every item (all-1: all but the first of each group)\n"
         "  SelectInv=yes             invert the selection\n"
         "  Export1=\"file\"            export the selection\n"
         "  RecycleBin=yes            move the selection to the Trash, never a group's last item\n"
         "  Export2=\"file\"            export the selection again\n"
         "  AutoClose=yes             close the program\n"
         "\n"
         "Sort keys:" + keys + "\n"
         "\n"
         "Exit codes:\n"
         "  0  done: the search ran and every end action succeeded (warnings may be printed)\n"
         "  1  failed: the profile is missing, there was nothing to search, the search was\n"
         "     aborted or closed early, or an export or a deletion failed; one line says why\n"
         "  2  bad command line: nothing was started\n"
         "  3  already running: another instance holds the lock\n"
         "Messages go to stderr, each one line starting with 'zelkora: '.\n"
         "\n"
         "Example:\n"
         "  zelkora Profile=\"Photos\" AutoStart=yes SelectCol=all-1 Export1=\"$HOME/dupes.csv\" "
         "RecycleBin=yes AutoClose=yes\n"
         "\n"
         "Toolkit options such as -platform or -style are passed on.\n";
}

sCmdLineResult ParseCommandLine(const std::vector<std::string>& args, TCmdLineOptions& options) {
  // Reset first, so help and errors leave the caller with defaults and not with values from an
  // earlier call.
  options = TCmdLineOptions{};
  sCmdLineResult result;
  // Help is looked for before anything is validated, so it wins from any position, even beside an
  // argument that would otherwise be an error.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      result.Out = CommandLineUsage();
      result.ExitCode = 0;
      return result;
    }
  TCmdLineOptions o;
  // Records every argument, including those that go to the toolkit.
  o.CommandLine = platform::FromUtf8(JoinForLog(args));
  // opt points into kOptions, so comparing pointers is enough to recognise a repeated option. The
  // value is held without quotes, arg as typed for messages.
  struct Given {
    const Option* opt;
    std::string arg;
    std::string value;
  };
  std::vector<Given> given;  // first of each option
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      bool takesValue = false;
      if (ui::IsToolkitArgument(arg, &takesValue)) {
        result.ToolkitArgs.push_back(arg);
        // Takes the toolkit option's value along, so it is not parsed as an option of this
        // program. At the end of the list the option is passed on alone.
        if (takesValue && i + 1 < args.size()) result.ToolkitArgs.push_back(args[++i]);
        continue;
      }
      // Splits at the first "=", so a value may contain more of them: Profile=a=b has the value
      // a=b.
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
      // Removes one surrounding pair. The length test keeps a lone quote from being taken as both
      // ends of a pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      const Option* opt = nullptr;
      for (const Option& o2 : kOptions)
        if (eq != std::string::npos && name == o2.name) opt = &o2;
      if (!opt) {
        // Also reached by a correctly spelled name without "=": AutoStart alone brings the
        // suggestion 'AutoStart=', and sortdesc=yes brings 'SortDesc=yes'.
        for (const Option& o2 : kOptions)
          if (SameAsciiCase(name, o2.name))
            throw BadCommandLine{"unknown option " + Quoted(arg) + "; did you mean " +
                                 Quoted(std::string(o2.name) + "=" + (eq == std::string::npos ? "" : arg.substr(eq + 1))) +
                                 "?"};
        throw BadCommandLine{"unknown option " + Quoted(arg)};
      }
      TCmdLineOptions scratch;
      bool repeated = false;
      for (const Given& g : given) repeated = repeated || g.opt == opt;
      // A repeat is still validated, but into scratch: a malformed one is an error, while a
      // well-formed one only brings a warning and the first value holds.
      SetOption(*opt, arg, value, repeated ? scratch : o);
      if (repeated) {
        std::string first;
        for (const Given& g : given)
          if (g.opt == opt) first = g.arg;
        result.Err += "zelkora: warning: " + Quoted(arg) + " ignored; the first " + opt->name + " holds (" +
                      Quoted(first) + ")\n";
        continue;
      }
      given.push_back({opt, arg, value});
    }
    // This pass gathers what the rules below depend on, since a Profile or a selection may come
    // after the option that needs it.
    const Given* profile = nullptr;
    const Given* uninstall = nullptr;
    bool choosesSelection = false;
    for (const Given& g : given) {
      const std::string n = g.opt->name;
      if (n == "Profile") profile = &g;
      if (n == "Uninstall" && IsSet(*g.opt, g.value)) uninstall = &g;
      if ((n == "SelectCol" || n == "SelectDir" || n == "SelectInv") && IsSet(*g.opt, g.value))
        choosesSelection = true;
    }
    // Goes through the options as given, so the message names the first one that breaks a rule.
    for (const Given& g : given) {
      const std::string n = g.opt->name;
      if (!profile && IsSet(*g.opt, g.value) && (g.opt->endOfSearch || n == "AutoStart"))
        throw BadCommandLine{Quoted(g.arg) + " needs a Profile"};
      // Even a flag set to no is refused here: Uninstall=yes AutoStart=no fails, while
      // Uninstall=yes WindowState=minimized passes. Uninstall=no restricts nothing.
      if (uninstall && &g != uninstall && n != "WindowState")
        throw BadCommandLine{Quoted(uninstall->arg) + " takes no other option but WindowState (" +
                             Quoted(g.arg) + " given)"};
      // Without a selecting option there would be nothing chosen to delete. SelectInv=yes alone is
      // enough; SelectInv=no does not count.
      if (n == "RecycleBin" && IsSet(*g.opt, g.value) && !choosesSelection)
        throw BadCommandLine{Quoted(g.arg) + " needs SelectCol, SelectDir or SelectInv to choose what goes to the Trash"};
    }
  } catch (const BadCommandLine& bad) {
    // Appends, so warnings about repeated options found earlier stay in front of the error. The
    // toolkit arguments are dropped because nothing is to be started.
    result.Err += "zelkora: " + bad.what + "\nTry 'zelkora --help'.\n";
    result.ExitCode = 2;
    result.ToolkitArgs.clear();
    return result;
  }
  // Reached only after every check has passed; the exit code stays as the result was constructed.
  options = std::move(o);
  return result;
}
