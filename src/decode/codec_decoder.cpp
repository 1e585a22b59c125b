// The decompressor: packed stream in, text out. It reads only what the
// stream's grammar allows and checks every index, distance and length
// against what has been decoded, so a damaged stream is refused, never
// followed outside the text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ans_decoder.h"
#include "casing.h"
#include "codec.h"
#include "codec_primer.h"
#include "data_error.h"
#include "decoded_text.h"
#include "f2_codec.h"
#include "f2_stream.h"
#include "stream_format.h"
#include "varint.h"

using codec_detail::Primer;
using codec_internal::check_engine_shape;
using codec_internal::PrimerToken;
using codec_internal::SPACING_EMPTY;
using codec_internal::SPACING_ONE_SPACE;
using codec_internal::StreamModels;
using codec_internal::TAG_LITERAL;
using codec_internal::TAG_OTHER_EXPERT;
using codec_internal::TAG_PREDICTED;
using codec_internal::decoded::corrupt;
using codec_internal::decoded::DecodedToken;
using codec_internal::decoded::TextBuilder;
using codec_internal::decoded::throw_size_limit;

namespace {

// Every stream starts from the same models (a fresh set, or a primer's).
// Building them costs more than decoding a short message, so they are
// copied from the shared template into models kept per thread, whose
// storage the copy reuses.
StreamModels& start_stream_models(const Primer* primer) {
  thread_local StreamModels models(EXPERT_COUNT);
  models = primer != nullptr ? primer->models : codec_internal::initial_stream_models();
  return models;
}

// The router a stream of the given start updates as it goes: a copy, in
// storage kept per thread that the copy reuses.
RouterState& working_router(const RouterState& start) {
  thread_local std::optional<RouterState> working;
  if (working)
    *working = start;
  else
    working.emplace(start);
  return *working;
}

void read_bytes_into(ANSDecoder& stream, int length, AdaptiveModel& char_model,
                     TextBuilder& builder) {
  char* p = builder.append_bytes(static_cast<size_t>(length));
  for (int k = 0; k < length; ++k) p[k] = static_cast<char>(stream.read_adaptive(char_model));
}

void read_spacing(ANSDecoder& stream, AdaptiveModel& sp_model, AdaptiveModel& len_model,
                  AdaptiveModel& char_model, TextBuilder& builder) {
  switch (stream.read_adaptive(sp_model)) {
    case SPACING_ONE_SPACE:
      builder.append(" ");
      break;
    case SPACING_EMPTY:
      break;
    default:
      read_bytes_into(stream, read_number(stream, len_model), char_model, builder);
      break;
  }
}

// The router expert of a copied token, as get_actual_expert gives it for its
// word. A vocabulary word rebuilt from a lower-case entry lower-cases back to
// that entry whatever its casing code (each code only changes the case of
// letters, and gives a form get_casing accepts), and vocab_to_idx maps the
// entry to its own index, so its expert is the one it was coded with. Words
// of other entries and literals are looked up when a back-reference first
// copies them.
class CopyExperts {
 public:
  CopyExperts(const VocabTable& vocab, int expert_size)
      : vocab_(vocab), expert_size_(expert_size) {}

  static int8_t of_entry(std::string_view entry, int coded_expert) {
    const bool lower_case = std::none_of(entry.begin(), entry.end(), [](char c) {
      return lower_byte(static_cast<unsigned char>(c)) != static_cast<unsigned char>(c);
    });
    return lower_case ? static_cast<int8_t>(coded_expert) : DecodedToken::UNKNOWN_EXPERT;
  }

  // get_actual_expert on the table.
  int of_word(std::string_view word) {
    if (get_casing(word) == CASING_MIXED) return LITERAL_EXPERT;
    assign_lower(lower_, word);
    const int found = vocab_.find(lower_);
    return found < 0 ? LITERAL_EXPERT : found / expert_size_;
  }

