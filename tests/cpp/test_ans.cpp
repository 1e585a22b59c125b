#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ans.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ModelTable {
  std::vector<int32_t> freqs;
  std::vector<int32_t> cumul;
  int32_t total;
};

void expect_model(const AdaptiveModel& m, const ModelTable& want) {
  EXPECT_EQ(m.frequencies(), want.freqs);
  EXPECT_EQ(m.cumulative(), want.cumul);
  EXPECT_EQ(m.total(), want.total);
}

TEST(AdaptiveModel, ConstructionAndUpdateTables) {
  expect_model(AdaptiveModel(4), {{1, 1, 1, 1}, {0, 1, 2, 3, 4}, 4});
  expect_model(AdaptiveModel(0), {{}, {0}, 0});

  AdaptiveModel m(std::vector<int>{8, 1, 1, 1});
  expect_model(m, {{8, 1, 1, 1}, {0, 8, 9, 10, 11}, 11});
  m.update(2);
  expect_model(m, {{8, 1, 2, 1}, {0, 8, 9, 11, 12}, 12});
}

TEST(AdaptiveModel, RescaleHappensOnlyAboveLimit) {
  AdaptiveModel rescaled(std::vector<int>{16380, 1, 1});
  rescaled.update(0);
  expect_model(rescaled, {{8191, 1, 1}, {0, 8191, 8192, 8193}, 8193});

  AdaptiveModel at_limit(std::vector<int>{16379, 1, 1});
  at_limit.update(0);
  expect_model(at_limit, {{16380, 1, 1}, {0, 16380, 16381, 16382}, 16382});

  // The constructor never rescales; the first update does.
  AdaptiveModel big(std::vector<int>{10000, 10000, 0});
  EXPECT_EQ(big.total(), 20000);
  big.update(1);
  expect_model(big, {{5001, 5001, 1}, {0, 5001, 10002, 10003}, 10003});
}

// The plain form of the model: frequencies and their prefix sums, walked in
// full on every update. The model's two-level table must give the same
// statistics, totals, rescales and symbol searches.
struct FlatModel {
  std::vector<int32_t> freqs;
  std::vector<int32_t> cumul;
  int32_t total = 0;

  explicit FlatModel(const std::vector<int>& init) : freqs(init.begin(), init.end()) { sum(); }
  void sum() {
    cumul.assign(1, 0);
    for (int32_t f : freqs) cumul.push_back(cumul.back() + f);
    total = cumul.back();
  }
  void update(int sym) {
    ++freqs[sym];
    sum();
    if (total > ADAPTIVE_TOTAL_LIMIT) {
      for (int32_t& f : freqs) f = (f >> 1) | 1;
      sum();
    }
  }
  int find(int slot) const {
    int sym = 0;
    while (cumul[sym + 1] <= slot) ++sym;
    return sym;
  }
};

TEST(AdaptiveModel, TwoLevelTableMatchesFlatSums) {
  std::mt19937 rng(31);
  for (int size : {1, 3, 4, 15, 16, 17, 32, 33, 255, 256}) {
    std::vector<int> init(static_cast<size_t>(size));
    // Zero frequencies (whole blocks of them too) until the first rescale.
    for (int& f : init) f = rng() % 3 == 0 ? 0 : 1 + static_cast<int>(rng() % 40);
    if (size > 40) std::fill(init.begin() + 16, init.begin() + 40, 0);
    init[rng() % init.size()] += 1;
    AdaptiveModel model(init);
    FlatModel flat(init);
    for (int step = 0; step < 40000; ++step) {
      const int sym =
          rng() % 4 == 0 ? static_cast<int>(rng() % size) : static_cast<int>(rng() % 3) % size;
      int cum = 0, freq = 0, total = 0;
      model.get_stats(sym, cum, freq, total);
      ASSERT_EQ(cum, flat.cumul[sym]) << "size " << size << " step " << step;
      ASSERT_EQ(freq, flat.freqs[sym]) << "size " << size << " step " << step;
      ASSERT_EQ(total, flat.total) << "size " << size << " step " << step;
      if (step % 101 == 0) {
        ASSERT_EQ(model.cumulative(), flat.cumul) << "size " << size << " step " << step;
        for (int k = 0; k < 64; ++k) {
          const int slot = static_cast<int>(rng() % static_cast<unsigned>(flat.total));
          int found_cum = -1, found_freq = -1;
          ASSERT_EQ(model.find_symbol(slot, found_cum, found_freq), flat.find(slot))
              << "size " << size << " slot " << slot;
          ASSERT_EQ(found_cum, flat.cumul[flat.find(slot)]);
          ASSERT_EQ(found_freq, flat.freqs[flat.find(slot)]);
        }
      }
      model.update(sym);
      flat.update(sym);
    }
  }
}

