/*
 * Parses the command lines of the codec and of `train` from two tables that share one parser.
 * parse_table walks the arguments, finds each option's row and calls its `apply` on the settings,
 * while everything else is collected as an operand. Parsing comes first and the checks on
 * combinations run on the finished settings, so the order of options does not matter to them. Bad
 * input of any kind leaves as UsageError. The same rows, turned into spellings, feed the
 * descriptions of the options, so parser and descriptions share one source.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

namespace brevix::cli {
namespace {

// One option: its letter and long name (either may be absent), whether it
// takes a value, what it does to the settings, and how --help, the manual
// page and the shell completions describe it. A new option, or a family of
// them such as compression levels, is a new row.
template <typename Settings>
struct OptionRow {
  char letter;            // '\0' when there is none
  std::string_view name;  // empty when there is none
  bool takes_value;
  // A plain function pointer, so the lambdas in the tables cannot capture anything. `value` is
  // empty for a row that takes none; an `apply` that parses its value may throw UsageError.
  void (*apply)(Settings&, const std::string& value);
  OptionDoc doc;
};

// Returns null when no row has the letter, leaving the message to the caller. The pointer leads
// into the table, which must outlive it; the tables here are static.
template <typename Settings>
const OptionRow<Settings>* find_letter(const std::vector<OptionRow<Settings>>& table, char c) {
  for (const auto& row : table)
    if (row.letter == c) return &row;
  return nullptr;
}

// A long option by its full name or, as getopt_long allows, by any prefix
// that only one name starts with.
template <typename Settings>
const OptionRow<Settings>& find_name(const std::vector<OptionRow<Settings>>& table,
                                     std::string_view name) {
  std::vector<const OptionRow<Settings>*> matches;
  // An exact match returns at once, so a name that is also the start of a longer one stays
  // reachable. "--verb" finds only --verbose, while "--ver" collects --verbose and --version and
  // is refused as ambiguous.
  for (const auto& row : table) {
    if (row.name.empty() || !row.name.starts_with(name)) continue;
    if (row.name == name) return row;
    matches.push_back(&row);
  }
  // An empty name, as in "--=x", is a prefix of every long name; it is reported as unknown rather
  // than as ambiguous among all of them.
  if (matches.empty() || name.empty()) throw UsageError("unknown option --" + std::string(name));
  if (matches.size() > 1) {
    std::string names;
    for (const auto* row : matches)
      names += (names.empty() ? "--" : ", --") + std::string(row->name);
    throw UsageError("option --" + std::string(name) + " is ambiguous (" + names + ")");
  }
  return *matches.front();
}

// The row that takes a number written as an option ("-6", "-19"), if the
// table has one.
inline constexpr char NUMBER_OPTION = '#';

// Getopt-style parsing: "-abc" bundles letters, "-T4" and "-T 4" give a
// letter its value, "--name=value" and "--name value" a long option its
// value, "--" ends the options and "-" alone is an operand.
template <typename Settings>
void parse_table(const std::vector<OptionRow<Settings>>& table,
                 const std::vector<std::string>& args, Settings& settings,
                 std::vector<std::string>& operands) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances `i`, so the outer loop does not see the value again as an operand or option. The
    // next argument is taken whatever it looks like, which is what lets "-o -" name standard
    // output.
    const auto next_value = [&](const std::string& spelled) -> std::string {
      if (i + 1 >= args.size()) throw UsageError("option " + spelled + " needs a value");
      return args[++i];
    };
    // The size test makes both "-" and an empty argument operands, and guards the look at arg[1]
    // further down.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg[1] == '-') {
      // Only the first '=' splits, so "--output=a=b" gives the value "a=b".
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const auto& row = find_name(table, name);
      // Messages use the row's full name even when the user typed a shortened one.
      const std::string spelled = "--" + std::string(row.name);
      if (!row.takes_value && eq != std::string::npos)
        throw UsageError("option " + spelled + " takes no value");
      // "--name=" passes an empty value on; only a missing '=' makes the next argument the value.
      const std::string value = !row.takes_value          ? std::string()
                                : eq != std::string::npos ? arg.substr(eq + 1)
                                                          : next_value(spelled);
      row.apply(settings, value);
    } else {
      for (size_t k = 1; k < arg.size(); ++k) {
        // A run of digits is one number: "-19" is level 19, not -1 then -9.
        if (arg[k] >= '0' && arg[k] <= '9') {
          // A table without a number row, such as that of `train`, refuses digits as unknown
          // options.
          const auto* row = find_letter(table, NUMBER_OPTION);
          if (row == nullptr) throw UsageError(std::string("unknown option -") + arg[k]);
          // find_first_not_of gives npos when the digits run to the end of the argument; min turns
          // that into its length.
          const size_t end = std::min(arg.find_first_not_of("0123456789", k), arg.size());
          row->apply(settings, arg.substr(k, end - k));
          // The loop's ++k then lands on the first character after the number: in "-6v" the digits
          // end at 2, k goes back to 1 and the next round reads 'v'.
          k = end - 1;
          continue;
        }
        const auto* row = find_letter(table, arg[k]);
        if (row == nullptr) throw UsageError(std::string("unknown option -") + arg[k]);
        if (!row->takes_value) {
          row->apply(settings, {});
          continue;
        }
        const std::string spelled = std::string("-") + arg[k];
        // The rest of the argument belongs to this option, so the bundle ends here: "-vT4" is -v
        // and then -T with "4", but "-T4v" hands "4v" to -T, which refuses it.
        row->apply(settings, k + 1 < arg.size() ? arg.substr(k + 1) : next_value(spelled));
        break;
      }
    }
  }
}

// Accepts decimal digits alone. from_chars takes no sign or leading space for an unsigned type,
// reports overflow through `ec`, and stops early at a stray character, which the comparison of
// `end` catches. So "+5", "5x", "" and a number past 64 bits all end in the same message, with
// `what` naming the option.
uint64_t parse_number(const std::string& text, const std::string& what) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw UsageError(what + ": not a number: '" + text + "'");
  return value;
}

int parse_threads(const std::string& text) {
  const uint64_t n = parse_number(text, "thread count");
  // Checked while still 64 bits wide, so a huge count cannot shrink into range in the cast. 0
  // passes, as it stands for every core.
  if (n > 256) throw UsageError("thread count: at most 256, got " + text);
  return static_cast<int>(n);
}

// Both bounds are inclusive. Callers narrow the result to a smaller type, so `high` must fit that
// type.
uint64_t parse_bounded(const std::string& text, const std::string& what, uint64_t low,
                       uint64_t high) {
  const uint64_t n = parse_number(text, what);
  if (n < low || n > high)
    throw UsageError(what + " must lie between " + std::to_string(low) + " and " +
                     std::to_string(high) + ", got " + text);
  return n;
}

// Bytes, or a number with K or M (KiB, MiB) after it, up to `limit`.
uint64_t parse_size(const std::string& text, const std::string& what, uint64_t limit) {
  std::string digits = text;
  uint64_t unit = 1;
  for (const auto& [suffix, factor] : {std::pair<std::string_view, uint64_t>{"KiB", 1u << 10},
                                       {"MiB", 1u << 20},
                                       {"K", 1u << 10},
                                       {"M", 1u << 20}}) {
    // The strict size test leaves a bare "K" whole, so parse_number refuses it instead of seeing
    // an empty number. "8M" becomes "8" with a unit of 1048576, which gives 8388608.
    if (digits.size() > suffix.size() && digits.ends_with(suffix)) {
      digits.resize(digits.size() - suffix.size());
      unit = factor;
      break;
    }
  }
  const uint64_t n = parse_number(digits, what);
  // Dividing the limit avoids a product that could wrap around. With a limit of 2 MiB and the unit
  // M the quotient is 2: "2M" passes and "3M" is refused.
  if (n > limit / unit)
    throw UsageError(what + " must lie between 0 and " + std::to_string(limit) + ", got " + text);
  return n * unit;
}

uint32_t parse_frame_size(const std::string& text) {
  // The widest limit only rules out overflow here; the real range is check_frame_size's to decide.
  const uint64_t n = parse_size(text, "frame size", std::numeric_limits<uint64_t>::max());
  try {
    // Its invalid_argument becomes UsageError, so that run_codec treats a bad size like any other
    // mistake on the command line.
    check_frame_size(n);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  return static_cast<uint32_t>(n);
}

std::string level_range() {
  return std::to_string(MIN_LEVEL) + " and " + std::to_string(MAX_LEVEL);
}

// `what` names the option in messages: "--level".
int parse_level(const std::string& text, const std::string& what) {
  // The range is tested before the cast to int: 4294967297 would otherwise be cut down to 1 and
  // pass for a level.
  const uint64_t n = parse_number(text, what);
  if (n < static_cast<uint64_t>(MIN_LEVEL) || n > static_cast<uint64_t>(MAX_LEVEL))
    throw UsageError(what + " must lie between " + level_range() + ", not " + text);
  return static_cast<int>(n);
}

// The name is stored in show_document, the field --man sets to "man". Refusing other words here
// keeps the two requests apart and gives completion_script only a shell from this list.
std::string parse_shell(const std::string& shell) {
  if (shell != "bash" && shell != "zsh")
    throw UsageError("--completion: no completion for '" + shell + "'; choose bash or zsh");
  return shell;
}

// "-6" and the like; the digits arrive without the dash.
int parse_format(const std::string& text) {
  // The whole text is compared, so "01" is refused and the digit arithmetic below has exactly one
  // character to convert.
  if (text != "1" && text != "2") throw UsageError("--format must be 1 or 2, not " + text);
  return text[0] - '0';
}

// Three or more digits, even "007", turn into -1 and so reach the range error below with the
// digits as typed, instead of an overflow message from parse_number. "06" is still read as 6.
int parse_level_option(const std::string& digits) {
  // More than two digits are out of range whatever they say.
  const int n = digits.size() <= 2 ? static_cast<int>(parse_number(digits, "level")) : -1;
  if (n < MIN_LEVEL || n > MAX_LEVEL)
    throw UsageError("invalid compression level -" + digits + ": levels run from -" +
                     std::to_string(MIN_LEVEL) + " to -" + std::to_string(MAX_LEVEL) +
                     " (--level must lie between " + level_range() + ")");
  return n;
}

// The levels' help, naming the default from the constant the parser starts
// from, so that --help, the manual and the completions cannot disagree with
// what a bare "brevix FILE" does.
const std::string& level_help() {
  // Built on the first call, while option_table fills its rows. Being finished before that table,
  // it is also destroyed after it.
  static const std::string help = "compression level: -1 is quickest, -9 packs smallest,\n-" +
                                  std::to_string(DEFAULT_PACK_LEVEL) +
                                  " is the default; every level's files decode\nwith every brevix";
  return help;
}

const std::string& level_value_help() {
  static const std::string help = "compression level N, " + std::to_string(MIN_LEVEL) + " to " +
                                  std::to_string(MAX_LEVEL) + " (default " +
                                  std::to_string(DEFAULT_PACK_LEVEL) + ")";
  return help;
}

// Rows are applied in the order given on the command line, so the last of several options on one
// setting wins: "-1 --best" ends at MAX_LEVEL, and -k after --rm keeps the input. -v adds a step
// each time but starts from at least NORMAL, so "-qv" is verbose and "-vq" is quiet. A new alias
// repeats the lambda of its main row and leaves the doc empty. Long names need care, since a new
// one can make a prefix that worked before ambiguous.
const std::vector<OptionRow<Options>>& option_table() {
  using O = Options;
  using V = const std::string&;
  // In the order --help and the manual list them; a section name starts a
  // section, and a row without help text is not listed (aliases).
  static const std::vector<OptionRow<Options>> table = {
      {'d',
       "decompress",
       false,
       [](O& o, V) { o.decompress = true; },
       {"", "Operation", "decompress (the default when started as unbrevix)"}},
      {'\0', "uncompress", false, [](O& o, V) { o.decompress = true; }, {}},
      {'t',
       "test",
       false,
       [](O& o, V) { o.test = true; },
       {"", "", "decompress and check, writing nothing"}},
      {'l',
       "list",
       false,
       [](O& o, V) { o.list = true; },
       {"", "",
        "list frames, sizes, ratio, assets and checksums\n(with -v, every member and frame)"}},
      {'\0',
       "json",
       false,
       [](O& o, V) { o.json = true; },
       {"", "",
        "with -l: one JSON array, an object per file with its\nmembers and frames (keys: see the "
        "manual)"}},
      {'b',
       "benchmark",
       false,
       [](O& o, V) { o.bench = true; },
       {"", "",
        "compress and decompress each FILE in memory at the\nlevel chosen, check that the text "
        "comes back, and\nprint sizes, ratio and MB/s; writes no file"}},
      {'e',
       "end-level",
       true,
       [](O& o, V v) { o.bench_end_level = parse_level(v, "--end-level"); },
       {"N", "", "with -b: every level from the chosen one up to N"}},
      {'r',
       "recursive",
       false,
       [](O& o, V) { o.recursive = true; },
       {"", "", "every file below each directory named (.brx files\nwith -d, -t and -l)"}},
      {'c',
       "stdout",
       false,
       [](O& o, V) { o.to_stdout = true; },
       {"", "Output", "write to standard output, keeping the input"}},
      {'\0', "to-stdout", false, [](O& o, V) { o.to_stdout = true; }, {}},
      {'o',
       "output",
       true,
       [](O& o, V v) { o.output = v; },
       {"FILE", "", "write to FILE (one input only; - for standard output)"}},
      {'f',
       "force",
       false,
       [](O& o, V) { o.force = true; },
       {"", "",
        "overwrite existing files, compress .brx files again,\nlet compressed data go to or "
        "come from a terminal,\nfollow symbolic links, read FIFOs and devices"}},
      {'k',
       "keep",
       false,
       [](O& o, V) { o.remove_input = false; },
       {"", "", "keep the input (the default)"}},
      {'\0',
       "rm",
       false,
       [](O& o, V) { o.remove_input = true; },
       {"", "",
        "remove the input after the output is complete and\nchecked (a compressed file is "
        "decoded back first);\nnot a file with other hard links, unless -f"}},
      {NUMBER_OPTION,
       "",
       true,
       [](O& o, V v) { o.level = parse_level_option(v); },
       {"", "Coding", level_help()}},
      {'\0', "fast", false, [](O& o, V) { o.level = MIN_LEVEL; }, {"", "", "level 1, as -1"}},
      {'\0', "best", false, [](O& o, V) { o.level = MAX_LEVEL; }, {"", "", "level 9, as -9"}},
      {'\0',
       "level",
       true,
       [](O& o, V v) { o.level = parse_level(v, "--level"); },
       {"N", "", level_value_help()}},
      {'\0',
       "format",
       true,
       [](O& o, V v) { o.format = parse_format(v); },
       {"N", "",
        "stream format of the frames: 1 (the default), which\nevery brevix reads, or 2, "
        "which codes words by their\ncontexts: smaller and slower; brevix 0.2 and later\nread it"}},
      {'T',
       "threads",
       true,
       [](O& o, V v) { o.threads = parse_threads(v); },
       {"N", "", "threads to code with; 0 (the default) uses every core"}},
      {'\0',
       "frame-size",
       true,
       [](O& o, V v) { o.frame_size = parse_frame_size(v); },
       {"N", "",
        "text per frame, in bytes or with K or M (default 8M);\nframes are coded in parallel"}},
      {'\0',
       "vocab",
       true,
       [](O& o, V v) { o.vocab_path = v; },
       {"FILE", "", "word list to code with (default: the embedded one)"}},
      {'\0',
       "router",
       true,
       [](O& o, V v) { o.router_path = v; },
       {"FILE", "", "router state to code with (default: the embedded one)"}},
      {'D',
       "engine",
       true,
       [](O& o, V v) { o.engine_path = v; },
       {"FILE", "",
        "code with an engine file that train --engine wrote\n(decoding then needs it too)",
        "*.brxe"}},
      {'\0',
       "embed-assets",
       false,
       [](O& o, V) { o.embed_assets = true; },
       {"", "",
        "store the word list and router state (and an engine's\nprimer) in the file, so it "
        "decodes without them"}},
      {'q',
       "quiet",
       false,
       [](O& o, V) { o.verbosity = QUIET; },
       {"", "Messages", "no progress line, errors only"}},
      {'\0',
       "no-progress",
       false,
       [](O& o, V) { o.progress = false; },
       {"", "", "no progress line, other messages as usual"}},
      {'v',
       "verbose",
       false,
       [](O& o, V) { o.verbosity = std::max(o.verbosity, NORMAL) + 1; },
       {"", "", "a line per file, the assets being loaded"}},
      {'V',
       "version",
       false,
       [](O& o, V) { o.show_version = true; },
       {"", "", "show the version and the embedded assets' fingerprint"}},
      {'h', "help", false, [](O& o, V) { o.show_help = true; }, {"", "", "show this help"}},
      {'\0',
       "man",
       false,
       [](O& o, V) { o.show_document = "man"; },
       {"", "", "print the manual page (roff)"}},
      {'\0',
       "completion",
       true,
       [](O& o, V v) { o.show_document = parse_shell(v); },
       {"SHELL", "", "print the completion script for SHELL (bash or zsh)"}},
  };
  return table;
}

// Kept apart from option_table because the same spelling can mean something else here: --engine is
// a switch that asks for an engine to be learned, while the codec's --engine takes the file to
// code with.
const std::vector<OptionRow<TrainOptions>>& train_option_table() {
  using O = TrainOptions;
  using V = const std::string&;
  static const std::vector<OptionRow<TrainOptions>> table = {
      {'o',
       "output",
       true,
       [](O& o, V v) { o.output = v; },
       {"FILE", "", "where to write the router state or engine (required)"}},
      {'\0',
       "vocab",
       true,
       [](O& o, V v) { o.vocab_path = v; },
       {"FILE", "", "word list to train for (default: the embedded one)"}},
      {'\0',
       "engine",
       false,
       [](O& o, V) { o.engine = true; },
       {"", "", "learn an engine (word list, router state, primer)\nfrom the files as samples"}},
      {'\0',
       "words",
       true,
       [](O& o, V v) { o.words = static_cast<uint32_t>(parse_bounded(v, "--words", 1, 1u << 20)); },
       {"N", "", "word-list entries an engine learns (default 16384)"}},
      {'\0',
       "primer-size",
       true,
       [](O& o, V v) {
         // At most 2097152 bytes, so the cast to a signed type is exact. The sign is needed
         // because 0 is a real request for no primer, and parse_train_options takes a negative
         // value to mean that the option was not given.
         o.primer_size = static_cast<int64_t>(parse_size(v, "--primer-size", 2u << 20));
       },
       {"N", "",
        "bytes of sample text in an engine's primer, or with\nK or M (default 512K; 0 for none)"}},
      {'f',
       "force",
       false,
       [](O& o, V) { o.force = true; },
       {"", "", "overwrite an existing output file"}},
      {'q',
       "quiet",
       false,
       [](O& o, V) { o.verbosity = QUIET; },
       {"", "", "no messages but errors"}},
      {'v',
       "verbose",
       false,
       [](O& o, V) { o.verbosity = std::max(o.verbosity, NORMAL) + 1; },
       {"", "", "more messages"}},
      {'h', "help", false, [](O& o, V) { o.show_help = true; }, {"", "", "show this help"}},
  };
  return table;
}

// Joins the two parts into a new string, so the result does not depend on the views passed in.
std::string dashed(std::string_view dashes, std::string_view name) {
  std::string out(dashes);
  out += name;
  return out;
}

// Gives one spelling per row, in table order, aliases included; their empty doc is what tells a
// reader of the list to leave them out.
template <typename Settings>
std::vector<OptionSpelling> spellings(const std::vector<OptionRow<Settings>>& table) {
  std::vector<OptionSpelling> out;
  for (const auto& row : table) {
    OptionSpelling o{{}, {}, row.takes_value, row.doc};
    // The number row stands for a range of options, from MIN_LEVEL to MAX_LEVEL, and its '#' is
    // not something to show. It takes a value only inside the parser, where the digits are the
    // value, so the spelling says it takes none.
    if (row.letter == NUMBER_OPTION) {
      o.letter =
          dashed("-", std::to_string(MIN_LEVEL)) + dashed(" ... -", std::to_string(MAX_LEVEL));
      o.takes_value = false;
    } else if (row.letter != '\0') {
      // The length of 1 is needed: `letter` is a single char with no terminator after it.
      o.letter = dashed("-", std::string_view(&row.letter, 1));
    }
    if (!row.name.empty()) o.name = dashed("--", row.name);
    out.push_back(std::move(o));
  }
  return out;
}

// -b codes in memory: it reads files but writes none, and decodes only
// what it coded.
void check_bench_combinations(const Options& o) {
  if (!o.bench) {
    // 0 means -e was not given.
    if (o.bench_end_level != 0) throw UsageError("-e applies only to -b");
    return;
  }
  // Started as unbrevix, `decompress` is already set, so -b is refused there too.
  if (o.decompress || o.test || o.list) throw UsageError("-b cannot be combined with -d, -t or -l");
  if (o.to_stdout || !o.output.empty() || o.remove_input)
    throw UsageError("-b writes no file and cannot be combined with -c, -o or --rm");
  // Equal levels are allowed and name a single level. With "-b -7 -e 3" the message swaps the two
  // and suggests "-b -3 -e 7"; when no level was given, the default one is compared.
  if (o.bench_end_level != 0 && o.bench_end_level < o.level)
    throw UsageError("-e " + std::to_string(o.bench_end_level) + " lies below the starting level " +
                     std::to_string(o.level) + ": give the lower level first (-b -" +
                     std::to_string(o.bench_end_level) + " -e " + std::to_string(o.level) + ")");
}

// Expects the finished settings, with the operands filled in. The first rule broken is the one
// reported, so a command line with several conflicts shows them one at a time.
void check_combinations(const Options& o) {
  if (o.test && o.list) throw UsageError("-t and -l cannot be combined");
  if (o.json && o.operation() != Operation::list) throw UsageError("--json applies only to -l");
  check_bench_combinations(o);
  // Refuses "-c -o -" as well, although both ask for standard output.
  if (!o.output.empty() && o.to_stdout) throw UsageError("-o and -c cannot be combined");
  // Counts operands as typed, before directories are expanded. A single directory with -r
  // therefore passes here and is dealt with by the rule on -r below.
  if (!o.output.empty() && o.files.size() > 1)
    throw UsageError("-o names one output, but " + std::to_string(o.files.size()) +
                     " inputs were given");
  if (o.remove_input && (o.to_stdout || o.output == "-"))
    throw UsageError("--rm cannot be combined with writing to standard output");
  // "-o -" is let through because every file found can go to the same stream.
  if (o.recursive && !o.output.empty() && o.output != "-")
    throw UsageError("-r cannot be combined with -o: each file's output goes beside it");
  if (o.embed_assets && o.operation() != Operation::compress && o.operation() != Operation::bench)
    throw UsageError("--embed-assets applies only when compressing");
  // An engine brings its own word list and router state, so a separate one would leave two sources
  // for the same part.
  if (!o.engine_path.empty() && (!o.vocab_path.empty() || !o.router_path.empty()))
    throw UsageError("-D names a whole engine and cannot be combined with --vocab or --router");
}

}  // namespace

// The name the program was started under only sets the starting value of `decompress`; no option
// clears it again.
Options parse_options(const std::vector<std::string>& args, bool as_unbrevix) {
  Options o;
  o.decompress = as_unbrevix;
  parse_table(option_table(), args, o, o.files);
  // Returns before the checks, so help still appears beside conflicting options. An unknown option
  // or a bad value has already thrown in parse_table, even with --help on the line.
  if (o.show_help || o.show_version || !o.show_document.empty()) return o;
  // Naming standard input outright lets later steps, such as the terminal check in main.cpp, find
  // it by looking for "-" in the list.
  if (o.files.empty()) o.files.push_back("-");
  check_combinations(o);
  return o;
}

// Parses what follows the word `train`, which main has already taken off. Unlike parse_options, it
// never falls back to standard input: a missing corpus is an error, and "-" must be written out.
TrainOptions parse_train_options(const std::vector<std::string>& args) {
  TrainOptions o;
  parse_table(train_option_table(), args, o, o.corpora);
  // The operands are the corpus files, or the samples when an engine is to be learned.
  if (o.show_help) return o;
  if (o.corpora.empty())
    throw UsageError("train needs at least one corpus file (or - for standard input)");
  if (o.output.empty())
    throw UsageError(o.engine ? "train --engine needs -o FILE for the engine"
                              : "train needs -o FILE for the router state");
  if (o.engine && !o.vocab_path.empty())
    throw UsageError("train --engine learns its own word list and takes no --vocab");
  // `words` at 0 and a negative `primer_size` mean not given. --words refuses 0, so that mark
  // cannot be typed, and "--primer-size 0" without --engine is caught here like any other size.
  if (!o.engine && (o.words != 0 || o.primer_size >= 0))
    throw UsageError("--words and --primer-size apply only to train --engine");
  return o;
}

// Includes the rows without help text, so a caller that prints the list has to skip those itself.
std::vector<OptionSpelling> option_spellings() { return spellings(option_table()); }

std::vector<OptionSpelling> train_option_spellings() { return spellings(train_option_table()); }

}  // namespace brevix::cli
