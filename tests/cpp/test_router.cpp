#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "data_error.h"
#include "files.h"
#include "router.h"
#include "router_file.h"
#include "router_training.h"
#include "vocab.h"

namespace {

namespace fs = std::filesystem;
using Row = std::vector<int>;
using brevix_test::Capture;
using brevix_test::read_file;
using brevix_test::write_file;
using router_detail::json_to_matrix;
using router_detail::matrix_to_json;

TransitionMatrix ones(int n) { return TransitionMatrix(n, Row(n, 1)); }

// A 32-cell row: the given leading cells, then ones.
Row row_of(std::vector<int> head) {
  head.resize(32, 1);
  return head;
}

Row with_cell(Row r, int col, int value) {
  r[col] = value;
  return r;
}

// The default router state, cell by cell, as a table of the cells that are
// not 1.
TransitionMatrix expected_default() {
  TransitionMatrix m = ones(32);
  const std::vector<std::vector<int>> cells = {{0, 0, 16}, {0, 2, 9},   {0, 4, 3},  {0, 16, 4},
                                               {0, 31, 3}, {1, 0, 4},   {2, 0, 8},  {2, 31, 3},
                                               {4, 0, 4},  {15, 16, 2}, {16, 0, 2}, {16, 2, 2},
                                               {16, 4, 2}, {16, 15, 2}, {31, 1, 4}};
  for (const auto& c : cells) m[c[0]][c[1]] = c[2];
  return m;
}

std::string embedded_text() { return std::string(EMBEDDED_ROUTER_STATE); }

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "router_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// ---------------------------------------------------------------- update ---

TEST(UpdateTransitionMatrix, WorkedExamplesAndExtremeCells) {
  constexpr int kMax = INT_MAX;
  constexpr int kMin = INT_MIN;
  struct Case {
    const char* name;
    Row before;
    int actual;
    Row after;
  };
  const std::vector<Case> cases = {
      // Sum reaches 129: the whole row halves, the incremented cell included.
      {"sum 129", row_of({59, 30, 7, 3, 2}), 0, row_of({30, 15, 3, 1, 1})},
      // Sum reaches exactly 128: only the increment.
      {"sum 128", row_of({58, 30, 7, 3, 2}), 0, row_of({59, 30, 7, 3, 2})},
      // Halving values: 4->2, 5->2, 6->3, 7->3, 60->30, and 0..3 and negatives -> 1.
      {"halving values", row_of({99, 4, 5, 6, 7, 60, 0, 1, 2, 3, -5}), 0,
       row_of({50, 2, 2, 3, 3, 30, 1, 1, 1, 1, 1})},
      {"last column", row_of({}), 31, with_cell(row_of({}), 31, 2)},
      // The cell saturates, then the row (sum far above 128) halves.
      {"max cell", row_of({kMax}), 0, row_of({kMax / 2})},
      // Every cell 2^30: the 32-bit sum would overflow; the row halves.
      {"huge sum", Row(32, 1 << 30), 5, Row(32, 1 << 29)},
      // Only cells of INT_MIN: the sum is hugely negative, nothing halves.
      {"min cells", Row(32, kMin), 2, with_cell(Row(32, kMin), 2, kMin + 1)},
      // Extremes that cancel: sum 30, no halving.
      {"cancelling", row_of({kMax, kMin}), 2, row_of({kMax, kMin, 2})},
  };
  for (const auto& c : cases) {
    TransitionMatrix m = ones(32);
    m[7] = c.before;
    update_transition_matrix(7, c.actual, m);
    EXPECT_EQ(m[7], c.after) << c.name;
    for (int r = 0; r < 32; ++r) {
      if (r == 7) continue;
      EXPECT_EQ(m[r], Row(32, 1)) << c.name << ": row " << r << " changed";
    }
  }
}

TEST(UpdateTransitionMatrix, RepeatedUpdatesKeepRowWithinBounds) {
  TransitionMatrix m = ones(32);
  for (int i = 0; i < 1000; ++i) {
    update_transition_matrix(3, i % 5 == 0 ? 9 : 3, m);
    std::int64_t sum = 0;
    for (int v : m[3]) {
      EXPECT_GE(v, 1);
      sum += v;
    }
    EXPECT_LE(sum, 128);
  }
  EXPECT_GT(m[3][3], m[3][9]);
}

TEST(UpdateTransitionMatrix, IndicesOutsideTheMatrixChangeNothing) {
  // Hand-made router files can be short or ragged.
  TransitionMatrix m = {{1, 1, 1}, {1}};
  const TransitionMatrix before = m;
  update_transition_matrix(2, 0, m);
  update_transition_matrix(-1, 0, m);
  update_transition_matrix(1, 2, m);
  update_transition_matrix(0, -1, m);
  EXPECT_EQ(m, before);
}

// ------------------------------------------------------------ prediction ---

TEST(PredictNextExpert, WorkedExamples) {
  const Row five_nine = with_cell(with_cell(row_of({}), 5, 3), 9, 3);
  const Row sixteen = with_cell(row_of({}), 16, 2);
  struct Case {
    Row row;
    int prev;
    int expected;
  };
  std::vector<Case> cases = {
      {five_nine, 9, 9},                                        // diagonal takes part in the tie
      {five_nine, 2, 5},                                        // otherwise the lowest tied column
      {sixteen, 15, 16},                                        // a single maximum
      {with_cell(with_cell(Row(32, -9), 2, -1), 7, -5), 0, 2},  // signed comparison
      {Row{}, 4, 4},                                            // empty row
  };
  // A row of equal cells predicts its own expert, in every row.
  for (int e = 0; e < 32; ++e) cases.push_back({Row(32, 7), e, e});
  for (const auto& c : cases) {
    TransitionMatrix m = ones(32);
    m[c.prev] = c.row;
    const TransitionMatrix before = m;
    EXPECT_EQ(predict_next_expert(c.prev, m), c.expected) << "prev " << c.prev;
    EXPECT_EQ(m, before);
  }
}

TEST(PredictNextExpert, RowOutsideMatrixPredictsSameExpert) {
  const TransitionMatrix m = {{1, 5}, {9}};
  EXPECT_EQ(predict_next_expert(0, m), 1);
  EXPECT_EQ(predict_next_expert(1, m), 0);  // diagonal column missing: lowest maximum
  EXPECT_EQ(predict_next_expert(2, m), 2);
  EXPECT_EQ(predict_next_expert(-3, m), -3);
}

// ------------------------------------------------------ the codec's copy ---

TEST(RouterState, MatchesPredictAndUpdateOnAnyMatrix) {
  std::mt19937 rng(5);
  const std::vector<int> extremes = {INT32_MAX, INT32_MIN, -5, 0, 1, 2, 3, 1000000};
  for (int trial = 0; trial < 200; ++trial) {
    TransitionMatrix reference(32, std::vector<int>(32, 1));
    for (auto& row : reference)
      for (int& cell : row) {
        const uint32_t pick = rng() % 10;
        if (trial % 4 == 0)
          cell = 1;  // the usual start: all ones
        else if (pick < 2)
          cell = extremes[rng() % extremes.size()];
        else
          cell = static_cast<int>(rng() % 40);
      }
    RouterState state(reference);
    int prev = 0;
    for (int step = 0; step < 2000; ++step) {
      ASSERT_EQ(state.predict(prev), predict_next_expert(prev, reference))
          << "trial " << trial << " step " << step;
      // Mostly the predicted expert, as in real text, so rows fill and halve.
      const int actual =
          rng() % 3 == 0 ? static_cast<int>(rng() % 32) : predict_next_expert(prev, reference);
      state.update(prev, actual);
      update_transition_matrix(prev, actual, reference);
      prev = actual;
    }
    for (int r = 0; r < 32; ++r) ASSERT_EQ(state.predict(r), predict_next_expert(r, reference));
  }
}

// ------------------------------------------------------- embedded default ---

TEST(EmbeddedDefault, TextIsTheSpacedLayoutOfTheDefault) {
  const std::string text = embedded_text();
  EXPECT_EQ(text.size(), 3137u);

  // Rebuild the spaced layout independently and compare byte for byte.
  std::string spaced = "[";
  const TransitionMatrix want = expected_default();
  for (std::size_t r = 0; r < want.size(); ++r) {
    if (r > 0) spaced += ", ";
    spaced += "[";
    for (std::size_t c = 0; c < want[r].size(); ++c) {
      if (c > 0) spaced += ", ";
      spaced += std::to_string(want[r][c]);
    }
    spaced += "]";
  }
  spaced += "]";
  EXPECT_EQ(text, spaced);

  EXPECT_EQ(json_to_matrix(text), want);
  const std::string compact = matrix_to_json(want);
  EXPECT_EQ(compact.size(), 2114u);
  EXPECT_EQ(json_to_matrix(compact), want);
}

TEST(EmbeddedDefault, Predictions) {
  const TransitionMatrix m = json_to_matrix(embedded_text());
  for (int e = 0; e < 32; ++e) {
    int want = e;
    if (e == 1 || e == 2 || e == 4 || e == 16) want = 0;
    if (e == 15) want = 16;
    if (e == 31) want = 1;
    EXPECT_EQ(predict_next_expert(e, m), want) << "after expert " << e;
  }
}

// --------------------------------------------------------------- scanner ---

TEST(JsonToMatrix, LenientScanning) {
  struct Case {
    std::string text;
    TransitionMatrix want;
  };
  const std::vector<Case> cases = {
      {"[[1,2],[3,4]]", {{1, 2}, {3, 4}}},
      {"[[1, 2], [3, 4]]", {{1, 2}, {3, 4}}},
      {"[[1 2][3 4]]", {{1, 2}, {3, 4}}},
      {"\n[ [1,\t2] ,\n[3 ,4] ]\n", {{1, 2}, {3, 4}}},
      {"[[[1,2]]]", {{1, 2}}},
      {"[[1],[2,3,4]]", {{1}, {2, 3, 4}}},
      {"5 [1,2]", {{5, 1, 2}}},
      {"[1] 5 [6]", {{1}, {5, 6}}},
      // An empty pair leaves the row open, so the next bracket drops the 5.
      {"[] 5 [6]", {{6}}},
      {"[1,[2,3]]", {{2, 3}}},
      {"[1,2]3]", {{1, 2}, {3}}},
      {"[1.5]", {{1, 5}}},
      {"[1e3]", {{1, 3}}},
      {"[+7]", {{7}}},
      {"[--5]", {{-5}}},
      {"[-1 - 2, -x]", {{-1, 2}}},
      {"[007, -007, -0]", {{7, -7, 0}}},
      {"[\"a\": 4, \xc3\xa9 9]", {{4, 9}}},
      {"[2147483647, -2147483648]", {{INT_MAX, INT_MIN}}},
      {"[[1,2],[]]", {{1, 2}}},
      {"[[1,2],[3", {{1, 2}}},
      {"", {}},
      {"[]", {}},
      {"no numbers here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_matrix(c.text), c.want) << c.text;
}

TEST(JsonToMatrix, LongDigitRuns) {
  const std::string zeros(5000, '0');
  EXPECT_EQ(json_to_matrix("[" + zeros + "2147483647]"), (TransitionMatrix{{INT_MAX}}));
  EXPECT_EQ(json_to_matrix("[-" + zeros + "2147483648]"), (TransitionMatrix{{INT_MIN}}));
  EXPECT_EQ(json_to_matrix("[" + zeros + "]"), (TransitionMatrix{{0}}));
}

TEST(JsonToMatrix, OutOfRangeFailsWithStoi) {
  const std::vector<std::string> bad = {
      "[2147483648]",
      "[-2147483649]",
      "[1, 99999999999]",
      "5000000000",
      "[" + std::string(5000, '0') + "2147483648]",
      "[" + std::string(5000, '9') + "]",
      "[-1" + std::string(5000, '0') + "]",
  };
  for (const auto& text : bad) {
    try {
      json_to_matrix(text);
      ADD_FAILURE() << "no error for " << text.substr(0, 40);
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "stoi");
    }
  }
}

TEST(MatrixToJson, CompactLayout) {
  EXPECT_EQ(matrix_to_json({}), "[]");
  EXPECT_EQ(matrix_to_json({{}}), "[[]]");
  EXPECT_EQ(matrix_to_json({{1}, {}}), "[[1],[]]");
  EXPECT_EQ(matrix_to_json({{1, 2}, {3, 4}}), "[[1,2],[3,4]]");
  EXPECT_EQ(matrix_to_json({{INT_MIN, 0, INT_MAX}}), "[[-2147483648,0,2147483647]]");
}

// ------------------------------------------------------------- save/load ---

using RouterFile = TempDir;

TEST_F(RouterFile, SaveThenLoadRoundTrips) {
  const std::vector<TransitionMatrix> matrices = {
      expected_default(),
      {{1, 2, 3}, {-4}, {INT_MIN, INT_MAX}},
      {{7}},
  };
  const std::string file = path("router.json");
  for (const auto& m : matrices) {
    save_router(m, file);
    EXPECT_EQ(read_file(file), matrix_to_json(m));
    Capture err(std::cerr);
    EXPECT_EQ(load_router(file), m);
    EXPECT_EQ(err.text(), "");
  }
}

TEST_F(RouterFile, EmptyRowsVanishOnLoad) {
  const std::string file = path("router.json");
  save_router({{1}, {}, {2}}, file);
  EXPECT_EQ(read_file(file), "[[1],[],[2]]");
  EXPECT_EQ(load_router(file), (TransitionMatrix{{1}, {2}}));
}

TEST_F(RouterFile, SaveReplacesExistingFile) {
  const std::string file = path("router.json");
  write_file(file, std::string(10000, 'x'));
  save_router({{1, 2}}, file);
  EXPECT_EQ(read_file(file), "[[1,2]]");
}

TEST_F(RouterFile, EmbeddedSpacedTextLoadsFromDisk) {
  const std::string file = path("spaced.json");
  write_file(file, embedded_text());
  EXPECT_EQ(load_router(file), expected_default());
}

TEST_F(RouterFile, EmptyOrTextOnlyFileLoadsEmptyMatrixSilently) {
  for (const std::string content : {"", "nothing to see", "[[1,2"}) {
    const std::string file = path("odd.json");
    write_file(file, content);
    Capture err(std::cerr);
    EXPECT_EQ(load_router(file), TransitionMatrix{}) << content;
    EXPECT_EQ(err.text(), "");
  }
}

TEST_F(RouterFile, OutOfRangeFileFailsWithStoi) {
  const std::string file = path("big.json");
  write_file(file, "[[1,2147483648]]");
  EXPECT_THROW(load_router(file), std::out_of_range);
}

std::string fallback_warning(const std::string& path) {
  return "[WARN] Router state '" + path +
         "' not found on disk. Loading embedded router state from memory.\n";
}

TEST_F(RouterFile, UnreadablePathsWarnAndLoadDefault) {
  const std::vector<std::string> paths = {
      "",
      path("missing.json"),
      path("no_such_dir/router.json"),
      dir_.string(),  // a folder opens, but reading it fails
      // Opens, but the first read fails: address 0 of this process is never
      // mapped.
      "/proc/self/mem",
  };
  for (const auto& p : paths) {
    Capture err(std::cerr);
    EXPECT_EQ(load_router(p), expected_default()) << p;
    EXPECT_EQ(err.text(), fallback_warning(p));
  }
}

TEST_F(RouterFile, FileWithoutReadPermissionWarnsAndLoadsDefault) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, which reads a file whatever its mode";
  const std::string file = path("locked.json");
  write_file(file, "[[1,2],[3,4]]");
  fs::permissions(file, fs::perms::none);
  Capture err(std::cerr);
  EXPECT_EQ(load_router(file), expected_default());
  EXPECT_EQ(err.text(), fallback_warning(file));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void expect_write_failure(const TransitionMatrix& m, const std::string& file) {
  try {
    save_router(m, file);
    ADD_FAILURE() << "save_router did not fail for " << file;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write router state to: " + file);
    // Callers tell a file they cannot write from data they cannot read by
    // its kind, not its message.
    const auto* kinded = dynamic_cast<const brevix::KindedError*>(&e);
    ASSERT_NE(kinded, nullptr) << file;
    EXPECT_EQ(kinded->error_kind(), brevix::ErrorKind::io) << file;
  }
}

TEST_F(RouterFile, UnwritablePathsFail) {
  fs::create_directory(dir_ / "folder");
  expect_write_failure(ones(2), path("no_such_dir/router.json"));
  expect_write_failure(ones(2), path("folder"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"folder"});
}

// Makes every write of this process past `bytes` bytes of a file fail (as a
// full disk would) for the object's lifetime, without the signal that would
// otherwise end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(RouterFile, FailedWriteReportsThePathAndLeavesNoPartialFile) {
  const std::string kept = path("kept.json");
  save_router(ones(2), kept);
  const std::string fresh = path("fresh.json");
  {
    // The default takes 2,114 bytes in the compact layout.
    FileSizeLimit limit(1000);
    expect_write_failure(expected_default(), kept);
    expect_write_failure(expected_default(), fresh);
  }
  EXPECT_EQ(read_file(kept), matrix_to_json(ones(2)));  // the previous state is intact
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"kept.json"});
}

