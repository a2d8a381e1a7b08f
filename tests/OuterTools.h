#pragma once

#include <QStandardPaths>
#include <QString>
#include <QtTest>

/// True when the tests run as CI runs them (test.sh sets GRANDLOOM_CI): every outside
/// program a check needs must then be there, and a missing one fails the check instead of
/// skipping it.
inline bool runningInCi()
{
    return qEnvironmentVariableIntValue("GRANDLOOM_CI") != 0;
}

/// A check that needs `what` and cannot have it: fails in CI, skips (saying so) elsewhere.
#define GRANDLOOM_MISSING_TOOL(what)                                                        \
    do {                                                                                    \
        if (runningInCi())                                                                  \
            QFAIL(what " is not installed, and CI runs every check");                       \
        QSKIP(what " is not installed: this check was skipped");                            \
    } while (false)

/// The program `name` from PATH, or the test ends through GRANDLOOM_MISSING_TOOL.
#define GRANDLOOM_REQUIRE_TOOL(variable, name)                                              \
    const QString variable = QStandardPaths::findExecutable(QStringLiteral(name));          \
    if (variable.isEmpty())                                                                 \
        GRANDLOOM_MISSING_TOOL(name)
