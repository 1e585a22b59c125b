// Code lengths of format-2 designs on a text, next to today's stream.
//
//   f2sim [--level N] FILE VARIANT...
//
// FILE is compressed at level N (default 9) with the embedded engine; the
// stream is read back into the units it chose, and every VARIANT is priced
// on the same text. A variant is NAME:key=value,... with NAME one of
//
//   A   today's format on the level's own units (checks the simulation
//       against the real stream's size)
//   B   the same units, copies coded by repeat slots, length first and
//       distance slots by length, unit kinds by the previous kind
//   W   a word-level model (any name but A and B is one), with the keys
//         tok=brevix|raw|utf8|utf8s|trace  token source (default utf8)
//         order=0..3                 word context orders (2)
//         esc=C|D|SEE                escape estimation (D)
//         excl=0|1, excl0=0|1        exclusion at orders >= 1, at order 0 (1, 1)
//         ucase=0|1                  Latin-1 and Cyrillic casing (1 with utf8)
//         cctx=0|1                   casing by context (1)
//         spell=0..3                 byte orders of a spelling (2)
//         copy=N                     shortest copy in tokens, 0 none (8)
//         cupd=0|1                   copied tokens update the contexts (1)
//         mps=0|1                    mixed binary decision on the likeliest word (0)
//         cm=0|1                     spelling by binary context mixing (0)
//         cmw=0|1                    words the word contexts escape spelled by mixing,
//                                    with the previous tokens as contexts (0)
//         limit=N                    count at which a context is halved (255)
//         joint=0|1                  word and spacing kind as one symbol (1)
//         inh=0|1                    counts by 4, new entries inherit from below (0)
//
// Prints one JSON object: the file, its size, the real stream's size and,
// per variant, the estimated bytes, bits by class, the decoder's work and
// the tables' size.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive_moe.h"
#include "codec.h"
#include "engine.h"
#include "f2_trace.h"
#include "f2_words.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t varint_size(uint64_t v) {
  size_t n = 1;
  while (v >= 128) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Bytes of a stream whose payload codes `bits`: the header, the bits
// rounded up, and the coder's final state (about 5 bytes with a 64-bit
// state).
uint64_t stream_bytes(uint64_t tokens, uint32_t leading_len, double bits) {
  return varint_size(tokens) + varint_size(leading_len) + leading_len +
         static_cast<uint64_t>(std::ceil(bits / 8)) + 5;
}

std::string json_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  return o;
}

void print_cost(std::ostream& out, const f2::Cost& c, uint64_t bytes, double seconds) {
  out << "\"bytes\": " << bytes << ", \"seconds\": " << seconds << ", \"bits\": {";
  for (int k = 0; k < f2::C_CLASS_COUNT; ++k)
    out << (k ? ", " : "") << "\"" << f2::class_name(k)
        << "\": " << static_cast<uint64_t>(c.bits[k]);
  out << "}, \"work\": {\"symbols\": " << c.work.symbols << ", \"binary\": " << c.work.binary
      << ", \"lookups\": " << c.work.lookups << ", \"scanned\": " << c.work.scanned
      << ", \"mixer_inputs\": " << c.work.mixer_inputs << "}";
}

