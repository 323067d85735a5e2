#pragma once
// Libraries the first window needs none of are opened when first used (dlopen) instead of
// linked: the program's start then does not pay for loading and relocating them.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace korvalis {

// A library by its file name (a system library's soname, or a path); throws
// std::runtime_error with the reason when it cannot be loaded.
inline void *openLibrary(const char *fileName)
{
    void *library = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = ::dlerror();
        throw std::runtime_error(std::string("Не удалось загрузить ") + fileName + ": " + (why ? why : ""));
    }
    return library;
}

// A function of a loaded library; throws when it has none of that name.
inline void *libraryFunction(void *library, const char *fileName, const char *name)
{
    void *f = ::dlsym(library, name);
    if (!f)
        throw std::runtime_error(std::string("В ") + fileName + " нет функции " + name);
    return f;
}

// The same, into a pointer of the function's own type.
template <class F> void bindFunction(void *library, const char *fileName, F &f, const char *name)
{
    f = reinterpret_cast<F>(libraryFunction(library, fileName, name));
}

} // namespace korvalis
