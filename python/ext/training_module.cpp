// Engines learned from samples, and engine files, for Python: the training
// statistics object that brevix.train_engine and brevix.dask.train_engine
// fill and merge, and the bytes of engine files.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <deque>
#include <iterator>
#include <string>

#include "codec_report.h"
#include "engine_file.h"
#include "engine_training.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {
namespace {

EngineTrainingOptions::English english_choice(const std::string& english) {
  using English = EngineTrainingOptions::English;
  if (english == "auto") return English::AUTO;
  if (english == "always") return English::ALWAYS;
  if (english == "never") return English::NEVER;
  throw py::value_error("english must be 'auto', 'always' or 'never', not '" + english + "'");
}

EngineTrainingOptions training_options(int64_t words, int64_t primer_size,
                                       const std::string& english) {
  if (words < 1 || words > MAX_TRAINED_WORDS)
    throw py::value_error("words must lie between 1 and " + std::to_string(MAX_TRAINED_WORDS) +
                          ", got " + std::to_string(words));
  if (primer_size < 0 || primer_size > MAX_PRIMER_SIZE)
    throw py::value_error("primer_size must lie between 0 and " + std::to_string(MAX_PRIMER_SIZE) +
                          ", got " + std::to_string(primer_size));
  EngineTrainingOptions options;
  options.max_words = static_cast<uint32_t>(words);
  options.primer_size = static_cast<uint32_t>(primer_size);
  options.english = english_choice(english);
  return options;
}

// Counts each sample of an iterable of str or bytes; the counting runs
// without the interpreter lock, and answers Ctrl-C inside a long sample.
void add_samples(SampleStats& stats, const py::iterable& samples) {
  size_t position = 0;
  for (const py::handle item : samples) {
    std::string label = "sample " + std::to_string(position++);
    const BytesArg sample(item, label.c_str());
    py::gil_scoped_release unlocked;
    const codec_detail::ScopedInterruptCheck interruptible(check_signals);
    stats.add(sample.view());
  }
}

py::bytes to_py_bytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

EngineHandle build_engine(const SampleStats& stats, const EngineTrainingOptions& options) {
  py::gil_scoped_release unlocked;
  const codec_detail::ScopedInterruptCheck interruptible(check_signals);
  return EngineHandle{build_trained_engine(stats, options)};
}

EngineHandle build(const SampleStats& stats, int64_t words, int64_t primer_size,
                   const std::string& english) {
  return build_engine(stats, training_options(words, primer_size, english));
}

// The samples as views of their bytes, in place (a BytesArg may view its
// own copy, so it never moves); `items` keeps the objects alive.
std::deque<BytesArg> sample_views(const py::list& items) {
  std::deque<BytesArg> views;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string label = "sample " + std::to_string(i);
    views.emplace_back(items[i], label.c_str());
  }
  return views;
}

// brevix.train_engine: the options are checked before any sample is read.
// With a progress report the total must be known before the first report,
// so the samples are all taken (an iterator read into a list) and measured
// before any is counted; the report reads the statistics' byte count from
// the interrupt check, which runs on this thread between pieces, so no
// count is shared across threads. Building the engine reports nothing
// until it ends: its stages are no share of the sample bytes.
EngineHandle train(const py::iterable& samples, int64_t words, int64_t primer_size,
                   const std::string& english, const py::object& progress) {
  const EngineTrainingOptions options = training_options(words, primer_size, english);
  SampleStats stats;
  if (progress.is_none()) {
    add_samples(stats, samples);
    return build_engine(stats, options);
  }
  const py::list items(samples);
  const std::deque<BytesArg> views = sample_views(items);
  uint64_t total = 0;
  for (const BytesArg& sample : views) total += sample.view().size();
  ProgressReport report(progress, total);
  report.track([&stats] { return stats.sample_bytes(); });
  report.start();
  for (const BytesArg& sample : views) {
    py::gil_scoped_release unlocked;
    const codec_detail::ScopedInterruptCheck interruptible(check_signals);
    stats.add(sample.view());
  }
  report.track({});
  EngineHandle engine = build_engine(stats, options);
  report.finish();
  return engine;
}

}  // namespace

