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
};

// The end of every run after the load: the stored messages still waiting
// go into the register, and the run lock is released.
void SaveRegister(platform::Platform& p, RunContext& ctx) {
  ctx.scan.commits.Commit(p, ctx.dup, ctx.state.output_path);
  ctx.dup.Close();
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
  if (!dup.Load(p, state.register_file_name)) return;
  // From here on every end saves the register, less the message whose file
  // was not written.
  const int save_step = ctx.chain.Register([&p, &ctx] {
    if (ctx.scan.in_flight) ctx.dup.Unregister(*ctx.scan.in_flight);
    ctx.scan.in_flight.reset();
    SaveRegister(p, ctx);
  });
  // A run that was killed may have left its temporary file; under the lock
  // no other run of this register is writing one.
  p.files.RemoveStaleTemporaries(state.output_path);

  const exporting::ScanInput input{config, state.name_keys, ctx.boards, state.process_received, state.output_path,
                                   state.control ? host::HostAddressLookup(*state.control) : fido::AddressLookup{}};
  exporting::ScanFastIndex(p, input, dup, scan);

  state.control.reset();
  ctx.chain.Remove(save_step);
  SaveRegister(p, ctx);
}

RunCounts CountsOf(const RunContext& ctx) {
  const exporting::ScanState& s = ctx.scan;
  RunCounts counts{s.records, s.picks, s.exported, s.duplicates, s.received, s.failed, std::nullopt};
  if (ctx.dup.Loaded()) counts.register_size = ctx.dup.Size();
  return counts;
}

}  // namespace

int RunGleaner(platform::Platform& p) {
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

  p.console.LogText(StartLine(p.process.Today(), p.process.Now()) + "\n");
  RunContext ctx;
  ProgramEnd end;
  try {
    try {
      Sequence(p, ctx, options.dos);
    } catch (const std::bad_alloc&) {
      RuntimeStop(203, "heap allocation");
    }
  } catch (const ProgramEnd& e) {
    end = e;
  }
  ctx.chain.Run(end);
  if (!end.line.empty()) p.console.WriteLn(end.line);
  if (end.runtime_stop) p.console.WriteLn(RuntimeErrorLine(end));
  p.console.Finish();
  p.console.Text(SummaryLine(p.process.Today(), p.process.Now(), CountsOf(ctx), end.code) + "\n");
  return end.code;
}

}  // namespace gleaner::run