 private:
  const VocabTable& vocab_;
  const int expert_size_;
  std::string lower_;
};

// The tokens of a decoded primer stream, every expert known, for the
// primer that keeps them.
std::vector<PrimerToken> primer_tokens(const TextBuilder& builder, CopyExperts& copy_experts) {
  std::vector<PrimerToken> tokens;
  tokens.reserve(builder.token_count());
  TextBuilder::Cursor cursor = builder.tokens_from(0);
  for (size_t k = 0; k < builder.token_count(); ++k) {
    DecodedToken t = cursor.next();
    if (t.expert == DecodedToken::UNKNOWN_EXPERT)
      t.expert = static_cast<int8_t>(copy_experts.of_word(builder.word_of(t)));
    tokens.push_back({t.start, t.word_len, t.spacing_len, t.expert});
  }
  return tokens;
}

// The grammar's header: the token count and the leading whitespace.
struct StreamHeader {
  int32_t token_count = 0;
  std::string_view leading_ws;
  std::string_view payload;
};

StreamHeader read_header(std::string_view packed, uint64_t max_size) {
  size_t ptr = 0;
  // The header's first field (word_count in the format's terms) counts
  // tokens: every token a back-reference copies included.
  const auto token_count = static_cast<int32_t>(decode_varint(packed, ptr));
  const auto lead_len = static_cast<int32_t>(decode_varint(packed, ptr));
  // Header damage has always been a std::length_error.
  using HeaderError = brevix::DataError<std::length_error>;
  if (token_count < 0)
    throw HeaderError(brevix::ErrorKind::damaged, "brevix stream header: negative token count");
  if (lead_len < 0 || static_cast<size_t>(lead_len) > packed.size() - ptr)
    throw HeaderError(brevix::ErrorKind::damaged,
                      "brevix stream header: leading whitespace runs past the stream");
  // Every token an encoder writes holds at least one byte, so a stream
  // declaring more tokens than the limit allows bytes is refused unread.
  if (static_cast<uint64_t>(lead_len) > max_size ||
      static_cast<uint64_t>(token_count) > max_size - static_cast<uint64_t>(lead_len))
    throw_size_limit(max_size);
  StreamHeader header;
  header.token_count = token_count;
  header.leading_ws = packed.substr(ptr, static_cast<size_t>(lead_len));
  header.payload = packed.substr(ptr + static_cast<size_t>(lead_len));
  return header;
}

// Decodes one stream a coded unit (a word, a literal or a copy) at a time,
// starting from `primer`'s state when one is given. The models and the
// router live in storage kept per thread, so one thread decodes one stream
// at a time.
class StreamDecoder {
 public:
  StreamDecoder(const StreamHeader& header, size_t packed_size, const VocabTable& vocab,
                const TransitionMatrix& initial_matrix, const RouterState& start_router,
                int expert_count, int expert_size, uint64_t max_size, const Primer* primer)
      : token_count_(static_cast<size_t>(header.token_count)),
        expert_size_(expert_size),
        vocab_(vocab),
        // The shape is checked before the payload is copied.
        stream_((check_engine_shape(initial_matrix, expert_count, expert_size),
                 std::vector<uint8_t>(header.payload.begin(), header.payload.end()))),
        m_(start_stream_models(primer)),
        router_(working_router(start_router)),
        builder_(header.leading_ws, header.token_count, packed_size, max_size, primer),
        copy_experts_(vocab, expert_size),
        prev_expert_(primer != nullptr ? primer->prev_expert : 0) {}

  bool done() const { return builder_.token_count() >= token_count_; }

  // Decodes the next coded unit.
  void step() {
    if (++work_ % codec_detail::INTERRUPT_CHECK_TOKENS == 0) {
      codec_detail::check_interrupt();
      // A caller showing progress sees it move inside a long stream.
      codec_detail::report_progress(builder_.size());
    }
    const int tag = stream_.read_adaptive(m_.tag_model);
    if (tag == TAG_PREDICTED || tag == TAG_OTHER_EXPERT)
      read_word(tag);
    else if (tag == TAG_LITERAL)
      read_literal();
    else
      read_copy();
  }

  std::string take_text() { return builder_.take_text(); }

  // Keeps the state the stream leaves (models, router, previous expert,
  // text and tokens, every expert known), so that it can serve as a primer.
  void leave_state(Primer& leaves) {
    leaves.models = m_;
    leaves.router.emplace(router_);
    leaves.prev_expert = prev_expert_;
    leaves.tokens = primer_tokens(builder_, copy_experts_);
    leaves.text = builder_.take_text();
  }

 private:
  void read_word(int tag) {
    const int predicted_expert = router_.predict(prev_expert_);
    const int expert =
        tag == TAG_PREDICTED ? predicted_expert : stream_.read_adaptive(m_.expert_model);
    const int local_idx = read_number(stream_, m_.local_idx_bits);
    const int64_t global_idx = int64_t{expert_size_} * expert + local_idx;
    if (global_idx >= static_cast<int64_t>(vocab_.size())) corrupt("word index out of range");
    const std::string_view entry = vocab_.entry(static_cast<size_t>(global_idx));
    const size_t word_start = builder_.begin_token();
    builder_.append(entry);
    if (has_cased_letter(entry)) {
      const int casing = stream_.read_adaptive(m_.casing_model);
      apply_casing_in_place(builder_.data() + word_start, entry.size(), casing);
    }
    const size_t spacing_start = builder_.size();
    read_spacing(stream_, m_.spacing_model, m_.char_len_bits, m_.char_model, builder_);
    router_.update(prev_expert_, expert);
    builder_.end_token(word_start, spacing_start, CopyExperts::of_entry(entry, expert));
    prev_expert_ = expert;
  }

