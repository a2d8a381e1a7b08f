// The command line's options: each value (sizes, counts, split lists, beds, ...) is taken or
// refused with a reason, and what is taken passes the checks against an image.
#include "FuzzCommon.h"

#include <QImage>
#include <QStringList>

#include "CliOptions.h"
#include "state/ImageTilerState.h"

namespace {

// Options that take a value, picked by the input's first byte.
const char *const kOptions[] = {
#ifdef FUZZ_SPLIT_LISTS
    "--split-x", "--split-y",
#else
    "--mode", "--rows", "--cols", "--size", "--piece", "--detail", "--spacing", "--bevel",
    "--split-x", "--split-y", "--checker-total", "--border", "--base-mm", "--layer-mm",
    "--levels", "--bed", "--bed-margin", "--format", "--name",
#endif
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzApplication();
    if (size < 1)
        return 0;
    const int count = int(sizeof kOptions / sizeof *kOptions);
    // Up to three options, their values separated by newlines.
    const QStringList values =
        QString::fromUtf8(fuzzBytes(data + 1, size - 1)).split(QLatin1Char('\n'));
    QStringList args{QStringLiteral("grandloom"), QStringLiteral("in.png"), QStringLiteral("-o"),
                     QStringLiteral("out")};
    for (int i = 0; i < values.size() && i < 3; ++i)
        args << QLatin1String(kOptions[(data[0] + i * 7) % count]) << values[i];
    CliOptions options;
    QString error;
    if (!Cli::parse(args, &options, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    static const QImage image = [] {
        QImage i(60, 40, QImage::Format_ARGB32);
        i.fill(qRgb(120, 130, 140));
        return i;
    }();
    if (!Cli::checkAgainstImage(options, image, &error))
        return 0;
    ImageTilerState state;
    Cli::applyToState(options, image, &state);
    if (Cli::checkState(state, &error))
        (void)state.cutPlan();
    return 0;
}
