#include "run/run.h"

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "export/board_selection.h"
#include "export/duplicate_register.h"
#include "export/exporter.h"
#include "export/fast_index_scan.h"
#include "ezycom/config.h"
#include "host/control_file.h"
#include "run/base_owner.h"
#include "run/board_list_check.h"
#include "run/command_line.h"
#include "run/linux_options.h"
#include "run/run_summary.h"
#include "run/scan_screen.h"
#include "run/screens.h"
#include "run/settings.h"
#include "run/startup.h"
#include "run/watch.h"
#include "support/exit_codes.h"
#include "support/file_name.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

constexpr int kHandleTableSize = 255;

bool VersionAccepted(std::string_view version) {
  for (std::string_view prefix : {"1.10", "1.20", "1.48b", "1.50b"})
    if (StartsWith(version, prefix)) return true;
  return false;
}

// The run parameters, from the host control file or the command line.
struct RunState {
  std::string output_path;
  std::string board_list;
  NameKeys name_keys{};
  bool process_received = false;
  std::optional<host::ControlFile> control;
  std::string register_file_name;
};

// Everything the run holds. It outlives every end of the run, so that the
// shutdown chain can still save the register.
struct RunContext {
  ShutdownChain chain;
  ezycom::EzyConfig config;
  RunState state;
  exporting::BoardSelection boards;
  exporting::DuplicateRegister dup;
  exporting::ScanState scan;
  // A writing one, or a dry one: chosen once, before the first pass.
  std::unique_ptr<exporting::Exporter> exporter;
  exporting::MsgNameCase msg_names = exporting::MsgNameCase::kUpper;
  // Set for a run that stays: what goes on between its passes.
  Watcher* watcher = nullptr;
  // The register's entries when this pass loaded it: what a dry run reports.
  std::size_t register_loaded = 0;
  // GLEANER_ names in the environment that are no settings: warned of in each pass's list.
  std::vector<std::string> setting_warnings;
};

// The end of every run after the load: the stored messages still waiting
// go into the register, and the run lock is released.
void SaveRegister(platform::Platform& p, RunContext& ctx) {
  ScanScreen screen(p.console);
  ctx.scan.commits.Commit(p, ctx.dup, ctx.state.output_path, screen);
  if (ctx.watcher && ctx.dup.Loaded()) ctx.watcher->RegisterReleased(ctx.dup.FileName());
  ctx.dup.Close();
}

// The register for this pass, locked: read-only for a dry run; for a later
// pass of a run that stays, read again only when it changed meanwhile.
bool LoadRegister(platform::Platform& p, RunContext& ctx) {
  const std::string& name = ctx.state.register_file_name;
  return ctx.exporter->LoadRegister(p, ctx.dup, name, ctx.watcher ? ctx.watcher->RegisterCheck(name) : nullptr);
}

