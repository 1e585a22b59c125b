#include "actions.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "brx.h"
#include "file_io.h"
#include "listing_json.h"
#include "progress.h"
#include "report.h"
#include "signals.h"

namespace brevix::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SUFFIX = ".brx";

// Where the result for one input goes.
struct Destination {
  bool to_stdout = false;
  fs::path file;
};

bool output_is_stdout(const std::string& arg, const Options& o) {
  return o.to_stdout || o.output == "-" || (arg == "-" && o.output.empty());
}

Destination compressed_destination(const std::string& arg, const Options& o) {
  if (output_is_stdout(arg, o)) return {true, {}};
  if (!o.output.empty()) return {false, o.output};
  if (arg.ends_with(SUFFIX) && !o.force)
    throw FileError(arg,
                    "already has the .brx suffix, left unchanged (use -f to compress it again)");
  return {false, arg + std::string(SUFFIX)};
}

Destination decompressed_destination(const std::string& arg, const Options& o) {
  if (output_is_stdout(arg, o)) return {true, {}};
  if (!o.output.empty()) return {false, o.output};
  if (!arg.ends_with(SUFFIX) || fs::path(arg).filename().string().size() <= SUFFIX.size())
    throw FileError(arg,
                    "does not end in .brx, so the output has no name: give one with -o, or use -c");
  return {false, arg.substr(0, arg.size() - SUFFIX.size())};
}

// Refuses to replace an existing regular file without -f, and to write
// over the input itself.
void check_destination(const Destination& dest, const Input& in, bool force) {
  struct stat st {};
  if (dest.to_stdout || ::stat(dest.file.c_str(), &st) != 0) return;
  if (st.st_dev == in.status().st_dev && st.st_ino == in.status().st_ino)
    throw FileError(in.name(), "input and output are the same file");
  if (S_ISREG(st.st_mode) && !force)
    throw FileError(dest.file.string(), "already exists; use -f to overwrite it");
}

Input open_input(const std::string& arg) {
  return arg == "-" ? Input::standard_input() : Input::open_file(arg);
}

// Without -f the output is published only under a name still free when it
// is complete, so a second run on the same target fails instead of losing
// one result.
Output open_output(const Destination& dest, bool force) {
  return dest.to_stdout ? Output::standard_output() : Output::file(dest.file, force);
}

// The same refusal before the input is opened: opening a FIFO waits for a
// writer, which may never come.
void refuse_irregular_input_unopened(const std::string& arg, const Options& o, bool to_stdout) {
  struct stat st {};
  if (arg == "-" || to_stdout || !o.output.empty() || ::stat(arg.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw FileError(arg, "not a regular file; use -c or -o to read it");
}

// A file written beside its input takes the input's place, so the input
// must be a file with a mode and times to hand over.
void require_regular_input(const Input& in, const Destination& dest, const Options& o) {
  if (in.is_standard_input() || dest.to_stdout || !o.output.empty() || in.is_regular_file()) return;
  throw FileError(in.name(), "not a regular file; use -c or -o to read it");
}

// The input's mode, owner and times, for an output that replaces it.
const struct stat* carried_status(const Input& in) {
  return in.is_standard_input() || !in.is_regular_file() ? nullptr : &in.status();
}

bool may_remove_input(const Input& in, const Output& out, const Options& o) {
  return o.remove_input && !in.is_standard_input() && in.is_regular_file() &&
         !out.temporary_path().empty();
}

void remove_input(const Input& in) {
  if (::unlink(in.name().c_str()) != 0)
    throw FileError(in.name(), "output written, but the input cannot be removed: " + errno_text());
}

class ContentHash {
 public:
  ContentHash() : state_(XXH64_createState(), XXH64_freeState) {
    if (!state_) throw std::bad_alloc();
    XXH64_reset(state_.get(), 0);
  }
  void update(std::string_view bytes) { XXH64_update(state_.get(), bytes.data(), bytes.size()); }
  uint64_t digest() const { return XXH64_digest(state_.get()); }

 private:
  std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state_;
};

struct DecodeResult {
  uint64_t text_bytes = 0;
  uint64_t container_bytes = 0;
  std::vector<MemberInfo> members;
};

// Decodes container data from `in`, checking every frame and end record,
// and hands the text to `out` (discarded when null) one batch at a time.
DecodeResult decode_stream(const Input& in, EngineRef engine, int threads, Output* out,
                           bool show_progress) {
  Progress progress(show_progress, in.name(), in.known_size());
  const ProgressTicker ticker(progress);
  uint64_t text_done = 0;
  std::string text;
  const Reader* watched = nullptr;
  Reader reader(std::move(engine), ReadOptions{threads, true}, [&] {
    throw_if_interrupted();
    // The ratio counts the frames whose text is out, not the input read
    // ahead of them.
    if (watched != nullptr)
      progress.update(watched->bytes_decoded(), text_done + text.size(),
                      watched->bytes_delivered());
  });
  watched = &reader;
  const EndAtOnceOnSignal end_at_once([&] { progress.clear(); });
  const auto flush = [&] {
    if (out != nullptr) out->write(text);
    text_done += text.size();
    text.clear();
  };
  std::vector<char> chunk(READ_CHUNK);
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) break;
    reader.feed(std::string_view(chunk.data(), n));
    while (reader.step(text)) flush();
    throw_if_interrupted();
  }
  reader.finish(text);
  flush();
  progress.clear();
  return {text_done, reader.bytes_in(), reader.members()};
}

