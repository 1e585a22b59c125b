/*
 * Decodes a format 1 stream while recording each coding decision, then prices those decisions in
 * ideal bits under two codings. read_trace rebuilds the text and keeps two lists: tokens, which
 * locate each word and its spacing in the text, and units, one per tag read. price_units walks the
 * units in stream order with fresh models, so each decision is charged at the probability the
 * models have adapted to by then. This needs the same order of decisions as the decoder, because
 * words and spelled spacings share models.
 */
#include "f2_trace.h"

#include <stdexcept>

#include "ans_decoder.h"
#include "casing.h"
#include "router.h"
#include "stream_format.h"
#include "varint.h"
#include "vocab_table.h"

namespace f2 {
namespace {

using codec_internal::SPACING_EMPTY;
using codec_internal::SPACING_ONE_SPACE;
using codec_internal::StreamModels;

// Appends one spacing to out and returns its length in bytes. A spelled spacing draws on the same
// char_len_bits and char_model as literal words, so it must be read straight after its word to
// keep those models in step.
uint32_t read_spacing_into(ANSDecoder& in, StreamModels& m, std::string& out) {
  switch (in.read_adaptive(m.spacing_model)) {
    case SPACING_ONE_SPACE:
      out.push_back(' ');
      return 1;
    case SPACING_EMPTY:
      return 0;
    default: {
      const int n = read_number(in, m.char_len_bits);
      for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(in.read_adaptive(m.char_model)));
      return static_cast<uint32_t>(n);
    }
  }
}

}  // namespace

Trace read_trace(const brevix::Engine& engine, const std::vector<uint8_t>& packed) {
  if (engine.primer) throw std::invalid_argument("read_trace: primed engines are not traced");
  Trace t;
  t.packed_size = packed.size();
  // An empty stream gives an empty trace, not an error.
  if (packed.empty()) return t;
  size_t ptr = 0;
  const auto count = static_cast<uint32_t>(decode_varint(packed, ptr));
  const auto lead = static_cast<uint32_t>(decode_varint(packed, ptr));
  t.text.assign(packed.begin() + static_cast<long>(ptr),
                packed.begin() + static_cast<long>(ptr + lead));
  // The leading bytes belong to no token, yet token starts count them, since they are offsets into
  // the whole text.
  t.leading_len = lead;
  t.header_size = ptr + lead;
  if (count == 0) return t;
  const std::vector<uint8_t> payload(packed.begin() + static_cast<long>(ptr + lead), packed.end());
  ANSDecoder in(payload);
  StreamModels m = codec_internal::initial_stream_models();
  RouterState router = engine.start_router();
  const VocabTable& vocab = engine.vocab;
  const int expert_size = vocab.expert_size();
  int prev = 0;
  t.tokens.reserve(count);
  while (t.tokens.size() < count) {
    F1Unit u{};
    u.token = static_cast<uint32_t>(t.tokens.size());
    const int tag = in.read_adaptive(m.tag_model);
    if (tag == codec_internal::TAG_BACK_REFERENCE) {
      u.kind = F1Unit::COPY;
      u.dist = read_number(in, m.dist_bits);
      u.length = static_cast<uint32_t>(read_number(in, m.len_bits));
      // A distance counts tokens back from the end, 1 being the latest, so it may not reach before
      // the first token.
      if (u.dist < 1 || static_cast<size_t>(u.dist) > t.tokens.size())
        throw std::runtime_error("read_trace: bad distance");
      // With 10 tokens and distance 3, copying starts at token 7. A length of 5 then takes tokens
      // 7 to 11, the last two being ones this same copy has just appended.
      const size_t from = t.tokens.size() - static_cast<size_t>(u.dist);
      for (uint32_t k = 0; k < u.length; ++k) {
        // Copied by value, because the push_back below may move the vector's storage.
        const TokenRef src = t.tokens[from + k];
        const std::string piece = t.text.substr(src.start, src.word_len + src.spacing_len);
        const uint32_t start = static_cast<uint32_t>(t.text.size());
        t.text += piece;
        t.tokens.push_back({start, src.word_len, src.spacing_len});
        // Copied words train the router too; otherwise its later predictions would drift from the
        // ones the stream was coded with.
        const int e =
            get_actual_expert(std::string_view(t.text).substr(start, src.word_len), vocab);
        router.update(prev, e);
        prev = e;
      }
      t.units.push_back(u);
      // The copied tokens brought their spacing along, so no spacing follows a copy in the stream.
      continue;
    }
    const uint32_t start = static_cast<uint32_t>(t.text.size());
    int expert = LITERAL_EXPERT;
    if (tag == codec_internal::TAG_LITERAL) {
      u.kind = F1Unit::LITERAL;
      const int n = read_number(in, m.char_len_bits);
      for (int k = 0; k < n; ++k)
        t.text.push_back(static_cast<char>(in.read_adaptive(m.char_model)));
    } else {
      // The prediction has to be taken before router.update sees this word.
      const int predicted = router.predict(prev);
      u.kind = tag == codec_internal::TAG_PREDICTED ? F1Unit::PREDICTED : F1Unit::OTHER_EXPERT;
      expert = tag == codec_internal::TAG_PREDICTED ? predicted : in.read_adaptive(m.expert_model);
      u.expert = static_cast<int16_t>(expert);
      u.local = read_number(in, m.local_idx_bits);
      // Entries lie in blocks of expert_size: with a size of 1000, expert 3 and local index 25
      // name entry 3025.
      const std::string_view entry =
          vocab.entry(static_cast<size_t>(expert * expert_size + u.local));
      t.text.append(entry);
      // A casing code is present only for entries with a cased letter; reading one for any other
      // would consume the next decision.
      if (has_cased_letter(entry)) {
        u.casing = static_cast<int8_t>(in.read_adaptive(m.casing_model));
        apply_casing_in_place(t.text.data() + start, entry.size(), u.casing);
      }
    }
    const uint32_t word_len = static_cast<uint32_t>(t.text.size()) - start;
    const uint32_t spacing_len = read_spacing_into(in, m, t.text);
    router.update(prev, expert);
    prev = expert;
    t.tokens.push_back({start, word_len, spacing_len});
    t.units.push_back(u);
  }
  return t;
}

