/*
 * Fits coding state to corpus files and writes it out, either as a whole engine or as a router
 * state alone. run_train parses the arguments, picks one of the two paths and turns what they
 * throw into a report and an exit status. Both paths refuse an existing output before they read a
 * corpus, and both commit the output last, so a failure on the way leaves it uncommitted. The
 * engine path adds one sample at a time to its statistics, while the router path joins the corpora
 * into one text, saves the matrix to a path and loads it again before the commit.
 */
#include "train.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "assets.h"
#include "engine_file.h"
#include "engine_training.h"
#include "file_io.h"
#include "options.h"
#include "report.h"
#include "router_file.h"
#include "router_training.h"
#include "signals.h"
#include "tokenizer.h"

namespace brevix::cli {
namespace fs = std::filesystem;
namespace {

// Appends to whatever text already holds: read_corpora passes one string for all inputs and gets
// them joined, while train_engine_file passes a fresh string per corpus and keeps the samples
// apart.
void append_input(const std::string& arg, std::string& text, int verbosity) {
  const Input in = arg == "-" ? Input::standard_input() : Input::open_file(arg);
  // Files are one text, but a word must not run on from one into the next.
  if (!text.empty() && !is_space_byte(static_cast<unsigned char>(text.back()))) text += '\n';
  // Taken after the separator, so the report counts only bytes from this input: with "ab" in text
  // and 5 bytes read, the size goes 2, 3, 8 and the report says 5.
  const size_t before = text.size();
  std::string chunk(READ_CHUNK, '\0');
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) break;
    text.append(chunk.data(), n);
    // Polled once per chunk, so a large input can be interrupted while it is still being read.
    throw_if_interrupted();
  }
  if (verbosity >= VERBOSE)
    report(in.name(), "read " + group_digits(text.size() - before) + " bytes");
}

std::string read_corpora(const std::vector<std::string>& args, int verbosity) {
  std::string text;
  for (const std::string& arg : args) append_input(arg, text, verbosity);
  return text;
}

// Copies chunk by chunk, so memory use does not grow with the file. The commit is left to the
// caller.
void copy_file_to(const fs::path& path, Output& out) {
  const Input in = Input::open_file(path.string());
  std::string chunk(READ_CHUNK, '\0');
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) break;
    out.write(std::string_view(chunk.data(), n));
  }
}

void refuse_existing_output(const TrainOptions& o) {
  // Only a regular file counts as existing, so a device or a pipe given as the output passes
  // without -f.
  if (o.output != "-" && !o.force && fs::is_regular_file(o.output))
    throw FileError(o.output, "already exists; use -f to overwrite it");
}

// Each corpus is one sample: a whole file, or standard input.
void train_engine_file(const TrainOptions& o) {
  refuse_existing_output(o);
  SampleStats stats;
  for (const std::string& arg : o.corpora) {
    std::string sample;
    append_input(arg, sample, o.verbosity);
    {
      // The inner block limits this check to the counting; append_input polls by itself while it
      // reads.
      const codec_detail::ScopedInterruptCheck interruptible(throw_if_interrupted);
      stats.add(sample);
    }
    throw_if_interrupted();
  }
  if (o.verbosity >= NORMAL)
    report("train", "learning an engine from " + group_digits(stats.sample_bytes()) +
                        " bytes of text in " + std::to_string(o.corpora.size()) +
                        (o.corpora.size() == 1 ? " file" : " files"));
  EngineTrainingOptions options;
  // Zero words means the option was not given and the trainer's default stands. For the primer, 0
  // is a real size, so there a negative number means not given.
  if (o.words != 0) options.max_words = o.words;
  if (o.primer_size >= 0) options.primer_size = static_cast<uint32_t>(o.primer_size);
  // The lambda lets engine be const and ends the interrupt check as soon as the build returns.
  const EngineRef engine = [&] {
    const codec_detail::ScopedInterruptCheck interruptible(throw_if_interrupted);
    return build_trained_engine(stats, options);
  }();
  // Opened only after the build, so a failed or interrupted training never gets as far as the
  // output.
  Output out = o.output == "-" ? Output::standard_output() : Output::file(o.output);
  out.write(engine_file_bytes(*engine));
  out.commit(nullptr);
  if (o.verbosity >= NORMAL)
    report(
        "train",
        "wrote " + out.name() + ": the engine " + format_fingerprint(engine->fingerprint) + " (" +
            group_digits(engine->vocab.size()) + " word-list entries, a primer of " +
            group_digits(engine->primer ? codec_detail::primer_text(*engine->primer).size() : 0) +
            " bytes); code with it by -D " + out.name());
}

