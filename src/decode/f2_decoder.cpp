// Format 2's decompressor. Every token holds at least one byte and no
// token may pass the text size the header declares, so the work is bounded
// by that size, which the caller's limit bounds before anything is decoded.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec.h"
#include "f2_codec.h"
#include "f2_range_decoder.h"
#include "f2_stream.h"
#include "f2_tokens.h"
#include "varint.h"

namespace f2 {

namespace {

// Where each decoded token starts and how long its word is: a copy finds
// its tokens again by these.
struct TokenPlaces {
  std::vector<uint32_t> start;
  std::vector<uint32_t> word_len;
  void add(size_t at, size_t word) {
    start.push_back(static_cast<uint32_t>(at));
    word_len.push_back(static_cast<uint32_t>(word));
  }
  size_t size() const { return start.size(); }
};

}  // namespace

std::string decompress(const VocabView& vocab, std::string_view packed, uint64_t max_size,
                       const PrimedStart* primed) {
  if (packed.empty()) return {};
  if (!is_tagged_stream(packed)) corrupt("not a format-2 stream");
  const int tag = tagged_format(packed);
  if (tag != FORMAT_NUMBER && tag != PRIMED_TAG_NUMBER)
    throw brevix::StreamError(brevix::ErrorKind::unsupported_version,
                              "brevix stream of format " + std::to_string(tag) +
                                  ", newer than this brevix reads: upgrade brevix to read it");
  if (tag == PRIMED_TAG_NUMBER && primed == nullptr)
    throw brevix::StreamError(brevix::ErrorKind::wrong_engine,
                              "brevix stream of format 2 written with a trained engine's primer: "
                              "decompress it with that engine");
  // A stream tagged 0x82 starts from empty models whatever the engine, as
  // a primed engine's streams did before they were primed.
  if (tag == FORMAT_NUMBER) primed = nullptr;
  size_t pos = 2;
  const uint64_t text_size = decode_varint(packed, pos);
  const uint64_t lead = decode_varint(packed, pos);
  if (pos > packed.size()) corrupt("header cut short", brevix::ErrorKind::truncated);
  if (text_size > MAX_TEXT) corrupt("text size beyond any stream's");
  if (text_size > max_size)
    throw codec_detail::SizeLimitExceeded("brevix stream decodes to more than the limit of " +
                                          std::to_string(max_size) + " bytes");
  if (lead > text_size || lead > packed.size() - pos)
    corrupt("leading whitespace runs past the stream");

  std::string out;
  // The declared size is a claim until the tokens bear it out: reserve no
  // more than a stream of this length could plausibly hold.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(text_size, 64 * packed.size() + 4096)));
  out.append(packed.substr(pos, lead));
  pos += lead;

  RangeDecoder dec(packed.substr(pos));
  auto coder = primed != nullptr
                   ? std::make_unique<TokenCoder<RangeDecoder>>(vocab, *primed->models)
                   : std::make_unique<TokenCoder<RangeDecoder>>(vocab, text_size);
  // The history copies reach into: a primed stream's primer tokens, then
  // its own.
  const size_t primer_tokens = primed != nullptr ? primed->tokens.size() : 0;
  TokenPlaces places;
  size_t next_check = codec_detail::INTERRUPT_CHECK_TOKENS;
  while (out.size() < text_size) {
    if (dec.cut_short()) corrupt("stream cut short", brevix::ErrorKind::truncated);
    if (places.size() >= next_check) {
      codec_detail::check_interrupt();
      next_check = places.size() + codec_detail::INTERRUPT_CHECK_TOKENS;
    }
    const size_t history = primer_tokens + places.size();
    if (history > 0 && text_size - out.size() >= MIN_COPY && coder->code_copy_flag(dec, 0)) {
      uint32_t length = 0, distance = 0;
      coder->code_copy(dec, length, distance);
      if (distance > history) corrupt("copy from before the text");
      for (uint32_t k = 0; k < length; ++k) {
        const size_t from = primer_tokens + places.size() - distance;
        const size_t at = out.size();
        size_t word_len = 0;
        if (from < primer_tokens) {
          const std::string_view token = primed->token_bytes(from);
          if (token.size() > text_size - out.size()) corrupt("copy beyond the declared text");
          word_len = primed->tokens[from].word_len;
          out.append(token);
        } else {
          const size_t own = from - primer_tokens;
          const size_t begin = places.start[own];
          const size_t end = own + 1 < places.size() ? places.start[own + 1] : out.size();
          if (end - begin > text_size - out.size()) corrupt("copy beyond the declared text");
          word_len = places.word_len[own];
          out.append(out, begin, end - begin);
        }
        places.add(at, word_len);
        const std::string_view token = std::string_view(out).substr(at);
        coder->enter_copied(token.substr(0, word_len), token.substr(word_len));
      }
      continue;
    }
    const size_t at = out.size();
    coder->code_token(dec, {}, {}, out, text_size - out.size());
    places.add(at, coder->last_word_size());
  }
  if (dec.cut_short()) corrupt("stream cut short", brevix::ErrorKind::truncated);
  return out;
}

}  // namespace f2