TEST(AdaptiveModel, FindSymbolMapsSlotsToRanges) {
  AdaptiveModel m(std::vector<int>{8, 1, 1, 1});
  m.update(2);
  const std::vector<std::pair<int, int>> slot_to_sym = {{0, 0}, {7, 0},  {8, 1},
                                                        {9, 2}, {10, 2}, {11, 3}};
  for (auto [slot, sym] : slot_to_sym) {
    int cum = -1, freq = -1;
    EXPECT_EQ(m.find_symbol(slot, cum, freq), sym) << "slot " << slot;
    EXPECT_EQ(cum, m.cum(sym));
    EXPECT_EQ(freq, m.freq(sym));
  }
  int cum = 0, freq = 0;
  for (int bad_slot : {12, -1}) {
    try {
      m.find_symbol(bad_slot, cum, freq);
      FAIL() << "slot " << bad_slot << " should throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ANS find_symbol: slot out of bounds");
    }
  }
  EXPECT_THROW(AdaptiveModel(0).find_symbol(0, cum, freq), std::runtime_error);
}

TEST(AdaptiveModel, ZeroFrequencySymbolIsNeverFound) {
  AdaptiveModel m(std::vector<int>{2, 0, 2});
  int cum = 0, freq = 0;
  EXPECT_EQ(m.find_symbol(1, cum, freq), 0);
  EXPECT_EQ(m.find_symbol(2, cum, freq), 2);
}

// A reciprocal rounded the wrong way is exact for most states and off by one
// for a few near multiples of the total, so every total is checked at the
// states where an error would show: around its multiples and at the top of
// the range, plus random ones.
TEST(ANSDivision, ReciprocalsDivideExactlyForEveryTotal) {
  std::mt19937_64 rng(7);
  for (uint64_t d = 1; d < ans_division::RECIPROCAL_COUNT; ++d) {
    std::vector<uint64_t> states = {0, d - 1, d, d + 1, X_MAX - 1, X_MAX - d, X_MAX - d - 1};
    const uint64_t top_multiple = (X_MAX - 1) / d * d;
    states.insert(states.end(), {top_multiple, top_multiple - 1});
    for (int k = 0; k < 8; ++k) states.push_back(rng() % X_MAX);
    for (uint64_t x : states) {
      const ans_division::Quotient split = ans_division::divide(x, d);
      ASSERT_EQ(split.quotient, x / d) << "x=" << x << " d=" << d;
      ASSERT_EQ(split.remainder, x % d) << "x=" << x << " d=" << d;
    }
  }
  // Totals and states outside the table's range divide as well.
  for (const auto& [x, d] : std::vector<std::pair<uint64_t, uint64_t>>{
           {UINT64_MAX, 3}, {X_MAX, 16381}, {X_MAX + 12345, 7}, {1'000'000'007, 70'000}}) {
    EXPECT_EQ(ans_division::divide(x, d).quotient, x / d);
    EXPECT_EQ(ans_division::divide(x, d).remainder, x % d);
  }
}

TEST(ANSStream, WorkedPayloads) {
  ANSStream empty;
  EXPECT_EQ(empty.finalize(), (Bytes{0x01, 0x01}));

  ANSStream one_field;
  one_field.write_uniform(5, 3);
  EXPECT_EQ(one_field.finalize(), (Bytes{0x01, 0x0D}));

  ANSStream one_symbol;
  AdaptiveModel m(std::vector<int>{8, 1, 1, 1});
  one_symbol.write_adaptive(m, 1);
  ASSERT_EQ(one_symbol.actions.size(), 1u);
  EXPECT_EQ(one_symbol.actions[0].cum_low, 8);
  EXPECT_EQ(one_symbol.actions[0].freq, 1);
  EXPECT_EQ(one_symbol.actions[0].total_val, 11);
  EXPECT_EQ(m.total(), 12);  // the recorded statistics predate the update
  EXPECT_EQ(one_symbol.finalize(), (Bytes{0x01, 0x13}));

  ANSStream three_fields;
  three_fields.write_uniform(1, 8);
  three_fields.write_uniform(3, 31);
  three_fields.write_uniform(5, 31);
  const Bytes want = {0x05, 0x40, 0x00, 0x00, 0x02, 0x01, 0x80, 0x00, 0x00, 0x03};
  EXPECT_EQ(three_fields.finalize(), want);
  EXPECT_EQ(three_fields.finalize(), want);  // finalize leaves the actions in place
}

