/*
 * Shared setup for the libFuzzer targets: an offscreen QGuiApplication with all logging filtered
 * out, made once per process on first call, a conversion of the raw input to QByteArray, and a
 * check macro that aborts so libFuzzer records the input.
 */
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

/// One application for the whole run, quiet: a fuzzer prints what it finds, nothing else.
inline void fuzzApplication()
{
    // These are static because the application keeps using argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        // The platform is set before the application is built, because it is read during
        // construction.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        // Never deleted, so it lives until the process exits.
        new QGuiApplication(argc, argv);
    }
}

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

/// A finding: libFuzzer reports the input that led here.
#define FUZZ_CHECK(condition)                                                               \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);   \
            abort();                                                                        \
        }                                                                                   \
    } while (false)
