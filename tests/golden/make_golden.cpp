// Writes the golden vectors of this folder (README.md says what each group
// covers):
//
//   make_golden tests/golden
//
// default/  every NAME.txt packed by the compressor with the embedded
//           vocabulary and router state into NAME.bvx (the large texts are
//           written first, from the definitions below);
// trained/  router.json trained on router_training.txt, and every NAME.txt
//           of trained/ packed with it;
// custom_vocab/ every NAME.txt packed with the word list words.list (entries
//           without cased letters among them) and the embedded router state;
// handmade/ streams stated decision by decision, with the texts they must
//           decode to;
// bad/      damaged streams, each with the error it must raise (NAME.error:
//           the exception's kind on the first line, its message on the
//           second).
// format2/  the texts of default/ and two of format 2's own, packed in
//           format 2 at level 8 with the embedded vocabulary;
// format2_bad/ damaged format-2 streams, as bad/.
//
// Every vector is decoded once before it is written; the tool stops at the
// first that does not decode as stated.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "engines.h"
#include "f2_stream_writer.h"
#include "files.h"
#include "router_file.h"
#include "router_training.h"
#include "stream_writer.h"
#include "tokenizer.h"

namespace {

namespace fs = std::filesystem;
using brevix_test::Engine;
using brevix_test::EngineRef;
using brevix_test::StreamWriter;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Texts too large to write by hand: words and spacings longer than one
// token can carry, and many repeated lines.
void write_large_texts(const fs::path& dir) {
  std::string cjk;
  for (int i = 0; i < 11000; ++i) cjk += "\xE4\xB8\xAD";
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += "The same line again and again.\n";
  brevix_test::write_file(dir / "empty.txt", "");
  brevix_test::write_file(dir / "long_word.txt",
                          "Start " + std::string(33000, '#') + " end\n" + cjk + "\n");
  brevix_test::write_file(dir / "long_spacing.txt",
                          "gap" + std::string(33000, '\n') + "after" + std::string(300, ' '));
  brevix_test::write_file(dir / "repeated_lines.txt", repeated);
}

// Texts of format 2's own: letters it cases beyond ASCII, and a word longer
// than one spelled word may be.
void write_format2_texts(const fs::path& dir) {
  brevix_test::write_file(dir / "latin1_cyrillic_casing.txt",
                          "Ärger über ÖL öl. Привет МИР мир Ёлка ёлка ЁЛКА\n");
  brevix_test::write_file(dir / "word_beyond_64k.txt",
                          "Before " + std::string(70000, 'w') + "\tafter\n");
}

// The primed group: an engine of the embedded word list and router whose
// primer is primer.text (its stream, as the engine keeps it, in
// primer.stream), and four texts: one of the primer's kind, one of new
// words and spacings, one that repeats itself, and one that copies the
// primer (a passage, and its end twice, the first copy running on into the
// text's own tokens).
EngineRef write_primed_engine(const Engine& embedded, const fs::path& dir) {
  std::string primer;
  for (int k = 0; k < 400; ++k)
    primer += "2026-12-" + std::to_string(10 + k % 9) + " worker-" + std::to_string(k % 5) +
              " handled GET /api/orders/" + std::to_string(k * 7919 % 10000) +
              " status=" + (k % 11 ? "200" : "503") + " in " + std::to_string(k * 31 % 900) +
              " ms\n";
  brevix_test::write_file(dir / "primer.text", primer);
  const Bytes stream = brevix::compress_frame(embedded, primer, {brevix::FORMAT_1, 8});
  brevix_test::write_bytes(dir / "primer.stream", stream);
  brevix_test::write_file(dir / "message.txt",
                          "2026-12-19 worker-3 handled GET /api/orders/4242 status=200 in 17 ms\n");
  brevix_test::write_file(dir / "new_words.txt",
                          "Zebrafish quorum:\tÄrger über Öl\r\n  Привет мир, xylograph 42!\n");
  std::string repeats;
  for (int k = 0; k < 30; ++k)
    repeats += "worker-9 retried PUT /api/refunds/" + std::to_string(k % 3) + " status=409\n";
  brevix_test::write_file(dir / "repeats.txt", repeats);
  const size_t passage = primer.find('\n', 1000) + 1;
  const std::string tail = primer.substr(primer.rfind('\n', primer.size() - 200) + 1);
  brevix_test::write_file(dir / "primer_copies.txt",
                          primer.substr(passage, primer.find('\n', passage + 600) + 1 - passage) +
                              "between\n" + tail + tail);
  return brevix::make_engine(embedded.vocab, embedded.router,
                             std::string(brevix_test::as_chars(stream)));
}

// Packs every NAME.txt of `dir` into NAME.bvx with `engine`, in format 1 at
// its default level, or in `format` at `level`.
void pack_texts(const Engine& engine, const fs::path& dir,
                brevix::Coding coding = {brevix::FORMAT_1, codec_detail::DEFAULT_LEVEL}) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    const std::string text = brevix_test::read_file(entry.path());
    const Bytes packed = brevix::compress_frame(engine, text, coding);
    if (brevix_test::decompress(engine, packed) != text)
      fail("no round trip: " + entry.path().string());
    fs::path stream = entry.path();
    brevix_test::write_bytes(stream.replace_extension(".bvx"), packed);
  }
}

