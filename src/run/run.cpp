#include "run/run.h"

#include <new>
#include <optional>
#include <vector>

#include "export/board_selection.h"
#include "export/duplicate_register.h"
#include "export/fast_index_scan.h"
#include "ezycom/config.h"
#include "ezycom/joined_name.h"
#include "host/control_file.h"
#include "run/board_list_check.h"
#include "run/command_line.h"
#include "run/linux_options.h"
#include "run/run_summary.h"
#include "run/screens.h"
#include "run/startup.h"
#include "run/watch.h"
#include "support/exit_codes.h"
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
  bool dry_run = false;
  // Set for a run that stays: the watch that starts each next pass.
  platform::ChangeWatch* changes = nullptr;
  // The register as the last pass left it, stamped before its lock was released.
  std::optional<platform::FileStamp> register_stamp;
};

// The end of every run after the load: the stored messages still waiting
// go into the register, and the run lock is released.
void SaveRegister(platform::Platform& p, RunContext& ctx) {
  ctx.scan.commits.Commit(p, ctx.dup, ctx.state.output_path);
  // Taken under the lock: a later stamp that differs means someone else
  // wrote it in between.
  if (ctx.changes && ctx.dup.Loaded()) ctx.register_stamp = ctx.changes->Stamp(ctx.dup.FileName());
  ctx.dup.Close();
}

// The register for this pass, locked: read-only for a dry run; for a later
// pass of a run that stays, read again only when it changed meanwhile.
bool LoadRegister(platform::Platform& p, RunContext& ctx) {
  const std::string& name = ctx.state.register_file_name;
  if (ctx.dry_run) return ctx.dup.LoadForReading(p, name);
  if (ctx.changes && ctx.register_stamp && ctx.dup.Loaded() && ctx.dup.FileName() == name)
    return ctx.dup.Reacquire(p, [&] { return *ctx.register_stamp == ctx.changes->Stamp(name); });
  return ctx.dup.Load(p, name);
}

void Sequence(platform::Platform& p, RunContext& ctx, const std::vector<std::string>& dos_params) {
  const CommandLine cl(dos_params, [&p](std::string_view param) {
    std::vector<platform::FindEntry> found;
    return param.find_first_of("*?") == std::string_view::npos &&
           p.files.Find(param, platform::attr::kAnyFile, found) == platform::dos::kOk;
  });

  // Start-up: EzyCom's configuration, then room for 255 open files.
  PrepareStartUp(p, cl.ProgramPath());
  ctx.config = ezycom::LoadEzyConfig(p, cl.SwitchValue("-N"));
  p.process.RaiseOpenFileLimit(kHandleTableSize);
  // Watched from before the scan, so that a message that comes in while this
  // pass runs starts the next one.
  if (ctx.changes) ctx.changes->Watch(WatchedFiles(ctx.config));

  const ezycom::EzyConfig& config = ctx.config;
  RunState& state = ctx.state;
  exporting::DuplicateRegister& dup = ctx.dup;
  exporting::ScanState& scan = ctx.scan;
  const std::string version = config.EzyVersion();

  if (!VersionAccepted(version)) {
    p.console.WriteLn("! This version does not work with EzyCom v" + version + " ONLY for up to EzyCom v1.48b0");
    if (!cl.HasSwitch("-NOVERCHECK")) EndProgram(exit_code::kRefused);
  }
  if (cl.HasSwitch("/?") || cl.HasSwitch("-?") || cl.HasSwitch("-H"))
    ShowHelpScreen(p, version, "Help ordered....");
  state.process_received = cl.HasSwitch("/R") || cl.HasSwitch("-R");

  switch (host::ReadControlFile(p, state.control)) {
    case host::ControlFileRead::kHeld:
      if (!state.control->StampAccepted())
        ShowHelpScreen(p, version, "VORNEX's CONTROL-FILE is not Version 2.52 compatible");
      state.output_path = state.control->OutputPath();
      state.board_list = state.control->BoardList();
      state.name_keys = state.control->Keys();
      break;
    case host::ControlFileRead::kAbandoned:
      // ESC during the wait: no parameters, so nothing is exported.
      break;
    case host::ControlFileRead::kAbsent: {
      PositionalParameters positional;
      if (!ReadPositional(cl, positional))
        ShowHelpScreen(p, version, "VORNEX's CONTROL-FILE is not in my directory!");
      state.output_path = positional.output_path;
      p.files.NoteTypedPath(cl.Param(1));  // a Linux path is tried as typed before its upper-cased form
      state.board_list = positional.board_list;
      state.name_keys = positional.name_keys;
      break;
    }
  }

  // Never cut: a cut name would make the run create, and later overwrite,
  // another file.
  state.register_file_name = ezycom::JoinedNameOrEnd(config.system_path, "GLEANER.DUP");
  DrawScanScreen(p.console, version, config.MsgBasePath(), state.output_path, state.board_list);
  ctx.boards.Build(state.board_list);
  ShowListWarnings(p.console, BoardListWarnings(state.board_list));

  // The register stays locked from here to the end of the run: one run at
  // a time. ESC during the wait for it gives the run up: without the
  // register nothing can be exported only once.
  if (!LoadRegister(p, ctx)) return;
  // From here on every end saves the register, less the message whose file
  // was not written.
  const int save_step = ctx.chain.Register([&p, &ctx] {
    if (ctx.scan.in_flight) ctx.dup.Unregister(*ctx.scan.in_flight);
    ctx.scan.in_flight.reset();
    SaveRegister(p, ctx);
  });
  // A run that was killed may have left its temporary file; under the lock
  // no other run of this register is writing one.
  if (!ctx.dry_run) p.files.RemoveStaleTemporaries(state.output_path);

  const exporting::ScanInput input{config,
                                   state.name_keys,
                                   ctx.boards,
                                   state.process_received,
                                   state.output_path,
                                   state.control ? host::HostAddressLookup(*state.control) : fido::AddressLookup{},
                                   ctx.dry_run};
  exporting::ScanFastIndex(p, input, dup, scan);

  state.control.reset();
  ctx.chain.Remove(save_step);
  SaveRegister(p, ctx);
}

