// The libpq functions that Quorvane uses, loaded at the first call of one of
// them instead of at the start of every run. libpq brings some twenty
// libraries of its own (TLS, Kerberos, LDAP); loading and relocating them
// made each start about 10 ms slower, also for the runs that use SQLite
// only. The definitions below stand in for libpq's: the first call loads the
// library and finds all of them, or throws DatabaseError when it cannot.
// A libpq function that the program starts to use needs its line here.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>

#include "database/DatabaseError.h"

#define QUORVANE_LIBPQ_FUNCTIONS(X)                                                                             \
  X(PQclear) X(PQcmdStatus) X(PQcmdTuples) X(PQconnectdb) X(PQconnectdbParams) X(PQenterPipelineMode) X(PQerrorMessage)       \
  X(PQexec) X(PQfinish) X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQnfields) X(PQntuples)    \
  X(PQpipelineSync) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus) X(PQsendPrepare)            \
  X(PQsendQueryParams) X(PQsendQueryPrepared) X(PQsetNoticeProcessor) X(PQstatus) X(PQtransactionStatus)

namespace quorvane {
namespace {

constexpr const char* kLibrary = "libpq.so.5";

struct Functions {
#define QUORVANE_MEMBER(name) decltype(&::name) name;
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_MEMBER)
#undef QUORVANE_MEMBER
};

Functions Load() {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw DatabaseError(std::string("Cannot load the PostgreSQL client library: ") + ::dlerror(), 0);
  }
  Functions functions{};
#define QUORVANE_FIND(name)                                                                              \
  functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                        \
  if (functions.name == nullptr) {                                                                       \
    ::dlclose(library);                                                                                  \
    throw DatabaseError(std::string("The PostgreSQL client library ") + kLibrary + " lacks " #name ".", 0); \
  }
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_FIND)
#undef QUORVANE_FIND
  return functions;  // the library stays loaded until the program ends
}

// All or nothing: once one function is there, every one is, so that a call
// that must not fail (PQfinish in a destructor) cannot.
const Functions& Library() {
  static const Functions functions = Load();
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
