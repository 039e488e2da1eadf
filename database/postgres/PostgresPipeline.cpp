/*
 * Sends several statements in one round trip through libpq's pipeline mode and collects their
 * results under one deadline. Parameters are first laid out as the parallel arrays libpq expects;
 * each statement is then queued and numbered, and Run marks the end and reads the answers in the
 * same order. A failure to send is remembered and reported by Run. The counter and that flag are
 * not reset, so a Pipeline serves one batch.
 */
#include "database/postgres/PostgresPipeline.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <cerrno>
#include <cstdint>

#include "common/TextEncoding.h"
#include "database/postgres/PostgresBinaryArrays.h"

namespace quorvane {

std::string_view CheckedText(std::string_view text, std::string& storage) {
  const std::string_view stored = AsStoredText(text, storage);
  // The limit applies to the converted text, whose length may differ from the input's.
  if (stored.size() > kMaxPostgresTextBytes) {
    throw DatabaseError("A text of " + std::to_string(stored.size()) + " bytes is longer than PostgreSQL accepts.", 0);
  }
  return stored;
}

// Reading is watched even when the caller wants to write: a server blocked on sending its answers
// may take no more input until they are read.
int AwaitSocket(PGconn* conn, bool to_write, std::chrono::milliseconds timeout) {
#ifdef _WIN32
  WSAPOLLFD ready{static_cast<SOCKET>(Pq().PQsocket(conn)),
                  static_cast<SHORT>(POLLRDNORM | (to_write ? POLLWRNORM : 0)), 0};
  const int polled = ::WSAPoll(&ready, 1, static_cast<INT>(timeout.count()));
  return polled == SOCKET_ERROR ? -1 : polled;
#else
  pollfd ready{Pq().PQsocket(conn), static_cast<short>(POLLIN | (to_write ? POLLOUT : 0)), 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  // A signal counts as no event, so the caller's loop looks at the clock again instead of treating
  // the connection as broken.
  return polled < 0 && errno == EINTR ? 0 : polled;
#endif
}

// A text that needed no conversion is not copied: its pointer leads to the caller's bytes, which
// must outlive this object.
BoundValues::BoundValues(std::span<const Parameter> values) : storage_(values.size()) {
  for (std::size_t i = 0; i < values.size(); ++i) Add(values[i], storage_[i]);
}

BoundValues::BoundValues(std::span<const Parameter> values, std::span<const std::string> texts)
    : storage_(values.size() + 1) {
  for (std::size_t i = 0; i < values.size(); ++i) Add(values[i], storage_[i]);
  AddTextArray(texts, storage_.back());
}

BoundValues::BoundValues(std::vector<std::string> binary) : storage_(std::move(binary)) {
  for (const std::string& value : storage_) {
    pointers_.push_back(value.data());
    lengths_.push_back(static_cast<int>(value.size()));
    formats_.push_back(1);
  }
}

void BoundValues::Add(const Parameter& value, std::string& storage) {
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    const std::string_view stored = CheckedText(*text, storage);
    // A null pointer would be SQL NULL; an empty text is still a text.
    pointers_.push_back(stored.data() != nullptr ? stored.data() : "");
    lengths_.push_back(static_cast<int>(stored.size()));
    formats_.push_back(1);
  } else {
    storage = std::to_string(std::get<std::int64_t>(value));
    pointers_.push_back(storage.c_str());
    // libpq ignores the length of a parameter in text format and reads up to the terminating NUL.
    lengths_.push_back(0);
    formats_.push_back(0);
  }
}

void BoundValues::AddTextArray(std::span<const std::string> texts, std::string& storage) {
  AppendArrayHeader(storage, static_cast<std::uint32_t>(texts.size()), kTextTypeId);
  std::string converted;
  for (const std::string& text : texts) {
    const std::string_view stored = CheckedText(text, converted);
    // The 4 is the length word before each element in the binary array format. Checking before
    // appending keeps the whole array within the limit, and its size within an int.
    if (storage.size() + 4 + stored.size() > kMaxPostgresTextBytes) {
      throw DatabaseError("A list of texts is longer than PostgreSQL accepts.", 0);
    }
    AppendArrayElement(storage, stored);
  }
  // Taken only after the last append, since growth may move the buffer.
  pointers_.push_back(storage.data());
  lengths_.push_back(static_cast<int>(storage.size()));
  formats_.push_back(1);
}

Pipeline::Slot Pipeline::Command(const char* sql) {
  // After one failed send the later ones are skipped, but slots are still handed out, so callers
  // need no check before Run.
  sent_ = sent_ && Pq().PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  return count_++;
}

Pipeline::Slot Pipeline::Query(const std::string& sql, const BoundValues& values) {
  // libpq copies the statement and its values into its output buffer, so `values` may go once this
  // returns.
  sent_ = sent_ && Pq().PQsendQueryParams(conn_, sql.c_str(), values.Count(), nullptr, values.Values(),
                                          values.Lengths(), values.Formats(), 0) == 1;
  return count_++;
}

Pipeline::Slot Pipeline::Prepare(const std::string& name, const std::string& sql, int parameter_count) {
  sent_ = sent_ && Pq().PQsendPrepare(conn_, name.c_str(), sql.c_str(), parameter_count, nullptr) == 1;
  return count_++;
}

Pipeline::Slot Pipeline::Execute(const std::string& name, const BoundValues& values) {
  sent_ = sent_ && Pq().PQsendQueryPrepared(conn_, name.c_str(), values.Count(), values.Values(), values.Lengths(),
                                       values.Formats(), 0) == 1;
  return count_++;
}

// `until` is a fixed moment, so repeated waits cannot stretch the deadline. The time left is cut
// to whole milliseconds: with 0.9 ms left it is 0, and the wait is given up.
bool Pipeline::AwaitResult(Clock::TimePoint until) {
  while (Pq().PQisBusy(conn_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_.Now());
    if (left.count() <= 0) return false;
    const int polled = AwaitSocket(conn_, /*to_write=*/false, left);
    if (polled < 0) return false;
    if (polled > 0 && Pq().PQconsumeInput(conn_) != 1) return false;
  }
  return Pq().PQstatus(conn_) != CONNECTION_BAD;
}

bool Pipeline::Run(std::vector<PgResultHandle>& results) {
  results.clear();
  // The sync point makes the server answer what was queued, and ends the skipping that follows a
  // failed statement.
  if (!sent_ || Pq().PQpipelineSync(conn_) != 1) return false;
  const auto until = clock_.Now() + deadline_;
  for (Slot i = 0; i < count_; ++i) {
    if (!AwaitResult(until)) return false;
    PgResultHandle result(Pq().PQgetResult(conn_));
    if (!result || Pq().PQstatus(conn_) == CONNECTION_BAD) return false;
    // Each statement's results end with a null one.
    for (;;) {
      // PQgetResult blocks while libpq is busy, so even the closing null result is awaited under
      // the deadline.
      if (!AwaitResult(until)) return false;
      PgResultHandle extra{Pq().PQgetResult(conn_)};
      if (!extra) break;
    }
    results.push_back(std::move(result));
  }
  if (!AwaitResult(until)) return false;
  PgResultHandle sync(Pq().PQgetResult(conn_));
  // The sync result has to be read as well, or it would be left for the connection's next user.
  // True says only that the round trip was completed; whether the statements succeeded is for
  // Succeeded or FirstFailure to tell.
  return sync && Pq().PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
}

}  // namespace quorvane