TransitionMatrix train_golden_router(const Engine& engine, const fs::path& dir) {
  const std::string training_text = brevix_test::read_file(dir / "router_training.txt");
  if (training_text.empty()) fail("router_training.txt is missing or empty");
  TransitionMatrix router = train_router(brevix_test::vocab_data(engine), training_text);
  save_router(router, (dir / "trained" / "router.json").string());
  return router;
}

struct HandMade {
  const char* name;
  Bytes packed;
  std::string text;  // what it must decode to, stated by hand
};

// The embedded default router predicts expert 0 after experts 0, 1, 2, 4 and
// 16, and expert 1 after expert 31 (the literal expert), also after a few
// updates of those rows; the tag-0 words below rely on that.
std::vector<HandMade> hand_made_streams(const Engine& engine) {
  const VocabData vd = brevix_test::vocab_data(engine);
  const auto at = [&vd](const char* entry) { return vd.vocab_to_idx.at(entry); };
  const int first_of_expert_1 = vd.expert_size;  // global index of expert 1's first entry
  std::vector<HandMade> out;

  // Token k of a copy is token k - dist of the output at that moment, so a
  // copy longer than its distance repeats its run.
  out.push_back({"copy_longer_than_distance",
                 StreamWriter()
                     .literal_word("ab", " ")
                     .back_reference(1, 4)
                     .literal_word("cd", "\n")
                     .back_reference(2, 5)
                     .packed(11),
                 "ab ab ab ab ab cd\nab cd\nab cd\nab "});

  // A copy may start at the first token (distance = tokens decoded so far),
  // with a length equal to its distance or beyond it.
  out.push_back({"copy_from_the_first_token",
                 StreamWriter()
                     .literal_word("x1", " ")
                     .vocabulary_word(vd, at("the"), CASING_UPPER, "\t")
                     .literal_word("Zq", "")
                     .back_reference(3, 3)
                     .back_reference(6, 7)
                     .packed(13, "\n"),
                 "\nx1 THE\tZqx1 THE\tZqx1 THE\tZqx1 THE\tZqx1 "});

  // Every casing code on entries with cased letters (every embedded entry
  // has one; custom_vocab/ covers entries without). Title case upper-cases
  // the bytes after whitespace only.
  out.push_back({"vocabulary_words_in_every_casing",
                 StreamWriter()
                     .vocabulary_word(vd, at("new york"), CASING_LOWER, " ")
                     .vocabulary_word(vd, at("new york"), CASING_CAPITALIZED, " ")
                     .vocabulary_word(vd, at("new york"), CASING_UPPER, " ")
                     .vocabulary_word(vd, at("new york"), CASING_TITLE, "\n")
                     .vocabulary_word(vd, at("i don't know"), CASING_TITLE, " ")
                     .vocabulary_word(vd, at("ing"), CASING_UPPER, "  ")
                     .back_reference(3, 1)
                     .packed(7),
                 "new york New york NEW YORK New York\nI Don't Know ING  New York\n"});

  // Copies drive the router with their words' experts, count by count:
  // each copied "the" after a copied literal adds one to row 31, column 0,
  // until that cell (5) passes column 1 (4) and expert 0 is predicted after
  // a literal. Without those counts the last word would come from expert 1.
  out.push_back({"router_follows_copies",
                 StreamWriter()
                     .vocabulary_word(vd, at("the"), CASING_LOWER, " ")
                     .literal_word("iPhone", " ")
                     .back_reference(2, 1)
                     .back_reference(2, 2)
                     .back_reference(2, 2)
                     .back_reference(2, 2)
                     .back_reference(2, 1)
                     .predicted_word(vd, at("of"), CASING_LOWER, ".")
                     .packed(11),
                 "the iPhone the iPhone the iPhone the iPhone the iPhone of."});

  // After one copied literal the same row still predicts expert 1.
  out.push_back(
      {"router_predicts_from_a_copied_literal",
       StreamWriter()
           .vocabulary_word(vd, at("the"), CASING_LOWER, " ")
           .literal_word("iPhone", " ")
           .back_reference(2, 1)
           .predicted_word(vd, at("of"), CASING_LOWER, " ")
           .back_reference(3, 1)
           .predicted_word(vd, first_of_expert_1, CASING_LOWER, ".")
           .packed(6),
       "the iPhone the of iPhone " + vd.vocab[static_cast<size_t>(first_of_expert_1)] + "."});

  // Literal words and spacings of every kind, up to the longest one token
  // carries.
  out.push_back({"literals_and_spacings",
                 StreamWriter()
                     .literal_word("", "\r\n")
                     .literal_word("\xC3\xA9t\xC3\xA9", std::string(32767, ' '))
                     .literal_word(std::string(32767, 'q'), "")
                     .literal_word(std::string("\x00\x7F\xFF", 3), "\v\f")
                     .packed(4),
                 "\r\n\xC3\xA9t\xC3\xA9" + std::string(32767, ' ') + std::string(32767, 'q') +
                     std::string("\x00\x7F\xFF", 3) + "\v\f"});

  // No tokens: the leading whitespace alone; the payload is never read.
  out.push_back({"no_tokens_ignores_the_payload",
                 brevix_test::packed_stream(0, 2, " \t", Bytes{0xFF, 0xFF}), " \t"});
  return out;
}