// Reads a freshly written container back and checks it holds exactly the
// text that went in: every frame decodes to its checksum, and the content
// size and checksum equal those taken from the input while it was read.
void verify_written(const Output& out, const RunSettings& run, uint64_t text_bytes,
                    uint64_t text_checksum) {
  const Input written = Input::open_file(out.temporary_path().string());
  DecodeResult result;
  try {
    result = decode_stream(written, run.engine, run.options.threads, nullptr, false);
  } catch (const FormatError& e) {
    throw FileError(out.name(), std::string("verification failed, output discarded: ") + e.what());
  }
  if (result.members.size() != 1 || result.members[0].content_size != text_bytes ||
      result.members[0].content_checksum != text_checksum)
    throw FileError(out.name(),
                    "verification failed, output discarded: the file decodes to "
                    "another text than the input");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The line -v prints for a finished file. MB/s counts text, in both
// directions, like the ratio.
void report_done(const std::string& from, const std::string& to, uint64_t text_bytes,
                 uint64_t packed_bytes, bool compressing, double seconds) {
  const uint64_t in_bytes = compressing ? text_bytes : packed_bytes;
  const uint64_t out_bytes = compressing ? packed_bytes : text_bytes;
  char speed[48];
  std::snprintf(speed, sizeof speed, "%.2f s, %.1f MB/s", seconds,
                seconds > 0 ? static_cast<double>(text_bytes) / 1e6 / seconds : 0.0);
  report(from, group_digits(in_bytes) + " -> " + group_digits(out_bytes) + " bytes (ratio " +
                   ratio_text(text_bytes, packed_bytes) + "), " + speed + ", wrote " + to);
}

// The percentage counts the text coded, inside the frames being coded too;
// the ratio counts whole frames only.
void show_compress_progress(Progress& progress, const Writer& writer) {
  const uint64_t coded = writer.bytes_coded();
  const uint64_t reached = writer.bytes_coded_or_coding();
  progress.update(reached, coded, writer.bytes_out(), reached - coded);
}

}  // namespace

std::string input_display_name(const std::string& arg) { return arg == "-" ? "stdin" : arg; }

