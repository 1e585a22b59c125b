#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "tokenizer.h"
#include "vocab.h"

namespace {

namespace fs = std::filesystem;

// Runs the loader with standard error captured.
struct Loaded {
  VocabData vd;
  std::string log;
};

Loaded load(const std::string& path) {
  const brevix_test::Capture err(std::cerr);
  VocabData vd = load_and_partition_wordlist(path);
  return {std::move(vd), err.text()};
}

std::vector<std::string> slice(const std::vector<std::string>& v, std::size_t from,
                               std::size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The loader's own priority lists as a word list without entries shows
// them: the phrases (the entries with a space), then the affixes.
struct PriorityLists {
  std::vector<std::string> phrases;
  std::vector<std::string> affixes;
};

const PriorityLists& priority_lists() {
  static const PriorityLists lists = [] {
    const VocabData vd = load("/dev/null").vd;
    PriorityLists out;
    std::size_t i = 0;
    for (; i < vd.vocab.size() && vd.vocab[i].find(' ') != std::string::npos; ++i)
      out.phrases.push_back(vd.vocab[i]);
    for (; i < vd.vocab.size() && vd.vocab[i].rfind("padding", 0) != 0; ++i)
      out.affixes.push_back(vd.vocab[i]);
    return out;
  }();
  return lists;
}

const std::vector<std::string>& phrases() { return priority_lists().phrases; }
const std::vector<std::string>& affixes() { return priority_lists().affixes; }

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
  // Every vocabulary opens with the same phrases and affixes, whatever its
  // word list holds.
  ASSERT_EQ(phrases().size(), 37u);
  ASSERT_EQ(affixes().size(), 20u);
  EXPECT_EQ(slice(v, 0, 37), phrases());
  const std::vector<std::pair<std::size_t, std::string>> at = {
      {0, "of the"}, {36, "have been"}, {37, "the"}, {38, "be"},
      {76, "what"},  {77, "ing"},       {96, "re"},  {97, "was"}};
  for (const auto& [i, word] : at) EXPECT_EQ(v[i], word) << "index " << i;
  EXPECT_EQ(slice(v, 77, 97), affixes());
}

TEST_F(EmbeddedVocab, ExpertOfAWordFollowsItsIndex) {
  // The entries on both sides of the first expert boundary, in every casing
  // that rebuilds them, and words that are no entry or no rebuildable case.
  const std::string& last_of_first = vd().vocab[1969];
  const std::string& first_of_second = vd().vocab[1970];
  struct Case {
    std::string word;
    int expert;
  };
  const std::vector<Case> cases = {
      {"was", 0},
      {last_of_first, 0},
      {to_upper(last_of_first), 0},
      {capitalize(last_of_first), 0},
      {first_of_second, 1},
      {to_upper(first_of_second), 1},
      {"New York", 0},  // a title-cased priority phrase
      {vd().vocab[63009], 31},
      {"padding63039", 31},
      {"wAs", LITERAL_EXPERT},
      {"qzvqzv", LITERAL_EXPERT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(get_actual_expert(c.word, vd().vocab_to_idx, vd().expert_size), c.expert) << c.word;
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
    brevix_test::write_file(path, content);
    return load(path.string());
  }

  fs::path dir_;
};

std::vector<std::string> numbered(const std::string& stem, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

std::string as_lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
}

TEST_F(WordListFile, EntriesOrderAndPartition) {
  struct Run {
    std::size_t at;  // global index of the first entry
    std::vector<std::string> entries;
  };
  struct Case {
    const char* name;
    std::string content;
    std::size_t total_words;  // entries before the fillers
    int expert_size;
    std::vector<Run> runs;
    std::vector<std::string> absent;  // texts that are not keys
  };
  const std::vector<Case> cases = {
      {"an empty file holds only phrases and affixes",
       "",
       57,
       2,
       {{57, numbered("padding", 57, 64)}},
       {"the"}},
      // Trailing LF/CR/space and leading spaces go; tabs and inner spaces
      // stay; blank lines vanish; repeats after lower-casing are dropped.
      {"lines are normalised and deduplicated",
       "The\nthe \n  THE\r\n\tWord\nword\t\n   \n\n\r \r\nX  y \nx  Y\nLAST",
       62,
       2,
       {{37, {"the"}}, {58, {"\tword", "word\t", "x  y", "last"}}},
       {"The"}},
      // The file's own order does not matter for priority entries: phrases,
      // then the listed common words, then affixes. Common words missing
      // from the file are not added.
      {"priority entries move to the front in list order",
       "zebra\nwhat\nof the\nthe\ning\nyak\nunited states\n",
       61,
       2,
       {{0, phrases()}, {37, {"the", "what"}}, {39, affixes()}, {59, {"zebra", "yak"}}},
       {"be"}},
      {"sixty-four new words fill four per expert",
       as_lines(numbered("w", 0, 64)),
       121,
       4,
       {{57, numbered("w", 0, 64)}, {121, numbered("padding", 121, 128)}},
       {}},
      {"an exact multiple of 32 has no fillers",
       as_lines(numbered("v", 0, 7)),
       64,
       2,
       {{57, numbered("v", 0, 7)}},
       {"padding63"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded r = load_text(c.content);
    EXPECT_EQ(r.log, "Loaded " + std::to_string(c.total_words) +
                         " unique tokens (including N-Grams).\nExperts: 32 | Capacity/Exp: " +
                         std::to_string(c.expert_size) + "\n");
    EXPECT_EQ(r.vd.expert_size, c.expert_size);
    expect_well_formed(r.vd, c.total_words);
    for (const Run& run : c.runs) {
      ASSERT_LE(run.at + run.entries.size(), r.vd.vocab.size());
      EXPECT_EQ(slice(r.vd.vocab, run.at, run.at + run.entries.size()), run.entries)
          << "from index " << run.at;
    }
    for (const std::string& text : c.absent) EXPECT_EQ(r.vd.vocab_to_idx.count(text), 0u) << text;
  }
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