struct Damaged {
  const char* name;
  Bytes packed;
  const char* kind;  // the exception's type name
  const char* message;
};

std::vector<Damaged> damaged_streams() {
  const char* const HEADER = "length_error";
  const char* const GRAMMAR = "invalid_argument";
  const char* const DISTANCE = "corrupt brevix stream: back-reference distance out of range";
  return {
      {"negative_token_count", brevix_test::packed_stream(0x80000000u, 0, "", Bytes{0x01, 0x01}),
       HEADER, "brevix stream header: negative token count"},
      {"negative_leading_length", brevix_test::packed_stream(1, 0xFFFFFFFFu, "", Bytes{}), HEADER,
       "brevix stream header: leading whitespace runs past the stream"},
      {"leading_whitespace_past_the_end", brevix_test::packed_stream(1, 5, "  ", Bytes{}), HEADER,
       "brevix stream header: leading whitespace runs past the stream"},
      {"word_index_past_the_vocabulary", StreamWriter().word_index(31, 1970).packed(1), GRAMMAR,
       "corrupt brevix stream: word index out of range"},
      {"copy_before_any_token", StreamWriter().back_reference(1, 1).packed(1), GRAMMAR, DISTANCE},
      {"copy_distance_zero", StreamWriter().literal_word("x", "").back_reference(0, 1).packed(2),
       GRAMMAR, DISTANCE},
      {"copy_before_the_first_token",
       StreamWriter().literal_word("x", "").back_reference(2, 1).packed(2), GRAMMAR, DISTANCE},
      {"copy_past_the_token_count",
       StreamWriter().literal_word("x", "").back_reference(1, 5).packed(3), GRAMMAR,
       "corrupt brevix stream: back-reference runs past the declared token count"},
      {"copy_of_no_tokens",
       StreamWriter().literal_word("x", " ").back_reference(1, 0).literal_word("y", "").packed(2),
       GRAMMAR, "corrupt brevix stream: back-reference of no tokens"},
      {"token_of_no_bytes", StreamWriter().literal_word("x", "").literal_word("", "").packed(2),
       GRAMMAR, "corrupt brevix stream: token of no bytes"},
  };
}

