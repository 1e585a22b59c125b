// The exception classes of brevix's errors, all under BrevixError, and the
// one place where a kinded C++ error (data_error.h) or an asset error
// (asset_loader.h) becomes one.
//
// Each class is also the built-in class its errors have always been: data
// errors are BrxErrors and so ValueErrors, asset errors ValueErrors, and
// files that cannot be read or written RuntimeErrors as well as OSErrors.
// Code that caught the built-in class goes on catching them, and code that
// cares what went wrong catches a class instead of reading the message.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "asset_loader.h"
#include "brx.h"
#include "python_api.h"

namespace py = pybind11;

namespace brevix::python {
namespace {

// The classes by kind, created once with the module and never freed (the
// module supports a single interpreter).
PyObject* g_class_of[ERROR_KIND_COUNT] = {};
PyObject* g_asset_class = nullptr;

PyObject* class_of(ErrorKind kind) { return g_class_of[static_cast<int>(kind)]; }

PyObject* new_class(py::module_& m, const char* name, const char* doc, py::handle bases) {
  const std::string qualified = std::string("brevix.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (cls == nullptr) throw py::error_already_set();
  m.attr(name) = py::handle(cls);
  return cls;
}

py::tuple bases(PyObject* first, PyObject* second = nullptr, PyObject* third = nullptr) {
  if (second == nullptr) return py::make_tuple(py::handle(first));
  if (third == nullptr) return py::make_tuple(py::handle(first), py::handle(second));
  return py::make_tuple(py::handle(first), py::handle(second), py::handle(third));
}

}  // namespace

void register_errors(py::module_& m) {
  PyObject* base = new_class(m, "BrevixError", "Base class of the errors brevix raises.",
                             bases(PyExc_Exception));
  PyObject* data =
      new_class(m, "BrxError", "Data brevix cannot read: a raw stream or a .brx container.",
                bases(base, PyExc_ValueError));
  PyObject* damaged =
      new_class(m, "DamagedError",
                "Damaged, foreign or garbage bytes: no brevix writer produced them.", bases(data));
  auto set = [](ErrorKind kind, PyObject* cls) { g_class_of[static_cast<int>(kind)] = cls; };
  set(ErrorKind::damaged, damaged);
  set(ErrorKind::truncated,
      new_class(m, "TruncatedError", "Data that stops before its end, or no data at all.",
                bases(damaged)));
  set(ErrorKind::limit_exceeded,
      new_class(m, "LimitExceededError",
                "A raw stream that would decode to more than max_size (or the default limit).",
                bases(data)));
  set(ErrorKind::wrong_engine,
      new_class(m, "WrongEngineError",
                "A .brx container written with other assets than the engine's.", bases(data)));
  set(ErrorKind::unsupported_version,
      new_class(m, "UnsupportedVersionError",
                "A container version or stream format newer than this brevix reads.", bases(data)));
  set(ErrorKind::io, new_class(m, "FileAccessError",
                               "A file brevix cannot open, read or write (also a RuntimeError).",
                               bases(base, PyExc_OSError, PyExc_RuntimeError)));
  g_asset_class = new_class(m, "AssetError",
                            "A word list, router state, primer or engine file brevix cannot use.",
                            bases(base, PyExc_ValueError));
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const KindedError& e) {
      PyErr_SetString(class_of(e.error_kind()), e.message());
    } catch (const AssetError& e) {
      PyErr_SetString(g_asset_class, e.what());
    }
  });
}

}  // namespace brevix::python
