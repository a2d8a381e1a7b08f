#pragma once

#include <QImage>
#include <QList>
#include <QStringList>

#include "printfiles/Filaments.h"

namespace PrintFiles {

/// `diagram` with a legend strip below it: one entry per filament with a colour chip, its
/// name and the height where it starts, and, when given, what to have on hand of it
/// (`amounts`, one per filament). A null diagram or an empty list gives the diagram.
QImage withFilamentLegend(const QImage &diagram, const QList<Filament> &filaments,
                          double baseMm, double layerMm, const QStringList &amounts = {});

} // namespace PrintFiles