namespace {

// Today's coding of one spacing, priced.
double price_spacing(std::string_view sp, StreamModels& m, Work& w) {
  int cum = 0, freq = 0, total = 0;
  auto code = [&](AdaptiveModel& model, int s) {
    // The statistics are taken before the update, as a decoder knows them before it has the
    // symbol.
    model.get_stats(s, cum, freq, total);
    model.update(s);
    ++w.symbols;
    return bits_of(static_cast<uint64_t>(freq), static_cast<uint64_t>(total));
  };
  if (sp.size() == 1 && sp[0] == ' ') return code(m.spacing_model, SPACING_ONE_SPACE);
  if (sp.empty()) return code(m.spacing_model, SPACING_EMPTY);
  // A lone line feed takes three adaptive symbols: the kind, the length and the byte.
  double b = code(m.spacing_model, codec_internal::SPACING_LITERAL);
  int bits = 0, rem_bits = 0, rem = 0;
  get_number_parts(static_cast<int>(sp.size()), bits, rem_bits, rem);
  b += code(m.char_len_bits, bits) + rem_bits;
  // The unsigned type keeps bytes above 127 from becoming negative symbols.
  for (unsigned char c : sp) b += code(m.char_model, c);
  return b;
}

// How a variant codes a copy's distance and length.
class CopyCoder {
 public:
  virtual ~CopyCoder() = default;
  // Called once per copy in stream order, since implementations adapt their models as they price.
  virtual void code(const F1Unit& u, StreamModels& m, Cost& c) = 0;
};

class Format1Copies final : public CopyCoder {
 public:
  void code(const F1Unit& u, StreamModels& m, Cost& c) override {
    // Distance goes before length, the order in which read_trace reads them.
    c.add(C_COPY_DIST, number(m.dist_bits, u.dist, c.work));
    c.add(C_COPY_LEN, number(m.len_bits, static_cast<int>(u.length), c.work));
  }
  static double number(AdaptiveModel& model, int v, Work& w) {
    int bits = 0, rem_bits = 0, rem = 0;
    get_number_parts(v, bits, rem_bits, rem);
    int cum = 0, freq = 0, total = 0;
    model.get_stats(bits, cum, freq, total);
    model.update(bits);
    ++w.symbols;
    return bits_of(static_cast<uint64_t>(freq), static_cast<uint64_t>(total)) + rem_bits;
  }
};

// Length first; then one of the four most recent distances or a new one,
// a new one as a slot (its bit length and the bit below the leading 1)
// chosen by the length's bucket, and the remaining bits raw.
class SlotCopies final : public CopyCoder {
 public:
  SlotCopies() {
    for (auto& m : len_) m = FreqModel(32);
    // Symbols 0 to 3 name a recent distance and 4 announces a new one.
    for (auto& m : rep_) m = FreqModel(5);
    // A positive 32-bit distance has at most 31 bits, so the highest slot is 61.
    for (auto& m : slot_) m = FreqModel(64);
  }
  void code(const F1Unit& u, StreamModels&, Cost& c) override {
    const int lctx = prev_copy_ ? 1 : 0;
    c.add(C_COPY_LEN, code_number(len_[lctx], u.length, c.work));
    const int bucket = u.length == 1 ? 0 : u.length == 2 ? 1 : u.length <= 4 ? 2 : 3;
    int r = 0;
    while (r < 4 && reps_[static_cast<size_t>(r)] != u.dist) ++r;
    c.add(C_COPY_DIST, rep_[bucket].code(r, c.work));
    if (r == 4) {
      const auto d = static_cast<uint32_t>(u.dist);
      const int b = 32 - __builtin_clz(d);
      // Distance 100 is 1100100 in binary: b is 7 and the second bit is 1, giving slot 13, with
      // the other 5 bits raw.
      const int slot = b < 2 ? b : 2 * b - 2 + static_cast<int>((d >> (b - 2)) & 1);
      c.add(C_COPY_DIST, slot_[bucket].code(slot, c.work) + (b > 2 ? b - 2 : 0));
      // A new distance pushes out the oldest of the four.
      r = 3;
    }
    // Moves the distance to the front: {5, 9, 2, 7} becomes {2, 5, 9, 7} after a 2, and {4, 5, 9,
    // 2} after a new 4.
    for (; r > 0; --r) reps_[static_cast<size_t>(r)] = reps_[static_cast<size_t>(r - 1)];
    reps_[0] = u.dist;
  }
  // Must be called after code for the same unit, so that the length context describes the unit
  // before it.
  void note_unit(bool copy) { prev_copy_ = copy; }

