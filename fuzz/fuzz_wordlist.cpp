// Loads arbitrary bytes as a word-list file and checks the vocabulary built
// from it:
//   - 32 experts of expert_size entries each, exactly filling the vocabulary;
//   - every map value indexes the vocabulary, and the entry there is the key;
//   - every vocabulary entry is a key of the map;
//   - entries are normalised: non-empty, no line feed, no upper-case ASCII,
//     no leading space, no trailing space, carriage return or line feed;
//   - every line of the file survives, normalised, as a key of the map.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "vocab.h"

namespace {

// One temporary file per process, rewritten for every input; the loader
// only takes a path.
int g_fd = -1;
std::string g_path;

void remove_temp_file() {
  if (!g_path.empty()) unlink(g_path.c_str());
}

void write_input(const uint8_t* data, size_t size) {
  if (ftruncate(g_fd, 0) != 0) brevix_fuzz::fail("cannot truncate the temporary word list");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) brevix_fuzz::fail("cannot write the temporary word list");
    done += static_cast<size_t>(n);
  }
}

// The file format's line normalisation, written independently of the
// loader: strip trailing line feeds, carriage returns and spaces, then
// leading spaces, then lower-case ASCII letters.
std::string normalise(std::string_view line) {
  size_t first = 0;
  size_t last = line.size();
  while (last > first &&
         (line[last - 1] == '\n' || line[last - 1] == '\r' || line[last - 1] == ' '))
    --last;
  while (first < last && line[first] == ' ') ++first;
  std::string out(line.substr(first, last - first));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_normalised(const std::string& e) {
  if (e.empty() || e.front() == ' ') return false;
  const char back = e.back();
  if (back == ' ' || back == '\r' || back == '\n') return false;
  for (char c : e)
    if (c == '\n' || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brevix_fuzz::silence_cerr();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brevix-fuzz-wordlist-XXXXXX";
  g_fd = mkstemp(templ.data());
  if (g_fd < 0) brevix_fuzz::fail("cannot create a temporary word list");
  g_path = templ;
  std::atexit(remove_temp_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_input(data, size);
  const VocabData vd = load_and_partition_wordlist(g_path);

  if (vd.expert_count != 32) brevix_fuzz::fail("expert count is not 32");
  if (vd.expert_size < 1) brevix_fuzz::fail("expert size below 1");
  if (vd.vocab.size() != static_cast<size_t>(vd.expert_count) * static_cast<size_t>(vd.expert_size))
    brevix_fuzz::fail("vocabulary size is not 32 * expert_size");
  if (vd.vocab_to_idx.size() > vd.vocab.size()) brevix_fuzz::fail("more keys than entries");

  for (const auto& [word, idx] : vd.vocab_to_idx) {
    if (idx < 0 || static_cast<size_t>(idx) >= vd.vocab.size())
      brevix_fuzz::fail("map value outside the vocabulary");
    if (vd.vocab[static_cast<size_t>(idx)] != word)
      brevix_fuzz::fail("map value points at another entry");
  }
  for (const std::string& e : vd.vocab) {
    if (vd.vocab_to_idx.find(e) == vd.vocab_to_idx.end())
      brevix_fuzz::fail("vocabulary entry missing from the map");
    if (!is_normalised(e)) brevix_fuzz::fail("vocabulary entry is not normalised");
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string entry = normalise(text.substr(pos, end - pos));
    pos = end + 1;
    if (!entry.empty() && vd.vocab_to_idx.find(entry) == vd.vocab_to_idx.end())
      brevix_fuzz::fail("a line of the word list is missing from the vocabulary");
  }
  return 0;
}
