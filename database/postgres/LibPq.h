#pragma once

#include <libpq-fe.h>

namespace quorvane {

// The libpq functions that the PostgreSQL engine uses. libpq brings some
// twenty libraries of its own (TLS, Kerberos, LDAP); loading them made every
// start about 10 ms slower, also for runs that use SQLite only, so the
// library is loaded at the first PostgreSQL use into this private table.
// libpq's own names are never defined here, so a program may also link it.
#define QUORVANE_LIBPQ_FUNCTIONS(X)                                                                         \
  X(PQclear) X(PQbackendPID) X(PQcmdStatus) X(PQconsumeInput) X(PQisBusy) X(PQsocket) X(PQcmdTuples) X(PQconnectdbParams) X(PQenterPipelineMode) X(PQerrorMessage)   \
  X(PQexec) X(PQfinish) X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQhost) X(PQport) X(PQnfields) X(PQntuples) \
  X(PQpipelineSync) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus) X(PQsendPrepare)        \
  X(PQsendQueryParams) X(PQsendQueryPrepared) X(PQsetNoticeProcessor) X(PQstatus) X(PQtransactionStatus)        \
  X(PQexitPipelineMode) X(PQsetnonblocking) X(PQflush) X(PQputCopyData) X(PQputCopyEnd) X(PQsendQuery)     \
  X(PQexecParams) X(PQserverVersion)

struct LibPq {
#define QUORVANE_LIBPQ_MEMBER(name) decltype(&::name) name;
  QUORVANE_LIBPQ_FUNCTIONS(QUORVANE_LIBPQ_MEMBER)
#undef QUORVANE_LIBPQ_MEMBER
};

// The table, loaded at the first call: all functions or none, so that a
// call that must not fail (PQfinish in a destructor) cannot once a
// connection exists. Throws DatabaseError when libpq cannot be loaded.
const LibPq& Pq();

}  // namespace quorvane