// -------------------------------------------------------------- training ---

// Two entries per expert: the, cat -> 0; sat, on -> 1; mat, "on the" -> 2.
const std::unordered_map<std::string, int> kVocab = {{"the", 0}, {"cat", 1}, {"sat", 2},
                                                     {"on", 3},  {"mat", 4}, {"on the", 5}};
constexpr int kExpertSize = 2;

TransitionMatrix train(const std::string& text, int expert_count = 32) {
  return train_router_on_corpus(text, kVocab, expert_count, kExpertSize);
}

TEST(Training, EmptyCorpusGivesAllOnes) { EXPECT_EQ(train(""), ones(32)); }

TEST(Training, SingleWordAddsOneToRowZero) {
  struct Case {
    std::string text;
    int expert;
  };
  const std::vector<Case> cases = {
      {"sat", 1}, {"  MAT\n", 2}, {"the", 0}, {"zzz", 31}, {"iPhone", 31}};
  for (const auto& c : cases) {
    TransitionMatrix want = ones(32);
    want[0][c.expert] = 2;
    EXPECT_EQ(train(c.text), want) << c.text;
  }
}

TEST(Training, CountsTransitionsOfVocabularyTokens) {
  // Tokens and experts: The 0, cat 0, sat 1, "on the" 2, mat 2, "." 31.
  TransitionMatrix want = ones(32);
  want[0][0] = 3;
  want[0][1] = 2;
  want[1][2] = 2;
  want[2][2] = 2;
  want[2][31] = 2;
  EXPECT_EQ(train("The cat sat on the mat."), want);
}

