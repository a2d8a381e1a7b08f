// The printer bed on the command line: the fit that --bed asks for and the check of every tile.

#include "CliOptions.h"

#include "state/BedCheck.h"
#include "state/ImageTilerState.h"

namespace Cli {

namespace {

using Mode = ImageTilerState::SplitMode;

double hostBorderMm(const CliOptions &options)
{
    return options.border ? options.border->width() : 0.0;
}

// --bed fits the grid unless the grid is given here; a grid from --settings is replaced, since
// asking for the bed on the command line is the newer wish.
bool fitRequested(const CliOptions &o, const ImageTilerState &state)
{
    return o.bed && state.splitMode() != Mode::Checkerboard && !o.rows && !o.cols && !o.piece
        && !o.splitX && !o.splitY;
}

} // namespace

void fitToBed(const CliOptions &options, ImageTilerState *state)
{
    if (!fitRequested(options, *state))
        return;
    const BedFit::GridFit fit = BedCheck::fit(*state, hostBorderMm(options));
    if (fit.ok)
        BedCheck::apply(state, fit);
}

BedReport bedReport(const CliOptions &o, const ImageTilerState &state)
{
    BedReport report;
    if (!state.hasBed()) {
        if (o.strictBed || o.bedMargin) {
            report.ok = false;
            report.error = QStringLiteral("%1 needs a bed: --bed NAME or --bed XxY, or a bed in "
                                          "--settings")
                               .arg(o.strictBed ? QStringLiteral("--strict-bed")
                                                : QStringLiteral("--bed-margin"));
        }
        return report;
    }

    const double border = hostBorderMm(o);
    const GridLayout::CutPlan plan = state.cutPlan();
    if (fitRequested(o, state)) {
        // applyToState has applied the fit when there is one; ask again for the reason when not.
        const BedFit::GridFit fit = BedCheck::fit(state, border);
        if (!fit.ok) {
            report.ok = false;
            report.error = QStringLiteral("--bed %1 with %2 mm margin: %3")
                               .arg(BedCheck::bedText(state),
                                    PrinterBeds::lengthText(state.bedMarginMm()), fit.error);
            return report;
        }
        report.notes.append(QStringLiteral("Fit to bed %1: %2")
                                .arg(BedCheck::bedText(state),
                                     BedCheck::fitSummary(state, fit)));
    } else {
        report.notes.append(QStringLiteral("Bed %1: %2")
                                .arg(BedCheck::bedText(state),
                                     BedCheck::cutSummary(state, plan.tiles, border)));
    }

    const QList<BedFit::Oversize> over = BedCheck::oversize(state, plan.tiles, border);
    for (const BedFit::Oversize &tile : over)
        report.warnings.append(BedCheck::oversizeText(state, tile, border));
    if (o.strictBed && !over.isEmpty()) {
        report.ok = false;
        report.error = QStringLiteral("--strict-bed: %1 of %2 tiles %3 not fit the bed; nothing "
                                      "was written")
                           .arg(over.size())
                           .arg(plan.tiles.size())
                           .arg(over.size() == 1 ? QStringLiteral("does") : QStringLiteral("do"));
    }
    return report;
}

} // namespace Cli