// The parameters of a pass, up to its scan screen with the warnings in its
// list: start-up, EzyCom's configuration, the host control file or the
// command line.
void ReadParameters(platform::Platform& p, RunContext& ctx, const std::vector<std::string>& dos_params) {
  const CommandLine cl(dos_params, [&p](std::string_view param) {
    std::vector<platform::FindEntry> found;
    return param.find_first_of("*?") == std::string_view::npos &&
           p.files.Find(param, platform::attr::kAnyFile, found) == platform::dos::kOk;
  });

  // Settings misspelt come before anything is read: a drive mapping misspelt
  // is why EzyCom is not found. The scan screen clears them; a terminal
  // shows them again in its list, a log has them where they stood.
  for (const std::string& w : ctx.setting_warnings) {
    p.console.ProblemLn(w);
    p.console.NoteInLog(w, true);
  }
  // Start-up: EzyCom's configuration, then room for 255 open files.
  const std::string space_warning = PrepareStartUp(p, cl.ProgramPath());
  // A run that stays ends on Ctrl-C too, and reloads on SIGHUP.
  if (ctx.watcher) p.process.StayOnHangup();
  // A run started as root takes on the base owner's rights before it looks
  // at anything of the base.
  ActingAs acting;
  ctx.config = ezycom::LoadEzyConfig(p, cl.SwitchValue("-N"),
                                     [&](const std::string& system_path) { acting = ActAsBaseOwner(p, system_path); });
  p.process.RaiseOpenFileLimit(kHandleTableSize);
  if (ctx.watcher) ctx.watcher->WatchFiles(WatchedFiles(ctx.config));

  const ezycom::EzyConfig& config = ctx.config;
  RunState& state = ctx.state;
  const std::string version = config.EzyVersion();

  if (!VersionAccepted(version)) {
    const std::string warning =
        "! This version does not work with EzyCom v" + version + " ONLY for up to EzyCom v1.48b0";
    p.console.ProblemLn(warning);
    if (!cl.HasSwitch("-NOVERCHECK")) {
      p.console.ProblemLn("  Linux: give -NOVERCHECK to run with this version anyway");
      EndProgram(exit_code::kRefused);
    }
    // The run goes on: a log that gets no rows keeps the warning too.
    p.console.NoteInLog(warning, true);
  }
  if (cl.HasSwitch("/?") || cl.HasSwitch("-?") || cl.HasSwitch("-H")) ShowHelpScreen(p, version, kHelpOrdered);
  state.process_received = cl.HasSwitch("/R") || cl.HasSwitch("-R");

  // Warnings for the list area, under the board list's own.
  std::vector<std::string> parameter_warnings;
  switch (host::ReadControlFile(p, state.control)) {
    case host::ControlFileRead::kHeld:
      if (!state.control->StampAccepted())
        ShowHelpScreen(p, version, "VORNEX's CONTROL-FILE is not Version 2.52 compatible");
      if (std::string ignored = IgnoredParametersWarning(cl); !ignored.empty())
        parameter_warnings.push_back(std::move(ignored));
      state.output_path = state.control->OutputPath();
      state.board_list = state.control->BoardList();
      state.name_keys = state.control->Keys();
      break;
    case host::ControlFileRead::kAbandoned:
      // ESC during the wait: no parameters, so nothing is exported.
      break;
    case host::ControlFileRead::kAbsent: {
      PositionalParameters positional;
      if (!ReadPositional(cl, positional)) ShowHelpScreen(p, version, "VORNEX's CONTROL-FILE is not in my directory!");
      state.output_path = positional.output_path;
      p.files.NoteTypedPath(cl.Param(1));  // a Linux path is tried as typed before its upper-cased form
      state.board_list = positional.board_list;
      state.name_keys = positional.name_keys;
      parameter_warnings = PositionalWarnings(cl);
      break;
    }
  }

  // Switches that act otherwise than they look come first.
  std::vector<std::string> early = SwitchWarnings(cl, p.process.Environment("TASK"));
  parameter_warnings.insert(parameter_warnings.begin(), early.begin(), early.end());

  RequireWritableOutput(p, acting, state.output_path);
  for (std::string& w : OutputDirectoryWarnings(p, state.output_path)) parameter_warnings.push_back(std::move(w));
  if (!space_warning.empty()) parameter_warnings.push_back(space_warning);
  if (!acting.warning.empty()) parameter_warnings.push_back(acting.warning);
  if (std::string fuse = FuseMountWarning(p, config.system_path, state.output_path); !fuse.empty())
    parameter_warnings.push_back(std::move(fuse));

  // Never cut: a cut name would make the run create, and later overwrite,
  // another file.
  state.register_file_name = JoinedNameOrEnd(config.system_path, "GLEANER.DUP");
  DrawScanScreen(p.console, version, config.MsgBasePath(), state.output_path, state.board_list);
  ctx.boards.Build(state.board_list);
  if (p.console.ShowsScreen()) ShowListWarnings(p.console, ctx.setting_warnings);
  ShowListWarnings(p.console, parameter_warnings);
  const std::vector<std::string> warnings = BoardListWarnings(state.board_list);
  ShowListWarnings(p.console, warnings);
  // A later pass of a run that stays logs no rows: its warnings go on.
  for (const std::string& w : parameter_warnings) p.console.NoteInLog(w, true);
  for (const std::string& w : warnings) p.console.NoteInLog(w, true);
}

