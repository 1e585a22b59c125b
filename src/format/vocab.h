// The vocabulary: word-list loading, priority ordering and partitioning of
// the entries into equal-sized experts, and what an entry's index means.
#pragma once

#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

// Lower-case vocabulary entry -> global vocabulary index.
using VocabIndex = std::unordered_map<std::string, int>;

// Every vocabulary is partitioned into this many experts of equal size:
// global index g lies in expert g / expert_size at local index
// g % expert_size.
inline constexpr int EXPERT_COUNT = 32;
// The expert given to every word that is not coded as a vocabulary word:
// the last one.
inline constexpr int LITERAL_EXPERT = EXPERT_COUNT - 1;

struct VocabData {
  std::vector<std::string> vocab;  // entries by global index
  VocabIndex vocab_to_idx;         // entry -> global index
  int expert_count = 0;
  int expert_size = 0;
};

// Reads the word list at `filepath` (the embedded list when it cannot be
// opened) and partitions it into EXPERT_COUNT experts. Writes three progress
// lines to `log`.
VocabData load_and_partition_wordlist(const std::string& filepath, std::ostream& log = std::cerr);

// The same from the text of a word list (one entry per line).
VocabData partition_wordlist(std::string text, std::ostream& log);

// The text of the embedded word list.
std::string embedded_wordlist();

// Part of the packed format (a copied token drives the router with it):
// the expert of the word's entry when its lower-case form is an entry and
// its casing code can rebuild it, otherwise LITERAL_EXPERT.
int get_actual_expert(const std::string& w, const VocabIndex& vocab_to_idx, int expert_size);
