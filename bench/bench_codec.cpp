// Hot paths of compression and decompression: the vocabulary-aware
// tokenizer, a whole compress and decompress with the embedded engine, and
// the entropy coder underneath (adaptive model updates, recording actions,
// coding them into a payload and decoding it again).
//
// Every benchmark runs on book1 from the public corpus. Where the corpus is
// absent they run on generated English-like text of the same size, and the
// label says so.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adaptive_moe.h"
#include "ans.h"
#include "codec.h"
#include "engine.h"
#include "tokenizer.h"
#include "vocab.h"

namespace {

// ---------------------------------------------------------------------------
// Shared inputs, built once per process outside the timed regions.
// ---------------------------------------------------------------------------

// The embedded engine, and its vocabulary as the map the tokenizer and the
// coder workload read.
const brevix::Engine& engine() { return *brevix::default_engine(); }
const VocabData& vocab_data() {
  static const VocabData vd = engine().vocab.to_vocab_data();
  return vd;
}

constexpr std::size_t BOOK1_SIZE = 768771;

// English-like stand-in for book1: words drawn from the embedded vocabulary
// with a Zipf-like bias towards its frequent entries, in capitalised
// sentences with commas, wrapped lines and paragraph breaks.
std::string generated_text(std::size_t size) {
  const std::vector<std::string>& vocab = vocab_data().vocab;
  std::mt19937_64 rng(1874);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double log_n = std::log(static_cast<double>(vocab.size()));
  std::string out;
  out.reserve(size + 128);
  std::size_t line = 0;
  bool sentence_start = true;
  int sentences_in_paragraph = 0;
  while (out.size() < size) {
    // Log-uniform rank: probability roughly proportional to 1 / rank.
    const auto rank = static_cast<std::size_t>(std::exp(unit(rng) * log_n)) - 1;
    std::string word = vocab[std::min(rank, vocab.size() - 1)];
    if (sentence_start && !word.empty()) word[0] = static_cast<char>(upper_byte(word[0]));
    sentence_start = false;
    const double r = unit(rng);
    if (r < 0.07) {
      word += '.';
      sentence_start = true;
    } else if (r < 0.15) {
      word += ',';
    }
    if (line > 0 && line + 1 + word.size() > 72) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += word.size();
    if (sentence_start && ++sentences_in_paragraph == 8) {
      out += "\n\n";
      line = 0;
      sentences_in_paragraph = 0;
    }
  }
  out.resize(size);
  return out;
}

struct Sample {
  std::string label;
  std::string text;
};

const Sample& sample() {
  static const Sample s = [] {
    std::ifstream in(std::filesystem::path(BREVIX_CORPUS_DIR) / "book1", std::ios::binary);
    if (in) return Sample{"book1", std::string(std::istreambuf_iterator<char>(in), {})};
    return Sample{"generated text (corpus not found)", generated_text(BOOK1_SIZE)};
  }();
  return s;
}

void set_bytes(benchmark::State& state, std::size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes_per_iteration));
  state.SetLabel(sample().label);
}

// ---------------------------------------------------------------------------
// A realistic coder workload
// ---------------------------------------------------------------------------

// The adaptive models a stream codes with, with the alphabets and starting
// frequencies of the real ones.
struct Models {
  AdaptiveModel tag{std::vector<int>{8, 1, 1, 1}};
  AdaptiveModel casing{std::vector<int>{8, 1, 1, 1}};
  AdaptiveModel expert{32};
  AdaptiveModel spacing{std::vector<int>{8, 2, 1}};
  AdaptiveModel chars{256};
  AdaptiveModel local_idx_bits{
      std::vector<int>{1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1}};
  AdaptiveModel char_len_bits{
      std::vector<int>{1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}};

  AdaptiveModel& get(int id) {
    AdaptiveModel* all[] = {&tag,   &casing,         &expert,       &spacing,
                            &chars, &local_idx_bits, &char_len_bits};
    return *all[id];
  }
};
enum ModelId { TAG, CASING, EXPERT, SPACING, CHARS, LOCAL_IDX_BITS, CHAR_LEN_BITS };

// One coding request: a symbol through an adaptive model, or a number
// (bit length through the model plus the lower bits as a raw field).
struct Step {
  uint8_t model;
  bool number;
  int32_t value;
};

