// Vocabulary load time and tokenizer throughput.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "tokenizer.h"
#include "vocab.h"

namespace {

// The loader always reports to standard error; keep it out of the output.
VocabData load_quietly(const std::string& path) {
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  VocabData vd = load_and_partition_wordlist(path);
  std::cerr.rdbuf(old);
  return vd;
}

const VocabData& embedded_vocab() {
  static const VocabData vd = load_quietly("");
  return vd;
}

bool read_corpus(const std::string& name, std::string& out) {
  std::ifstream in(std::filesystem::path(BREVIX_CORPUS_DIR) / name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void BM_LoadEmbeddedVocab(benchmark::State& state) {
  for (auto _ : state) {
    VocabData vd = load_quietly("");
    benchmark::DoNotOptimize(vd.vocab.data());
  }
  state.SetLabel(std::to_string(embedded_vocab().vocab.size()) + " entries");
}
BENCHMARK(BM_LoadEmbeddedVocab)->Unit(benchmark::kMillisecond);

void run_tokenize(benchmark::State& state, const std::string& text) {
  const VocabIndex& v = embedded_vocab().vocab_to_idx;
  std::size_t tokens = 0;
  for (auto _ : state) {
    TokenizedText t = tokenize(text, v);
    tokens = t.second.size();
    benchmark::DoNotOptimize(t.second.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_TokenizeCorpus(benchmark::State& state, const std::string& name) {
  std::string text;
  if (!read_corpus(name, text)) {
    state.SkipWithError(("corpus file not found: " + name).c_str());
    return;
  }
  run_tokenize(state, text);
}
BENCHMARK_CAPTURE(BM_TokenizeCorpus, book1, std::string("book1"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TokenizeCorpus, alice29, std::string("alice29.txt"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TokenizeCorpus, news, std::string("news"))->Unit(benchmark::kMillisecond);

// One unbroken megabyte of hexadecimal digits: the worst case for the cutting
// of out-of-vocabulary words, as every position starts a piece search.
void BM_TokenizeHexDump(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string hex(std::size_t{1} << 20, '\0');
  for (char& c : hex) c = "0123456789abcdef"[nibble(rng)];
  run_tokenize(state, hex);
}
BENCHMARK(BM_TokenizeHexDump)->Unit(benchmark::kMillisecond);

// The same megabyte as lines of 64 digits, the shape of a typical dump file.
void BM_TokenizeHexLines(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string hex;
  while (hex.size() < (std::size_t{1} << 20)) {
    for (int i = 0; i < 64; ++i) hex.push_back("0123456789abcdef"[nibble(rng)]);
    hex.push_back('\n');
  }
  run_tokenize(state, hex);
}
BENCHMARK(BM_TokenizeHexLines)->Unit(benchmark::kMillisecond);

// A sentence with one word that must be cut: includes the one-off scan of
// the vocabulary that the cutting needs, which a short text cannot amortise.
void BM_TokenizeShortTextWithCut(benchmark::State& state) {
  run_tokenize(state, "The quick brown fox jumps over the lazy dog, zqxoverloading it.\n");
}
BENCHMARK(BM_TokenizeShortTextWithCut)->Unit(benchmark::kMicrosecond);

void BM_TokenizeShortText(benchmark::State& state) {
  run_tokenize(state, "The quick brown fox jumps over the lazy dog, and then it sleeps.\n");
}
BENCHMARK(BM_TokenizeShortText)->Unit(benchmark::kMicrosecond);

void BM_RawTokenize(benchmark::State& state) {
  std::string text;
  if (!read_corpus("book1", text)) {
    state.SkipWithError("corpus file not found: book1");
    return;
  }
  for (auto _ : state) {
    TokenizedText t = raw_tokenize(text);
    benchmark::DoNotOptimize(t.second.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawTokenize)->Unit(benchmark::kMillisecond);

}  // namespace
