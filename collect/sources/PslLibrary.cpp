// libpsl is loaded with the first registrable domain asked for, not when the program
// starts, as libcurl is (CurlLibrary.cpp): only the optional sources' lists need it, and
// with it come libidn2 and libunistring. The two functions used are defined here under
// their own names and pass each call on to the library; a library that cannot be loaded
// is reported by the first call.
#include "base/LazyLibrary.h"

#include <libpsl.h>

namespace {

constexpr const char *kLibrary = "libpsl.so.5";

struct Psl {
    const psl_ctx_t *(*builtin)();
    const char *(*registrableDomain)(const psl_ctx_t *, const char *);
};

Psl load()
{
    void *library = korvalis::openLibrary(kLibrary);
    Psl p{};
    korvalis::bindFunction(library, kLibrary, p.builtin, "psl_builtin");
    korvalis::bindFunction(library, kLibrary, p.registrableDomain, "psl_registrable_domain");
    return p;
}

// Loaded on first use; a failed load is tried again by the next call.
const Psl &psl()
{
    static const Psl p = load();
    return p;
}

} // namespace

extern "C" {

const psl_ctx_t *psl_builtin(void)
{
    return psl().builtin();
}

const char *psl_registrable_domain(const psl_ctx_t *context, const char *domain)
{
    return psl().registrableDomain(context, domain);
}

} // extern "C"
