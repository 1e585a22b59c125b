/*
 * Checks that text survives tokenization byte for byte and that token borders fall where the rules
 * put them, from casing codes up to the choice of an expert for a word. Text goes through
 * raw_tokenize or tokenize, which yield leading whitespace plus (word, spacing) pairs, and
 * detokenize joins these back into the input. Hand-written cases pin exact results, while seeded
 * random runs compare the fast code with the slow reference_casing and reference_cut or check
 * general properties. Small vocabularies come from keys; later tests use the embedded one. Each
 * random test owns its generator, so no test depends on another having run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engines.h"
#include "files.h"
#include "tokenizer.h"
#include "vocab.h"

namespace {

using Tokens = std::vector<Token>;

// Makes failure messages readable for arbitrary bytes: printable ASCII stays as it is and other
// bytes become \x plus two hex digits, so 0xC3 prints as \xc3. The backslash is escaped too, or a
// literal one in the text would look like the start of an escape.
std::string show(const std::string& s) {
  std::ostringstream o;
  o << '\'';
  // The bytes are read as unsigned because a plain char may be signed; 0xC3 would then be negative
  // and index outside the hex table.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      o << c;
    } else {
      static const char* hex = "0123456789abcdef";
      o << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  o << '\'';
  return o.str();
}

// Numbers the words by their position in the list, so {"new york", "new", "york"} gets 0, 1 and 2.
// A repeated word keeps its first number, since emplace leaves an existing entry alone, but it
// still uses up a position. Keys must be given in lower case, because words are lowered before
// they are looked up.
VocabIndex keys(std::initializer_list<std::string> words) {
  VocabIndex m;
  int i = 0;
  for (const auto& w : words) m.emplace(w, i++);
  return m;
}

// ---------------------------------------------------------------- casing

TEST(Casing, CodesOfTypicalWords) {
  // Where the first byte is no letter, capitalize has nothing to raise: "3D" becomes "3d" and so
  // misses code 1, but it equals its upper form and gets 2. "3Dx" matches none of the four forms
  // and gets -1. "A1" does start with a letter and gets 1.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},         {"hello", 0},     {"Hello", 1},        {"HELLO", 2},
      {"A", 1},        {"I", 1},         {"AB", 2},           {"Ab", 1},
      {"A1", 1},       {"3D", 2},        {"3d", 0},           {"3Dx", -1},
      {"iPhone", -1},  {"McDonald", -1}, {"Hello_World", -1}, {"New York", 3},
      {"New york", 1}, {"NEW YORK", 2},  {"new York", -1},    {"New\tYork", 3},
      {"...", 0},      {"42", 0},        {"\xC3\xA9", 0},     {"\xC3\xA9T\xC3\xA9", 2},
      {"of The", -1},  {" Of", 3},       {"Of  The End", 3},  {"X Y", 2},
  };
  for (const auto& [w, code] : cases) EXPECT_EQ(get_casing(w), code) << show(w);
}

// capitalize raises the first byte only and lowers the rest, while to_title also raises a letter
// that follows whitespace. Punctuation and underscores don't start a new word, which is why "(new
// york" keeps its small n and "Hello_World" loses its second capital.
TEST(Casing, Transforms) {
  EXPECT_EQ(to_lower("HeLLo 123 _X!"), "hello 123 _x!");
  EXPECT_EQ(to_upper("HeLLo 123 _x!"), "HELLO 123 _X!");
  EXPECT_EQ(capitalize(""), "");
  EXPECT_EQ(capitalize("hELLO"), "Hello");
  EXPECT_EQ(capitalize(".abc"), ".abc");
  EXPECT_EQ(capitalize("NEW YORK"), "New york");
  EXPECT_EQ(to_title(" new  york"), " New  York");
  EXPECT_EQ(to_title("(new york"), "(new York");
  EXPECT_EQ(to_title("Hello_World"), "Hello_world");
  EXPECT_EQ(to_title("3dx\vab\rcd"), "3dx\vAb\rCd");
  // Bytes above 0x7F are never case-mapped.
  const std::string e_acute = "\xC3\xA9", upper_range = "\xC3\x89";
  EXPECT_EQ(to_upper(e_acute), e_acute);
  EXPECT_EQ(to_lower(upper_range), upper_range);
  // Only A-Z and a-z move: the neighbours of both ranges stay.
  EXPECT_EQ(to_lower("@[`{"), "@[`{");
  EXPECT_EQ(to_upper("@[`{"), "@[`{");
}

TEST(Casing, IsAllNonword) {
  // The empty string counts as false although it holds no word byte. The NUL case is built with an
  // explicit length, since the literal "\0" would convert to an empty string and test the wrong
  // thing.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},  {"...", true}, {"!?", true}, {"\xC3\xA9\xE2\x80\x94", true}, {" \t", true},
      {"_", false}, {"a.", false}, {"9", false}, {std::string(1, '\0'), true},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(is_all_nonword(s), want) << show(s);
}

// The four comparisons, written out the slow way.
int reference_casing(const std::string& w) {
  // The order decides ties, as the first match wins. "A" equals both its capitalized and its upper
  // form and must give 1, and "X Y" equals its upper and title forms and must give 2.
  if (w == to_lower(w)) return 0;
  if (w == capitalize(w)) return 1;
  if (w == to_upper(w)) return 2;
  if (w == to_title(w)) return 3;
  return -1;
}

TEST(Casing, OnePassMatchesFourComparisonsOnRandomStrings) {
  // A small alphabet hits every class boundary: letters of both cases,
  // digits, underscore, several whitespace bytes, punctuation, high bytes.
  const std::string alphabet = std::string("aAzZbBmM09_ \t\n\v\f\r.'@[`{") + "\x80\xC3\xFF" + '\0';
  // The fixed seed makes a failing run repeatable with the same standard library; the
  // distributions may map the same generator output differently in another one.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 8);
  int seen[5] = {};
  for (int iter = 0; iter < 200000; ++iter) {
    std::string w;
    const int len = length(rng);
    for (int i = 0; i < len; ++i) w.push_back(alphabet[pick(rng)]);
    const int code = get_casing(w);
    ASSERT_EQ(code, reference_casing(w)) << show(w);
    // Codes run from -1 to 3, so adding one maps them to slots 0 to 4.
    ++seen[code + 1];
  }
  // Without this check the comparison could pass while some code never came up at all.
  for (int c = 0; c < 5; ++c) EXPECT_GT(seen[c], 0) << "no random string had code " << c - 1;
}

// The lowered word together with its code must be enough to restore the original, unless the code
// is -1. For example, "\tAb .a" has code 3, is lowered to "\tab .a", and to_title raises only the
// letter after the tab: the one after the dot follows no whitespace.
TEST(Casing, TransformOfCodeRebuildsWordFromLowerCase) {
  const std::string alphabet = "aAbB1_ \t.";
  std::mt19937 rng(777);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int iter = 0; iter < 50000; ++iter) {
    std::string w;
    for (int i = 0; i < 6; ++i) w.push_back(alphabet[pick(rng)]);
    const std::string lower = to_lower(w);
    switch (get_casing(w)) {
      case 0:
        ASSERT_EQ(lower, w);
        break;
      case 1:
        ASSERT_EQ(capitalize(lower), w);
        break;
      case 2:
        ASSERT_EQ(to_upper(lower), w);
        break;
      case 3:
        ASSERT_EQ(to_title(lower), w);
        break;
      default:
        break;
    }
  }
}

// ------------------------------------------------------- raw tokenizer

struct TokenCase {
  std::string text;
  std::string leading;
  Tokens tokens;
};

TEST(RawTokenize, Examples) {
  // Whitespace before the first token goes to leading, and later whitespace belongs to the token
  // before it. The rest splits wherever word bytes meet other bytes, so "3.14 " gives "3", "." and
  // "14" with one space. Bytes above 0x7F are not word bytes, hence the three tokens of
  // "na\xC3\xAFve".
  const std::vector<TokenCase> cases = {
      {"", "", {}},
      {" \t\n\r\v\f", " \t\n\r\v\f", {}},
      {"Hello, world!", "", {{"Hello", ""}, {",", " "}, {"world", ""}, {"!", ""}}},
      {"  \tA  b\n", "  \t", {{"A", "  "}, {"b", "\n"}}},
      {"don't", "", {{"don", ""}, {"'", ""}, {"t", ""}}},
      {"3.14 ", "", {{"3", ""}, {".", ""}, {"14", " "}}},
      {"foo_bar9 __init__", "", {{"foo_bar9", " "}, {"__init__", ""}}},
      {"...?! ),--x", "", {{"...?!", " "}, {"),--", ""}, {"x", ""}}},
      {"na\xC3\xAFve", "", {{"na", ""}, {"\xC3\xAF", ""}, {"ve", ""}}},
      {std::string("a\0b\x01", 4),
       "",
       {{"a", ""}, {std::string(1, '\0'), ""}, {"b", ""}, {"\x01", ""}}},
      {"a\vb\fc", "", {{"a", "\v"}, {"b", "\f"}, {"c", ""}}},
  };
  for (const auto& c : cases) {
    const auto [leading, tokens] = raw_tokenize(c.text);
    EXPECT_EQ(leading, c.leading) << show(c.text);
    EXPECT_EQ(tokens, c.tokens) << show(c.text);
    EXPECT_EQ(detokenize(leading, tokens), c.text) << show(c.text);
  }
}

// detokenize only concatenates and checks nothing: empty words, words with inner spaces and
// neighbours that raw_tokenize would have merged are all copied through.
TEST(Detokenize, CopiesAnyTokenListAsItIs) {
  const Tokens tokens = {{"a b", ""}, {"", "  "}, {"x", ""}, {"", ""}, {"!", "\n"}};
  EXPECT_EQ(detokenize("\t", tokens), "\ta b  x!\n");
  EXPECT_EQ(detokenize("", {}), "");
  EXPECT_EQ(detokenize(" ", {}), " ");
}

std::string random_bytes(std::mt19937& rng, std::size_t len) {
  // The distribution is over int because the standard doesn't allow character types as its
  // parameter; each value is then narrowed to a byte.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(len, '\0');
  for (char& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// Random text over a small alphabet, so words, phrases, spaces and symbols
// all turn up often.
std::string random_text(std::mt19937& rng, const std::string& alphabet, std::size_t len) {
  // The alphabet must not be empty, as size() - 1 would wrap around to a huge upper bound.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (std::size_t i = 0; i < len; ++i) s.push_back(alphabet[pick(rng)]);
  return s;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, so the
// calling loop goes on, and its SCOPED_TRACE tells which iteration failed.
void expect_raw_properties(const std::string& text) {
  const auto [leading, tokens] = raw_tokenize(text);
  for (unsigned char c : leading) ASSERT_TRUE(is_space_byte(c));
  if (!tokens.empty()) {
    ASSERT_FALSE(is_space_byte(tokens[0].first[0]));
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& [word, spacing] = tokens[i];
    ASSERT_FALSE(word.empty());
    // The first byte fixes the class of the whole token; the loop below then requires every other
    // byte to agree.
    const bool word_run = is_word_byte(word[0]);
    for (unsigned char c : word) {
      ASSERT_FALSE(is_space_byte(c));
      ASSERT_EQ(is_word_byte(c), word_run);
    }
    for (unsigned char c : spacing) ASSERT_TRUE(is_space_byte(c));
    // Two tokens with nothing between them must differ in class, otherwise they should have been
    // one longer run. In "don't" the quote separates two word runs, so each neighbouring pair
    // differs.
    if (spacing.empty() && i + 1 < tokens.size()) {
      ASSERT_NE(is_word_byte(tokens[i + 1].first[0]), word_run);
    }
  }
  ASSERT_EQ(detokenize(leading, tokens), text);
}

TEST(RawTokenize, RandomBytesKeepTheTokenShapeAndRoundTrip) {
  std::mt19937 rng(4242);
  for (int iter = 0; iter < 2000; ++iter) {
    SCOPED_TRACE(iter);
    // The lengths start at 0, so the empty text is covered as well.
    expect_raw_properties(random_bytes(rng, iter % 64));
    expect_raw_properties(random_text(rng, "ab_1 \t\n.,\x80", iter % 40));
  }
}

// ------------------------------------------------- vocabulary-aware tokenizer

struct VocabCase {
  std::string name;
  VocabIndex vocab;
  std::string text;
  Tokens tokens;
};

TEST(Tokenize, PhraseAndRefinementExamples) {
  // Phrases are looked up in lower case but emitted with the text's own case, so "New York."
  // yields "New York" and ".".
  const VocabIndex new_york = keys({"new york", "new", "york"});
  const VocabIndex out_of = keys({"out of", "of the", "out", "of", "the", "box"});
  // Differs from out_of by a single three-word key, so the two "out of the box" cases show its
  // effect alone. With it "out of the" is taken whole; without it "out of" is taken first, which
  // leaves "the" on its own even though "of the" is a key.
  VocabIndex out_of_the = out_of;
  out_of_the.emplace("out of the", 99);

  // Tests a key whose length doesn't fit in one byte. In "q" + k300 + "kq" the key is found at
  // offset 1 and covers 300 of the 301 k's; the last "k" and "q" match nothing and are glued into
  // "kq".
  const std::string k300(300, 'k');

  // Phrases join two or three raw tokens parted by exactly one space, longest first and from left
  // to right. A single word that is no key may then be cut into keys of three or more bytes. "abc"
  // stays whole although "a" is a key, while the four-byte "qaqq" is cut: unmatched bytes stand
  // alone, "a" is itself a key and breaks the glue, and the result is "q", "a", "qq".
  const std::vector<VocabCase> cases = {
      {"phrase in a sentence",
       keys({"of the", "most", "time"}),
       "Most of the time",
       {{"Most", " "}, {"of the", " "}, {"time", ""}}},
      {"phrase keeps its case", new_york, "New York.", {{"New York", ""}, {".", ""}}},
      {"two spaces never join", keys({"of the"}), "of  the", {{"of", "  "}, {"the", ""}}},
      {"line feed never joins", keys({"of the"}), "of\nthe", {{"of", "\n"}, {"the", ""}}},
      {"tab never joins", keys({"of the"}), "of\tthe", {{"of", "\t"}, {"the", ""}}},
      {"three words before two", out_of_the, "out of the box", {{"out of the", " "}, {"box", ""}}},
      {"greedy from the left",
       out_of,
       "out of the box",
       {{"out of", " "}, {"the", " "}, {"box", ""}}},
      {"no phrase of four words",
       keys({"a b c d", "a b c"}),
       "a b c d",
       {{"a b c", " "}, {"d", ""}}},
      {"symbol runs join too", keys({"! ?"}), "! ? x", {{"! ?", " "}, {"x", ""}}},
      {"phrase token is not split",
       keys({"abcdef ghijkl", "abc"}),
       "abcdef ghijkl ",
       {{"abcdef ghijkl", " "}}},
      {"long known word is not split",
       keys({"overload", "over", "load"}),
       "Overload",
       {{"Overload", ""}}},
      {"short word is not split", keys({"a", "b"}), "abc", {{"abc", ""}}},
      {"punctuation run is not split", keys({".", "..."}), "....!!", {{"....!!", ""}}},
      {"non-ASCII run is not split",
       keys({"\xC3"}),
       "\xC3\xA9\xC3\xA8",
       {{"\xC3\xA9\xC3\xA8", ""}}},
      {"cut into pieces",
       keys({"over", "load"}),
       "Zqxoverload ",
       {{"Zqx", ""}, {"over", ""}, {"load", " "}}},
      {"pieces keep the word's case", keys({"over"}), "OVERxyz\n", {{"OVER", ""}, {"xyz", "\n"}}},
      {"nothing to cut", keys({"ab", "xy"}), "qwerty ", {{"qwerty", " "}}},
      {"single-byte key breaks glue", keys({"a"}), "qaqq\t", {{"q", ""}, {"a", ""}, {"qq", "\t"}}},
      {"tail bytes are single chunks", keys({"talk", "ed"}), "talked", {{"talk", ""}, {"ed", ""}}},
      {"longest piece at a position",
       keys({"cat", "cats", "catsup", "up"}),
       "xcatsupx",
       {{"x", ""}, {"catsup", ""}, {"x", ""}}},
      {"no look-ahead", keys({"abc", "bcdef"}), "abcdef", {{"abc", ""}, {"def", ""}}},
      {"digits and underscores cut too",
       keys({"1234", "foo"}),
       "x1234_foo",
       {{"x", ""}, {"1234", ""}, {"_", ""}, {"foo", ""}}},
      {"key longer than 255 bytes",
       keys({k300, "kkk"}),
       "q" + k300 + "kq",
       {{"q", ""}, {k300, ""}, {"kq", ""}}},
      {"phrase then cut word",
       keys({"of the", "zz", "yyy"}),
       " of the xyyyx.",
       {{"of the", " "}, {"x", ""}, {"yyy", ""}, {"x", ""}, {".", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [leading, tokens] = tokenize(c.text, c.vocab);
    EXPECT_EQ(tokens, c.tokens);
    // Joining and cutting change tokens only, so the leading whitespace must equal that of the raw
    // split.
    EXPECT_EQ(leading, raw_tokenize(c.text).first);
    EXPECT_EQ(detokenize(leading, tokens), c.text);
  }
}

TEST(Tokenize, EmptyAndWhitespaceOnlyTexts) {
  const VocabIndex v = keys({"a"});
  for (const std::string text : {"", " ", "\n\t \r"}) {
    const auto [leading, tokens] = tokenize(text, v);
    EXPECT_EQ(leading, text);
    EXPECT_TRUE(tokens.empty());
  }
}

// The cut of one out-of-vocabulary word as a plain, unbounded search: every
// candidate length from the remaining length down to 3.
Tokens reference_cut(const std::string& w, const std::string& spacing, const VocabIndex& v) {
  // Lookups use the lowered copy while the pieces are cut from w. Lowering changes no lengths, so
  // an offset means the same place in both.
  const std::string lower = to_lower(w);
  std::vector<std::string> chunks;
  for (std::size_t p = 0; p < w.size();) {
    std::size_t len = 1;
    // With fewer than three bytes left the loop body never runs and the chunk stays one byte long.
    // So for "talked" with keys "talk" and "ed", the tail becomes "e" and "d", and "ed" is never
    // looked up here.
    for (std::size_t l = w.size() - p; l >= 3; --l) {
      if (v.count(lower.substr(p, l))) {
        len = l;
        break;
      }
    }
    chunks.push_back(w.substr(p, len));
    p += len;
  }
  Tokens pieces;
  std::string glue;
  for (const auto& c : chunks) {
    // Chunks are either one byte or at least three bytes long, so this catches single bytes that
    // are not keys. They collect in glue until a real piece arrives, which puts "e" and "d" back
    // together as "ed".
    if (c.size() <= 2 && !v.count(to_lower(c))) {
      glue += c;
      continue;
    }
    // The glue must be flushed before the piece that ended it to keep text order; exchange also
    // empties it for the next run.
    if (!glue.empty()) pieces.emplace_back(std::exchange(glue, {}), "");
    pieces.emplace_back(c, "");
  }
  if (!glue.empty()) pieces.emplace_back(glue, "");
  // Only the last piece carries the word's spacing, so joining the pieces restores the text. This
  // needs a non-empty w, as back() on an empty list is undefined.
  pieces.back().second = spacing;
  return pieces;
}

TEST(Tokenize, CutOfLongWordsMatchesUnboundedSearch) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 200; ++iter) {
    SCOPED_TRACE(iter);
    // Random keys over a four-letter alphabet, including one longer than
    // most of the word, so the bounded search must still find it.
    VocabIndex v;
    const int nkeys = 1 + iter % 40;
    for (int k = 0; k < nkeys; ++k) {
      // Keys are one to seven bytes long. Repeats are harmless because emplace ignores them, so
      // the vocabulary may end up smaller than nkeys.
      v.emplace(random_text(rng, "abcd", 1 + rng() % 7), k);
    }
    const std::string long_key = random_text(rng, "abcd", 20 + rng() % 30);
    v.emplace(long_key, nkeys);
    std::string word = random_text(rng, "abcdABCD", 4 + rng() % 120);
    // The word has at least four bytes, so the modulus is never zero. The key goes in lower case
    // among mixed-case letters.
    word.insert(rng() % word.size(), long_key);
    if (v.count(to_lower(word))) continue;  // a known word is never cut

    const auto [leading, tokens] = tokenize(word + " ", v);
    // The word holds only letters, so the raw split gives a single token and the whole result is
    // the cut of that word.
    ASSERT_EQ(tokens, reference_cut(word, " ", v));
  }
}

TEST(Tokenize, MegabyteHexRunIsCutExactly) {
  // One unbroken run of hexadecimal digits: the piece search must stay
  // bounded by the longest key and still cut like the unbounded search.
  std::mt19937 rng(2024);
  std::string hex = random_text(rng, "0123456789abcdef", 1 << 20);
  const VocabIndex v = keys({"a", "bad", "cafe", "dead", "face", "facade", "0000", "ace"});
  const auto [leading, tokens] = tokenize(hex, v);
  EXPECT_EQ(detokenize(leading, tokens), hex);
  // Against the unbounded reference on a prefix: no key is longer than six
  // bytes, so every piece that ends well before the prefix's end is cut
  // exactly as in the whole run.
  const std::string prefix = hex.substr(0, 600);
  const Tokens want = reference_cut(prefix, "", v);
  std::size_t covered = 0;
  // Stops 100 bytes before the prefix ends, because a key or a glued run crossing that end would
  // be cut short in the reference but not in the full text.
  for (std::size_t k = 0; k < want.size() && covered + want[k].first.size() <= 500; ++k) {
    ASSERT_EQ(tokens[k], want[k]) << "piece " << k;
    covered += want[k].first.size();
  }
  // Guards against a loop that stops early and compares next to nothing.
  EXPECT_GT(covered, 400u);
}

TEST(Tokenize, RoundTripsRandomBytesAndTexts) {
  // The keys overlap on purpose: "ab", "abc" and "abab" compete as pieces, and "a b" and "a b a"
  // as phrases. Only the round trip is checked here, not where the borders fall.
  VocabIndex v = keys({"of the", "the", "of", "a", "ab", "abc", "ba", "bab", "aab", "a b", "a b a",
                       ". .", "ing", "_1", "abab", "ba_ab"});
  std::mt19937 rng(31337);
  for (int iter = 0; iter < 3000; ++iter) {
    const std::string text = iter % 2 ? random_bytes(rng, iter % 200)
                                      : random_text(rng, "abAB_1 . \t\n\xC3", iter % 200);
    const auto [leading, tokens] = tokenize(text, v);
    ASSERT_EQ(detokenize(leading, tokens), text) << show(text);
  }
}

// --------------------------------------------------------- embedded vocab

const VocabData& embedded_vocab() { return brevix_test::embedded_vocab_data(); }

TEST(Tokenize, RoundTripsEveryCorpusFileWithEmbeddedVocab) {
  const std::filesystem::path dir = BREVIX_CORPUS_DIR;
  // An absent corpus directory skips the test, but one that exists without regular files fails it
  // through the count at the end. Subdirectories are not searched.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus directory not found: " << dir;
  const VocabIndex& v = embedded_vocab().vocab_to_idx;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = brevix_test::read_file(entry.path());
    const auto [leading, tokens] = tokenize(text, v);
    EXPECT_EQ(detokenize(leading, tokens), text) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(Tokenize, RoundTripsRandomBytesWithEmbeddedVocab) {
  const VocabIndex& v = embedded_vocab().vocab_to_idx;
  std::mt19937 rng(5);
  for (int iter = 0; iter < 40; ++iter) {
    const std::string text =
        iter % 2 ? random_bytes(rng, 4000) : random_text(rng, "etaoinshrdluTHE \n,.'", 4000);
    const auto [leading, tokens] = tokenize(text, v);
    ASSERT_EQ(detokenize(leading, tokens), text) << show(text);
  }
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t k = 0; k < times; ++k) out += piece;
  return out;
}

// Large texts are tokenized in two halves on two threads; the cut must never
// change a token, whatever lies around the middle of the text.
TEST(Tokenize, TwoThreadsGiveTheTokensOfOne) {
  const VocabIndex& v = embedded_vocab().vocab_to_idx;
  // Built once from the same vocabulary that is passed beside it, so the two calls below differ
  // only in their last argument.
  const VocabKeyIndex key_index(v);
  std::mt19937 rng(11);
  std::string prose;
  while (prose.size() < 600000)
    prose += random_text(rng, "etaoinshrdluTHE  \n,.'", 1000) + " of the way to the end ";
  const std::string mb(1 << 20, 'x');
  // Each text puts something awkward at its middle. In the second, about two million spaces
  // precede the first token, so the middle lies in the leading whitespace. In the fourth it falls
  // inside the second run of x, and in the fifth inside the run of q.
  const std::vector<std::string> texts = {
      prose + prose + prose,                         // ordinary text
      std::string(1 << 21, ' ') + "the end of it",   // leading whitespace past the middle
      "of the" + std::string(1 << 21, ' ') + "end",  // one long spacing across the middle
      mb + " " + mb + " " + mb,                      // only single spaces: no place to cut
      prose + "\n" + std::string(1 << 20, 'q') + " " + prose,
      prose + repeated("one of the ", 120000) + prose,  // phrases all around the middle
  };
  for (const std::string& text : texts) {
    const TokenSpans one = tokenize_spans(text, v, key_index, false);
    const TokenSpans two = tokenize_spans(text, v, key_index, true);
    EXPECT_EQ(two.leading_len, one.leading_len);
    // The sizes must match before the loop, which indexes both lists by the same k.
    ASSERT_EQ(two.tokens.size(), one.tokens.size());
    for (size_t k = 0; k < one.tokens.size(); ++k) {
      ASSERT_EQ(two.tokens[k].start, one.tokens[k].start) << k;
      ASSERT_EQ(two.tokens[k].word_len, one.tokens[k].word_len) << k;
      ASSERT_EQ(two.tokens[k].spacing_len, one.tokens[k].spacing_len) << k;
    }
  }
}

// ---------------------------------------------------------- expert of a word

TEST(GetActualExpert, KnownWordsByIndexOthersLiteral) {
  // Starts empty so that each index can be chosen by hand, as the expected experts depend on it.
  VocabIndex v = keys({});
  v.emplace("the", 7);
  v.emplace("iphone", 2);
  v.emplace("new york", 9);
  v.emplace("zero", 0);
  // The expected expert is the word's index divided by the last argument, rounded down: with 2,
  // index 7 gives 3 and index 9 gives 4. A word needs both a lower-case form in the vocabulary and
  // a casing code other than -1, so "tHe" is literal although "the" is a key.
  const std::vector<std::pair<std::string, int>> cases = {
      {"the", 3},
      {"The", 3},
      {"THE", 3},
      {"tHe", LITERAL_EXPERT},
      {"iphone", 1},
      {"iPhone", LITERAL_EXPERT},
      {"New York", 4},
      {"zero", 0},
      {"unknown", LITERAL_EXPERT},
      {"", LITERAL_EXPERT},
  };
  for (const auto& [w, expert] : cases) EXPECT_EQ(get_actual_expert(w, v, 2), expert) << show(w);
  // Checks both sides of a boundary for index 7: 7 / 8 is 0, while 7 / 7 is already 1.
  EXPECT_EQ(get_actual_expert("The", v, 8), 0);
  EXPECT_EQ(get_actual_expert("The", v, 7), 1);
}

}  // namespace
