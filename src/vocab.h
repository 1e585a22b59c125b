// The vocabulary: word-list loading, priority ordering and partitioning of
// the entries into equal-sized experts.
#pragma once

#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

struct VocabData {
  std::vector<std::string> vocab;                     // entries by global index
  std::unordered_map<std::string, int> vocab_to_idx;  // entry -> global index
  int expert_count = 0;
  int expert_size = 0;
};

// Reads the word list at `filepath` (the embedded list when it cannot be
// opened) and partitions it into 32 experts. Writes three progress lines to
// `log`.
VocabData load_and_partition_wordlist(const std::string& filepath, std::ostream& log = std::cerr);
