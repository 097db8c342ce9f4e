// libpq is loaded when the first connection to a data server is made, not when the program
// starts. Linked in, libpq and what it needs (TLS, Kerberos, LDAP: some twenty libraries)
// cost every program about 4 ms before main, also in an installation that keeps its data in
// SQLite files and never talks to a server. These definitions stand in for the libpq
// functions this program calls: each loads the library on its first call and passes the
// call on. Without libpq on the machine a connection cannot be made (PQconnectdb* give
// nullptr, which the connection reports as a server that cannot be reached); no other
// function is reached without a connection.
//
// A function of libpq this program starts to call needs its line here (the link fails
// without it).

#include <libpq-fe.h>

#include <type_traits>

#include "platform/shared_library.h"
#include "store/engine_selection.h"

namespace {

void* libpq() {
  static void* const library = talmidor::loadSharedLibrary(talmidor::kServerClientLibrary);
  return library;
}

template <typename Function>
Function libpqFunction(const char* name) {
  return reinterpret_cast<Function>(talmidor::sharedLibrarySymbol(libpq(), name));
}

template <typename Result>
Result missing() {
  if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace

#define TALMIDOR_LIBPQ(result, name, parameters, arguments)               \
  result name parameters {                                                \
    static const auto function = libpqFunction<decltype(&::name)>(#name); \
    if (function == nullptr) return missing<std::remove_cv_t<result>>();  \
    return function arguments;                                            \
  }

extern "C" {

TALMIDOR_LIBPQ(PGconn*, PQconnectdb, (const char* conninfo), (conninfo))
TALMIDOR_LIBPQ(PGconn*, PQconnectdbParams,
               (const char* const* keywords, const char* const* values, int expand_dbname),
               (keywords, values, expand_dbname))
TALMIDOR_LIBPQ(void, PQfinish, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg),
               (conninfo, errmsg))
TALMIDOR_LIBPQ(void, PQconninfoFree, (PQconninfoOption * connOptions), (connOptions))
TALMIDOR_LIBPQ(char*, PQhost, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(char*, PQport, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(PGpipelineStatus, PQpipelineStatus, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(char*, PQerrorMessage, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(int, PQsocket, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(int, PQbackendPID, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(int, PQserverVersion, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query))
TALMIDOR_LIBPQ(PGresult*, PQexecParams,
               (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                int resultFormat),
               (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                resultFormat))
TALMIDOR_LIBPQ(PGresult*, PQprepare,
               (PGconn * conn, const char* stmtName, const char* query, int nParams,
                const Oid* paramTypes),
               (conn, stmtName, query, nParams, paramTypes))
TALMIDOR_LIBPQ(PGresult*, PQexecPrepared,
               (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,
                const int* paramLengths, const int* paramFormats, int resultFormat),
               (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
TALMIDOR_LIBPQ(PGresult*, PQdescribePrepared, (PGconn * conn, const char* stmt), (conn, stmt))
TALMIDOR_LIBPQ(int, PQsendQuery, (PGconn * conn, const char* query), (conn, query))
TALMIDOR_LIBPQ(int, PQsendQueryParams,
               (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                int resultFormat),
               (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                resultFormat))
TALMIDOR_LIBPQ(int, PQsendPrepare,
               (PGconn * conn, const char* stmtName, const char* query, int nParams,
                const Oid* paramTypes),
               (conn, stmtName, query, nParams, paramTypes))
TALMIDOR_LIBPQ(int, PQsendQueryPrepared,
               (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,
                const int* paramLengths, const int* paramFormats, int resultFormat),
               (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))
TALMIDOR_LIBPQ(int, PQsendDescribePrepared, (PGconn * conn, const char* stmt), (conn, stmt))
TALMIDOR_LIBPQ(PGresult*, PQgetResult, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQisBusy, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQconsumeInput, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg))
TALMIDOR_LIBPQ(int, PQisnonblocking, (const PGconn* conn), (conn))
TALMIDOR_LIBPQ(int, PQflush, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQenterPipelineMode, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQexitPipelineMode, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQpipelineSync, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(int, PQsendFlushRequest, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res))
TALMIDOR_LIBPQ(char*, PQresStatus, (ExecStatusType status), (status))
TALMIDOR_LIBPQ(char*, PQresultErrorMessage, (const PGresult* res), (res))
TALMIDOR_LIBPQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))
TALMIDOR_LIBPQ(void, PQclear, (PGresult * res), (res))
TALMIDOR_LIBPQ(int, PQntuples, (const PGresult* res), (res))
TALMIDOR_LIBPQ(int, PQnfields, (const PGresult* res), (res))
TALMIDOR_LIBPQ(char*, PQfname, (const PGresult* res, int field_num), (res, field_num))
TALMIDOR_LIBPQ(Oid, PQftype, (const PGresult* res, int field_num), (res, field_num))
TALMIDOR_LIBPQ(char*, PQcmdTuples, (PGresult * res), (res))
TALMIDOR_LIBPQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num),
               (res, tup_num, field_num))
TALMIDOR_LIBPQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num),
               (res, tup_num, field_num))
TALMIDOR_LIBPQ(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num),
               (res, tup_num, field_num))
TALMIDOR_LIBPQ(int, PQputCopyData, (PGconn * conn, const char* buffer, int nbytes),
               (conn, buffer, nbytes))
TALMIDOR_LIBPQ(int, PQputCopyEnd, (PGconn * conn, const char* errormsg), (conn, errormsg))
TALMIDOR_LIBPQ(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async))
TALMIDOR_LIBPQ(void, PQfreemem, (void* ptr), (ptr))
TALMIDOR_LIBPQ(char*, PQescapeIdentifier, (PGconn * conn, const char* str, size_t len),
               (conn, str, len))
TALMIDOR_LIBPQ(char*, PQescapeLiteral, (PGconn * conn, const char* str, size_t len),
               (conn, str, len))
TALMIDOR_LIBPQ(PQnoticeProcessor, PQsetNoticeProcessor,
               (PGconn * conn, PQnoticeProcessor proc, void* arg), (conn, proc, arg))
TALMIDOR_LIBPQ(PQnoticeReceiver, PQsetNoticeReceiver,
               (PGconn * conn, PQnoticeReceiver proc, void* arg), (conn, proc, arg))
TALMIDOR_LIBPQ(PGcancel*, PQgetCancel, (PGconn * conn), (conn))
TALMIDOR_LIBPQ(void, PQfreeCancel, (PGcancel * cancel), (cancel))
TALMIDOR_LIBPQ(int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize),
               (cancel, errbuf, errbufsize))
TALMIDOR_LIBPQ(PGPing, PQping, (const char* conninfo), (conninfo))
TALMIDOR_LIBPQ(int, PQlibVersion, (), ())

}  // extern "C"

#undef TALMIDOR_LIBPQ
