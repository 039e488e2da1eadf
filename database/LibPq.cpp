// The libpq functions that Quorvane uses, loaded at the first call of one of
// them instead of at the start of every run. libpq brings some twenty
// libraries of its own (TLS, Kerberos, LDAP); loading and relocating them
// made each start about 10 ms slower, also for the runs that use SQLite
// only. The definitions below stand in for libpq's: the first call loads the
// library and finds all of them, or throws DatabaseError when it cannot.
// A libpq function that the program starts to use needs its line here.
#include <libpq-fe.h>

#include <stdexcept>
#include <string>

#include "database/DatabaseError.h"
#include "database/SharedLibrary.h"

#define QUORVANE_LIBPQ_FUNCTIONS(X)                                                                             \
  X(PQclear) X(PQcmdStatus) X(PQcmdTuples) X(PQconnectdb) X(PQconnectdbParams) X(PQenterPipelineMode) X(PQerrorMessage)       \
  X(PQexec) X(PQfinish) X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQnfields) X(PQntuples)    \
  X(PQpipelineSync) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus) X(PQsendPrepare)            \
  X(PQsendQueryParams) X(PQsendQueryPrepared) X(PQsetNoticeProcessor) X(PQstatus) X(PQtransactionStatus)

namespace quorvane {
namespace {

// Windows: libpq.dll is not shipped; the user puts it beside the program.
#ifdef _WIN32
constexpr const char* kLibrary = "libpq.dll";
#else
constexpr const char* kLibrary = "libpq.so.5";
#endif

SharedLibrary OpenLibrary() {
  try {
    return SharedLibrary(kLibrary);
  } catch (const std::runtime_error& error) {
    throw DatabaseError(std::string("Cannot load the PostgreSQL client library: ") + error.what(), 0);
  }
}

template <typename Function>
Function Find(const SharedLibrary& library, const char* name) {
  try {
    return reinterpret_cast<Function>(library.Symbol(name));
  } catch (const std::runtime_error& error) {
    throw DatabaseError(std::string("The PostgreSQL client library ") + error.what(), 0);
  }
}

// Members are set in order: the library first, then each function; a
// function that is missing unloads the library again.
struct Functions {
  SharedLibrary library = OpenLibrary();
#define QUORVANE_MEMBER(name) decltype(&::name) name = Find<decltype(&::name)>(library, #name);
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_MEMBER)
#undef QUORVANE_MEMBER
};

// All or nothing: once one function is there, every one is, so that a call
// that must not fail (PQfinish in a destructor) cannot. A failed load is
// tried again at the next call. The library stays loaded until the program
// ends.
const Functions& Library() {
  static const Functions functions;
  return functions;
}

}  // namespace
}  // namespace quorvane

using quorvane::Library;

extern "C" {

void PQclear(PGresult* res) { Library().PQclear(res); }
char* PQcmdStatus(PGresult* res) { return Library().PQcmdStatus(res); }
char* PQcmdTuples(PGresult* res) { return Library().PQcmdTuples(res); }
PGconn* PQconnectdb(const char* conninfo) { return Library().PQconnectdb(conninfo); }
PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values, int expand_dbname) {
  return Library().PQconnectdbParams(keywords, values, expand_dbname);
}
int PQenterPipelineMode(PGconn* conn) { return Library().PQenterPipelineMode(conn); }
char* PQerrorMessage(const PGconn* conn) { return Library().PQerrorMessage(conn); }
PGresult* PQexec(PGconn* conn, const char* query) { return Library().PQexec(conn, query); }
void PQfinish(PGconn* conn) { Library().PQfinish(conn); }
PGresult* PQgetResult(PGconn* conn) { return Library().PQgetResult(conn); }
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return Library().PQgetisnull(res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return Library().PQgetlength(res, tup_num, field_num);
}
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return Library().PQgetvalue(res, tup_num, field_num);
}
int PQnfields(const PGresult* res) { return Library().PQnfields(res); }
int PQntuples(const PGresult* res) { return Library().PQntuples(res); }
int PQpipelineSync(PGconn* conn) { return Library().PQpipelineSync(conn); }
char* PQresultErrorField(const PGresult* res, int fieldcode) { return Library().PQresultErrorField(res, fieldcode); }
char* PQresultErrorMessage(const PGresult* res) { return Library().PQresultErrorMessage(res); }
ExecStatusType PQresultStatus(const PGresult* res) { return Library().PQresultStatus(res); }
int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes) {
  return Library().PQsendPrepare(conn, stmtName, query, nParams, paramTypes);
}
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
  return Library().PQsendQueryParams(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                     resultFormat);
}
int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams, const char* const* paramValues,
                        const int* paramLengths, const int* paramFormats, int resultFormat) {
  return Library().PQsendQueryPrepared(conn, stmtName, nParams, paramValues, paramLengths, paramFormats,
                                       resultFormat);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return Library().PQsetNoticeProcessor(conn, proc, arg);
}
ConnStatusType PQstatus(const PGconn* conn) { return Library().PQstatus(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { return Library().PQtransactionStatus(conn); }

}  // extern "C"
