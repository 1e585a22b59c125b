// --help, the manual page and the shell completions, all made from the
// option tables, so that a new row shows in each of them.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace brevix::cli {
namespace {

constexpr size_t HELP_COLUMN = 23;   // where the help text starts in --help
constexpr size_t STATUS_COLUMN = 9;  // where an exit status's meaning starts

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "-o, --output FILE", "    --rm", "-1 ... -9".
std::string spelled(const OptionSpelling& o) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about some
  // prefixing concatenations of std::string that are correct.
  std::string out = o.letter.empty() ? "    " : o.letter;
  if (!o.name.empty()) {
    if (!o.letter.empty()) out += ", ";
    out += o.name;
  }
  if (o.takes_value) {
    out += ' ';
    out += o.doc.value_name;
  }
  return out;
}

// `head`, then `text` from `column` on, its later lines under its first;
// a head too long for the column has a line of its own.
std::string hanging(std::string head, std::string_view text, size_t column) {
  std::string out;
  for (const std::string_view line : lines_of(text)) {
    if (head.size() + 1 > column) {
      out += head + "\n";
      head.clear();
    }
    head.resize(column, ' ');
    out += head + std::string(line) + "\n";
    head.clear();
  }
  return out;
}

std::string option_lines(const std::vector<OptionSpelling>& options, bool sections) {
  std::string out;
  for (const OptionSpelling& o : options) {
    if (o.doc.help.empty()) continue;
    if (sections && !o.doc.section.empty()) {
      out += '\n';
      out += o.doc.section;
      out += ":\n";
    }
    out += hanging("  " + spelled(o), o.doc.help, HELP_COLUMN);
  }
  return out;
}

constexpr std::string_view DESCRIPTION =
    "Compress each FILE into FILE.brx (or, with -d, decompress FILE.brx into\n"
    "FILE), keeping the input. With no FILE, or when FILE is -, read standard\n"
    "input and write standard output. Long options may be shortened to any\n"
    "prefix that only one of them starts with.";

constexpr std::string_view TRAIN_DESCRIPTION =
    "Count the expert transitions of the CORPUS files (read as one text, with a\n"
    "line break between files that do not end in whitespace) and write the router\n"
    "state to ROUTER.json (- for standard output).\n"
    "\n"
    "With --engine, learn a whole engine from SAMPLE files of one kind of text\n"
    "(each file one sample): a word list of their most useful words and phrases,\n"
    "a router state for it and a primer of sample text, written as one engine\n"
    "file for -D.";

// A term and what it means: the exit statuses, the keys of the JSON
// listing. --help and the manual both list them from one table.
struct Entry {
  std::string_view term;
  std::string_view meaning;  // lines broken with \n
};

// Usage errors share status 1 with failed files, as in gzip, xz and zstd,
// so that a script's "did it fail" test needs one number.
constexpr Entry EXIT_STATUSES[] = {
    {"0", "success"},
    {"1",
     "an error: a bad command line, or a file that failed or was\n"
     "skipped (the other files are still processed)"},
    {"128+N",
     "ended by signal N, the unfinished output removed: 130 for\n"
     "Ctrl-C (SIGINT), 143 for SIGTERM, 129 for SIGHUP"},
};

constexpr std::string_view JSON_DESCRIPTION =
    "With -l --json, standard output holds one JSON array with an object per\n"
    "file listed, in order (a file that cannot be read is reported on standard\n"
    "error and left out). Sizes are in bytes; checksums and assets\n"
    "fingerprints are strings of 0x and 16 hex digits.";

constexpr Entry JSON_FILE_KEYS[] = {
    {"file", "the name as given (stdin for standard input)"},
    {"compressed_size", "bytes of the file"},
    {"uncompressed_size", "bytes of text it holds"},
    {"ratio", "uncompressed_size / compressed_size"},
    {"frames", "frames in all its members"},
    {"members", "the containers it holds one after another, each an object:"},
};

