// Runs the router state scanner on arbitrary text.
//
// The scanner accepts any text; its only failure is std::out_of_range
// ("stoi") for a number beyond 32 bits. A matrix it returns must come back
// unchanged from writing it in the compact layout and scanning that again,
// as long as every row has a cell (an empty row is written as [] and
// vanishes on the way back, by design).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz_common.h"
#include "router_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  TransitionMatrix m;
  try {
    m = router_detail::json_to_matrix(text);
  } catch (const std::out_of_range& e) {
    if (std::strcmp(e.what(), "stoi") != 0) brevix_fuzz::fail_with("unexpected out_of_range", e);
    return 0;
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("scanner threw", e);
  }

  bool all_rows_filled = true;
  for (const auto& row : m) all_rows_filled = all_rows_filled && !row.empty();
  if (!all_rows_filled) return 0;

  TransitionMatrix again;
  try {
    again = router_detail::json_to_matrix(router_detail::matrix_to_json(m));
  } catch (const std::exception& e) {
    brevix_fuzz::fail_with("rescanning a written matrix threw", e);
  }
  if (again != m) brevix_fuzz::fail("written matrix scans to a different matrix");
  return 0;
}
