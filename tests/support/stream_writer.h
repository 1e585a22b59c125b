// Packed streams written decision by decision: streams the compressor never
// writes (a back-reference longer than its distance, one of length 0) and
// damaged ones. The caller states every decision; the writer codes it with
// a fresh set of the stream's models, laid out as the format says.
//
// A vocabulary word written with vocabulary_word carries its expert (tag 1),
// so it decodes the same under every router state; one written with
// predicted_word (tag 0) takes the expert the reader predicts, which the
// caller must know.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ans.h"
#include "codec.h"
#include "vocab.h"

namespace brevix_test {

// A header (the two varints and the leading bytes) followed by `payload`.
// `lead_len` need not match `leading_ws`, so that damaged headers can be
// written too.
std::vector<uint8_t> packed_stream(uint64_t token_count, uint64_t lead_len,
                                   std::string_view leading_ws,
                                   const std::vector<uint8_t>& payload);

class StreamWriter {
 public:
  // The entry at `global_idx`; `casing` is coded only when the entry has a
  // cased letter, as the format says.
  StreamWriter& vocabulary_word(const VocabData& vd, int global_idx, int casing,
                                std::string_view spacing);
  StreamWriter& predicted_word(const VocabData& vd, int global_idx, int casing,
                               std::string_view spacing);
  // Only the start of a vocabulary word (tag 1, expert, local index), for
  // streams that must fail at that index.
  StreamWriter& word_index(int expert, int local_idx);
  StreamWriter& literal_word(std::string_view bytes, std::string_view spacing);
  StreamWriter& back_reference(int dist, int length);

  std::vector<uint8_t> payload() const { return stream_.finalize(); }
  // The whole stream, declaring `token_count` tokens.
  std::vector<uint8_t> packed(uint64_t token_count, std::string_view leading_ws = "") const {
    return packed_stream(token_count, leading_ws.size(), leading_ws, payload());
  }

 private:
  void word(const VocabData& vd, int global_idx, int casing, std::string_view sp);
  void spacing(std::string_view sp);
  void bytes(std::string_view b);

  ANSStream stream_;
  codec_detail::StreamModels m_{EXPERT_COUNT};
};

}  // namespace brevix_test
