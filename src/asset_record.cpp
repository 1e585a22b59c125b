#include "asset_record.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "asset_loader.h"
#include "little_endian.h"

namespace brevix {
namespace {

[[noreturn]] void malformed(const std::string& cause) {
  throw AssetError(AssetErrorKind::malformed, Asset::asset_bytes, "", cause);
}

[[noreturn]] void beyond_limits(const std::string& cause) {
  throw AssetError(AssetErrorKind::limits, Asset::asset_bytes, "", cause);
}

// The most word-list entries a packed stream can index.
constexpr uint32_t MAX_ENTRIES = 32u * codec_detail::MAX_EXPERT_SIZE;

void check_entry_count(uint64_t entries) {
  // Checked before anything is built for them: a few bytes may declare
  // millions of entries.
  if (entries > MAX_ENTRIES)
    beyond_limits("the assets declare " + std::to_string(entries) +
                  " word-list entries, more than the " + std::to_string(MAX_ENTRIES) +
                  " a packed stream can index");
  if (entries % 32 != 0 || entries == 0) malformed("embedded assets hold an impossible word count");
}

void add_entry(VocabData& vocab, std::string_view entry) {
  vocab.vocab.emplace_back(entry);
  // A later entry with the same text takes over the key, as when a word
  // list is loaded.
  vocab.vocab_to_idx.insert_or_assign(vocab.vocab.back(), static_cast<int>(vocab.vocab.size() - 1));
}

EngineRef finish_engine(VocabData vocab, TransitionMatrix router, std::string primer_stream) {
  vocab.expert_count = EXPERT_COUNT;
  vocab.expert_size = static_cast<int>(vocab.vocab.size() / EXPERT_COUNT);
  return make_engine(vocab, std::move(router), std::move(primer_stream));
}

// ---------------------------------------------------------------------------
// Plain form: every number 32-bit little-endian
// ---------------------------------------------------------------------------

std::string plain_bytes(const Engine& engine) {
  std::string out;
  const VocabTable& vocab = engine.vocab;
  put_le(out, static_cast<uint32_t>(vocab.size()), 4);
  for (size_t g = 0; g < vocab.size(); ++g) {
    const std::string_view entry = vocab.entry(g);
    put_le(out, static_cast<uint32_t>(entry.size()), 4);
    out += entry;
  }
  const TransitionMatrix& m = engine.router;
  put_le(out, static_cast<uint32_t>(m.size()), 4);
  put_le(out, static_cast<uint32_t>(m.empty() ? 0 : m[0].size()), 4);
  for (const auto& row : m)
    for (int cell : row) put_le(out, static_cast<uint32_t>(cell), 4);
  if (!engine.primer_stream.empty()) {
    put_le(out, static_cast<uint32_t>(engine.primer_stream.size()), 4);
    out += engine.primer_stream;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Compact form
// ---------------------------------------------------------------------------

constexpr uint8_t COMPACT_FORM = 2;
constexpr uint8_t ROUTER_EMBEDDED = 0;
constexpr uint8_t ROUTER_CELLS = 1;
// A run shorter than this is left to the literals: naming it costs a few
// bytes, about what its entries cost as coded text.
constexpr size_t MIN_RUN = 16;
// The literal text is coded at the codec's default level. Level 5 codes
// the learned words of an engine trained on prose 3% smaller (41.5 KB
// against 42.9 KB), under 1% of its engine file, for more time in every
// save and pickle.
constexpr int LITERAL_LEVEL = DEFAULT_LEVEL;

void put_varint(std::string& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads the compact record's fields front to back; anything that runs past
// the end, or a varint of more than 32 bits, is malformed.
class CompactReader {
 public:
  explicit CompactReader(std::string_view bytes) : bytes_(bytes) {}

  std::string_view take(uint64_t n) {
    if (n > left()) malformed("compact assets are truncated");
    const std::string_view out = bytes_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }
  uint8_t byte() { return static_cast<uint8_t>(take(1)[0]); }
  uint32_t varint() {
    uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint8_t b = byte();
      if (shift == 28 && b > 0x0F) malformed("compact assets hold a number beyond 32 bits");
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    malformed("compact assets hold a number beyond 32 bits");
  }
  size_t left() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// A stretch of the word list: `literals` entries of the literal text, then
// the entries of the embedded vocabulary from index `run_start` (inclusive)
// to `run_end` (exclusive) that the list does not hold yet at that point.
struct Piece {
  uint32_t literals = 0;
  uint32_t run_start = 0;
  uint32_t run_end = 0;
  bool has_run() const { return run_end > run_start; }
};

// Which embedded entries the list holds so far, by embedded index. The
// embedded vocabulary's entries are all distinct, so a run's entry is
// already in the list exactly when a literal or an earlier run put it
// there, and one lookup per literal keeps this up to date.
using Taken = std::vector<bool>;

void take_if_embedded(Taken& taken, const VocabTable& embedded, std::string_view entry) {
  const int index = embedded.find(entry);
  if (index >= 0 && embedded.entry(static_cast<size_t>(index)) == entry)
    taken[static_cast<size_t>(index)] = true;
}

// The embedded vocabulary's entries from `start` that a run there would
// add to the list, for as long as they are the list's next entries from
// `at`: returns the run's end and the list's position after it.
std::pair<size_t, size_t> longest_run(const VocabTable& list, size_t at, const VocabTable& embedded,
                                      size_t start, const Taken& taken) {
  size_t e = start;
  for (; e < embedded.size() && at < list.size(); ++e) {
    if (taken[e]) continue;
    if (embedded.entry(e) != list.entry(at)) break;
    ++at;
  }
  return {e, at};
}

// Splits the word list into pieces: each entry that starts a long enough
// run of the embedded vocabulary (beyond the last run used) is coded by
// the run, every other entry as a literal line.
std::vector<Piece> split_into_pieces(const VocabTable& list, const VocabTable& embedded,
                                     std::string& literal_text) {
  std::vector<Piece> pieces(1);
  // A run closes its piece: what follows it starts the next.
  const auto open_piece = [&]() -> Piece& {
    if (pieces.back().has_run()) pieces.emplace_back();
    return pieces.back();
  };
  Taken taken(embedded.size());
  size_t cursor = 0;  // the first embedded index a run may start at
  for (size_t at = 0; at < list.size();) {
    const std::string_view entry = list.entry(at);
    const int found = embedded.find(entry);
    const size_t start = static_cast<size_t>(found);
    if (found >= 0 && start >= cursor && !taken[start] && embedded.entry(start) == entry) {
      const auto [run_end, next] = longest_run(list, at, embedded, start, taken);
      if (next - at >= MIN_RUN) {
        Piece& piece = open_piece();
        piece.run_start = static_cast<uint32_t>(start);
        piece.run_end = static_cast<uint32_t>(run_end);
        for (size_t e = start; e < run_end; ++e) taken[e] = true;
        at = next;
        cursor = run_end;
        continue;
      }
    }
    ++open_piece().literals;
    literal_text += entry;
    literal_text += '\n';
    take_if_embedded(taken, embedded, entry);
    ++at;
  }
  return pieces;
}

void put_router(std::string& out, const TransitionMatrix& router,
                const TransitionMatrix& embedded) {
  if (router == embedded) {
    out.push_back(static_cast<char>(ROUTER_EMBEDDED));
    return;
  }
  out.push_back(static_cast<char>(ROUTER_CELLS));
  for (const auto& row : router)
    for (int cell : row) put_varint(out, static_cast<uint32_t>(cell));
}

std::string compact_bytes(const Engine& engine) {
  const EngineRef embedded = default_engine();
  std::string literal_text;
  const std::vector<Piece> pieces = split_into_pieces(engine.vocab, embedded->vocab, literal_text);
  std::string out(reinterpret_cast<const char*>(COMPACT_ASSET_MAGIC), sizeof COMPACT_ASSET_MAGIC);
  out.push_back(static_cast<char>(COMPACT_FORM));
  out.push_back(0);  // flags
  put_varint(out, static_cast<uint32_t>(engine.vocab.size()));
  put_varint(out, static_cast<uint32_t>(pieces.size()));
  uint32_t cursor = 0;
  for (const Piece& piece : pieces) {
    put_varint(out, piece.literals);
    // Runs go forward through the embedded vocabulary: each is written as
    // its distance from the end of the one before and its length.
    const uint32_t start = piece.has_run() ? piece.run_start : cursor;
    put_varint(out, start - cursor);
    put_varint(out, piece.has_run() ? piece.run_end - start : 0);
    if (piece.has_run()) cursor = piece.run_end;
  }
  put_varint(out, static_cast<uint32_t>(literal_text.size()));
  if (literal_text.empty()) {
    put_varint(out, 0);
  } else {
    const std::vector<uint8_t> stream =
        compress_frame(*embedded, literal_text, {FORMAT_1, LITERAL_LEVEL});
    put_varint(out, static_cast<uint32_t>(stream.size()));
    out.append(stream.begin(), stream.end());
  }
  put_router(out, engine.router, embedded->router);
  put_varint(out, static_cast<uint32_t>(engine.primer_stream.size()));
  out += engine.primer_stream;
  return out;
}

// The pieces of a compact record, checked against the embedded vocabulary
// and against each other before anything is built for them.
struct PieceTotals {
  uint64_t literals = 0;
  uint64_t run_entries = 0;
};

std::vector<Piece> read_pieces(CompactReader& in, size_t embedded_size, PieceTotals& totals) {
  const uint32_t count = in.varint();
  // Each piece takes at least three bytes.
  if (count == 0 || count > in.left() / 3)
    malformed("compact assets hold an impossible piece count");
  std::vector<Piece> pieces(count);
  uint64_t cursor = 0;
  for (Piece& piece : pieces) {
    piece.literals = in.varint();
    const uint64_t start = cursor + in.varint();
    const uint64_t end = start + in.varint();
    if (end > embedded_size)
      malformed("compact assets name entries beyond the embedded vocabulary's " +
                std::to_string(embedded_size));
    piece.run_start = static_cast<uint32_t>(start);
    piece.run_end = static_cast<uint32_t>(end);
    if (end > start) cursor = end;
    totals.literals += piece.literals;
    totals.run_entries += end - start;
  }
  return pieces;
}

// The literal text, decoded with the embedded engine, split into its lines.
std::vector<std::string_view> literal_lines(const std::string& text, uint64_t expected) {
  std::vector<std::string_view> lines;
  if (static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) != expected ||
      (!text.empty() && text.back() != '\n'))
    malformed("compact assets' literal text does not hold the entries their pieces name");
  lines.reserve(expected);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string read_literal_text(CompactReader& in, const PieceTotals& totals,
                              const Engine& embedded) {
  const uint32_t text_size = in.varint();
  const uint32_t stream_size = in.varint();
  if (text_size > MAX_LITERAL_TEXT)
    beyond_limits("compact assets declare " + std::to_string(text_size) +
                  " bytes of literal text, more than the limit of " +
                  std::to_string(MAX_LITERAL_TEXT));
  // Every literal entry takes at least its line feed.
  if (totals.literals > text_size)
    malformed("compact assets' literal text is too short for their entries");
  const std::string_view stream = in.take(stream_size);
  if (text_size == 0) {
    if (!stream.empty()) malformed("compact assets hold a literal stream for no text");
    return {};
  }
  std::string text;
  try {
    text = decompress_frame(embedded, stream, text_size);
  } catch (const std::exception& e) {
    malformed(std::string("compact assets' literal text does not decode: ") + e.what());
  }
  if (text.size() != text_size)
    malformed("compact assets' literal text decodes to " + std::to_string(text.size()) +
              " bytes, not the " + std::to_string(text_size) + " declared");
  return text;
}

VocabData build_vocab(const std::vector<Piece>& pieces, const std::vector<std::string_view>& lines,
                      const VocabTable& embedded, uint64_t entries) {
  VocabData vocab;
  vocab.vocab.reserve(entries);
  vocab.vocab_to_idx.reserve(entries);
  Taken taken(embedded.size());
  size_t line = 0;
  for (const Piece& piece : pieces) {
    for (uint32_t k = 0; k < piece.literals; ++k) {
      take_if_embedded(taken, embedded, lines[line]);
      add_entry(vocab, lines[line++]);
    }
    for (uint32_t e = piece.run_start; e < piece.run_end; ++e) {
      if (taken[e]) continue;
      taken[e] = true;
      const std::string_view entry = embedded.entry(e);
      if (vocab.vocab.size() == entries)
        malformed("compact assets hold more entries than their count of " +
                  std::to_string(entries));
      add_entry(vocab, entry);
    }
  }
  if (vocab.vocab.size() != entries)
    malformed("compact assets hold " + std::to_string(vocab.vocab.size()) +
              " entries, not their count of " + std::to_string(entries));
  return vocab;
}

TransitionMatrix read_router(CompactReader& in, const TransitionMatrix& embedded) {
  const uint8_t kind = in.byte();
  if (kind == ROUTER_EMBEDDED) return embedded;
  if (kind != ROUTER_CELLS) malformed("compact assets name an unknown router kind");
  TransitionMatrix router(EXPERT_COUNT, std::vector<int>(EXPERT_COUNT));
  for (auto& row : router)
    for (int& cell : row) cell = static_cast<int>(in.varint());
  return router;
}

}  // namespace

AssetForm asset_form(std::string_view bytes) {
  return bytes.size() >= sizeof COMPACT_ASSET_MAGIC &&
                 std::memcmp(bytes.data(), COMPACT_ASSET_MAGIC, sizeof COMPACT_ASSET_MAGIC) == 0
             ? AssetForm::compact
             : AssetForm::plain;
}

std::string plain_asset_bytes(const Engine& engine) { return plain_bytes(engine); }

EngineRef engine_from_plain_asset_bytes(std::string_view bytes) {
  LittleEndianReader in(bytes, AssetError(AssetErrorKind::malformed, Asset::asset_bytes, "",
                                          "embedded assets are truncated"));
  VocabData vocab;
  const uint32_t entries = in.u32();
  check_entry_count(entries);
  // Each entry takes at least its four-byte length.
  if (entries > in.left() / 4) malformed("embedded assets hold an impossible word count");
  vocab.vocab.reserve(entries);
  vocab.vocab_to_idx.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) add_entry(vocab, in.take(in.u32()));
  const uint32_t rows = in.u32();
  const uint32_t cols = in.u32();
  if (rows != 32 || cols != 32 || in.left() < size_t{rows} * cols * 4)
    malformed("embedded router state has the wrong shape");
  TransitionMatrix router(rows, std::vector<int>(cols));
  for (auto& row : router)
    for (int& cell : row) cell = static_cast<int>(in.u32());
  std::string primer_stream;
  if (!in.at_end()) {
    const uint32_t primer_len = in.u32();
    primer_stream = std::string(in.take(primer_len));
    if (primer_stream.empty() || !in.at_end())
      malformed("embedded assets end in bytes that are not a primer");
  }
  return finish_engine(std::move(vocab), std::move(router), std::move(primer_stream));
}

bool compact_form_holds(const Engine& engine) {
  // Every entry as a line is the most literal text there can be.
  uint64_t most_literal_text = 0;
  for (size_t g = 0; g < engine.vocab.size(); ++g) {
    const std::string_view entry = engine.vocab.entry(g);
    if (entry.find('\n') != std::string_view::npos) return false;
    most_literal_text += entry.size() + 1;
  }
  return most_literal_text <= MAX_LITERAL_TEXT;
}

std::string compact_asset_bytes(const Engine& engine) { return compact_bytes(engine); }

EngineRef engine_from_compact_asset_bytes(std::string_view bytes) {
  CompactReader in(bytes);
  in.take(sizeof COMPACT_ASSET_MAGIC);
  const uint8_t form = in.byte();
  if (form != COMPACT_FORM)
    beyond_limits("the assets are in form " + std::to_string(form) +
                  ", but this brevix reads only forms 1 and 2: upgrade brevix to read them");
  if (in.byte() != 0) malformed("compact assets set unknown flags");
  const uint32_t entries = in.varint();
  check_entry_count(entries);
  const EngineRef embedded = default_engine();
  PieceTotals totals;
  const std::vector<Piece> pieces = read_pieces(in, embedded->vocab.size(), totals);
  if (entries < totals.literals || entries > totals.literals + totals.run_entries)
    malformed("compact assets' pieces cannot hold their count of " + std::to_string(entries) +
              " entries");
  const std::string text = read_literal_text(in, totals, *embedded);
  const std::vector<std::string_view> lines = literal_lines(text, totals.literals);
  VocabData vocab = build_vocab(pieces, lines, embedded->vocab, entries);
  TransitionMatrix router = read_router(in, embedded->router);
  const uint32_t primer_size = in.varint();
  std::string primer_stream(in.take(primer_size));
  if (!in.at_end()) malformed("compact assets end in unknown bytes");
  return finish_engine(std::move(vocab), std::move(router), std::move(primer_stream));
}

}  // namespace brevix