// One scan pass on the parameters read: the register loaded and locked, the
// fast index scanned, the register saved and released.
void ScanPass(platform::Platform& p, RunContext& ctx) {
  RunState& state = ctx.state;
  exporting::DuplicateRegister& dup = ctx.dup;
  exporting::ScanState& scan = ctx.scan;
  if (ctx.watcher) ctx.watcher->TakeLastPass();

  // The register stays locked from here to the end of the run: one run at
  // a time. ESC during the wait for it gives the run up: without the
  // register nothing can be exported only once.
  if (!LoadRegister(p, ctx)) return;
  ctx.register_loaded = dup.Size();
  // From here on every end saves the register (the pick whose file was not
  // written has left it again by then).
  const int save_step = ctx.chain.Register([&p, &ctx] { SaveRegister(p, ctx); });
  ctx.exporter->BeginPass(p, state.output_path);

  ScanScreen screen(p.console);
  exporting::ScanInput input{
      ctx.config,        state.name_keys,
      ctx.boards,        state.process_received,
      state.output_path, state.control ? host::HostAddressLookup(*state.control) : fido::AddressLookup{},
      *ctx.exporter,     screen,
      ctx.msg_names};
  // Only new records need a scan when nothing else changed since the last pass.
  if (ctx.watcher)
    input.resume = ctx.watcher->Resume({state.name_keys, state.board_list, state.output_path, state.process_received},
                                       state.register_file_name);
  exporting::ScanFastIndex(p, input, dup, scan);
  if (ctx.watcher) ctx.watcher->ScanEnded(scan.mark, scan.counts.Unsettled() == 0);

  state.control.reset();
  ctx.chain.Remove(save_step);
  SaveRegister(p, ctx);
  // A board that could not be opened held up no other; the run says so by
  // its code, now that everything else is exported and registered.
  if (scan.refused_boards.any()) EndProgram(exit_code::kBoardRefused);
}

// The counts as RunCounts defines them, for every end of a run or pass.
RunCounts CountsOf(const RunContext& ctx) {
  RunCounts counts = ctx.scan.counts;
  ctx.exporter->Complete(ctx.scan, ctx.dup, ctx.register_loaded, counts);
  counts.failed = counts.Unsettled();
  return counts;
}

// The summary of a run or pass, and the end of its screen. On a terminal
// that shows the whole screen the summary goes on the screen, in rows that
// fit, the list moving up for them, so that nothing scrolls the terminal;
// where no room is (the help screen) it is left to a log. A smaller
// terminal gets the rows below the cut screen; a log, one line after it.
void EndScreen(platform::Platform& p, const RunContext& ctx, int exit_code, bool program_end) {
  platform::Console& console = p.console;
  // A root run whose files could not be given their directory's owner: they
  // stay root's, and the BBS user's next run cannot write them.
  if (const std::string refused = p.files.TakeOwnerRefusal(); !refused.empty()) {
    const std::string warning = "! Files made here stay root's, not given the directory's owner: " + refused +
                                " (a root run needs fchown, CAP_CHOWN)";
    ShowListWarnings(console, {warning});
    console.NoteInLog(warning, true);
  }
  const std::string line = SummaryLine(p.process.Today(), p.process.Now(), CountsOf(ctx), exit_code, ctx.msg_names);
  const std::vector<std::string> rows = FittedRows(line, platform::kColumns - 1);
  const bool on_screen = console.ShowsWholeScreen();
  if (on_screen) {
    if (console.WhereX() != 1) console.WriteLn();
    // One row more: the shell's prompt comes below it.
    if (console.MakeRoom(static_cast<int>(rows.size()) + 1)) {
      console.TextColor(7);
      for (const std::string& row : rows) console.WriteLn(row);
    }
  }
  if (program_end) console.Finish();
  else console.EndPass();
  if (!console.ShowsScreen()) {
    console.Text(line + "\n");
  } else if (!on_screen) {
    for (const std::string& row : rows) console.Text(row + "\n");
  }
}

