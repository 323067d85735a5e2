#pragma once
// The program's own modules: pieces that bring libraries the first window needs none of
// (Qt Charts, QtKeychain) are built as shared modules, installed beside the program in
// lib/korvalis, and loaded when first used.
namespace korvalis {

// The module's handle, loaded once; throws std::runtime_error with the reason when it
// cannot be loaded. Looked for where the program is installed, then in the build tree.
void *openModule(const char *fileName);
// A function of a loaded module; throws when it has none of that name.
void *moduleFunction(void *module, const char *fileName, const char *name);

} // namespace korvalis
