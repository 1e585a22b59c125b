// brevix: the command line. Compresses files to .brx beside them (or
// decompresses, tests and lists them) the way gzip, xz and zstd do, and
// trains router states with `brevix train`.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "actions.h"
#include "assets.h"
#include "benchmark.h"
#include "file_io.h"
#include "inputs.h"
#include "options.h"
#include "report.h"
#include "signals.h"
#include "train.h"

namespace brevix::cli {
namespace {

// A bad command line fails as any error does (status 1), as in gzip, xz
// and zstd.
int usage_failure(const std::string& message) {
  report(message);
  std::cerr << "Try '" << program_name() << " --help' for more information.\n";
  return 1;
}

// Standard output carries listings and help through stdio; a failed write
// (a full disk, a closed pipe) must show in the exit status.
bool stdout_flushed() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  report("stdout", "cannot write: " + errno_text());
  return false;
}

std::string describe_assets(uint64_t fingerprint, uint64_t entries, int experts) {
  return format_fingerprint(fingerprint) + " (" + group_digits(entries) + " word-list entries in " +
         std::to_string(experts) + " experts)";
}

std::string describe_engine(const Engine& engine) {
  std::string primer;
  if (engine.primer)
    primer = ", a primer of " + group_digits(codec_detail::primer_text(*engine.primer).size()) +
             " bytes";
  return describe_assets(engine.fingerprint, engine.vocab.size(), engine.vocab.expert_count()) +
         primer;
}

int print_version(const Options& o) {
  const EmbeddedIdentity embedded = embedded_identity();
  std::cout << program_name() << " " << BREVIX_VERSION << "\n"
            << ".brx format version " << unsigned{BRX_VERSION} << "\n"
            << "embedded assets: "
            << describe_assets(embedded.fingerprint, embedded.entries, embedded.experts) << "\n";
  if (!o.vocab_path.empty() || !o.router_path.empty() || !o.engine_path.empty()) {
    std::ostream discard(nullptr);
    try {
      std::cout << "selected assets: "
                << describe_engine(
                       *select_engine(o.engine_path, o.vocab_path, o.router_path, discard))
                << "\n";
    } catch (const FileError& e) {
      report(e.file(), e.what());
      return 1;
    }
  }
  return stdout_flushed() ? 0 : 1;
}

// Compressed data is binary: it goes to a terminal, or is read from one,
// only when forced.
bool terminal_allows(const Options& o) {
  // -b reads text and writes no compressed data.
  if (o.force || o.operation() == Operation::bench) return true;
  const bool stdin_named = std::ranges::find(o.files, "-") != o.files.end();
  if (o.operation() == Operation::compress) {
    const bool writes_stdout = o.to_stdout || o.output == "-" || (stdin_named && o.output.empty());
    if (writes_stdout && is_terminal(STDOUT_FILENO)) {
      report("compressed data not written to a terminal; redirect the output, or use -f");
      return false;
    }
  } else if (stdin_named && is_terminal(STDIN_FILENO)) {
    report("compressed data not read from a terminal; redirect the input, or use -f");
    return false;
  }
  return true;
}

// Runs the operation on one input and reports what went wrong, if anything.
bool process_input(const std::string& arg, const RunSettings& run, ListTotals& totals) {
  const std::string name = input_display_name(arg);
  try {
    check_input_kind(arg, run.options);
    switch (run.options.operation()) {
      case Operation::compress:
        compress_input(arg, run);
        break;
      case Operation::decompress:
        decompress_input(arg, run);
        break;
      case Operation::test:
        test_input(arg, run);
        break;
      case Operation::list:
        list_input(arg, run, totals);
        break;
      case Operation::bench:
        bench_input(arg, run);
        break;
    }
    return true;
  } catch (const Interrupted& e) {
    // The files of this input are gone by now: their owners unwound.
    exit_by_signal(e.signal());
  } catch (const FileError& e) {
    report(e.file(), e.what());
  } catch (const std::bad_alloc&) {
    report(name, "out of memory");
  } catch (const std::exception& e) {
    report(name, e.what());
  }
  return false;
}

int run_codec(const std::vector<std::string>& args, bool as_unbrevix) {
  Options o;
  try {
    o = parse_options(args, as_unbrevix);
  } catch (const UsageError& e) {
    return usage_failure(e.what());
  }
  if (o.show_help) {
    std::cout << help_text(program_name());
    return stdout_flushed() ? 0 : 1;
  }
  if (o.show_version) return print_version(o);
  if (o.show_document == "man") {
    std::cout << man_page(BREVIX_VERSION);
    return stdout_flushed() ? 0 : 1;
  }
  if (!o.show_document.empty()) {
    std::cout << completion_script(o.show_document);
    return stdout_flushed() ? 0 : 1;
  }
  if (!terminal_allows(o)) return 1;

  std::ostream discard(nullptr);
  EngineRef engine;
  try {
    // A listing reads only the records' own checks and needs no engine.
    engine = o.operation() == Operation::list
                 ? EngineRef()
                 : select_engine(o.engine_path, o.vocab_path, o.router_path,
                                 o.verbosity >= VERBOSE ? std::cerr : discard);
  } catch (const FileError& e) {
    report(e.file(), e.what());
    return 1;
  }
  const RunSettings run{o, engine,
                        o.verbosity >= NORMAL && o.progress && is_terminal(STDERR_FILENO)};

  const Operands inputs = expand_operands(o);
  int status = inputs.complete ? 0 : 1;
  ListTotals totals;
  if (o.operation() == Operation::list) print_list_header(o.json);
  if (o.operation() == Operation::bench) print_bench_header();
  for (const std::string& arg : inputs.files)
    if (!process_input(arg, run, totals)) status = 1;
  if (o.operation() == Operation::list) print_list_totals(totals, o.json);
  if (const int signal = pending_signal(); signal != 0) exit_by_signal(signal);
  return stdout_flushed() ? status : 1;
}

}  // namespace
}  // namespace brevix::cli

int main(int argc, char** argv) {
  using namespace brevix::cli;
  const std::string invoked =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string("brevix");
  const bool as_unbrevix = invoked.starts_with("unbrevix");
  set_program_name(as_unbrevix ? "unbrevix" : "brevix");
  install_signal_handlers();
  default_file_mode();  // reads the umask while the process has one thread

  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (!as_unbrevix && !args.empty() && args.front() == "train")
    return run_train(std::vector<std::string>(args.begin() + 1, args.end()));
  return run_codec(args, as_unbrevix);
}
