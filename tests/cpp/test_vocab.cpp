#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vocab.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> PHRASES = {
    "of the",        "in the",         "to the",   "on the",        "and the", "for the",
    "to be",         "it is",          "that the", "with the",      "at the",  "by the",
    "from the",      "this is",        "will be",  "he is",         "she is",  "pelnor vintal",
    "vintal dravel", "mirolt tesquin", "new york", "united states", "one of",  "out of",
    "as a",          "in a",           "for a",    "to a",          "with a",  "of his",
    "in his",        "to his",         "and his",  "for his",       "he has",  "has been",
    "have been"};

const std::vector<std::string> AFFIXES = {"ing",  "ed",  "ly",  "tion", "ment", "ness", "able",
                                          "ible", "ous", "ist", "ism",  "ity",  "ers",  "est",
                                          "pre",  "pro", "dis", "mis",  "un",   "re"};

// Runs the loader with standard error captured.
struct Loaded {
  VocabData vd;
  std::string log;
};

Loaded load(const std::string& path) {
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  Loaded r{load_and_partition_wordlist(path), {}};
  std::cerr.rdbuf(old);
  r.log = sink.str();
  return r;
}

std::vector<std::string> slice(const std::vector<std::string>& v, std::size_t from,
                               std::size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Properties every loaded vocabulary has, whatever its source.
void expect_well_formed(const VocabData& vd, std::size_t total_words) {
  ASSERT_EQ(vd.expert_count, 32);
  ASSERT_EQ(vd.expert_size, static_cast<int>((total_words + 31) / 32));
  ASSERT_EQ(vd.vocab.size(), static_cast<std::size_t>(32 * vd.expert_size));
  for (std::size_t i = total_words; i < vd.vocab.size(); ++i) {
    EXPECT_EQ(vd.vocab[i], "padding" + std::to_string(i));
  }
  // The map holds the highest index of every text.
  for (std::size_t i = 0; i < vd.vocab.size(); ++i) {
    auto it = vd.vocab_to_idx.find(vd.vocab[i]);
    ASSERT_NE(it, vd.vocab_to_idx.end()) << vd.vocab[i];
    EXPECT_GE(it->second, static_cast<int>(i)) << vd.vocab[i];
    EXPECT_EQ(vd.vocab[static_cast<std::size_t>(it->second)], vd.vocab[i]);
  }
}

// ------------------------------------------------------ embedded word list

class EmbeddedVocab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loaded_ = new Loaded(load("")); }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  static const VocabData& vd() { return loaded_->vd; }
  static Loaded* loaded_;
};
Loaded* EmbeddedVocab::loaded_ = nullptr;

TEST_F(EmbeddedVocab, SizeAndPartition) {
  EXPECT_EQ(vd().expert_count, 32);
  EXPECT_EQ(vd().expert_size, 1970);
  ASSERT_EQ(vd().vocab.size(), 63040u);
  expect_well_formed(vd(), 63010);
  EXPECT_EQ(vd().vocab_to_idx.size(), 63040u);
  EXPECT_EQ(vd().vocab[63010], "padding63010");
  EXPECT_EQ(vd().vocab[63039], "padding63039");
}

TEST_F(EmbeddedVocab, PriorityEntriesComeFirst) {
  const auto& v = vd().vocab;
  ASSERT_EQ(v.size(), 63040u);
  EXPECT_EQ(slice(v, 0, 37), PHRASES);
  const std::vector<std::pair<std::size_t, std::string>> at = {
      {0, "of the"}, {36, "have been"}, {37, "the"}, {38, "be"},
      {76, "what"},  {77, "ing"},       {96, "re"},  {97, "was"}};
  for (const auto& [i, word] : at) EXPECT_EQ(v[i], word) << "index " << i;
  EXPECT_EQ(slice(v, 77, 97), AFFIXES);
  // Expert 0 holds global indexes 0..1969.
  EXPECT_EQ(vd().vocab_to_idx.at("was") / vd().expert_size, 0);
  EXPECT_EQ(1969 / vd().expert_size, 0);
  EXPECT_EQ(1970 / vd().expert_size, 1);
}

TEST_F(EmbeddedVocab, EntriesAreLowerCaseAndUnique) {
  for (std::size_t i = 0; i < 63010 && i < vd().vocab.size(); ++i) {
    const std::string& w = vd().vocab[i];
    ASSERT_FALSE(w.empty());
    for (unsigned char c : w) ASSERT_FALSE(c >= 'A' && c <= 'Z') << w;
    ASSERT_EQ(vd().vocab_to_idx.at(w), static_cast<int>(i)) << w;
  }
}

TEST_F(EmbeddedVocab, StandardErrorLines) {
  EXPECT_EQ(loaded_->log,
            "'' not found on disk. Loading embedded vocabulary chunks from binary...\n"
            "Loaded 63010 unique tokens (including N-Grams).\n"
            "Experts: 32 | Capacity/Exp: 1970\n");
}

TEST(VocabLoader, MissingFileFallsBackWithItsPathInTheNotice) {
  const std::string path =
      (fs::temp_directory_path() / "brevix-no-such-dir" / "words.txt").string();
  ASSERT_FALSE(fs::exists(path));
  const Loaded missing = load(path);
  const std::string notice =
      "'" + path + "' not found on disk. Loading embedded vocabulary chunks from binary...\n";
  EXPECT_EQ(missing.log.substr(0, notice.size()), notice);
  const Loaded embedded = load("");
  EXPECT_EQ(missing.vd.vocab, embedded.vd.vocab);
  EXPECT_EQ(missing.vd.vocab_to_idx, embedded.vd.vocab_to_idx);
}