// The trainer's two progress lines go to `log` (the verbose stream), around
// the counting and the saving.
TransitionMatrix train_and_save(const VocabData& vocab, const std::string& corpus,
                                const std::string& save_path, std::ostream& log) {
  log << "--- ROUTER TRAINING PHASE STARTED ---\n" << std::flush;
  TransitionMatrix matrix = train_router(vocab, corpus);
  save_router(matrix, save_path);
  log << "Training completed. Saved pre-trained matrix to '" << save_path << "'.\n\n" << std::flush;
  return matrix;
}

void train(const TrainOptions& o) {
  // A stream without a buffer drops what is written to it, so the code below can log without
  // testing the verbosity.
  std::ostream discard(nullptr);
  std::ostream& log = o.verbosity >= VERBOSE ? std::cerr : discard;
  const bool to_stdout = o.output == "-";
  refuse_existing_output(o);

  const VocabData vocab = select_vocab(o.vocab_path, log);
  const std::string corpus = read_corpora(o.corpora, o.verbosity);
  if (o.verbosity >= NORMAL)
    report("train", "counting expert transitions in " + group_digits(corpus.size()) +
                        " bytes of text from " + std::to_string(o.corpora.size()) +
                        (o.corpora.size() == 1 ? " file" : " files"));

  // Opened before the training, unlike in train_engine_file, because the trainer needs the
  // output's temporary path to save to.
  Output out = to_stdout ? Output::standard_output() : Output::file(o.output);
  // The trainer saves to a path: the temporary file of the output, or a
  // scratch file when the output is not a file that can be renamed.
  std::optional<Output> scratch;
  fs::path save_path = out.temporary_path();
  if (save_path.empty()) {
    // The scratch output is never committed. It is held outside this block because the load and
    // the copy below still use its path.
    scratch.emplace(Output::file(fs::temp_directory_path() / "brevix-router.json"));
    save_path = scratch->temporary_path();
  }
  const TransitionMatrix matrix = [&] {
    // Tokenizing a large corpus takes seconds; the tokenizer runs this
    // check as it goes.
    const codec_detail::ScopedInterruptCheck interruptible(throw_if_interrupted);
    return train_and_save(vocab, corpus, save_path.string(), log);
  }();
  // Catches an interrupt that came after the trainer's last poll, before the state is read back.
  throw_if_interrupted();
  // Read the state back before it replaces anything: what reaches the
  // output must load as the matrix that was counted.
  if (load_router(save_path.string(), vocab.expert_count, discard) != matrix)
    throw FileError(out.name(), "the router state did not read back as written");
  // Without a scratch file the state already lies in the output's own temporary file, and only the
  // commit is left.
  if (scratch) copy_file_to(save_path, out);
  out.commit(nullptr);

  if (o.verbosity >= NORMAL)
    report("train", "wrote " + out.name() + "; with " +
                        (o.vocab_path.empty() ? "the embedded word list" : o.vocab_path) +
                        " it makes the assets " +
                        format_fingerprint(asset_fingerprint(vocab, matrix)));
}

}  // namespace

// Help and a finished training give 0; a usage error or a reported failure gives 1.
int run_train(const std::vector<std::string>& args) {
  TrainOptions o;
  try {
    o = parse_train_options(args);
  } catch (const UsageError& e) {
    report(e.what());
    std::cerr << "Try '" << program_name() << " train --help' for more information.\n";
    return 1;
  }
  if (o.show_help) {
    std::cout << train_help_text(program_name());
    return 0;
  }
  try {
    if (o.engine)
      train_engine_file(o);
    else
      train(o);
    return 0;
  } catch (const Interrupted& e) {
    exit_by_signal(e.signal());
  } catch (const FileError& e) {
    report(e.file(), e.what());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler must stay above the general one.
    report("train", "out of memory");
  } catch (const std::exception& e) {
    report("train", e.what());
  }
  return 1;
}

}  // namespace brevix::cli