constexpr Entry JSON_MEMBER_KEYS[] = {
    {"offset", "where the member starts in the file"},
    {"format_version", "the .brx format version"},
    {"frame_size_limit", "the most text a frame may hold"},
    {"assets", "the fingerprint of the word list and router state"},
    {"embedded_assets", "true when they are stored in the file"},
    {"compressed_size", "bytes of the member"},
    {"uncompressed_size", "bytes of its text"},
    {"checksum", "XXH64 of its text"},
    {"frames", "its frames, each an object:"},
};

constexpr Entry JSON_FRAME_KEYS[] = {
    {"offset", "where the frame's record starts in the file"},
    {"kind", "packed (coded) or stored (the text as it is)"},
    {"format", "a packed frame's stream format, 1 or 2 (absent when stored)"},
    {"compressed_size", "bytes of its data, after the record's head"},
    {"uncompressed_size", "bytes of its text"},
    {"checksum", "XXH64 of its text"},
};

constexpr std::string_view BENCHMARK_DESCRIPTION =
    "With -b, each FILE is read into memory, compressed and decompressed there\n"
    "at the level chosen (with -e N, at every level from it up to N), and the\n"
    "text that comes back is compared with the input. Each direction is timed\n"
    "over runs of about a second, and the fastest run counts. One line per file\n"
    "and level gives the level, the text's size, the compressed size, the ratio,\n"
    "and the compression and decompression speed in MB/s of text. -T,\n"
    "--frame-size, -D, --vocab, --router and --embed-assets apply as when\n"
    "compressing; no file is written.";

// roff: a backslash and a leading dot or quote would be read as requests,
// and "-" as a hyphen rather than the minus of an option.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string roff_paragraph(std::string_view text) {
  std::string out;
  for (std::string_view line : lines_of(text)) out += roff(line) + "\n";
  return out;
}

// "  0      success" in --help.
std::string entry_lines(std::span<const Entry> entries, size_t column) {
  std::string out;
  for (const Entry& e : entries) out += hanging("  " + std::string(e.term), e.meaning, column);
  return out;
}

// A tagged paragraph per entry in the manual.
std::string man_entries(std::span<const Entry> entries) {
  std::string out;
  for (const Entry& e : entries)
    out += ".TP\n.B " + roff(e.term) + "\n" + roff_paragraph(e.meaning);
  return out;
}

// The keys of the JSON listing, those of members and frames indented
// under the key that holds them.
std::string man_json_keys() {
  return roff_paragraph(JSON_DESCRIPTION) + man_entries(JSON_FILE_KEYS) + ".RS\n" +
         man_entries(JSON_MEMBER_KEYS) + ".RS\n" + man_entries(JSON_FRAME_KEYS) + ".RE\n.RE\n";
}

std::string exit_status_lines() {
  return "Exit status:\n" + entry_lines(EXIT_STATUSES, STATUS_COLUMN);
}

std::string man_options(const std::vector<OptionSpelling>& options, bool sections) {
  std::string out;
  for (const OptionSpelling& o : options) {
    if (o.doc.help.empty()) continue;
    if (sections && !o.doc.section.empty()) out += ".SS " + std::string(o.doc.section) + "\n";
    out += ".TP\n";
    std::string head;
    if (!o.letter.empty()) head += "\\fB" + roff(o.letter) + "\\fR";
    if (!o.name.empty()) head += (head.empty() ? "" : ", ") + ("\\fB" + roff(o.name) + "\\fR");
    if (o.takes_value) head += " \\fI" + roff(o.doc.value_name) + "\\fR";
    out += head + "\n" + roff_paragraph(o.doc.help);
  }
  return out;
}

