// The recuts the priced parse makes before its search: tokens that decode
// to the same bytes as the tokenizer's but cost less to code (line breaks as
// tokens of their own, costly phrases as their words, a long leading
// whitespace in tokens). Each leaves the text the tokens decode to as it
// was.

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "codec_internal.h"

namespace codec_internal {
namespace {

using codec_detail::MAX_LITERAL_LEN;

// Where a token's spacing is cut so that its line break becomes a token of
// its own (with an empty word), or npos to keep it whole. Spelling a spacing
// costs its length and every byte, while a line-break token on its own is
// mostly a short copy of an earlier one and lets copies run across line
// ends; on prose this pays for every break but a lone LF right after the
// word, which is cheap to spell and would add a token to every line.
size_t line_break_cut(std::string_view word, std::string_view sp) {
  const size_t brk = sp.find_first_of("\r\n");
  if (brk == std::string_view::npos || brk > 0) return brk;
  if (word.empty() || sp.size() == 1) return std::string_view::npos;
  return brk;
}

}  // namespace

void cut_line_breaks(KeyedTokens& tokens) {
  std::vector<TokenKey> cut;
  cut.reserve(tokens.keys.size() + tokens.keys.size() / 4);
  for (const TokenKey key : tokens.keys) {
    const std::string_view w = tokens.table.word(key);
    const std::string_view sp = tokens.table.spacing(key);
    const size_t brk = line_break_cut(w, sp);
    if (brk == std::string_view::npos) {
      cut.push_back(key);
      continue;
    }
    cut.push_back(tokens.table.key_of(w, sp.substr(0, brk)));
    cut.push_back(tokens.table.key_of(sp.substr(brk, 0), sp.substr(brk)));
  }
  tokens.keys = std::move(cut);
}

// A phrase token that costs more than its parts is coded as its parts: a
// three-word phrase from beyond the first expert (an other-expert tag, the
// expert and a long index) against a common two-word phrase and a word, and
// a phrase whose letter case no casing code rebuilds (spelled out in full
// otherwise). The words are joined again in pairs that have entries, from
// the left, as the tokenizer joins phrases.
void split_costly_phrases(KeyedTokens& tokens, int expert_size) {
  TokenTable& table = tokens.table;
  const auto is_entry = [&](TokenKey key) { return table.info(word_id_of(key)).global_idx >= 0; };
  std::vector<TokenKey> out;
  out.reserve(tokens.keys.size() + tokens.keys.size() / 16);
  std::vector<size_t> starts;  // where each word of the phrase starts
  for (const TokenKey key : tokens.keys) {
    const std::string_view w = table.word(key);
    const std::string_view sp = table.spacing(key);
    const int32_t global_idx = table.info(word_id_of(key)).global_idx;
    const bool phrase = w.find(' ') != std::string_view::npos;
    const bool three_words = std::count(w.begin(), w.end(), ' ') == 2;
    if (!phrase || (global_idx >= 0 && (global_idx < expert_size || !three_words))) {
      out.push_back(key);
      continue;
    }
    starts.assign(1, 0);
    for (size_t at = w.find(' '); at != std::string_view::npos; at = w.find(' ', at + 1))
      starts.push_back(at + 1);
    starts.push_back(w.size() + 1);
    // Words k to j - 1 as one token: the single space after them, or the
    // phrase's own spacing after the last word.
    const auto part = [&](size_t k, size_t j) {
      const size_t begin = starts[k];
      const size_t end = starts[j] - 1;
      return table.key_of(w.substr(begin, end - begin),
                          j + 1 == starts.size() ? sp : w.substr(end, 1));
    };
    const size_t words = starts.size() - 1;
    if (global_idx >= 0 && !is_entry(part(0, 2)) && !is_entry(part(1, 3))) {
      out.push_back(key);
      continue;
    }
    for (size_t k = 0; k < words;) {
      if (k + 2 <= words) {
        const TokenKey pair = part(k, k + 2);
        if (is_entry(pair) && !(k == 0 && words == 2)) {
          out.push_back(pair);
          k += 2;
          continue;
        }
      }
      out.push_back(part(k, k + 1));
      ++k;
    }
  }
  tokens.keys = std::move(out);
}

// Moves the leading whitespace into tokens of an empty word, at most as much
// whitespace per token as a spacing can carry.
void leading_whitespace_to_tokens(KeyedTokens& tokens, std::string_view text) {
  std::vector<TokenKey> keys;
  keys.reserve(tokens.keys.size() + tokens.leading_len / MAX_LITERAL_LEN + 1);
  const std::string_view ws = text.substr(0, tokens.leading_len);
  for (size_t at = 0; at < ws.size(); at += MAX_LITERAL_LEN)
    keys.push_back(tokens.table.key_of(ws.substr(at, 0), ws.substr(at, MAX_LITERAL_LEN)));
  keys.insert(keys.end(), tokens.keys.begin(), tokens.keys.end());
  tokens.keys = std::move(keys);
  tokens.leading_len = 0;
}

}  // namespace codec_internal