// The requests a compressor makes for the sample's tokens: tag, expert when
// the router's prediction misses, local index, casing and spacing for
// vocabulary words; tag, length and bytes for the others. Repeated runs are
// coded token by token here (no back-references), so the workload is a
// little denser than a real stream of the same text.
std::vector<Step> record_workload(const std::string& text) {
  const VocabIndex& vti = vocab_data().vocab_to_idx;
  const int expert_size = vocab_data().expert_size;
  TransitionMatrix matrix = engine().router;
  std::vector<Step> steps;
  steps.reserve(text.size());
  auto spacing = [&steps](const std::string& sp) {
    if (sp == " ") {
      steps.push_back({SPACING, false, 0});
    } else if (sp.empty()) {
      steps.push_back({SPACING, false, 1});
    } else {
      steps.push_back({SPACING, false, 2});
      steps.push_back({CHAR_LEN_BITS, true, static_cast<int32_t>(sp.size())});
      for (unsigned char c : sp) steps.push_back({CHARS, false, c});
    }
  };
  int prev_expert = 0;
  for (const Token& t : tokenize(text, vti).second) {
    const std::string& w = t.first;
    const int casing = get_casing(w);
    const auto found = casing == -1 ? vti.end() : vti.find(to_lower(w));
    const int predicted = predict_next_expert(prev_expert, matrix);
    if (found != vti.end()) {
      const int expert = found->second / expert_size;
      if (expert == predicted) {
        steps.push_back({TAG, false, 0});
      } else {
        steps.push_back({TAG, false, 1});
        steps.push_back({EXPERT, false, expert});
      }
      steps.push_back({LOCAL_IDX_BITS, true, found->second % expert_size});
      if (to_lower(w) != to_upper(w)) steps.push_back({CASING, false, casing});
      update_transition_matrix(prev_expert, expert, matrix);
      prev_expert = expert;
    } else {
      steps.push_back({TAG, false, 2});
      steps.push_back({CHAR_LEN_BITS, true, static_cast<int32_t>(w.size())});
      for (unsigned char c : w) steps.push_back({CHARS, false, c});
      update_transition_matrix(prev_expert, LITERAL_EXPERT, matrix);
      prev_expert = LITERAL_EXPERT;
    }
    spacing(t.second);
  }
  return steps;
}

const std::vector<Step>& workload() {
  static const std::vector<Step> steps = record_workload(sample().text);
  return steps;
}

ANSStream encode_workload(const std::vector<Step>& steps) {
  Models m;
  ANSStream stream;
  stream.actions.reserve(steps.size() * 2);
  for (const Step& s : steps) {
    if (s.number)
      write_number(stream, s.value, m.get(s.model));
    else
      stream.write_adaptive(m.get(s.model), s.value);
  }
  return stream;
}