std::map<std::string, std::string> parse_keys(const std::string& definition) {
  std::map<std::string, std::string> keys;
  const size_t colon = definition.find(':');
  if (colon == std::string::npos) return keys;
  std::stringstream ss(definition.substr(colon + 1));
  std::string kv;
  while (std::getline(ss, kv, ',')) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("bad key in " + definition);
    keys[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return keys;
}

f2::WordOptions word_options(const std::map<std::string, std::string>& keys, std::string& tok) {
  f2::WordOptions o;
  tok = "utf8";
  auto num = [&](const char* k, int def) {
    auto it = keys.find(k);
    return it == keys.end() ? def : std::stoi(it->second);
  };
  if (auto it = keys.find("tok"); it != keys.end()) tok = it->second;
  o.max_order = num("order", 2);
  const std::string esc = keys.count("esc") ? keys.at("esc") : "D";
  o.escape = esc == "C" ? f2::Escape::PPMC : esc == "SEE" ? f2::Escape::SEE : f2::Escape::PPMD;
  o.exclusion = num("excl", 1) != 0;
  o.order0_exclusion = num("excl0", 1) != 0;
  o.unicode_case = num("ucase", tok.rfind("utf8", 0) == 0 ? 1 : 0) != 0;
  o.casing_context = num("cctx", 1) != 0;
  o.spell_order = num("spell", 2);
  o.min_copy = num("copy", 8);
  o.copy_updates = num("cupd", 1) != 0;
  o.mps_mix = num("mps", 0) != 0;
  o.cm_spelling = num("cm", 0) != 0;
  o.cm_words = num("cmw", 0) != 0;
  o.count_limit = num("limit", 255);
  o.joint_kind = num("joint", 1) != 0;
  o.inherit = num("inh", 0) != 0;
  if (o.max_order < 0 || o.max_order > 3 || o.spell_order < 0 || o.spell_order > 3)
    throw std::invalid_argument("orders go from 0 to 3");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int level = 9;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--level" && i + 1 < argc)
        level = std::stoi(argv[++i]);
      else
        args.push_back(a);
    }
    if (args.size() < 2) {
      std::cerr << "usage: f2sim [--level N] FILE VARIANT...\n";
      return 2;
    }
    const std::string path = args[0];
    const std::string text = read_file(path);
    const brevix::EngineRef engine = brevix::default_engine();
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const std::vector<uint8_t> packed = compress_adaptive_moe(*engine, text, level);
    const double compress_seconds = std::chrono::duration<double>(clock::now() - t0).count();
    const f2::Trace trace = f2::read_trace(*engine, packed);
    if (trace.text != text) throw std::runtime_error("the trace does not decode to the text");

    std::ostream& out = std::cout;
    out << "{\"file\": \"" << json_escape(path) << "\", \"size\": " << text.size()
        << ", \"level\": " << level << ", \"real\": " << packed.size()
        << ", \"compress_seconds\": " << compress_seconds << ", \"variants\": {";
    bool first = true;
    for (size_t v = 1; v < args.size(); ++v) {
      const std::string& definition = args[v];
      const std::string name = definition.substr(0, definition.find(':'));
      const auto t1 = clock::now();
      f2::Cost cost;
      uint64_t tokens = 0, bytes = 0;
      std::ostringstream extra;
      if (name == "A" || name == "B") {
        cost = name == "A" ? f2::price_format1(*engine, trace)
                           : f2::price_format1_better_copies(*engine, trace);
        tokens = trace.tokens.size();
        bytes = stream_bytes(tokens, trace.leading_len, cost.total_bits());
        extra << ", \"tokens\": " << tokens << ", \"units\": " << trace.units.size();
      } else {
        std::string tok;
        const f2::WordOptions opt = word_options(parse_keys(definition), tok);
        f2::TokenStream ts;
        if (tok == "brevix")
          ts = f2::tokens_brevix(*engine, text);
        else if (tok == "raw")
          ts = f2::tokens_raw(text);
        else if (tok == "utf8")
          ts = f2::tokens_utf8(text);
        else if (tok == "utf8s")
          ts = f2::tokens_utf8_split(*engine, text);
        else if (tok == "trace")
          ts = f2::tokens_of_trace(trace);
        else
          throw std::invalid_argument("unknown token source " + tok);
        f2::WordStats st;
        cost = f2::price_words(*engine, ts, opt, st);
        tokens = ts.tokens.size();
        bytes = stream_bytes(tokens, ts.leading_len, cost.total_bits());
        extra << ", \"tokens\": " << tokens << ", \"copies\": " << st.copies
              << ", \"copied_tokens\": " << st.copied_tokens << ", \"found\": [" << st.found[0]
              << ", " << st.found[1] << ", " << st.found[2] << ", " << st.found[3] << ", "
              << st.found[4] << "], \"mps_hits\": " << st.mps_hits
              << ", \"spelled_words\": " << st.spelled_words
              << ", \"spelled_bytes\": " << st.spelled_bytes << ", \"contexts\": " << st.contexts
              << ", \"entries\": " << st.entries
              << ", \"dictionary_words\": " << st.dictionary_words
              << ", \"table_bytes\": " << st.table_bytes();
      }
      const double seconds = std::chrono::duration<double>(clock::now() - t1).count();
      out << (first ? "" : ", ") << "\"" << json_escape(definition) << "\": {";
      print_cost(out, cost, bytes, seconds);
      out << extra.str() << "}";
      first = false;
    }
    out << "}}\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "f2sim: " << e.what() << "\n";
    return 1;
  }
}