// ------------------------------------------------------- word-list files

class WordListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("brevix-vocab-" + std::to_string(::getpid()) + "-" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `content` byte for byte and loads it.
  Loaded load_text(const std::string& content) {
    const fs::path path = dir_ / "words.txt";
    std::ofstream(path, std::ios::binary) << content;
    return load(path.string());
  }

  fs::path dir_;
};

TEST_F(WordListFile, EmptyFileHoldsOnlyPhrasesAndAffixes) {
  const Loaded r = load_text("");
  EXPECT_EQ(r.log,
            "Loaded 57 unique tokens (including N-Grams).\n"
            "Experts: 32 | Capacity/Exp: 2\n");
  expect_well_formed(r.vd, 57);
  EXPECT_EQ(r.vd.expert_size, 2);
  EXPECT_EQ(slice(r.vd.vocab, 0, 37), PHRASES);
  EXPECT_EQ(slice(r.vd.vocab, 37, 57), AFFIXES);
  EXPECT_EQ(slice(r.vd.vocab, 57, 64),
            (std::vector<std::string>{"padding57", "padding58", "padding59", "padding60",
                                      "padding61", "padding62", "padding63"}));
  EXPECT_EQ(r.vd.vocab_to_idx.count("the"), 0u);
}

TEST_F(WordListFile, LinesAreNormalisedAndDeduplicated) {
  // Trailing LF/CR/space and leading spaces go; tabs and inner spaces stay;
  // blank lines vanish; repeats after lower-casing are dropped.
  const Loaded r = load_text("The\nthe \n  THE\r\n\tWord\nword\t\n   \n\n\r \r\nX  y \nx  Y\nLAST");
  const std::vector<std::string> listed = {"\tword", "word\t", "x  y", "last"};
  expect_well_formed(r.vd, 57 + 1 + listed.size());
  EXPECT_EQ(r.vd.vocab[37], "the");
  EXPECT_EQ(slice(r.vd.vocab, 58, 62), listed);
  EXPECT_EQ(r.vd.vocab[58].size(), 5u);
  EXPECT_EQ(r.vd.vocab_to_idx.count("The"), 0u);
}

TEST_F(WordListFile, PriorityEntriesMoveToTheFrontInListOrder) {
  // The file's own order does not matter for priority entries: phrases,
  // then the listed common words, then affixes. Common words missing from
  // the file are not added.
  const Loaded r = load_text("zebra\nwhat\nof the\nthe\ning\nyak\nunited states\n");
  expect_well_formed(r.vd, 57 + 4);
  EXPECT_EQ(slice(r.vd.vocab, 0, 37), PHRASES);
  EXPECT_EQ(slice(r.vd.vocab, 37, 39), (std::vector<std::string>{"the", "what"}));
  EXPECT_EQ(slice(r.vd.vocab, 39, 59), AFFIXES);
  EXPECT_EQ(slice(r.vd.vocab, 59, 61), (std::vector<std::string>{"zebra", "yak"}));
  EXPECT_EQ(r.vd.vocab_to_idx.count("be"), 0u);
}

TEST_F(WordListFile, SixtyFourNewWordsFillFourPerExpert) {
  std::string content;
  std::vector<std::string> words;
  for (int i = 0; i < 64; ++i) {
    words.push_back(std::string("w").append(std::to_string(i)));
    content += words.back() + "\n";
  }
  const Loaded r = load_text(content);
  EXPECT_EQ(r.log,
            "Loaded 121 unique tokens (including N-Grams).\n"
            "Experts: 32 | Capacity/Exp: 4\n");
  expect_well_formed(r.vd, 121);
  EXPECT_EQ(r.vd.expert_size, 4);
  EXPECT_EQ(slice(r.vd.vocab, 57, 121), words);
  EXPECT_EQ(r.vd.vocab[121], "padding121");
  EXPECT_EQ(r.vd.vocab[127], "padding127");
}

TEST_F(WordListFile, ExactMultipleOf32HasNoFillers) {
  std::string content;
  for (int i = 0; i < 7; ++i) content.append("v").append(std::to_string(i)).append("\n");
  const Loaded r = load_text(content);
  expect_well_formed(r.vd, 64);
  EXPECT_EQ(r.vd.vocab.size(), 64u);
  EXPECT_EQ(r.vd.vocab.back(), "v6");
}

TEST_F(WordListFile, FillerWithTheTextOfAnEntryTakesItsMapSlot) {
  // 58 entries: "padding62" is listed at index 57 and is also the filler at
  // index 62; the later index wins in the map.
  const Loaded r = load_text("padding62\n");
  ASSERT_EQ(r.vd.vocab.size(), 64u);
  EXPECT_EQ(r.vd.vocab[57], "padding62");
  EXPECT_EQ(r.vd.vocab[62], "padding62");
  EXPECT_EQ(r.vd.vocab_to_idx.at("padding62"), 62);
  EXPECT_EQ(r.vd.vocab_to_idx.size(), 63u);
}

}  // namespace