  void read_literal() {
    const int length = read_number(stream_, m_.char_len_bits);
    const size_t word_start = builder_.begin_token();
    read_bytes_into(stream_, length, m_.char_model, builder_);
    const size_t spacing_start = builder_.size();
    read_spacing(stream_, m_.spacing_model, m_.char_len_bits, m_.char_model, builder_);
    router_.update(prev_expert_, LITERAL_EXPERT);
    builder_.end_token(word_start, spacing_start, DecodedToken::UNKNOWN_EXPERT);
    prev_expert_ = LITERAL_EXPERT;
  }

  void read_copy() {
    const int dist = read_number(stream_, m_.dist_bits);
    const int length = read_number(stream_, m_.len_bits);
    const size_t decoded = builder_.token_count();
    const size_t reachable = builder_.history_size();
    if (dist < 1 || static_cast<size_t>(dist) > reachable)
      corrupt("back-reference distance out of range");
    // No writer copies nothing. A copy of no tokens would cost a fraction
    // of a bit once the models expect it and produce no text, so a short
    // stream could hold any number of them: refused, every coded unit adds
    // a token, and the units are bounded by the declared token count.
    if (length < 1) corrupt("back-reference of no tokens");
    // A writer never copies past the declared token count; refusing it
    // keeps the work bounded by the header.
    if (static_cast<size_t>(length) > token_count_ - decoded)
      corrupt("back-reference runs past the declared token count");
    const size_t start_idx = reachable - static_cast<size_t>(dist);
    // The copy's text is known before a token of it is copied: one that
    // would pass the limit is refused before the work, not after it.
    builder_.make_room(builder_.copy_size(start_idx, static_cast<size_t>(length)),
                       static_cast<size_t>(length));
    TextBuilder::Cursor source = builder_.tokens_from(start_idx);
    for (int k = 0; k < length; ++k) {
      if (++work_ % codec_detail::INTERRUPT_CHECK_TOKENS == 0) codec_detail::check_interrupt();
      DecodedToken src = source.next();
      if (src.expert == DecodedToken::UNKNOWN_EXPERT) {
        src.expert = static_cast<int8_t>(copy_experts_.of_word(builder_.word_of(src)));
        builder_.set_expert(src);
      }
      router_.update(prev_expert_, src.expert);
      prev_expert_ = src.expert;
      builder_.copy_token(src);
    }
  }

  const size_t token_count_;
  const int expert_size_;
  const VocabTable& vocab_;
  ANSDecoder stream_;
  StreamModels& m_;
  RouterState& router_;
  TextBuilder builder_;
  CopyExperts copy_experts_;
  int prev_expert_;
  // Coded units and copied tokens, counted together for the interrupt check.
  uint32_t work_ = 0;
};

// Decodes a stream, starting from `primer`'s state when one is given. With
// `leaves`, the state the stream leaves is kept there (see
// StreamDecoder::leave_state).
// `start_router` is the router state the stream starts from (a primer's
// when there is one).
std::string decompress_impl(std::string_view packed, const VocabTable& vocab,
                            const TransitionMatrix& initial_matrix, const RouterState& start_router,
                            int expert_count, int expert_size, uint64_t max_size,
                            const Primer* primer, Primer* leaves = nullptr) {
  if (packed.empty()) return {};
  const StreamHeader header = read_header(packed, max_size);
  if (header.token_count == 0) return std::string(header.leading_ws);
  StreamDecoder decoder(header, packed.size(), vocab, initial_matrix, start_router, expert_count,
                        expert_size, max_size, primer);
  while (!decoder.done()) decoder.step();
  if (leaves != nullptr) {
    decoder.leave_state(*leaves);
    return {};
  }
  return decoder.take_text();
}

}  // namespace

std::string codec_detail::decompress_stream(const CodecSetup& setup, std::string_view packed,
                                            uint64_t max_size) {
  if (f2::is_tagged_stream(packed)) {
    // Only a stream that starts from the primer builds its models.
    const bool primed_stream = f2::tagged_format(packed) == f2::PRIMED_TAG_NUMBER;
    const f2::PrimedStart* primed = primed_stream && setup.primer != nullptr
                                        ? &f2_primed_start(*setup.primer, setup.vocab)
                                        : nullptr;
    return f2::decompress(f2_vocab(setup.vocab), packed, max_size, primed);
  }
  return decompress_impl(packed, setup.vocab, setup.router, setup.start_router,
                         setup.vocab.expert_count(), setup.vocab.expert_size(), max_size,
                         setup.primer);
}

void codec_internal::decode_primer(std::string_view packed_primer, const VocabTable& vocab,
                                   const TransitionMatrix& initial_matrix, uint64_t max_size,
                                   Primer& primer) {
  check_engine_shape(initial_matrix, EXPERT_COUNT, vocab.expert_size());
  const RouterState start_router(initial_matrix);
  decompress_impl(packed_primer, vocab, initial_matrix, start_router, EXPERT_COUNT,
                  vocab.expert_size(), max_size, nullptr, &primer);
}