void compress_input(const std::string& arg, const RunSettings& run) {
  const Options& o = run.options;
  const auto start = std::chrono::steady_clock::now();
  refuse_irregular_input_unopened(arg, o, output_is_stdout(arg, o));
  const Input in = open_input(arg);
  const Destination dest = compressed_destination(arg, o);
  require_regular_input(in, dest, o);
  check_destination(dest, in, o.force);
  Output out = open_output(dest, o.force);
  // Decoding the written file back is what makes removing the input safe.
  const bool verify = may_remove_input(in, out, o);

  Progress progress(run.show_progress, in.name(), in.known_size());
  const ProgressTicker ticker(progress);
  const Writer* watched = nullptr;
  Writer writer(run.engine, WriteOptions{o.level, o.threads, o.frame_size, o.embed_assets, o.format}, [&] {
    throw_if_interrupted();
    if (watched != nullptr) show_compress_progress(progress, *watched);
  });
  watched = &writer;
  const EndAtOnceOnSignal end_at_once([&] { progress.clear(); });
  ContentHash hash;
  std::vector<char> chunk(READ_CHUNK);
  std::string packed;
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) break;
    const std::string_view text(chunk.data(), n);
    if (verify) hash.update(text);
    writer.write(text, packed);
    out.write(packed);
    packed.clear();
    throw_if_interrupted();
    // The percentage counts text coded, not text read: reading runs ahead
    // by up to the frames in flight, two per thread.
    show_compress_progress(progress, writer);
  }
  writer.finish(packed);
  out.write(packed);
  progress.clear();

  if (verify) verify_written(out, run, writer.bytes_in(), hash.digest());
  throw_if_interrupted();
  out.commit(carried_status(in));
  if (verify) remove_input(in);
  if (o.verbosity >= VERBOSE)
    report_done(in.name(), out.name(), writer.bytes_in(), writer.bytes_out(), true,
                seconds_since(start));
}

void decompress_input(const std::string& arg, const RunSettings& run) {
  const Options& o = run.options;
  const auto start = std::chrono::steady_clock::now();
  refuse_irregular_input_unopened(arg, o, output_is_stdout(arg, o));
  const Input in = open_input(arg);
  const Destination dest = decompressed_destination(arg, o);
  require_regular_input(in, dest, o);
  check_destination(dest, in, o.force);
  Output out = open_output(dest, o.force);
  const bool remove = may_remove_input(in, out, o);
  const DecodeResult result = decode_stream(in, run.engine, o.threads, &out, run.show_progress);
  throw_if_interrupted();
  out.commit(carried_status(in));
  // Every frame and the whole content matched their checksums, so the
  // output is known good before the input goes.
  if (remove) remove_input(in);
  if (o.verbosity >= VERBOSE)
    report_done(in.name(), out.name(), result.text_bytes, result.container_bytes, false,
                seconds_since(start));
}

