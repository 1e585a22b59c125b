#include "vocab.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casing.h"
#include "embedded_assets.h"

namespace {

// The priority lists decide the first positions of every vocabulary, so the
// most useful entries land in expert 0 whatever order the word list has.
constexpr std::array<std::string_view, 40> COMMON_WORDS = {
    "the",  "be",  "to",   "of", "and",  "a",    "in",    "that",  "have",  "i",
    "it",   "for", "not",  "on", "with", "he",   "as",    "you",   "do",    "at",
    "this", "but", "his",  "by", "from", "they", "we",    "say",   "her",   "she",
    "or",   "an",  "will", "my", "one",  "all",  "would", "there", "their", "what"};

constexpr std::array<std::string_view, 37> COMMON_PHRASES = {
    "of the",        "in the",         "to the",   "on the",        "and the", "for the",
    "to be",         "it is",          "that the", "with the",      "at the",  "by the",
    "from the",      "this is",        "will be",  "he is",         "she is",  "pelnor vintal",
    "vintal dravel", "mirolt tesquin", "new york", "united states", "one of",  "out of",
    "as a",          "in a",           "for a",    "to a",          "with a",  "of his",
    "in his",        "to his",         "and his",  "for his",       "he has",  "has been",
    "have been"};

constexpr std::array<std::string_view, 20> COMMON_AFFIXES = {
    "ing", "ed",  "ly",  "tion", "ment", "ness", "able", "ible", "ous", "ist",
    "ism", "ity", "ers", "est",  "pre",  "pro",  "dis",  "mis",  "un",  "re"};

// Whole-file read. A read error ends the text early: the complete lines read
// before it are kept and the line it interrupted is dropped.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    const std::size_t last_newline = out.rfind('\n');
    out.resize(last_newline == std::string::npos ? 0 : last_newline + 1);
  }
  return true;
}

std::string join_embedded_chunks() {
  std::size_t total = 0;
  for (const char* chunk : EMBEDDED_VOCAB_CHUNKS) total += std::strlen(chunk);
  std::string text;
  text.reserve(total);
  // The cuts between chunks fall inside entries, so the list is only
  // meaningful once joined.
  for (const char* chunk : EMBEDDED_VOCAB_CHUNKS) text.append(chunk);
  return text;
}

using IndexEntry = VocabIndex::value_type;

// Entries in first-seen order. The map doubles as the `seen` set: its nodes
// own the only copy of each key, and their addresses stay valid across
// insertions, so the list can point at them instead of copying the text.
struct RawWords {
  VocabIndex& index;
  std::vector<IndexEntry*> order;

  void add(const std::string& entry) {
    auto [it, inserted] = index.try_emplace(entry, 0);
    if (inserted) order.push_back(&*it);
  }
  IndexEntry* find(std::string_view entry) const {
    auto it = index.find(std::string(entry));
    return it == index.end() ? nullptr : &*it;
  }
};

void read_lines(std::string_view text, RawWords& raw) {
  std::string entry;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::size_t first = pos, last = end;
    pos = end + 1;
    while (last > first &&
           (text[last - 1] == '\n' || text[last - 1] == '\r' || text[last - 1] == ' '))
      --last;
    while (first < last && text[first] == ' ') ++first;
    if (first == last) continue;
    assign_lower(entry, text.substr(first, last - first));
    raw.add(entry);
  }
}

}  // namespace

VocabData load_and_partition_wordlist(const std::string& filepath, std::ostream& log) {
  std::string text;
  if (filepath.empty() || !read_file(filepath, text)) {
    log << "'" << filepath
        << "' not found on disk. Loading embedded vocabulary chunks from binary...\n";
    text = join_embedded_chunks();
  }
  return partition_wordlist(std::move(text), log);
}

std::string embedded_wordlist() { return join_embedded_chunks(); }

VocabData partition_wordlist(std::string text, std::ostream& log) {
  VocabData vd;
  // Upper bound on the final entry count (every line new, every priority
  // entry appended, a full set of fillers), so the map is never rehashed.
  const std::size_t max_lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::size_t max_entries =
      max_lines + COMMON_AFFIXES.size() + COMMON_PHRASES.size() + (EXPERT_COUNT - 1);
  vd.vocab_to_idx.reserve(max_entries);
  RawWords raw{vd.vocab_to_idx, {}};
  raw.order.reserve(max_entries);

  read_lines(text, raw);
  text = std::string();

  for (std::string_view affix : COMMON_AFFIXES) raw.add(std::string(affix));
  for (std::string_view phrase : COMMON_PHRASES) raw.add(std::string(phrase));

  const int total_words = static_cast<int>(raw.order.size());
  log << "Loaded " << total_words << " unique tokens (including N-Grams).\n";

  // Priority entries first (phrases, words, affixes, each in list order),
  // then the rest of the list in its own order. An entry's map value is a
  // placeholder until it is placed; placing marks it so it is placed once.
  constexpr int UNPLACED = 0, PLACED = 1;
  std::vector<IndexEntry*> sorted;
  sorted.reserve(raw.order.size());
  auto place = [&sorted](IndexEntry* e) {
    if (e != nullptr && e->second == UNPLACED) {
      e->second = PLACED;
      sorted.push_back(e);
    }
  };
  for (std::string_view p : COMMON_PHRASES) place(raw.find(p));
  for (std::string_view w : COMMON_WORDS) place(raw.find(w));
  for (std::string_view a : COMMON_AFFIXES) place(raw.find(a));
  for (IndexEntry* e : raw.order) place(e);

  vd.expert_count = EXPERT_COUNT;
  vd.expert_size = (total_words + EXPERT_COUNT - 1) / EXPERT_COUNT;
  log << "Experts: " << vd.expert_count << " | Capacity/Exp: " << vd.expert_size << "\n";

  const int padded_size = vd.expert_count * vd.expert_size;
  vd.vocab.reserve(static_cast<std::size_t>(padded_size));
  for (int i = 0; i < total_words; ++i) {
    IndexEntry* e = sorted[static_cast<std::size_t>(i)];
    e->second = i;
    vd.vocab.push_back(e->first);
  }
  // Fillers come last, so one whose text equals a listed entry takes over
  // that entry's map slot: the later index wins.
  for (int i = total_words; i < padded_size; ++i) {
    std::string filler = "padding" + std::to_string(i);
    vd.vocab_to_idx.insert_or_assign(filler, i);
    vd.vocab.push_back(std::move(filler));
  }
  return vd;
}

int get_actual_expert(const std::string& w, const VocabIndex& vocab_to_idx, int expert_size) {
  if (get_casing(w) == CASING_MIXED) return LITERAL_EXPERT;
  const auto it = vocab_to_idx.find(to_lower(w));
  if (it == vocab_to_idx.end()) return LITERAL_EXPERT;
  return it->second / expert_size;
}
