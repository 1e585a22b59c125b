// Engines as Python objects (brevix.Engine) and their pickling. Every coding
// function takes one (engine=None: the process's), registered once with the
// rest of its kind.
//
// Engines handed to Python are immutable snapshots: coding with one never
// consults the process's engine, so init and train elsewhere in the process
// cannot change what it does. They pickle as their fingerprint plus, unless
// they are the embedded defaults, their assets; unpickling rebuilds them
// and refuses assets whose fingerprint differs from the one recorded.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "asset_loader.h"
#include "asset_record.h"
#include "brx.h"
#include "engine.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {
namespace {

[[noreturn]] void fail_fingerprint(uint64_t expected, uint64_t actual, const char* what) {
  throw std::invalid_argument(std::string(what) + " have the fingerprint " +
                              format_fingerprint(actual) + ", not the expected " +
                              format_fingerprint(expected));
}

EngineRef build_engine(std::string_view assets) {
  py::gil_scoped_release unlocked;
  return engine_from_asset_bytes(assets);
}

// A process that receives the same engine with every task (pickled, from
// a pool) builds it once: engines built from asset bytes are cached by
// fingerprint, for those very bytes.
EngineHandle engine_from_assets(const py::object& data, const std::optional<uint64_t>& expected) {
  const BytesArg arg(data, "data");
  if (expected)
    if (EngineRef cached = cached_engine(*expected, arg.view())) return EngineHandle{cached};
  EngineRef engine = build_engine(arg.view());
  if (expected && engine->fingerprint != *expected)
    fail_fingerprint(*expected, engine->fingerprint, "the assets");
  remember_engine(engine, arg.view(), arg.view().size());
  return EngineHandle{std::move(engine)};
}

py::bytes export_assets(const EngineRef& engine) {
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    bytes = asset_bytes(*engine);
  }
  return py::bytes(bytes.data(), bytes.size());
}

bool is_embedded_default(const Engine& engine) {
  return engine.fingerprint == default_engine()->fingerprint;
}

// Pickled state: (fingerprint, assets), the assets None for the embedded
// defaults, which every build of one version holds already.
py::tuple engine_state(const EngineHandle& handle) {
  const Engine& engine = *handle.engine;
  if (is_embedded_default(engine)) return py::make_tuple(engine.fingerprint, py::none());
  return py::make_tuple(engine.fingerprint, export_assets(handle.engine));
}

EngineHandle engine_from_state(const py::tuple& state) {
  if (state.size() != 2) throw std::invalid_argument("an engine's state is (fingerprint, assets)");
  const auto fingerprint = state[0].cast<uint64_t>();
  if (state[1].is_none()) {
    EngineRef engine = default_engine();
    if (engine->fingerprint != fingerprint)
      fail_fingerprint(fingerprint, engine->fingerprint, "this build's embedded assets");
    return EngineHandle{std::move(engine)};
  }
  return engine_from_assets(state[1], fingerprint);
}

}  // namespace

void register_engine(py::module_& m) {
  py::class_<EngineHandle>(m, "Engine",
                           "An immutable snapshot of a word list, router state and, for a "
                           "trained engine, primer. Coding with it never consults the "
                           "process's engine; it pickles with its assets (nothing for the "
                           "embedded defaults) and checks their fingerprint when unpickled.")
      .def_property_readonly(
          "fingerprint", [](const EngineHandle& h) { return h.engine->fingerprint; },
          "The 64-bit fingerprint of the engine's word list, router state and primer.")
      .def_property_readonly(
          "words", [](const EngineHandle& h) { return h.engine->vocab.size(); },
          "Entries of the word list, the padding that fills its last expert included.")
      .def_property_readonly(
          "primer_size",
          [](const EngineHandle& h) {
            return h.engine->primer ? codec_detail::primer_text(*h.engine->primer).size() : 0;
          },
          "Bytes of text in the primer every stream starts from (0 without one).")
      .def_property_readonly(
          "is_default", [](const EngineHandle& h) { return is_embedded_default(*h.engine); },
          "True when the engine holds the embedded word list and router state.")
      .def(
          "export_assets", [](const EngineHandle& h) { return export_assets(h.engine); },
          "The word list, router state and primer as bytes for engine_from_assets.")
      .def("__repr__",
           [](const EngineHandle& h) {
             return "<brevix.Engine fingerprint=" + format_fingerprint(h.engine->fingerprint) + ">";
           })
      .def(py::pickle(&engine_state, &engine_from_state));
  m.def(
      "current_engine", [] { return EngineHandle{current_engine()}; },
      "A snapshot of the process's engine, unaffected by later init or train calls.");
  m.def(
      "default_engine", [] { return EngineHandle{default_engine()}; },
      "The engine of the embedded word list and router state.");
  m.def(
      "export_assets", [] { return export_assets(current_engine()); },
      "The process engine's word list and router state as bytes for engine_from_assets.");
  // The plain form of the assets, every entry spelled out: what earlier
  // releases exported, for tests that read an engine's entries.
  m.def(
      "_plain_asset_bytes",
      [](const EngineHandle& h) {
        std::string bytes;
        {
          py::gil_scoped_release unlocked;
          bytes = plain_asset_bytes(*h.engine);
        }
        return py::bytes(bytes.data(), bytes.size());
      },
      py::arg("engine"));
  m.def("engine_from_assets", &engine_from_assets,
        "Builds an Engine from export_assets bytes, checking the fingerprint when one is given.",
        py::arg("data"), py::kw_only(), py::arg("fingerprint") = py::none());
}

}  // namespace brevix::python
