#pragma once

#include <QImage>
#include <QList>

#include "printfiles/Filaments.h"

class HeightMap;

/// Shaded picture of a relief for previews: light from the upper left, each level in the colour
/// of the filament printed there (without filaments from low slate to high warm white),
/// transparent where there is no material.
namespace ReliefShader {

/// Renders `map` with `detailMm` millimetres per pixel. Maps larger than `maxSide` pixels on
/// their long side are sampled down to it, so big projects stay quick to show.
QImage render(const HeightMap &map, double detailMm, int maxSide = 1600,
              const QList<Filament> &filaments = {});

} // namespace ReliefShader