RunCounts CountsOf(const RunContext& ctx) {
  const exporting::ScanState& s = ctx.scan;
  RunCounts counts{s.records, s.picks, s.exported, s.duplicates, s.received, s.failed, std::nullopt, ctx.dry_run};
  if (ctx.dup.Loaded()) counts.register_size = ctx.dup.Size();
  return counts;
}

// One pass: the whole run from the configuration to the saved register.
ProgramEnd Pass(platform::Platform& p, RunContext& ctx, const std::vector<std::string>& dos_params) {
  ProgramEnd end;
  try {
    try {
      Sequence(p, ctx, dos_params);
    } catch (const std::bad_alloc&) {
      RuntimeStop(203, "heap allocation");
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  ctx.chain.Run(end);
  if (!end.line.empty()) p.console.WriteLn(end.line);
  if (end.runtime_stop) p.console.WriteLn(RuntimeErrorLine(end));
  return end;
}

// Between two passes of a run that stays: no lock is held, so a run started
// meanwhile goes between them. False on a request to end.
bool AwaitNextPass(platform::Platform& p, RunContext& ctx, int seconds) {
  if (ctx.changes->WaitForChange(seconds * 1000) == platform::ChangeWatch::Wake::kTermination) return false;
  ctx.state = RunState{};
  ctx.scan = exporting::ScanState{};
  p.console.LogText(StartLine(p.process.Today(), p.process.Now()) + "\n");
  return true;
}

}  // namespace

int RunGleaner(platform::Platform& p) { return RunGleaner(p, nullptr); }

int RunGleaner(platform::Platform& p, platform::ChangeWatch* changes) {
  // Linux-style options come before anything is read.
  const LinuxOptions options = ParseLinuxOptions(p.process.Parameters());
  if (!options.refusal.empty()) {
    p.console.Text(options.refusal + "\n");
    return exit_code::kRefused;
  }
  if (options.Has(LinuxOption::kHelp)) {
    p.console.Text(UsageText());
    return exit_code::kNormal;
  }
  if (options.Has(LinuxOption::kVersion)) {
    p.console.Text(VersionText());
    return exit_code::kNormal;
  }

  std::string refusal;
  const std::optional<int> watch_seconds = WatchSeconds(options, refusal);
  if (refusal.empty() && watch_seconds && options.Has(LinuxOption::kDryRun))
    refusal = "\xFE Options --dry-run and --watch cannot be used together";
  if (refusal.empty() && watch_seconds && changes == nullptr)
    refusal = "\xFE Option --watch cannot watch files here";
  if (!refusal.empty()) {
    p.console.Text(refusal + "\n");
    return exit_code::kRefused;
  }

  p.console.LogText(StartLine(p.process.Today(), p.process.Now()) + "\n");
  RunContext ctx;
  ctx.dry_run = options.Has(LinuxOption::kDryRun);
  if (watch_seconds) ctx.changes = changes;
  ProgramEnd end = Pass(p, ctx, options.dos);
  bool screen_finished = false;
  // A run that stays goes on while its passes end normally; any other end
  // of a pass is the end of the run, with that pass's code.
  while (watch_seconds && end.code == exit_code::kNormal) {
    p.console.EndPass();
    p.console.Text(SummaryLine(p.process.Today(), p.process.Now(), CountsOf(ctx), end.code) + "\n");
    if (!AwaitNextPass(p, ctx, *watch_seconds)) {
      // Below the last pass's screen, which stays as it was shown.
      const int signal = p.process.TerminationRequest();
      p.console.Text("\xFE Stopped by signal " + std::to_string(signal) + "\n");
      end = ProgramEnd{exit_code::kSignalBase + signal, false, {}, {}};
      ctx.scan = exporting::ScanState{};
      screen_finished = true;
      break;
    }
    end = Pass(p, ctx, options.dos);
  }
  if (!screen_finished) p.console.Finish();
  p.console.Text(SummaryLine(p.process.Today(), p.process.Now(), CountsOf(ctx), end.code) + "\n");
  return end.code;
}

}  // namespace gleaner::run
