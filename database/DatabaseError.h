#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// The error that engine operations raise. Backend codes that mean the same
// thing map to one kind, in each engine's one error helper.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    kGeneral,
    kUniqueViolation,  // a row with the same unique key is there already
    kBusy,             // another program holds the database locked
    // The open transaction is gone (the engine rolled it back on its own,
    // or its connection broke); the commits before it stand.
    kTransactionLost,
    // The connection broke: the open transaction is gone, and commits that
    // were not yet durable may be too.
    kConnectionLost,
  };

  DatabaseError(std::string description, int code, Kind kind = Kind::kGeneral)
      : std::runtime_error(description), description_(std::move(description)), code_(code), kind_(kind) {}

  // An error of a cause that the run tells once, elsewhere (another
  // program kept the database locked and every block from then on fails
  // with it, or the run was stopped): a writer fails its block without a
  // text of its own.
  static DatabaseError SaidElsewhere(std::string description, int code, Kind kind = Kind::kGeneral) {
    DatabaseError error(std::move(description), code, kind);
    error.said_elsewhere_ = true;
    return error;
  }

  // The engine's text for the failure; may be empty.
  const std::string& Description() const { return description_; }
  bool IsSaidElsewhere() const { return said_elsewhere_; }
  int Code() const { return code_; }
  Kind GetKind() const { return kind_; }

  // What a writer writes for this error: the description, or a generic text
  // with the code when the engine gave none.
  std::string DiagnosticText() const {
    if (!description_.empty()) return description_;
    return "Database error. Code " + std::to_string(code_);
  }

 private:
  std::string description_;
  int code_;
  Kind kind_;
  bool said_elsewhere_ = false;
};

}  // namespace quorvane