void test_input(const std::string& arg, const RunSettings& run) {
  const Input in = open_input(arg);
  const DecodeResult result =
      decode_stream(in, run.engine, run.options.threads, nullptr, run.show_progress);
  if (run.options.verbosity >= VERBOSE)
    report(in.name(), "OK, " + group_digits(result.text_bytes) + " bytes of text in " +
                          std::to_string(result.members.size()) +
                          (result.members.size() == 1 ? " member" : " members"));
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

namespace {

void print_row(const std::string& frames, const std::string& packed, const std::string& text,
               const std::string& ratio, const std::string& assets, const std::string& embedded,
               const std::string& checksum, const std::string& name) {
  std::printf("%7s %13s %13s %7s  %-18s  %-8s  %-18s  %s\n", frames.c_str(), packed.c_str(),
              text.c_str(), ratio.c_str(), assets.c_str(), embedded.c_str(), checksum.c_str(),
              name.c_str());
}

// One value for a whole file: the members' common value, or a word
// saying that they differ.
template <typename Get>
std::string common_value(const std::vector<MemberInfo>& members, Get get, const char* differ) {
  for (const MemberInfo& m : members)
    if (get(m) != get(members.front())) return differ;
  return get(members.front());
}

void print_member_details(const std::vector<MemberInfo>& members) {
  for (size_t i = 0; i < members.size(); ++i) {
    const MemberInfo& m = members[i];
    std::printf(
        "  member %zu at offset %llu: format version %u, frame size limit %s, assets %s%s,"
        " %s bytes of text, checksum %s\n",
        i + 1, static_cast<unsigned long long>(m.offset), unsigned{m.version},
        group_digits(m.frame_size_limit).c_str(), format_fingerprint(m.fingerprint).c_str(),
        m.embedded_assets ? " (embedded)" : "", group_digits(m.content_size).c_str(),
        format_fingerprint(m.content_checksum).c_str());
    std::printf("    %7s %13s  %-6s %13s %13s  %s\n", "frame", "offset", "kind", "text", "packed",
                "checksum");
    for (size_t k = 0; k < m.frames.size(); ++k) {
      const FrameInfo& f = m.frames[k];
      std::printf("    %7zu %13s  %-6s %13s %13s  %s\n", k + 1, group_digits(f.offset).c_str(),
                  f.stored ? "stored" : "packed", group_digits(f.original_size).c_str(),
                  group_digits(f.packed_size).c_str(), format_fingerprint(f.checksum).c_str());
    }
  }
}

}  // namespace

void print_list_header(bool json) {
  if (json) {
    std::fputs("[\n", stdout);
    return;
  }
  print_row("Frames", "Compressed", "Uncompressed", "Ratio", "Assets", "Embedded", "Checksum",
            "Filename");
}

void list_input(const std::string& arg, const RunSettings& run, ListTotals& totals) {
  const Input in = open_input(arg);
  // Only the records' own checks: listing needs no matching assets.
  Reader reader(run.engine, ReadOptions{run.options.threads, false}, throw_if_interrupted);
  std::vector<char> chunk(READ_CHUNK);
  std::string none;
  for (;;) {
    const size_t n = read_some(in.fd(), chunk.data(), chunk.size(), in.name());
    if (n == 0) break;
    reader.feed(std::string_view(chunk.data(), n));
    while (reader.step(none)) {
    }
  }
  reader.finish(none);
  const std::vector<MemberInfo>& members = reader.members();
  if (run.options.json) {
    // Objects after the first follow a comma: the array stays valid JSON
    // whichever files fail.
    std::fputs(totals.files == 0 ? "" : ",\n", stdout);
    std::fputs(listing_json(in.name(), reader.bytes_in(), members).c_str(), stdout);
    totals.files += 1;
    return;
  }
  uint64_t frames = 0;
  uint64_t text = 0;
  for (const MemberInfo& m : members) {
    frames += m.frames.size();
    text += m.content_size;
  }
  const uint64_t packed = reader.bytes_in();
  const std::string assets = common_value(
      members, [](const MemberInfo& m) { return format_fingerprint(m.fingerprint); }, "several");
  const std::string embedded = common_value(
      members, [](const MemberInfo& m) { return std::string(m.embedded_assets ? "yes" : "no"); },
      "some");
  const std::string checksum = members.size() == 1
                                   ? format_fingerprint(members.front().content_checksum)
                                   : std::to_string(members.size()) + " members";
  print_row(group_digits(frames), group_digits(packed), group_digits(text),
            ratio_text(text, packed), assets, embedded, checksum, in.name());
  if (run.options.verbosity >= VERBOSE) print_member_details(members);
  totals.files += 1;
  totals.frames += frames;
  totals.packed_bytes += packed;
  totals.text_bytes += text;
}

void print_list_totals(const ListTotals& totals, bool json) {
  if (json) {
    std::fputs(totals.files == 0 ? "]\n" : "\n]\n", stdout);
    return;
  }
  if (totals.files < 2) return;
  std::string label = std::to_string(totals.files);
  label += " files";
  print_row(group_digits(totals.frames), group_digits(totals.packed_bytes),
            group_digits(totals.text_bytes), ratio_text(totals.text_bytes, totals.packed_bytes), "",
            "", "", label);
}

}  // namespace brevix::cli
