#include "collect/Modules.h"

#include "base/LazyLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace korvalis {

namespace {

// The folder of the running program, from the kernel's link to it.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    std::string s(path, size_t(n));
    return s.substr(0, s.rfind('/'));
}

} // namespace

void *openModule(const char *fileName)
{
    std::string why;
    // Installed: bin/../lib/<arch>/korvalis; built: the build tree's module folder.
    for (const std::string &folder : {programFolder() + "/" KORVALIS_MODULES_BESIDE_PROGRAM,
                                      std::string(KORVALIS_MODULES_BUILT)}) {
        const std::string path = folder + "/" + fileName;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // Loaded once: dlopen hands out the same handle for a file it has loaded.
        if (void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        const char *error = ::dlerror();
        why = error ? error : "";
        break;
    }
    if (why.empty())
        why = "файл не найден рядом с программой";
    throw std::runtime_error(std::string("Не удалось загрузить ") + fileName + ": " + why);
}

void *moduleFunction(void *module, const char *fileName, const char *name)
{
    return libraryFunction(module, fileName, name);
}

} // namespace korvalis