// Every way of writing each option, for the shells to offer.
std::vector<std::string> words(const std::vector<OptionSpelling>& options) {
  std::vector<std::string> out;
  for (const OptionSpelling& o : options) {
    if (o.letter.find("...") != std::string::npos) {
      for (char level = '1'; level <= '9'; ++level) out.push_back(std::string("-") + level);
      continue;
    }
    if (!o.letter.empty()) out.push_back(o.letter);
    if (!o.name.empty()) out.push_back(o.name);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
  return out;
}

// "-o|--output", for a bash case pattern.
std::string case_pattern(const OptionSpelling& o) {
  std::vector<std::string> spellings;
  if (!o.letter.empty()) spellings.push_back(o.letter);
  if (!o.name.empty()) spellings.push_back(o.name);
  return joined(spellings, "|");
}

// What bash offers for an option's value: the shells for --completion,
// files (only those the option's glob matches, when it has one) for a
// FILE, nothing for a number.
std::string bash_value_action(const OptionSpelling& o) {
  if (o.doc.value_name == "SHELL") return "COMPREPLY=($(compgen -W \"bash zsh\" -- \"$cur\"))";
  if (o.doc.value_name != "FILE") return "COMPREPLY=()";
  if (o.doc.completes.empty()) return "_brevix_files";
  return "_brevix_files '" + std::string(o.doc.completes) + "'";
}

// One case branch per option that takes a value, for the word after it.
std::string bash_value_cases(const std::vector<OptionSpelling>& options) {
  std::string out;
  for (const OptionSpelling& o : options)
    if (o.takes_value)
      out += "      " + case_pattern(o) + ") " + bash_value_action(o) + "; return ;;\n";
  return out;
}

std::string bash_script() {
  const std::vector<OptionSpelling> options = option_spellings();
  const std::vector<OptionSpelling> train = train_option_spellings();
  return "# bash completion for brevix and unbrevix, made by brevix --completion=bash\n"
         "# Files, or with a glob only the files that match it; directories always.\n"
         "_brevix_files() {\n"
         "  local IFS=$'\\n' f\n"
         "  if [[ -z $1 ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
         "  COMPREPLY=($(compgen -d -- \"$cur\"))\n"
         "  for f in $(compgen -f -X \"!$1\" -- \"$cur\"); do [[ -d $f ]] || COMPREPLY+=(\"$f\"); "
         "done\n"
         "}\n"
         "_brevix() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  # bash splits --name=value at the =: the value is still --name's.\n"
         "  if [[ $cur == = ]]; then\n"
         "    cur=\n"
         "  elif [[ $prev == = && $COMP_CWORD -gt 1 ]]; then\n"
         "    prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
         "  fi\n"
         "  local options\n"
         "  if [[ ${COMP_WORDS[1]} == train && $COMP_CWORD -gt 1 ]]; then\n"
         "    options=\"" +
         joined(words(train), " ") +
         "\"\n"
         "    case \"$prev\" in\n" +
         bash_value_cases(train) +
         "    esac\n"
         "  else\n"
         "    options=\"" +
         joined(words(options), " ") +
         "\"\n"
         "    case \"$prev\" in\n" +
         bash_value_cases(options) +
         "    esac\n"
         "  fi\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "  else\n"
         "    _brevix_files\n"
         "    [[ $COMP_CWORD -eq 1 && ${COMP_WORDS[0]##*/} == brevix ]] &&\n"
         "      COMPREPLY+=($(compgen -W train -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _brevix brevix unbrevix\n";
}

// What zsh offers for an option's value, as an _arguments action.
std::string zsh_value_action(const OptionSpelling& o) {
  if (o.doc.value_name == "SHELL") return "(bash zsh)";
  if (o.doc.value_name != "FILE") return " ";
  if (o.doc.completes.empty()) return "_files";
  // (-.): plain files, or links to them; _files adds the directories.
  return "_files -g \"" + std::string(o.doc.completes) + "(-.)\"";
}

// One _arguments specification per spelling, the help's first line in
// brackets (with the characters that would end it escaped).
std::string zsh_spec(const std::string& spelling, const OptionSpelling& o) {
  const std::vector<std::string_view> lines = lines_of(o.doc.help);
  std::string help;
  for (const char c : lines.front()) {
    if (c == '\'')
      help += "'\\''";
    else if (c == '[' || c == ']' || c == ':' || c == '\\')
      help += {'\\', c};
    else
      help += c;
  }
  std::string spec(1, '\'');
  spec += spelling;
  if (o.takes_value && spelling.starts_with("--")) spec += '=';
  spec += '[';
  spec += help;
  spec += ']';
  if (o.takes_value) {
    spec += ':';
    spec += o.doc.value_name;
    spec += ':';
    spec += zsh_value_action(o);
  }
  spec += '\'';
  return spec;
}

// The _arguments specifications of one option table, a line each.
std::string zsh_specs(const std::vector<OptionSpelling>& options) {
  std::string specs;
  for (const OptionSpelling& o : options) {
    if (o.doc.help.empty()) continue;
    if (o.letter.find("...") != std::string::npos) {
      for (char level = '1'; level <= '9'; ++level) {
        specs += "    '-";
        specs += level;
        specs += "[compression level ";
        specs += level;
        if (level - '0' == DEFAULT_PACK_LEVEL) specs += " (the default)";
        specs += "]' \\\n";
      }
      continue;
    }
    for (const std::string& spelling : {o.letter, o.name})
      if (!spelling.empty()) specs += "    " + zsh_spec(spelling, o) + " \\\n";
  }
  return specs;
}

// `brevix train` has options of its own: its words are completed as a
// command line of their own, without the "train".
std::string zsh_script() {
  return "#compdef brevix unbrevix\n"
         "# zsh completion for brevix and unbrevix, made by brevix --completion=zsh\n"
         "if [[ $service == brevix && $CURRENT -gt 2 && ${words[2]} == train ]]; then\n"
         "  words=(\"${words[1]}\" \"${(@)words[3,-1]}\")\n"
         "  (( CURRENT-- ))\n"
         "  _arguments -s -S \\\n" +
         zsh_specs(train_option_spellings()) +
         "    '*:sample or corpus file:_files'\n"
         "else\n"
         "  _arguments -s -S \\\n" +
         zsh_specs(option_spellings()) +
         "    '*:file:_files'\n"
         "fi\n";
}

}  // namespace