std::string long_corpus() {
  const std::vector<std::string> words = {"the", "cat", "sat",  "on",     "mat",
                                          "The", "dog", "Mat,", "on the", "xyzzy"};
  std::string text;
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    text += words[(state >> 16) % words.size()];
    text += (i % 17 == 16) ? "\n" : " ";
  }
  return text;
}

TEST(Training, LongTextKeepsRowsBounded) {
  const TransitionMatrix m = train(long_corpus());
  ASSERT_EQ(m.size(), 32u);
  EXPECT_NE(m, ones(32));
  for (const auto& row : m) {
    ASSERT_EQ(row.size(), 32u);
    std::int64_t sum = 0;
    for (int v : row) {
      EXPECT_GE(v, 1);
      EXPECT_LE(v, 97);
      sum += v;
    }
    EXPECT_LE(sum, 128);
  }
}

TEST(Training, IsDeterministic) {
  const std::string text = long_corpus();
  EXPECT_EQ(train(text), train(text));
}

// Training is a computation: the progress lines belong to its callers, so
// a library user training in the background sees no output.
TEST(Training, WritesNothing) {
  Capture out(std::cout);
  Capture err(std::cerr);
  train(long_corpus());
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST(Training, ExpertOutsideSmallMatrixIsRejected) {
  // Expert 2 fits a 3-expert matrix; the unknown word's expert 31 does not.
  TransitionMatrix want = ones(3);
  want[0][2] = 2;
  EXPECT_EQ(train("mat", 3), want);
  EXPECT_THROW(train("mat xyzzy", 3), std::invalid_argument);
  EXPECT_THROW(train("cat", 0), std::invalid_argument);
  EXPECT_EQ(train("", 0), TransitionMatrix{});
  EXPECT_THROW(train("", -1), std::invalid_argument);
}

// A word list of the caller's own, already loaded: the matrix follows that
// vocabulary's experts and size, not the embedded one's.
TEST(Training, LoadedVocabularyGivesItsOwnExperts) {
  VocabData custom;
  custom.vocab = {"the", "cat", "sat", "on", "mat", "on the"};
  custom.vocab_to_idx = kVocab;
  custom.expert_count = 3;
  custom.expert_size = kExpertSize;
  EXPECT_EQ(train_router(custom, "mat the sat"), train("mat the sat", 3));
  TransitionMatrix want = ones(3);
  want[0][2] = 2;  // mat
  want[2][0] = 2;  // the
  want[0][1] = 2;  // sat
  EXPECT_EQ(train_router(custom, "mat the sat"), want);

  custom.expert_size = 1;  // "sat" is index 2: expert 2 now
  TransitionMatrix regrouped = ones(3);
  regrouped[0][2] = 2;
  EXPECT_THROW(train_router(custom, "mat"), std::invalid_argument);  // index 4: expert 4 of 3
  EXPECT_EQ(train_router(custom, "sat"), regrouped);
}

}  // namespace