TEST(ANSStream, ZeroWidthFieldRecordsNothing) {
  ANSStream s;
  s.write_uniform(0, 0);
  s.write_uniform(7, -3);
  EXPECT_TRUE(s.actions.empty());
}

TEST(ANSDecoder, DecodesWorkedPayloads) {
  ANSDecoder empty(Bytes{});
  EXPECT_EQ(empty.x, 1u);
  EXPECT_EQ(empty.ptr, 0u);
  EXPECT_EQ(ANSDecoder(Bytes{0x01, 0x01}).x, 1u);

  ANSDecoder sym_dec(Bytes{0x01, 0x13});
  AdaptiveModel m(std::vector<int>{8, 1, 1, 1});
  EXPECT_EQ(sym_dec.read_adaptive(m), 1);
  EXPECT_EQ(sym_dec.x, 1u);

  ANSDecoder fields(Bytes{0x05, 0x40, 0x00, 0x00, 0x02, 0x01, 0x80, 0x00, 0x00, 0x03});
  EXPECT_EQ(fields.read_uniform(0), 0);
  EXPECT_EQ(fields.read_uniform(8), 1);
  EXPECT_EQ(fields.read_uniform(31), 3);
  EXPECT_EQ(fields.read_uniform(31), 5);
  EXPECT_EQ(fields.x, 1u);
  EXPECT_EQ(fields.ptr, 10u);
}

TEST(ANSDecoder, TruncatedDataReadsAsZeros) {
  // The ten-byte payload cut in the middle of its word: the missing low
  // bytes of the word count as 0.
  ANSDecoder cut(Bytes{0x05, 0x40, 0x00, 0x00, 0x02, 0x01, 0x80, 0x00});
  EXPECT_EQ(cut.read_uniform(8), 1);
  EXPECT_EQ(cut.ptr, 8u);
  EXPECT_EQ(cut.x, 0x4000000280000000u);  // word 80 00 .. taken as 80 00 00 00
  EXPECT_EQ(cut.read_word(), 0u);         // at the end: nothing moves

  // x_bytes claims more state bytes than exist.
  ANSDecoder short_state(Bytes{0x04, 0xAB});
  EXPECT_EQ(short_state.x, 0xAB000000u);
  EXPECT_EQ(short_state.ptr, 2u);

  // With x_bytes above 8 only the last eight bytes remain in the state.
  ANSDecoder long_state(Bytes{0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(long_state.x, 0x0203040506070809u);
}

// One recorded request and how to replay it on the decoder.
struct Request {
  int model;  // -1 for a raw field
  int value;
  int bits;
};

// Records actions on an encoder and replays them on a decoder, each side
// with fresh models of the given starting frequencies.
struct ActionScript {
  std::vector<std::vector<int>> model_freqs;
  std::vector<Request> requests;

  template <typename Stream>
  Stream record() const {
    std::vector<AdaptiveModel> models;
    for (const auto& f : model_freqs) models.emplace_back(f);
    Stream stream;
    for (const Request& r : requests) {
      if (r.model < 0)
        stream.write_uniform(r.value, r.bits);
      else
        stream.write_adaptive(models[r.model], r.value);
    }
    return stream;
  }
  // How many requests, from the first, the decoder gives back.
  size_t replay(ANSDecoder& dec) const {
    std::vector<AdaptiveModel> models;
    for (const auto& f : model_freqs) models.emplace_back(f);
    for (size_t k = 0; k < requests.size(); ++k) {
      const Request& r = requests[k];
      const int got = r.model < 0 ? dec.read_uniform(r.bits) : dec.read_adaptive(models[r.model]);
      if (got != r.value) return k;
    }
    return requests.size();
  }
  bool decodes(const std::vector<uint8_t>& payload) const {
    ANSDecoder dec(payload);
    return replay(dec) == requests.size();
  }
};

// `count` requests: a third raw fields of every width, the rest symbols of
// random models, mostly 0 and 1 so that the models adapt and rescale.
ActionScript random_script(std::mt19937& rng, std::vector<std::vector<int>> model_freqs,
                           int count) {
  ActionScript s{std::move(model_freqs), {}};
  for (int k = 0; k < count; ++k) {
    if (rng() % 3 == 0) {
      const int bits = 1 + static_cast<int>(rng() % 31);
      s.requests.push_back({-1, static_cast<int>(rng() & ((1u << bits) - 1)), bits});
    } else {
      const int model = static_cast<int>(rng() % s.model_freqs.size());
      const int n = static_cast<int>(s.model_freqs[static_cast<size_t>(model)].size());
      const int sym = rng() % 4 == 0 ? static_cast<int>(rng() % n) : static_cast<int>(rng() % 2);
      s.requests.push_back({model, sym, 0});
    }
  }
  return s;
}

// Starting frequencies of the stream's kinds of model, and one that
// rescales at its first updates.
const std::vector<std::vector<int>> MIXED_MODELS = {
    {8, 1, 1, 1}, std::vector<int>(256, 1), {1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1},
    {8, 2, 1},    std::vector<int>(32, 1),  {16000, 1}};

TEST(ANSRoundTrip, LongMixedSequencesDecodeExactly) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 20; ++trial) {
    const ActionScript script =
        random_script(rng, MIXED_MODELS, 2000 + static_cast<int>(rng() % 20000));
    ANSDecoder dec(script.record<ANSStream>().finalize());
    ASSERT_EQ(script.replay(dec), script.requests.size()) << "trial " << trial;
    EXPECT_EQ(dec.ptr, dec.payload_data.size());
  }
}