 private:
  FreqModel len_[2];
  FreqModel rep_[4];
  FreqModel slot_[4];
  // Zero marks an unused place and matches nothing, as read_trace rejects distances below 1.
  std::array<int32_t, 4> reps_{{0, 0, 0, 0}};
  bool prev_copy_ = false;
};

// When slots is given it is the same object as copies, passed again because CopyCoder has no
// note_unit.
Cost price_units(const Trace& t, CopyCoder& copies, bool tag_context, SlotCopies* slots) {
  Cost c;
  StreamModels m = codec_internal::initial_stream_models();
  // With a context, the tag is coded by the previous unit's tag.
  std::vector<AdaptiveModel> tag_models(4, AdaptiveModel(std::vector<int>{8, 1, 1, 1}));
  int prev_tag = 0;
  auto code = [&](AdaptiveModel& model, int s) {
    int cum = 0, freq = 0, total = 0;
    model.get_stats(s, cum, freq, total);
    model.update(s);
    ++c.work.symbols;
    return bits_of(static_cast<uint64_t>(freq), static_cast<uint64_t>(total));
  };
  for (const F1Unit& u : t.units) {
    // The kind's number serves as the tag symbol and as an index into tag_models, so kinds must be
    // numbered like the stream's tags and stay below 4.
    const int tag = static_cast<int>(u.kind);
    c.add(C_TAG, code(tag_context ? tag_models[static_cast<size_t>(prev_tag)] : m.tag_model, tag));
    prev_tag = tag;
    if (u.kind == F1Unit::COPY) {
      copies.code(u, m, c);
      if (slots) slots->note_unit(true);
      continue;
    }
    if (slots) slots->note_unit(false);
    if (u.kind == F1Unit::LITERAL) {
      const std::string_view w = t.word(u.token);
      int bits = 0, rem_bits = 0, rem = 0;
      get_number_parts(static_cast<int>(w.size()), bits, rem_bits, rem);
      double b = code(m.char_len_bits, bits) + rem_bits;
      for (unsigned char ch : w) b += code(m.char_model, ch);
      c.add(C_SPELLING, b);
    } else {
      double b = 0;
      if (u.kind == F1Unit::OTHER_EXPERT) b += code(m.expert_model, u.expert);
      int bits = 0, rem_bits = 0, rem = 0;
      get_number_parts(u.local, bits, rem_bits, rem);
      b += code(m.local_idx_bits, bits) + rem_bits;
      c.add(C_EXPERT, b);
      // A negative casing means that no code was spent.
      if (u.casing >= 0) c.add(C_CASING, code(m.casing_model, u.casing));
    }
    c.add(C_SPACING, price_spacing(t.spacing(u.token), m, c.work));
  }
  return c;
}

}  // namespace

// The sum covers the coded decisions only, without the header or the leading text.
Cost price_format1(const brevix::Engine&, const Trace& trace) {
  Format1Copies copies;
  return price_units(trace, copies, false, nullptr);
}

// Two things differ from price_format1, the copy coding and the tag context, so a gain cannot be
// put down to copies alone; the C_TAG and C_COPY classes show them apart.
Cost price_format1_better_copies(const brevix::Engine&, const Trace& trace) {
  SlotCopies copies;
  return price_units(trace, copies, true, &copies);
}

}  // namespace f2
