#include "database/PostgresPipeline.h"

#include "database/TextEncoding.h"

namespace quorvane {

BoundValues::BoundValues(std::span<const Parameter> values) : storage_(values.size()) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const auto* text = std::get_if<std::string_view>(&values[i])) {
      const std::string_view stored = AsStoredText(*text, storage_[i]);
      if (stored.size() > kMaxPostgresTextBytes) {
        throw DatabaseError("A text of " + std::to_string(stored.size()) + " bytes is longer than PostgreSQL accepts.",
                            0);
      }
      // A null pointer would be SQL NULL; an empty text is still a text.
      pointers_.push_back(stored.data() != nullptr ? stored.data() : "");
      lengths_.push_back(static_cast<int>(stored.size()));
      formats_.push_back(1);
    } else {
      storage_[i] = std::to_string(std::get<std::int64_t>(values[i]));
      pointers_.push_back(storage_[i].c_str());
      lengths_.push_back(0);
      formats_.push_back(0);
    }
  }
}

void Pipeline::Command(const char* sql) {
  sent_ = sent_ && PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  ++count_;
}

void Pipeline::Prepare(const std::string& name, const std::string& sql, int parameter_count) {
  sent_ = sent_ && PQsendPrepare(conn_, name.c_str(), sql.c_str(), parameter_count, nullptr) == 1;
  ++count_;
}

void Pipeline::Execute(const std::string& name, const BoundValues& values) {
  sent_ = sent_ && PQsendQueryPrepared(conn_, name.c_str(), values.Count(), values.Values(), values.Lengths(),
                                       values.Formats(), 0) == 1;
  ++count_;
}

bool Pipeline::Run(std::vector<PgResultHandle>& results) {
  results.clear();
  if (!sent_ || PQpipelineSync(conn_) != 1) return false;
  for (int i = 0; i < count_; ++i) {
    PgResultHandle result(PQgetResult(conn_));
    if (!result || PQstatus(conn_) == CONNECTION_BAD) return false;
    // Each statement's results end with a null one.
    while (PgResultHandle extra{PQgetResult(conn_)}) {
      if (PQstatus(conn_) == CONNECTION_BAD) return false;
    }
    results.push_back(std::move(result));
  }
  PgResultHandle sync(PQgetResult(conn_));
  return sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
}

}  // namespace quorvane