// A payload of the workload that decodes to it: the plain coder's start
// state first, then others, as the compressor does.
std::optional<std::vector<uint8_t>> sound_payload(const ANSStream& stream) {
  for (uint64_t start = 1; start < 1u << 20; start += 0x9E37) {
    if (auto payload = stream.finalize_checked(start)) return payload;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Whole codec
// ---------------------------------------------------------------------------

void BM_Tokenize(benchmark::State& state) {
  const std::string& text = sample().text;
  const VocabIndex& vti = vocab_data().vocab_to_idx;
  std::size_t tokens = 0;
  for (auto _ : state) {
    TokenizedText t = tokenize(text, vti);
    tokens = t.second.size();
    benchmark::DoNotOptimize(t.second.data());
  }
  set_bytes(state, text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_Compress(benchmark::State& state) {
  const brevix::Engine& e = engine();
  const std::string& text = sample().text;
  std::size_t packed_size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> packed = compress_adaptive_moe(e, text);
    packed_size = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  set_bytes(state, text.size());
  state.counters["packed_bytes"] = static_cast<double>(packed_size);
  state.counters["bits_per_byte"] =
      8.0 * static_cast<double>(packed_size) / static_cast<double>(text.size());
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);

void BM_Decompress(benchmark::State& state) {
  const brevix::Engine& e = engine();
  const std::string& text = sample().text;
  const std::vector<uint8_t> packed = compress_adaptive_moe(e, text);
  const std::string_view packed_view(reinterpret_cast<const char*>(packed.data()), packed.size());
  if (decompress_adaptive_moe(e, packed_view) != text) {
    state.SkipWithError("round trip does not reproduce the text");
    return;
  }
  for (auto _ : state) {
    std::string out = decompress_adaptive_moe(e, packed_view);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, text.size());
  state.counters["packed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Entropy coder on the realistic workload (bytes are bytes of the text it
// stands for; "symbols" counts coding requests per second)
// ---------------------------------------------------------------------------

void set_workload_counters(benchmark::State& state, std::size_t requests) {
  set_bytes(state, sample().text.size());
  state.counters["symbols"] =
      benchmark::Counter(static_cast<double>(requests) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Model updates plus recording of the actions, as the compressor's token loop
// does them.
void BM_WriteAdaptiveWorkload(benchmark::State& state) {
  const std::vector<Step>& steps = workload();
  std::size_t actions = 0;
  for (auto _ : state) {
    ANSStream stream = encode_workload(steps);
    actions = stream.actions.size();
    benchmark::DoNotOptimize(stream.actions.data());
  }
  set_workload_counters(state, steps.size());
  state.counters["actions"] = static_cast<double>(actions);
}
BENCHMARK(BM_WriteAdaptiveWorkload)->Unit(benchmark::kMillisecond);

void BM_AnsFinalize(benchmark::State& state) {
  const ANSStream stream = encode_workload(workload());
  std::size_t payload_size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> payload = stream.finalize();
    payload_size = payload.size();
    benchmark::DoNotOptimize(payload.data());
  }
  set_workload_counters(state, workload().size());
  state.counters["actions"] = static_cast<double>(stream.actions.size());
  state.counters["payload_bytes"] = static_cast<double>(payload_size);
}
BENCHMARK(BM_AnsFinalize)->Unit(benchmark::kMillisecond);

// The checked variant the compressor uses, which also watches every state.
void BM_AnsFinalizeChecked(benchmark::State& state) {
  const ANSStream stream = encode_workload(workload());
  for (auto _ : state) {
    std::optional<std::vector<uint8_t>> payload = stream.finalize_checked(1);
    benchmark::DoNotOptimize(payload);
  }
  set_workload_counters(state, workload().size());
}
BENCHMARK(BM_AnsFinalizeChecked)->Unit(benchmark::kMillisecond);

void BM_AnsReadAdaptiveWorkload(benchmark::State& state) {
  const std::vector<Step>& steps = workload();
  const std::optional<std::vector<uint8_t>> payload = sound_payload(encode_workload(steps));
  if (!payload) {
    state.SkipWithError("no decodable payload found for the workload");
    return;
  }
  auto decode = [&steps, &payload](bool verify) {
    Models m;
    ANSDecoder dec(*payload);
    int64_t sum = 0;
    for (const Step& s : steps) {
      const int v = s.number ? read_number(dec, m.get(s.model)) : dec.read_adaptive(m.get(s.model));
      if (verify && v != s.value) return int64_t{-1};
      sum += v;
    }
    return sum;
  };
  if (decode(true) < 0) {
    state.SkipWithError("payload does not decode to the workload");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode(false));
  set_workload_counters(state, steps.size());
  state.counters["payload_bytes"] = static_cast<double>(payload->size());
}
BENCHMARK(BM_AnsReadAdaptiveWorkload)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Single models over the text's bytes (the literal-byte path): one adaptive
// 256-symbol model, one symbol per byte.
// ---------------------------------------------------------------------------

void BM_AdaptiveModelUpdateBytes(benchmark::State& state) {
  const std::string& text = sample().text;
  for (auto _ : state) {
    AdaptiveModel model(256);
    for (unsigned char c : text) model.update(c);
    benchmark::DoNotOptimize(model.total());
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_AdaptiveModelUpdateBytes)->Unit(benchmark::kMillisecond);

void BM_WriteAdaptiveBytes(benchmark::State& state) {
  const std::string& text = sample().text;
  for (auto _ : state) {
    AdaptiveModel model(256);
    ANSStream stream;
    stream.actions.reserve(text.size());
    for (unsigned char c : text) stream.write_adaptive(model, c);
    benchmark::DoNotOptimize(stream.actions.data());
  }
  set_bytes(state, text.size());
}
BENCHMARK(BM_WriteAdaptiveBytes)->Unit(benchmark::kMillisecond);

void BM_AnsReadAdaptiveBytes(benchmark::State& state) {
  const std::string& text = sample().text;
  ANSStream stream;
  {
    AdaptiveModel model(256);
    for (unsigned char c : text) stream.write_adaptive(model, c);
  }
  const std::optional<std::vector<uint8_t>> payload = sound_payload(stream);
  if (!payload) {
    state.SkipWithError("no decodable payload found for the text");
    return;
  }
  {
    AdaptiveModel model(256);
    ANSDecoder dec(*payload);
    for (unsigned char c : text) {
      if (dec.read_adaptive(model) != c) {
        state.SkipWithError("payload does not decode to the text");
        return;
      }
    }
  }
  for (auto _ : state) {
    AdaptiveModel model(256);
    ANSDecoder dec(*payload);
    int sum = 0;
    for (std::size_t i = 0; i < text.size(); ++i) sum += dec.read_adaptive(model);
    benchmark::DoNotOptimize(sum);
  }
  set_bytes(state, text.size());
  state.counters["payload_bytes"] = static_cast<double>(payload->size());
}
BENCHMARK(BM_AnsReadAdaptiveBytes)->Unit(benchmark::kMillisecond);

}  // namespace
