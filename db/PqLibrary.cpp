// libpq is loaded when the first connection to a database server is made, not when the
// program starts: with the libraries it brings along (TLS, Kerberos, LDAP) it would cost
// every start of the window, which on the data file needs none of it. The functions the
// server session uses are defined here under their own names and pass each call on to the
// library, so the session is written against libpq's API as usual. A library that cannot
// be loaded is reported by the first call.
#include "base/LazyLibrary.h"

#include <libpq-fe.h>

namespace {

constexpr const char *kLibrary = "libpq.so.5";

// Each function: its type and name, bound at the first use of any.
#define KORVALIS_PQ_FUNCTIONS(X)                                                                                       \
    X(PQconninfoOption *, PQconninfoParse, (const char *a, char **b), (a, b))                                         \
    X(void, PQconninfoFree, (PQconninfoOption * a), (a))                                                               \
    X(void, PQfreemem, (void *a), (a))                                                                                 \
    X(PGconn *, PQconnectdbParams, (const char *const *a, const char *const *b, int c), (a, b, c))                    \
    X(ConnStatusType, PQstatus, (const PGconn *a), (a))                                                                \
    X(int, PQconnectionNeedsPassword, (const PGconn *a), (a))                                                          \
    X(char *, PQerrorMessage, (const PGconn *a), (a))                                                                  \
    X(void, PQfinish, (PGconn * a), (a))                                                                               \
    X(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * a, PQnoticeProcessor b, void *c), (a, b, c))                 \
    X(PGresult *, PQexecParams,                                                                                        \
      (PGconn * a, const char *b, int c, const Oid *d, const char *const *e, const int *f, const int *g, int h),      \
      (a, b, c, d, e, f, g, h))                                                                                        \
    X(PGresult *, PQexec, (PGconn * a, const char *b), (a, b))                                                         \
    X(ExecStatusType, PQresultStatus, (const PGresult *a), (a))                                                        \
    X(char *, PQresultErrorField, (const PGresult *a, int b), (a, b))                                                  \
    X(char *, PQresultErrorMessage, (const PGresult *a), (a))                                                          \
    X(int, PQnfields, (const PGresult *a), (a))                                                                        \
    X(int, PQntuples, (const PGresult *a), (a))                                                                        \
    X(char *, PQfname, (const PGresult *a, int b), (a, b))                                                             \
    X(int, PQgetisnull, (const PGresult *a, int b, int c), (a, b, c))                                                  \
    X(char *, PQgetvalue, (const PGresult *a, int b, int c), (a, b, c))                                                \
    X(int, PQgetlength, (const PGresult *a, int b, int c), (a, b, c))                                                  \
    X(Oid, PQftype, (const PGresult *a, int b), (a, b))                                                                \
    X(unsigned char *, PQunescapeBytea, (const unsigned char *a, size_t *b), (a, b))                                  \
    X(char *, PQcmdTuples, (PGresult * a), (a))                                                                        \
    X(char *, PQcmdStatus, (PGresult * a), (a))                                                                        \
    X(void, PQclear, (PGresult * a), (a))                                                                              \
    X(PGTransactionStatusType, PQtransactionStatus, (const PGconn *a), (a))                                            \
    X(char *, PQescapeIdentifier, (PGconn * a, const char *b, size_t c), (a, b, c))                                   \
    X(int, PQconsumeInput, (PGconn * a), (a))                                                                          \
    X(PGnotify *, PQnotifies, (PGconn * a), (a))                                                                       \
    X(int, PQsocket, (const PGconn *a), (a))                                                                           \
    X(int, PQbackendPID, (const PGconn *a), (a))

struct Pq {
#define KORVALIS_PQ_MEMBER(ret, name, params, args) ret(*name) params;
    KORVALIS_PQ_FUNCTIONS(KORVALIS_PQ_MEMBER)
#undef KORVALIS_PQ_MEMBER
};

Pq load()
{
    void *library = korvalis::openLibrary(kLibrary);
    Pq pq{};
#define KORVALIS_PQ_BIND(ret, name, params, args) korvalis::bindFunction(library, kLibrary, pq.name, #name);
    KORVALIS_PQ_FUNCTIONS(KORVALIS_PQ_BIND)
#undef KORVALIS_PQ_BIND
    return pq;
}

// Loaded on first use; a failed load is tried again by the next call.
const Pq &pq()
{
    static const Pq p = load();
    return p;
}

} // namespace

extern "C" {
#define KORVALIS_PQ_FORWARD(ret, name, params, args)                                                                   \
    ret name params { return pq().name args; }
KORVALIS_PQ_FUNCTIONS(KORVALIS_PQ_FORWARD)
#undef KORVALIS_PQ_FORWARD
}
