/*
 * Builds the JSON for one listed file as plain strings, from the inside out. listing_json sums the
 * members' frames and text sizes, then nests frame objects in member objects in the file's object
 * through the small field, object and array helpers. A value passed to `field` as a string must
 * already be JSON, so text goes through json_string first, which checks UTF-8 one sequence at a
 * time.
 */
#include "listing_json.h"

#include <cstdio>

#include "engine.h"

namespace brevix::cli {
namespace {

// The length of the UTF-8 sequence starting at `text[i]`, or 0 when the
// bytes there are not one (overlong forms, surrogates and code points past
// U+10FFFF included).
size_t utf8_sequence_length(std::string_view text, size_t i) {
  // The cast matters where char is signed: 0xC3 would otherwise compare as a negative number.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  // These bounds apply to the second byte alone; some lead bytes narrow them, and later bytes may
  // span 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong form, so the second byte starts at A0; after ED, A0 and up
    // would encode surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would run past the end on a sequence cut short.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

// A string, not a number, since many JSON readers keep numbers as doubles, exact only up to 2^53.
std::string hex16(uint64_t value) { return json_string(format_fingerprint(value)); }

std::string ratio_json(uint64_t text_bytes, uint64_t packed_bytes) {
  // JSON has no infinity or NaN, so an empty file gets null. Otherwise 3000 over 1000 gives 3.000;
  // at most 20 digits before the point fit the buffer easily.
  if (packed_bytes == 0) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f",
                static_cast<double>(text_bytes) / static_cast<double>(packed_bytes));
  return buf;
}

// "\"key\": value", the value already in JSON.
std::string field(std::string_view key, const std::string& value) {
  std::string out = json_string(key);
  out += ": ";
  out += value;
  return out;
}

std::string field(std::string_view key, uint64_t value) {
  return field(key, std::to_string(value));
}

std::string object(const std::vector<std::string>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) out += (i == 0 ? "" : ", ") + fields[i];
  return out + "}";
}

template <typename T, typename ToJson>
std::string array(const std::vector<T>& items, ToJson to_json) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + to_json(items[i]);
  return out + "]";
}

// A packed frame names its stream's format, which a stored frame has none of.
std::string frame_json(const FrameInfo& f) {
  std::vector<std::string> fields = {field("offset", f.offset),
                                     field("kind", json_string(f.stored ? "stored" : "packed"))};
  if (!f.stored) fields.push_back(field("format", uint64_t(f.stream_format)));
  fields.push_back(field("compressed_size", f.packed_size));
  fields.push_back(field("uncompressed_size", f.original_size));
  fields.push_back(field("checksum", hex16(f.checksum)));
  return object(fields);
}

std::string member_json(const MemberInfo& m) {
  return object(
      {field("offset", m.offset), field("format_version", uint64_t{m.version}),
       field("frame_size_limit", m.frame_size_limit), field("assets", hex16(m.fingerprint)),
       field("embedded_assets", std::string(m.embedded_assets ? "true" : "false")),
       field("compressed_size", m.container_size), field("uncompressed_size", m.content_size),
       field("checksum", hex16(m.content_checksum)), field("frames", array(m.frames, frame_json))});
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8_sequence_length(text, i);
    // Only one byte is skipped, so a valid sequence right after a bad byte survives; E2 82 at the
    // end of the text gives two replacements.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out + "\"";
}

std::string listing_json(const std::string& name, uint64_t packed_bytes,
                         const std::vector<MemberInfo>& members) {
  // The ratio is taken from these totals and the whole file's size, not averaged over members.
  uint64_t frames = 0;
  uint64_t text = 0;
  for (const MemberInfo& m : members) {
    frames += m.frames.size();
    text += m.content_size;
  }
  return object({field("file", json_string(name)), field("compressed_size", packed_bytes),
                 field("uncompressed_size", text), field("ratio", ratio_json(text, packed_bytes)),
                 field("frames", frames), field("members", array(members, member_json))});
}

}  // namespace brevix::cli
