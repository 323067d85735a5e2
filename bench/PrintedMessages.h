/*
 * Sends the messages the program would show in dialogs to stderr instead, one line each, and
 * counts the errors so that a benchmark can fail on them. Every question is answered no.
 */
#pragma once
// Nothing modal in a benchmark: the program's messages go to stderr, errors counted.
#include "shell/ErrorHandling.h"

#include <cstdio>

namespace korvalis::bench {

class PrintedMessages : public MessageService {
public:
    void information(QWidget *, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "  message: %s\n", qPrintable(text));
    }
    void warning(QWidget *, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "  warning: %s\n", qPrintable(text));
    }
    bool question(QWidget *, const QString &, const QString &) override { return false; }
    void error(QWidget *, const QString &, const QString &text) override
    {
        std::fprintf(stderr, "  ERROR: %s\n", qPrintable(text));
        ++errors;
    }
    // Read by the caller after the run; nothing here resets it.
    int errors = 0;
};

} // namespace korvalis::bench