// The router state is written the way every file brevix writes is: a new
// file renamed over a regular one (or where none is), through symbolic
// links, in place into devices and FIFOs, and never over a directory.
TEST_F(RouterFile, SymlinksAreWrittenThroughNotReplaced) {
  fs::create_directory(dir_ / "real");
  fs::create_symlink("real/router.json", dir_ / "link.json");  // dangling at first
  fs::create_symlink("link.json", dir_ / "link2.json");
  for (const char* name : {"link.json", "link2.json"}) {
    save_router(ones(2), path(name));
    EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
    EXPECT_EQ(read_file(path("real/router.json")), matrix_to_json(ones(2))) << name;
  }
  EXPECT_EQ(names_in(dir_ / "real"), std::vector<std::string>{"router.json"});
}

TEST_F(RouterFile, DevicesAndFifosAreWrittenInPlace) {
  // Copies of /dev/null and /dev/full in the test's own folder, where the
  // system lets this process make device nodes; never the real ones.
  const std::string null_device = path("null");
  const std::string full_device = path("full");
  if (::mknod(null_device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 &&
      ::mknod(full_device.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) == 0) {
    save_router(ones(2), null_device);
    EXPECT_TRUE(fs::is_character_file(null_device));
    EXPECT_THROW(save_router(ones(2), full_device), std::runtime_error);
    EXPECT_TRUE(fs::is_character_file(full_device));
    fs::remove(null_device);
    fs::remove(full_device);
  }
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is open before the write (without blocking), so the
  // writer's open does not wait; the state fits in the pipe's buffer.
  const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(read_end, 0);
  save_router(ones(2), fifo);
  char buf[256];
  const ssize_t n = ::read(read_end, buf, sizeof buf);
  ::close(read_end);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), matrix_to_json(ones(2)));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"pipe"});
}

TEST_F(RouterFile, AFileReachedThroughProcIsWrittenInPlace) {
  // /proc/self/fd/N of an unnamed file links to no path: renaming a new
  // file to where the link points would make a stray file and miss it.
  const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system";
  save_router(ones(2), "/proc/self/fd/" + std::to_string(fd));
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), matrix_to_json(ones(2)));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{});
}