// Format-2 streams that no encoder writes, or cut and rewritten by hand.
std::vector<Damaged> damaged_format2_streams(const Engine& engine) {
  using brevix_test::F2StreamWriter;
  const char* const GRAMMAR = "invalid_argument";
  const Bytes good =
      brevix::compress_frame(engine, "hello world, hello again\n", {brevix::FORMAT_2, 8});
  Bytes newer = good;
  newer[0] = 0x84;
  Bytes smaller = good;
  smaller[2] = 5;  // declares 5 bytes of the 25
  const Bytes cut(good.begin(), good.end() - 6);
  return {
      {"newer_format", newer, GRAMMAR,
       "brevix stream of format 4, newer than this brevix reads: upgrade brevix to read it"},
      {"token_past_the_declared_text", smaller, GRAMMAR,
       "corrupt brevix stream: text beyond its declared size"},
      {"stream_cut_short", cut, GRAMMAR, "corrupt brevix stream: stream cut short"},
      {"leading_whitespace_past_the_stream", Bytes{0x82, 0x00, 0x05, 0x05, ' ', ' '}, GRAMMAR,
       "corrupt brevix stream: leading whitespace runs past the stream"},
      {"text_size_beyond_any_stream", Bytes{0x82, 0x00, 0x80, 0x80, 0x80, 0x80, 0x08, 0x00},
       GRAMMAR, "corrupt brevix stream: text size beyond any stream's"},
      {"copy_before_the_text", F2StreamWriter(100).token("a", " ").copy(8, 2).finish(), GRAMMAR,
       "corrupt brevix stream: copy from before the text"},
      {"copy_distance_zero", F2StreamWriter(100).token("a", " ").copy(8, 0).finish(), GRAMMAR,
       "corrupt brevix stream: copy of distance 0"},
      {"copy_past_the_declared_text",
       F2StreamWriter(14).token("ab", " ").token("c", " ").copy(8, 1).finish(), GRAMMAR,
       "corrupt brevix stream: copy beyond the declared text"},
  };
}

// The kind and message of what decoding `packed` throws; empty if nothing.
std::pair<std::string, std::string> error_of(const Engine& engine, const Bytes& packed) {
  try {
    brevix_test::decompress(engine, packed);
  } catch (const std::length_error& e) {
    return {"length_error", e.what()};
  } catch (const std::invalid_argument& e) {
    return {"invalid_argument", e.what()};
  } catch (const std::exception& e) {
    return {typeid(e).name(), e.what()};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s GOLDEN_DIR\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  try {
    const Engine& engine = brevix_test::embedded_engine();

    write_large_texts(dir / "default");
    pack_texts(engine, dir / "default");
    pack_texts(*brevix_test::with_router(engine, train_golden_router(engine, dir)),
               dir / "trained");
    const EngineRef custom =
        brevix_test::load_engine((dir / "custom_vocab" / "words.list").string(), "");
    pack_texts(*custom, dir / "custom_vocab");

    for (const HandMade& v : hand_made_streams(engine)) {
      if (brevix_test::decompress(engine, v.packed) != v.text)
        fail(std::string("misdecoded: ") + v.name);
      brevix_test::write_bytes(dir / "handmade" / (std::string(v.name) + ".bvx"), v.packed);
      brevix_test::write_file(dir / "handmade" / (std::string(v.name) + ".txt"), v.text);
    }
    write_format2_texts(dir / "format2");
    pack_texts(engine, dir / "format2", {brevix::FORMAT_2, 8});
    fs::create_directories(dir / "format2_primed");
    pack_texts(*write_primed_engine(engine, dir / "format2_primed"), dir / "format2_primed",
               {brevix::FORMAT_2, 8});
    for (const Damaged& v : damaged_format2_streams(engine)) {
      if (error_of(engine, v.packed) != std::make_pair(std::string(v.kind), std::string(v.message)))
        fail(std::string("unexpected outcome: ") + v.name);
      brevix_test::write_bytes(dir / "format2_bad" / (std::string(v.name) + ".bvx"), v.packed);
      brevix_test::write_file(dir / "format2_bad" / (std::string(v.name) + ".error"),
                              std::string(v.kind) + "\n" + v.message + "\n");
    }
    for (const Damaged& v : damaged_streams()) {
      if (error_of(engine, v.packed) != std::make_pair(std::string(v.kind), std::string(v.message)))
        fail(std::string("unexpected outcome: ") + v.name);
      brevix_test::write_bytes(dir / "bad" / (std::string(v.name) + ".bvx"), v.packed);
      brevix_test::write_file(dir / "bad" / (std::string(v.name) + ".error"),
                              std::string(v.kind) + "\n" + v.message + "\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_golden: %s\n", e.what());
    return 1;
  }
  std::printf("golden vectors written to %s\n", dir.c_str());
  return 0;
}
