#include "export/TileLabelStep.h"

#include <QDebug>

#include "export/ExportLogging.h"
#include "host/DualHeightMap.h"

namespace TileLabelStep {

QString labelText(const TileExportSettings &settings, const GridLayout::TileInfo &tile,
                  int tileIndex)
{
    if (settings.checkerboard())
        return QString::number(tileIndex);
    return QStringLiteral("R%1C%2").arg(tile.row + 1).arg(tile.col + 1);
}

UndersideLabel::Relief reliefOf(const DualHeightMap &dual, const GridLayout::TileInfo &tile,
                                const QSizeF &scaleMm, float builderScalar,
                                float optionsScalar)
{
    UndersideLabel::Relief relief;
    const size_t pixels = size_t(std::max(dual.pixelWidth, 0)) * size_t(std::max(dual.pixelHeight, 0));
    if (!dual.levels || dual.levels->size() != pixels)
        return relief;
    relief.width = dual.pixelWidth;
    relief.height = dual.pixelHeight;
    relief.levels = dual.levels->data();
    relief.baseMm = optionsScalar != 0 ? double(optionsScalar) : dual.baseMm;
    relief.layerMm = builderScalar != 0 ? double(builderScalar) : dual.layerMm;
    relief.xOffsetMm = tile.xOffsetMm;
    relief.yOffsetMm = tile.yOffsetMm;
    relief.pitchXmm = scaleMm.width();
    relief.pitchYmm = scaleMm.height();
    return relief;
}

bool apply(libMesh::Mesh &mesh, const TileExportSettings &settings, const QString &text,
           const UndersideLabel::Relief &relief, QString *note)
{
    UndersideLabel::Settings labelSettings;
    labelSettings.depthMm = settings.labelDepthMm;
    const UndersideLabel::Label label = UndersideLabel::place(text, relief, labelSettings);
    QString why = label.reason;
    if (label.placed && UndersideLabel::deboss(mesh, label, &why)) {
        if (label.depthMm < labelSettings.depthMm - 1e-9)
            qCInfo(lcExport).noquote()
                << QStringLiteral("Grandloom: label %1 is %2 mm deep: the tile is thin")
                       .arg(text)
                       .arg(label.depthMm, 0, 'f', 2);
        return true;
    }
    qCWarning(lcExport).noquote() << QStringLiteral("Grandloom: tile %1 has no underside label: %2")
                                         .arg(text, why);
    if (note)
        *note = why;
    return false;
}

} // namespace TileLabelStep