TEST(IntegerCoding, NumberPartsAndRoundTrip) {
  struct Case {
    int val, bits, rem_bits, rem_val;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0}, {1, 1, 0, 0},       {2, 2, 1, 0},           {3, 2, 1, 1},
      {5, 3, 2, 1}, {1000, 10, 9, 488}, {32767, 15, 14, 16383}, {2147483647, 31, 30, 1073741823}};
  ANSStream stream;
  AdaptiveModel enc_model(32);
  for (const Case& c : cases) {
    int bits = -1, rem_bits = -1, rem_val = -1;
    get_number_parts(c.val, bits, rem_bits, rem_val);
    EXPECT_EQ(bits, c.bits) << c.val;
    EXPECT_EQ(rem_bits, c.rem_bits) << c.val;
    EXPECT_EQ(rem_val, c.rem_val) << c.val;

    const size_t before = stream.actions.size();
    write_number(stream, c.val, enc_model);
    ASSERT_EQ(stream.actions.size(), before + (c.rem_bits > 0 ? 2 : 1)) << c.val;
    if (c.rem_bits > 0) {
      EXPECT_EQ(stream.actions.back().val, c.rem_val);
      EXPECT_EQ(stream.actions.back().bits, c.rem_bits);
    }
  }
  ANSDecoder dec(stream.finalize());
  AdaptiveModel dec_model(32);
  for (const Case& c : cases) EXPECT_EQ(read_number(dec, dec_model), c.val);
}

TEST(IntegerCoding, Varints) {
  const std::vector<std::pair<uint64_t, Bytes>> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16384, {0x80, 0x80, 0x01}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(encode_varint(value), bytes) << value;
    size_t ptr = 0;
    EXPECT_EQ(decode_varint(bytes, ptr), value);
    EXPECT_EQ(ptr, bytes.size());
  }
}

TEST(IntegerCoding, ShortAndMalformedVarints) {
  size_t ptr = 0;
  EXPECT_EQ(decode_varint(Bytes{0x80}, ptr), 0u);
  EXPECT_EQ(ptr, 1u);

  ptr = 0;
  EXPECT_EQ(decode_varint(Bytes{}, ptr), 0u);
  EXPECT_EQ(ptr, 0u);

  ptr = 5;  // past the end
  EXPECT_EQ(decode_varint(Bytes{0x01}, ptr), 0u);
  EXPECT_EQ(ptr, 5u);

  // Eleven continuation bytes and a terminator: all twelve are consumed.
  Bytes overlong(11, 0xFF);
  overlong.push_back(0x01);
  overlong.push_back(0x2A);
  ptr = 0;
  decode_varint(overlong, ptr);
  EXPECT_EQ(ptr, 12u);
  EXPECT_EQ(decode_varint(overlong, ptr), 42u);
}

