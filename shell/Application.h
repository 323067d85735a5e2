#pragma once
// What the program sets on the application object before any window exists: its names
// (the settings store finds its file by them) and Qt's own texts in Russian.

namespace korvalis {

// Organisation and application name. No display name: Qt would append it to every
// window caption, and the dialogs' captions are exactly their own.
void setUpApplication();

// Qt's Russian translation (qtbase_ru.qm from Qt's translations folder), whatever the
// machine's locale: standard buttons read "Да"/"Нет", an edit's menu "Копировать"...
// Returns false when the file is missing; the texts then stay English.
bool installQtRussian();

} // namespace korvalis
