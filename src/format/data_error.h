// What went wrong, as a kind a caller can act on without reading the message:
// data brevix cannot read, or a file it cannot read or write. Every such
// error is still the standard exception its site has always thrown
// (std::invalid_argument, std::length_error, std::runtime_error), so catch
// sites and messages stay as they were; the kind rides beside it. The
// Python module turns the kind into an exception class
// (python/ext/errors_module.cpp).
//
// An interrupted call has no kind: the interrupt check a caller installs
// (codec.h) throws the caller's own exception, which passes through the
// library untouched (the command line's carries the signal it exits by,
// Python's is KeyboardInterrupt).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace brevix {

enum class ErrorKind {
  damaged,              // bytes that no writer produced: corrupt, foreign or garbage
  truncated,            // data that stops before its end
  limit_exceeded,       // data that would decode to more than the caller allows
  wrong_engine,         // data written with other assets than the engine's
  unsupported_version,  // a format or container version newer than this brevix reads
  io,                   // a file that cannot be opened, read or written
};
inline constexpr int ERROR_KIND_COUNT = static_cast<int>(ErrorKind::io) + 1;

// The kind of an error, beside its standard exception. Catching it
// catches every kinded error whatever its standard class.
class KindedError {
 public:
  explicit KindedError(ErrorKind kind) : kind_(kind) {}
  virtual ~KindedError() = default;
  ErrorKind error_kind() const { return kind_; }
  // The standard exception's what().
  virtual const char* message() const noexcept = 0;
  // The same error (standard class, kind and dynamic type) with another
  // message, for std::rethrow_exception: callers that add where the error
  // arose must not lose what it is.
  virtual std::exception_ptr with_message(const std::string& message) const = 0;

 protected:
  KindedError(const KindedError&) = default;
  KindedError& operator=(const KindedError&) = default;

 private:
  ErrorKind kind_;
};

// A kinded error thrown as the standard exception `Std`.
template <typename Std>
class DataError : public Std, public KindedError {
 public:
  DataError(ErrorKind kind, const std::string& message) : Std(message), KindedError(kind) {}
  const char* message() const noexcept override { return this->what(); }
  std::exception_ptr with_message(const std::string& message) const override {
    return std::make_exception_ptr(DataError(error_kind(), message));
  }
};

// A damaged raw stream or one cut short, as the decoders have always
// reported it.
using StreamError = DataError<std::invalid_argument>;
// A file that cannot be read or written, as std::runtime_error has always
// reported it.
using FileAccessError = DataError<std::runtime_error>;

}  // namespace brevix
