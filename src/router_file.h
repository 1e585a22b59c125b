// The router state file: its reader (a lenient scanner), its writer (the
// compact layout) and the embedded default state used when no file is given.
#pragma once

#include <iostream>
#include <string>
#include <string_view>

#include "router.h"

// The embedded default router state, in the spaced layout.
extern const std::string_view EMBEDDED_ROUTER_STATE;

// Reads a router state file. A path that cannot be read (empty, missing, a
// directory, no permission, a read error) loads the embedded default and
// writes one "[WARN] " line to `log`.
TransitionMatrix load_router(const std::string& filepath, std::ostream& log = std::cerr);
// The module interface's established call; the loader does not need the
// vocabulary's expert count (the caller checks the matrix's shape).
inline TransitionMatrix load_router(const std::string& filepath, int /*expert_count*/,
                                    std::ostream& log = std::cerr) {
  return load_router(filepath, log);
}
// Writes the compact layout. The file is replaced only once the whole text
// is written; any failure leaves the previous file (or none) in place and
// raises std::runtime_error "Cannot write router state to: " + filepath.
void save_router(const TransitionMatrix& matrix, const std::string& filepath);

namespace router_detail {
// The scanner and the writer of the router state text, exposed for tests.
TransitionMatrix json_to_matrix(const std::string& json);
std::string matrix_to_json(const TransitionMatrix& m);
}  // namespace router_detail