std::string help_text(const std::string& program) {
  return "Usage: " + program + " [OPTION]... [FILE]...\n       " + program +
         " train CORPUS... -o ROUTER.json [--vocab FILE]\n       " + program +
         " train --engine SAMPLE... -o ENGINE.brxe\n\n" + std::string(DESCRIPTION) + "\n" +
         option_lines(option_spellings(), true) +
         "\nCommands:\n  train                fit a router state to CORPUS files, or with "
         "--engine\n"
         "                       learn an engine from samples (see train --help)\n\n" +
         exit_status_lines();
}

std::string train_help_text(const std::string& program) {
  return "Usage: " + program + " train CORPUS... -o ROUTER.json [OPTION]...\n       " + program +
         " train --engine SAMPLE... -o ENGINE.brxe [OPTION]...\n\n" +
         std::string(TRAIN_DESCRIPTION) + "\n\n" + option_lines(train_option_spellings(), false) +
         "\n" + exit_status_lines();
}

std::string man_page(const std::string& version) {
  return ".TH BREVIX 1 \"\" \"brevix " + roff(version) +
         "\" \"User Commands\"\n"
         ".SH NAME\n"
         "brevix, unbrevix \\- compress and decompress text with a word model\n"
         ".SH SYNOPSIS\n"
         ".B brevix\n[\\fIOPTION\\fR]... [\\fIFILE\\fR]...\n.br\n"
         ".B unbrevix\n[\\fIOPTION\\fR]... [\\fIFILE\\fR]...\n.br\n"
         ".B brevix train\n\\fICORPUS\\fR... \\fB\\-o\\fR \\fIROUTER.json\\fR [\\fIOPTION\\fR]...\n"
         ".SH DESCRIPTION\n" +
         roff_paragraph(DESCRIPTION) + ".B unbrevix\nis\n.BR \"brevix \\-d\" .\n" +
         ".SH OPTIONS\n" + man_options(option_spellings(), true) + ".SH TRAINING\n" +
         roff_paragraph(TRAIN_DESCRIPTION) + man_options(train_option_spellings(), false) +
         ".SH \"JSON LISTING\"\n" + man_json_keys() + ".SH BENCHMARK\n" +
         roff_paragraph(BENCHMARK_DESCRIPTION) + ".SH \"EXIT STATUS\"\n" +
         man_entries(EXIT_STATUSES) +
         ".SH \"SEE ALSO\"\n.BR gzip (1),\n.BR xz (1),\n.BR zstd (1)\n";
}

std::string completion_script(const std::string& shell) {
  return shell == "zsh" ? zsh_script() : bash_script();
}

}  // namespace brevix::cli
