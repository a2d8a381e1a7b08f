#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

#include "printfiles/Filaments.h"
#include "state/PrinterBeds.h"

class ImageTilerState;

/// Everything the command line asks for, checked: a value that is present is valid.
struct CliOptions
{
    QString imagePath;
    QString outputDir;
    QString name;

    std::optional<QJsonObject> settings;   ///< the settings file's block or data object
    std::optional<int> mode;               ///< ImageTilerState::SplitMode as int
    std::optional<QSizeF> size;
    std::optional<QSizeF> piece;
    std::optional<int> rows;
    std::optional<int> cols;
    std::optional<double> detail;
    std::optional<QSizeF> spacing;
    bool cropSpacing = false;
    std::optional<double> bevel;
    bool noBevel = false;
    std::optional<QList<int>> splitX;
    std::optional<QList<int>> splitY;
    std::optional<int> checkerTotal;
    std::optional<int> checkerPerRow;
    bool checkerSkipFirst = false;
    bool checkerRotate90 = false;
    std::optional<int> checkerOffset;
    bool noCheckerBorders = false;
    std::optional<QSizeF> border;
    bool saveImageTiles = false;
    bool noPlan = false;
    std::optional<double> baseMm;
    std::optional<double> layerMm;
    std::optional<int> levels;
    std::optional<PrinterBed> bed;         ///< --bed, resolved to a size
    std::optional<double> bedMargin;
    bool strictBed = false;
    bool keepPartial = false;    ///< an incomplete export keeps its finished tiles
    bool resume = false;         ///< make only the tiles a kept partial set lacks
    bool fullResolution = false; ///< no merging of level areas in the meshes
    bool quiet = false;
    bool verbose = false;
    std::optional<int> format;                 ///< ImageTilerState::OutputFormat as int
    bool projectPackage = false;
    bool pauseSwaps = false;
    bool undersideLabels = false;     ///< tile names debossed into the bottoms
    std::optional<double> labelDepth; ///< mm
    std::optional<int> pockets;        ///< UndersidePocket::Kind as int
    std::optional<double> pocketDiameter; ///< mm
    std::optional<double> pocketDepth;    ///< mm
    std::optional<int> pocketCount;       ///< 4, 2 or 1
    std::optional<int> seamKeys;          ///< SeamKeys::Shape as int (given with --seam-keys)
    std::optional<double> filamentDiameter; ///< mm, for the filament estimate
    std::optional<double> purgeMm;          ///< filament purged per colour change
    /// From --filaments, else from the project file given with --settings; checked against
    /// the relief's levels.
    std::optional<QList<Filament>> filaments;

    bool showHelp = false;
    bool showVersion = false;
};

namespace Cli {

/// Reads the arguments (argv[0] first). False with a one-line reason for bad usage. Files are
/// read (the settings file) but nothing is written.
bool parse(const QStringList &arguments, CliOptions *options, QString *error);

/// The --help text.
QString helpText();

/// Checks what depends on the image (split positions inside it).
bool checkAgainstImage(const CliOptions &options, const QImage &image, QString *error);

/// Checks what follows from the options together once they are applied (the overall size that
/// the image and the detail give).
bool checkState(const ImageTilerState &state, QString *error);

/// Applies the settings file, the image and the flags to `state`, in that order; the size
/// follows the image's resolution unless --size, --detail or the settings file give it. With
/// --bed the grid is then fitted to the bed, unless the command line gives the grid itself.
void applyToState(const CliOptions &options, const QImage &image, ImageTilerState *state);

/// What the bed makes of the settings `applyToState` gave: lines to show (the fit or the
/// check), one warning per tile that does not fit, and whether the export may go on. Not ok,
/// with `error`, when --bed asked for a fit that no grid gives, when --strict-bed meets a tile
/// that is too big, or when a bed option has no bed to apply to.
struct BedReport
{
    bool ok = true;
    QString error;
    QStringList notes;
    QStringList warnings;
};
BedReport bedReport(const CliOptions &options, const ImageTilerState &state);

/// With --bed and a grid the command line leaves open: cuts the fewest equal tiles that fit
/// the bed (the last step of applyToState). Nothing changes when no grid fits; bedReport()
/// then says why.
void fitToBed(const CliOptions &options, ImageTilerState *state);

} // namespace Cli