// Actions whose last steps drive the coder to the edge of the fault: two
// raw fields set the state near X_MAX / 11, the emission threshold of a
// symbol of frequency 1 out of 11, and that symbol is coded next. Right at
// the threshold a word is emitted and the symbol codes 195225786 * 11 =
// 2147483646, just below the decoder's bound; a little lower, nothing is
// emitted; a word higher, the coded state clears the bound.
ActionScript near_fault_script(std::mt19937& rng) {
  ActionScript s;
  s.model_freqs = {{1, 10}, {8, 1, 1, 1}, std::vector<int>(256, 1)};
  const int prefix = static_cast<int>(rng() % 200);
  for (int k = 0; k < prefix; ++k) {
    if (rng() % 2)
      s.requests.push_back({-1, static_cast<int>(rng() & 0xFFFF), 16});
    else
      s.requests.push_back({1 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 4), 0});
  }
  const uint64_t wide = (uint64_t{rng()} << 32) | rng();
  const int64_t delta = static_cast<int64_t>(wide % (uint64_t{1} << 34)) - (int64_t{1} << 33);
  const uint64_t target = X_MAX / 11 + static_cast<uint64_t>(delta);
  s.requests.push_back(
      {-1, static_cast<int>(rng() & 0xFF), 8});  // keeps the fault off the first action
  s.requests.push_back({0, 0, 0});
  s.requests.push_back({-1, static_cast<int>(target & ((1u << 28) - 1)), 28});
  s.requests.push_back({-1, static_cast<int>((target >> 28) - (uint64_t{1} << 31)), 31});
  return s;
}

TEST(ANSFault, DetectionAgreesWithRealDecoding) {
  std::mt19937 rng(4321);
  int faulty = 0;
  int sound = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const ActionScript script = near_fault_script(rng);
    const ANSStream stream = script.record<ANSStream>();
    const bool plain_decodes = script.decodes(stream.finalize());
    const auto checked = stream.finalize_checked(1);
    ASSERT_EQ(checked.has_value(), plain_decodes) << "trial " << trial;
    if (checked) {
      ++sound;
      EXPECT_EQ(*checked, stream.finalize());
      continue;
    }
    ++faulty;
    // Another start state re-rolls every coded state; the first sound
    // payload found decodes to the same values.
    bool repaired = false;
    for (uint64_t start = 2; start < 64 && !repaired; ++start) {
      if (auto payload = stream.finalize_checked(start)) {
        EXPECT_TRUE(script.decodes(*payload)) << "trial " << trial << " start " << start;
        repaired = true;
      }
    }
    EXPECT_TRUE(repaired) << "trial " << trial;
  }
  // The script must exercise both outcomes for the comparison to mean anything.
  EXPECT_GT(faulty, 20);
  EXPECT_GT(sound, 20);
}

// The compact encoder must give byte-identical payloads: through rescales of
// every model, raw fields of every width (short and long forms) and other
// start states.
TEST(PackedANSStream, SamePayloadsAsTheActionList) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 30; ++trial) {
    const ActionScript script =
        random_script(rng, MIXED_MODELS, 1000 + static_cast<int>(rng() % 60000));
    const ANSStream plain = script.record<ANSStream>();
    const PackedANSStream packed = script.record<PackedANSStream>();
    ASSERT_EQ(packed.finalize(), plain.finalize()) << "trial " << trial;
    for (uint64_t start : {uint64_t{1}, uint64_t{77}, uint64_t{0xDEADBEEF}})
      ASSERT_EQ(packed.finalize_checked(start), plain.finalize_checked(start)) << "trial " << trial;
  }
}

}  // namespace

namespace {

// A model whose very last symbol rescales it: the walk back from the end
// starts at that use and must still meet every earlier rescale.
TEST(PackedANSStream, ModelWhoseLastSymbolRescales) {
  AdaptiveModel plain_model(std::vector<int>{16380, 1, 1});
  AdaptiveModel packed_model(std::vector<int>{16380, 1, 1});
  AdaptiveModel plain_other(4), packed_other(4);
  ANSStream plain;
  PackedANSStream packed;
  int rescales = 0;
  // The first symbol rescales (16,382 + 1), then the total climbs back to
  // 16,382 and the last symbol rescales again.
  while (rescales < 2) {
    const int32_t before = plain_model.total();
    plain.write_adaptive(plain_model, 0);
    packed.write_adaptive(packed_model, 0);
    if (plain_model.total() != before + 1) ++rescales;
    // Another model's symbols in between, so that the totals matter.
    plain.write_adaptive(plain_other, 1);
    packed.write_adaptive(packed_other, 1);
  }
  plain.write_adaptive(plain_other, 2);
  packed.write_adaptive(packed_other, 2);
  EXPECT_EQ(packed.finalize(), plain.finalize());
  EXPECT_EQ(packed.finalize_checked(1), plain.finalize_checked(1));
}

}  // namespace