// One pass: the whole run from the configuration to the saved register.
ProgramEnd Pass(platform::Platform& p, RunContext& ctx, const std::vector<std::string>& dos_params) {
  ProgramEnd end;
  try {
    try {
      ReadParameters(p, ctx, dos_params);
      ScanPass(p, ctx);
    } catch (const std::bad_alloc&) {
      RuntimeStop(203, "heap allocation");
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  ctx.chain.Run(end);
  if (!end.line.empty()) p.console.ProblemLn(end.line);
  if (end.runtime_stop) p.console.ProblemLn(RuntimeErrorLine(end));
  return end;
}

// The end of a pass of a run that stays, on its screen: below the list how
// to stop it, or for a pass that failed the retry line, then the summary.
void EndWatchedPass(platform::Platform& p, const RunContext& ctx, int exit_code, bool failed) {
  const std::string retry = "\xFE The pass ended with exit code " + std::to_string(exit_code) +
                            ": scanning again once the message base is steady";
  // On a terminal that shows the whole screen, the retry line stands in
  // the list, which moves up for it: below the screen it would scroll the
  // terminal and push the title off.
  const bool retry_in_list = failed && p.console.ShowsWholeScreen();
  if (!failed) {
    // How to stop it, below the pass's list.
    MakeRoomInList(p.console);
    p.console.TextColor(7);
    p.console.WriteLn("\xFE Watching: Ctrl-C or SIGTERM ends, SIGHUP reads the configuration again");
  } else if (retry_in_list) {
    MakeRoomInList(p.console);
    p.console.TextColor(7);
    p.console.ProblemLn(retry);
  }
  EndScreen(p, ctx, exit_code, false);
  if (failed && !retry_in_list) p.console.ProblemText(retry + "\n");
}

// A log gets what happened, not the history: of the screen's rows only
// the lines the run hands it (exports, failures, warnings), then the
// summary. A terminal shows the whole screen all the same.
void LogOnlyWhatIsNew(platform::Console& console) {
  if (!console.ShowsScreen()) console.LogRows(false);
}

// Whether a log that gets only what is new needs the final screen of an
// end to show what the run met: a stop or refusal says so there. A board
// that could not be opened was logged where the scan met it, and the scan
// went on.
bool EndNeedsScreen(int code) { return code != exit_code::kNormal && code != exit_code::kBoardRefused; }

// The next pass of a run that stays begins afresh; in a log, with its start
// line and without the rows of old picks.
void BeginNextPass(platform::Platform& p, RunContext& ctx) {
  ctx.state = RunState{};
  ctx.scan = exporting::ScanState{};
  p.console.LogText(StartLine(p.process.Today(), p.process.Now()) + "\n");
  LogOnlyWhatIsNew(p.console);
}

}  // namespace

int RunGleaner(platform::Platform& p) {
  // Linux-style options come before anything is read.
  const Invocation invocation = ParseInvocation(
      p.process.Parameters(), [&p](std::string_view name) { return p.process.Environment(name); },
      p.changes != nullptr);
  if (!invocation.refusal.empty()) {
    p.console.ProblemText(invocation.refusal + "\n");
    return exit_code::kRefused;
  }
  if (invocation.help) {
    p.console.Text(UsageText());
    return exit_code::kNormal;
  }
  if (invocation.version) {
    p.console.Text(VersionText());
    return exit_code::kNormal;
  }

  SettingsCheck settings = CheckSettings(p.process);
  if (!settings.refusal.empty()) {
    p.console.ProblemText(settings.refusal + "\n");
    return exit_code::kRefused;
  }

  p.console.LogText(StartLine(p.process.Today(), p.process.Now()) + "\n");
  // Not the list of every old pick in each run's log, unless asked for.
  if (!invocation.full_log) LogOnlyWhatIsNew(p.console);
  // Outlives the context that points to it.
  std::optional<Watcher> watcher;
  RunContext ctx;
  ctx.setting_warnings = std::move(settings.warnings);
  ctx.exporter = invocation.dry_run ? exporting::DryExporter() : exporting::WritingExporter();
  ctx.msg_names = invocation.msg_names;
  if (invocation.watch_seconds) ctx.watcher = &watcher.emplace(*p.changes, p.process, *invocation.watch_seconds);
  ProgramEnd end = Pass(p, ctx, invocation.dos);
  bool screen_finished = false;
  // A run that stays goes on as its watcher says after each pass.
  while (watcher) {
    const Watcher::Next next = watcher->After(end.code);
    if (next == Watcher::Next::kEnd) break;
    const bool failed = next == Watcher::Next::kRetryOnceSteady;
    // What the pass met stands in the log too.
    if (failed && EndNeedsScreen(end.code)) p.console.LogRows(true);
    EndWatchedPass(p, ctx, end.code, failed);
    if (failed ? !watcher->AwaitSteadyBase() : !watcher->AwaitChange()) {
      // Below the last pass's screen, which stays as it was shown.
      const int signal = p.process.TerminationRequest();
      p.console.ProblemText("\xFE Stopped by signal " + std::to_string(signal) + "\n");
      end = ProgramEnd{exit_code::kSignalBase + signal, false, {}, {}};
      ctx.scan = exporting::ScanState{};
      screen_finished = true;
      break;
    }
    BeginNextPass(p, ctx);
    end = Pass(p, ctx, invocation.dos);
  }
  if (screen_finished) {
    // The last pass's screen is shown and finished: the line goes below it.
    const std::string line = SummaryLine(p.process.Today(), p.process.Now(), CountsOf(ctx), end.code, ctx.msg_names);
    if (p.console.ShowsScreen()) {
      for (const std::string& row : FittedRows(line, platform::kColumns - 1)) p.console.Text(row + "\n");
    } else {
      p.console.Text(line + "\n");
    }
  } else {
    // A run that ends on a stop or refusal shows in a log what it met.
    if (EndNeedsScreen(end.code)) p.console.LogRows(true);
    EndScreen(p, ctx, end.code, true);
  }
  return end.code;
}

}  // namespace gleaner::run