void register_training(py::module_& m) {
  const EngineTrainingOptions defaults;
  py::class_<SampleStats>(m, "TrainingStats",
                          "What training learns from sample texts: counts of candidate entries "
                          "and a fixed-size sample of the text. Statistics of parts merge into "
                          "those of the whole; they pickle, so parts can be counted elsewhere.")
      .def(py::init<>())
      .def(
          "add", [](SampleStats& s, const py::iterable& samples) { add_samples(s, samples); },
          "Counts every sample of an iterable of str (as UTF-8) or bytes.", py::arg("samples"))
      .def(
          "merge", [](SampleStats& s, const SampleStats& other) { s.merge(other); },
          "Adds another set's statistics to these.", py::arg("other"))
      .def_property_readonly("sample_bytes", &SampleStats::sample_bytes,
                             "Bytes of sample text counted.")
      .def("build", &build, "Builds the Engine these statistics describe.", py::kw_only(),
           py::arg("words") = defaults.max_words, py::arg("primer_size") = defaults.primer_size,
           py::arg("english") = "always")
      .def(py::pickle(
          [](const SampleStats& s) { return to_py_bytes(s.serialize()); },
          [](const py::bytes& b) { return SampleStats::deserialize(std::string_view(b)); }));
  m.def("_train_engine", &train, py::arg("samples"), py::kw_only(),
        py::arg("words") = defaults.max_words, py::arg("primer_size") = defaults.primer_size,
        py::arg("english") = "always", py::arg("progress") = py::none());
  m.def(
      "_engine_file_bytes",
      [](const EngineHandle& h) { return to_py_bytes(engine_file_bytes(*h.engine)); },
      py::arg("engine"));
  m.def(
      "_engine_from_file_bytes",
      [](const py::bytes& data, const std::string& name) {
        const std::string_view bytes(data);
        py::gil_scoped_release unlocked;
        return EngineHandle{engine_from_file_bytes(bytes, name)};
      },
      py::arg("data"), py::arg("name"));
  // Where a text's coded bits go, for the domain benchmark: bits by what
  // they code, and tokens by how they were coded.
  m.def(
      "_coded_bits",
      [](const EngineHandle& h, const TextLike& text, int level) {
        const BytesArg arg(text, "text");
        const Engine& e = *h.engine;
        codec_detail::CompressReport report;
        codec_detail::compress_with_report(e, arg.view(), report, level);
        static const char* const NAMES[] = {"tag",     "expert",  "index",         "casing",
                                            "spacing", "literal", "copy distance", "copy length"};
        static_assert(std::size(NAMES) == codec_detail::BIT_CLASS_COUNT);
        py::dict bits, tokens;
        for (int c = 0; c < codec_detail::BIT_CLASS_COUNT; ++c) bits[NAMES[c]] = report.bits[c];
        int64_t vocab = 0, literal = 0, copied = 0;
        for (const codec_detail::CodedUnit& u : report.units) {
          if (u.kind == codec_detail::CodedUnit::LITERAL)
            ++literal;
          else if (u.kind == codec_detail::CodedUnit::BACK_REFERENCE)
            copied += u.length;
          else
            ++vocab;
        }
        tokens["vocabulary"] = vocab;
        tokens["literal"] = literal;
        tokens["copied"] = copied;
        return py::make_tuple(bits, tokens);
      },
      py::arg("engine"), py::arg("text"), py::arg("level") = DEFAULT_LEVEL);
  m.attr("MAX_TRAINED_WORDS") = MAX_TRAINED_WORDS;
  m.attr("MAX_PRIMER_SIZE") = MAX_PRIMER_SIZE;
  m.attr("DEFAULT_TRAINED_WORDS") = defaults.max_words;
  m.attr("DEFAULT_PRIMER_SIZE") = defaults.primer_size;
}

}  // namespace brevix::python
