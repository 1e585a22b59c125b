// What the extension's two halves share: the engine of the process and the
// conversions at the Python boundary.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <string>
#include <string_view>

#include "engine.h"

namespace brevix::python {

// The snapshot to code with, loading the embedded assets on first use.
EngineRef current_engine();

// How text and byte-string parameters read in signatures; any object is
// taken, and BytesArg refuses the wrong ones.
using TextLike = pybind11::typing::Union<pybind11::str, pybind11::bytes, pybind11::bytearray>;

// A text or byte-string argument as bytes that stay valid while the
// interpreter lock is released: str (as UTF-8) and bytes are immutable and
// are viewed in place; a bytearray, which another thread could resize, is
// copied. Anything else, and a str that has no UTF-8 form, is a TypeError.
class BytesArg {
 public:
  BytesArg(const pybind11::handle& obj, const char* name);
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

// Strict UTF-8 decoding; invalid bytes raise UnicodeDecodeError.
pybind11::str decode_utf8(std::string_view bytes);

// Checks for a pending signal (Ctrl-C) and raises its exception; called
// without the interpreter lock between batches of long work.
void check_signals();

void register_container(pybind11::module_& m);
void register_batch(pybind11::module_& m);

}  // namespace brevix::python
