// The kinds of the errors about data brevix cannot read: each refusal of a
// raw stream carries the kind a caller acts on, beside the standard class
// it has always been thrown as; and an error reworded on its way to the
// caller is still the same error. (The container's refusals are checked
// with their places in test_container.cpp.)
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "adaptive_moe.h"
#include "brx.h"
#include "codec.h"
#include "data_error.h"
#include "engine.h"
#include "engines.h"
#include "files.h"

using brevix::ErrorKind;
using brevix::KindedError;

namespace {

const std::filesystem::path GOLDEN_DIR = BREVIX_GOLDEN_DIR;

std::vector<uint8_t> golden(const char* name) { return brevix_test::read_bytes(GOLDEN_DIR / name); }

enum class StdClass { invalid_argument, length_error };

struct Refusal {
  const char* name;
  std::function<void()> decode;
  ErrorKind kind;
  StdClass std_class;
};

void expect_refused(const Refusal& c) {
  try {
    c.decode();
    ADD_FAILURE() << c.name << ": decoded";
  } catch (const KindedError& e) {
    EXPECT_EQ(e.error_kind(), c.kind) << c.name << ": " << e.message();
    const auto& as_std = dynamic_cast<const std::exception&>(e);
    if (c.std_class == StdClass::length_error)
      EXPECT_NE(dynamic_cast<const std::length_error*>(&as_std), nullptr) << c.name;
    else
      EXPECT_NE(dynamic_cast<const std::invalid_argument*>(&as_std), nullptr) << c.name;
  } catch (const std::exception& e) {
    ADD_FAILURE() << c.name << ": an error without a kind: " << e.what();
  }
}

}  // namespace

TEST(DataErrorKinds, RawStreamRefusalsCarryTheirKindAndTheirStandardClass) {
  const brevix::Engine& engine = brevix_test::embedded_engine();
  const auto raw = [&engine](std::vector<uint8_t> packed, uint64_t max_size = UINT64_MAX) {
    return [&engine, packed, max_size] {
      decompress_adaptive_moe(engine, brevix_test::as_chars(packed), max_size);
    };
  };
  const std::vector<uint8_t> text_stream =
      brevix::compress_frame(engine, "a text of a few words, a text of a few words", {});
  const std::vector<uint8_t> format4 = {0x84, 0x00, 0x05, 0x00, 0x12, 0x34};
  const Refusal cases[] = {
      {"format 1, damaged payload", raw(golden("bad/copy_distance_zero.bvx")), ErrorKind::damaged,
       StdClass::invalid_argument},
      {"format 1, damaged header", raw(golden("bad/negative_token_count.bvx")), ErrorKind::damaged,
       StdClass::length_error},
      {"format 2, damaged", raw(golden("format2_bad/copy_before_the_text.bvx")), ErrorKind::damaged,
       StdClass::invalid_argument},
      {"format 2, cut short", raw(golden("format2_bad/stream_cut_short.bvx")), ErrorKind::truncated,
       StdClass::invalid_argument},
      {"a newer format", raw(format4), ErrorKind::unsupported_version, StdClass::invalid_argument},
      {"beyond the caller's limit", raw(text_stream, 10), ErrorKind::limit_exceeded,
       StdClass::length_error},
  };
  for (const Refusal& c : cases) expect_refused(c);
}

// The batch paths and the Python module prefix messages ("item 3: ...");
// an error reworded into its bare standard class would lose its kind.
TEST(DataErrorKinds, RewordingKeepsTheErrorsTypeAndKind) {
  const codec_detail::SizeLimitExceeded limit("over the limit");
  const brevix::FormatError wrong(ErrorKind::wrong_engine, "other assets");
  const brevix::DataError<std::length_error> header(ErrorKind::damaged, "bad header");
  const KindedError* originals[] = {&limit, &wrong, &header};
  for (const KindedError* original : originals) {
    try {
      std::rethrow_exception(original->with_message(std::string("item 3: ") + original->message()));
    } catch (const KindedError& e) {
      EXPECT_EQ(typeid(e), typeid(*original)) << original->message();
      EXPECT_EQ(e.error_kind(), original->error_kind());
      EXPECT_EQ(e.message(), std::string("item 3: ") + original->message());
    }
  }
}
