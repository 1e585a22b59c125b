/*
 * Turns the caller's choices into coded symbols, one token per call. Each token method writes a
 * tag, then that tag's fields, into the shared stream_ through the models in m_, and returns the
 * writer so calls chain. The order of calls is therefore the order of tokens. The header is added
 * separately by packed_stream, which checks neither count against the payload.
 */
#include "stream_writer.h"

#include <stdexcept>
#include <string>

#include "tokenizer.h"

namespace brevix_test {

namespace {

enum Tag { PREDICTED_EXPERT = 0, OTHER_EXPERT = 1, LITERAL = 2, BACK_REFERENCE = 3 };
enum SpacingKind { ONE_SPACE = 0, EMPTY = 1, SPELLED_OUT = 2 };

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> packed_stream(uint64_t token_count, uint64_t lead_len,
                                   std::string_view leading_ws,
                                   const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = encode_varint(token_count);
  append(out, encode_varint(lead_len));
  out.insert(out.end(), leading_ws.begin(), leading_ws.end());
  append(out, payload);
  return out;
}

StreamWriter& StreamWriter::vocabulary_word(const VocabData& vd, int global_idx, int casing,
                                            std::string_view sp) {
  stream_.write_adaptive(m_.tag_model, OTHER_EXPERT);
  // The index is split in two: with an expert_size of 100, entry 250 is coded as expert 2 here and
  // local index 50 in word().
  stream_.write_adaptive(m_.expert_model, global_idx / vd.expert_size);
  word(vd, global_idx, casing, sp);
  return *this;
}

StreamWriter& StreamWriter::predicted_word(const VocabData& vd, int global_idx, int casing,
                                           std::string_view sp) {
  stream_.write_adaptive(m_.tag_model, PREDICTED_EXPERT);
  word(vd, global_idx, casing, sp);
  return *this;
}

StreamWriter& StreamWriter::word_index(int expert, int local_idx) {
  stream_.write_adaptive(m_.tag_model, OTHER_EXPERT);
  stream_.write_adaptive(m_.expert_model, expert);
  write_number(stream_, local_idx, m_.local_idx_bits);
  return *this;
}

// What follows the tag and expert of a vocabulary word.
void StreamWriter::word(const VocabData& vd, int global_idx, int casing, std::string_view sp) {
  // An index outside the list, negative ones included, throws here, after the tag is already
  // coded.
  const std::string& entry = vd.vocab.at(static_cast<size_t>(global_idx));
  write_number(stream_, global_idx % vd.expert_size, m_.local_idx_bits);
  // An entry such as "123" is the same in both cases, so it gets no casing symbol and `casing` is
  // ignored.
  if (to_lower(entry) != to_upper(entry)) stream_.write_adaptive(m_.casing_model, casing);
  spacing(sp);
}

StreamWriter& StreamWriter::literal_word(std::string_view b, std::string_view sp) {
  stream_.write_adaptive(m_.tag_model, LITERAL);
  bytes(b);
  spacing(sp);
  return *this;
}

// Neither number is checked against the tokens written so far, so impossible copies can be coded.
StreamWriter& StreamWriter::back_reference(int dist, int length) {
  stream_.write_adaptive(m_.tag_model, BACK_REFERENCE);
  write_number(stream_, dist, m_.dist_bits);
  write_number(stream_, length, m_.len_bits);
  return *this;
}

void StreamWriter::spacing(std::string_view sp) {
  if (sp == " ") {
    stream_.write_adaptive(m_.spacing_model, ONE_SPACE);
  } else if (sp.empty()) {
    stream_.write_adaptive(m_.spacing_model, EMPTY);
  } else {
    // Other spacing is coded like a literal: "\n" becomes this symbol, the count 1 and the byte
    // 10.
    stream_.write_adaptive(m_.spacing_model, SPELLED_OUT);
    bytes(sp);
  }
}

// A byte count, then each byte as a symbol.
void StreamWriter::bytes(std::string_view b) {
  if (b.size() > static_cast<size_t>(codec_detail::MAX_LITERAL_LEN))
    throw std::length_error("a literal is longer than one token carries");
  write_number(stream_, static_cast<int>(b.size()), m_.char_len_bits);
  // Reading as unsigned char keeps bytes from 0x80 up from becoming negative symbols.
  for (unsigned char c : b) stream_.write_adaptive(m_.char_model, c);
}

}  // namespace brevix_test
