/*
 * Turns the command line into a CliOptions value and then applies it to an ImageTilerState.
 * parse() registers every entry of kOptions with a QCommandLineParser (helpText() walks the same
 * table), reads each value through the read* helpers, rejects contradicting flags and loads the
 * optional settings and filaments files. The settings file's numbers pass through
 * checkSettingsData() with the same Range limits as the options, so neither path admits a value
 * the other would refuse. Once the image is loaded, checkAgainstImage() checks the split positions
 * against its pixel size. applyToState() loads the settings first and lets each given option
 * override them, sets size and detail last and then fits the grid to the bed; checkState() checks
 * the overall size that results.
 */
#include "CliOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

#include "geometry/CutPlan.h"
#include "host/JsonUtils.h"
#include "host/HeightMap.h"
#include "state/ImageTilerState.h"
#include "tintavor/fileutils/ProjectFile.h"

namespace {

using Mode = ImageTilerState::SplitMode;

// The ranges of the numeric inputs, the same for an option and for the settings file. Sizes,
// spacing and bevel follow the app's dialog; detail and relief stay where the host's meshes
// keep a sensible size.
struct Range
{
    double minimum;
    double maximum;
};
// Every range is inclusive at both ends. kSizeMm bounds --size, --piece, the settings'
// overallSizeMm and pieceSizeMm, and the size checked by checkState().
constexpr Range kSizeMm{0.1, 100000};
constexpr Range kDetail{0.001, 10};
constexpr Range kSpacing{0, 100};
constexpr Range kBevel{0, 10};
constexpr Range kBorderMm{0.1, 1000};
constexpr Range kReliefMm{0.01, 1000};
// Applies to --rows and --cols and to the settings' rows and cols, so a settings file cannot ask
// for more than the command line may.
constexpr int kMaxCount = 1000;
constexpr int kMaxPerRow = 100;
// --checker-total and the settings' checkerTotalTiles share the layout's own tile limit, so the
// same number that the help text prints also bounds them.
constexpr int kMaxTiles = GridLayout::kMaxTiles;
// Pixel bound for --checker-offset and the settings' checkerImageOffset.
constexpr int kMaxOffset = 1000000;
// Settings may come as a whole project file, image included.
constexpr qint64 kMaxSettingsBytes = qint64(256) << 20;

// Option names in the order of the help text; value names empty for flags.
struct OptionSpec
{
    // Long option name without dashes; "output" also gets the short name -o, both in parse() and
    // in helpText().
    const char *name;
    // An empty string marks a flag: parse() then registers the option without a value and
    // helpText() prints no value name.
    const char *valueName;
    const char *help;
};

// Drives both the parser and the help text, so an option added here is accepted and documented at
// once. The "bed" help holds a %1 that helpText() fills with the preset ids.
const OptionSpec kOptions[] = {
    {"output", "OUTDIR", "Output folder (required); created when missing."},
    {"name", "NAME", "Project name used in every file name (default: the image's base name)."},
    {"settings", "FILE",
     "Tiling settings: a \"GrandloomState\" block as saved in a project, or a bare data "
     "object. Flags override it."},
    {"mode", "MODE", "piece, grid or checkerboard."},
    {"size", "WxH", "Overall size in mm (the size of one tile in checkerboard mode)."},
    {"piece", "WxH", "Largest tile in mm (piece mode)."},
    {"rows", "N", "Rows (grid mode; implies --mode grid when no mode is given)."},
    {"cols", "N", "Columns (grid mode; implies --mode grid when no mode is given)."},
    {"detail", "MM",
     "Millimetres per image pixel. Without --size and --detail the size follows the "
     "image's resolution."},
    {"spacing", "X[xY]", "Gap between tiles in mm."},
    {"crop-spacing", "", "Cut the spacing out of the image instead of adding it."},
    {"bevel", "PX", "Bevel width in image pixels where tiles meet."},
    {"no-bevel", "", "No bevel."},
    {"split-x", "LIST",
     "Vertical split lines at pixel x positions (e.g. 400,800); cuts along hand-placed lines "
     "in the grid modes."},
    {"split-y", "LIST", "Horizontal split lines at pixel y positions."},
    {"checker-total", "N", "Number of checkerboard tiles."},
    {"checker-per-row", "N", "Checkerboard tiles per row of the assembly."},
    {"checker-skip-first", "",
     "Shift the even rows of the checkerboard instead of the odd ones, and start the cut one "
     "cell later: the tiles fill the positions an export without it leaves empty."},
    {"checker-rotate90", "", "Rotate the image by 90 degrees before the checkerboard cut."},
    {"checker-offset", "PX", "Shift of the checkerboard crop window in pixels."},
    {"no-checker-borders", "", "No border frame on checkerboard tiles."},
    {"border", "WxH", "Turn the border on: bar width x height in mm."},
    {"save-image-tiles", "", "Also save every tile's image in Image_Tiles."},
    {"no-plan", "", "No planned jobs: every tile is meshed and written directly."},
    {"base-mm", "MM", "Base thickness of the relief in mm."},
    {"layer-mm", "MM", "Height per level in mm."},
    {"levels", "N", "Number of height levels."},
    {"bed", "NAME|XxY",
     "Printer bed: a preset (%1), a bed saved in the app, or its size in mm. Fits the fewest "
     "equal tiles to it (in piece and grid mode, unless --rows, --cols, --piece or split lines "
     "give the grid) and warns of every tile that does not fit."},
    {"bed-margin", "MM", "Kept free on each side of the bed (default 5)."},
    {"strict-bed", "", "A tile that does not fit the bed stops the export before anything is "
                       "written (exit 2)."},
    {"full-resolution", "",
     "Two triangles per pixel everywhere (larger STLs); by default level areas are merged "
     "into larger pieces of the same surface."},
    {"format", "FORMAT",
     "Print files per tile: stl (default), 3mf (ready for the slicer, with the tile's "
     "colour swaps) or both."},
    {"filaments", "FILE",
     "Filaments as a JSON array, e.g. [{\"name\": \"Black\", \"color\": \"#101010\", "
     "\"startLevel\": 1}, ...]. Default: those of the project given with --settings, else "
     "four spread over the image's levels."},
    {"filament-diameter", "MM",
     "Filament diameter for the filament estimate in Filaments.csv: 1.75 (default) or 2.85."},
    {"purge-mm", "MM",
     "Filament purged at each colour change, counted in the estimate's totals (default 50)."},
    {"project-3mf", "",
     "Also write plate packages for OrcaSlicer / Bambu Studio: every tile on a plate of its "
     "own, at most 36 plates per package (<name>.plates.3mf, or .plates-1.3mf, ...)."},
    {"pause-swaps", "", "Pause for each swap instead of a colour change."},
    {"underside-labels", "",
     "Deboss each tile's name and an arrow to the picture's top into its bottom face "
     "(mirrored, so it reads with the tile turned over). Tiles too thin or too small for a "
     "label are named in the summary."},
    {"label-depth", "MM", "Depth of the underside labels (default 0.4; shallower where the "
                          "tile is thin)."},
    {"pockets", "KIND",
     "Mounting pockets on each tile's back: magnet (round pockets) or keyhole (slots that "
     "hang the tile on screws). Only where the relief leaves enough material over them; "
     "tiles that cannot take them are named in the summary."},
    {"pocket-diameter", "MM",
     "Magnet pocket diameter, or a keyhole's hole for the screw head (default 6.2)."},
    {"pocket-depth", "MM",
     "Magnet pocket depth, or a keyhole's depth for the head (default 3.2)."},
    {"pocket-count", "N",
     "Pockets per tile: 4 (the corners, default), 2 (the top corners) or 1 (the middle); "
     "small tiles get one in the middle."},
    {"seam-keys", "SHAPE",
     "Keys that lock neighbouring tiles of a grid or manual cut together: straight or "
     "butterfly slots cut into the backs of both tiles at every seam, and a key piece STL per "
     "size to print and press in (off: none). Sized from the relief's base, which must be at "
     "least 1.6 mm; not for checkerboard tiles."},
    {"keep-partial", "",
     "When the export is cancelled or fails, put the finished tiles into the folder as a "
     "partial set (GridLayout.png marks the missing ones) instead of leaving the folder as it "
     "was."},
    {"resume", "",
     "Make only the tiles that a partial set of the same settings in the folder lacks (other "
     "settings start over, saying so)."},
    {"quiet", "", "No progress and no summary; only errors."},
    {"verbose", "",
     "Also show the debug output of the export and the host, and Qt's own warnings."},
};

// Word-wraps `text` to 80 columns, continuation lines indented by `indent`.
QString wrapped(const QString &text, int indent)
{
    // Greedy wrap. With indent 29 the text gets 51 columns per line: at column 45 a 7-letter word
    // needs 45 + 1 + 7 = 53 > 51, so it starts a new line with 29 spaces. A word longer than the
    // width still goes on a line of its own, unbroken. The first line is not indented; the caller
    // pads it.
    const int width = 80 - indent;
    QString result;
    int column = 0;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (column > 0 && column + 1 + word.size() > width) {
            result += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = 0;
        } else if (column > 0) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += int(word.size());
    }
    return result;
}

// Message shape for every option error, e.g. "--rows 'abc': not a whole number".
QString optionError(const QString &option, const QString &value, const QString &what)
{
    return QStringLiteral("--%1 '%2': %3").arg(option, value, what);
}

// Surrounding spaces are trimmed first. Infinity and NaN are refused even if the conversion
// accepts them, so later range checks never see them. On failure *value is left untouched.
bool toNumber(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// "between 0.1 and 100000" in the shortest plain notation.
QString rangeText(double minimum, double maximum)
{
    // 'g' with ten significant digits prints 0.1 and 100000 as written, not in exponent form.
    return QStringLiteral("between %1 and %2")
        .arg(QString::number(minimum, 'g', 10), QString::number(maximum, 'g', 10));
}

// A number from `minimum` to `maximum`, both allowed.
bool readDouble(const QCommandLineParser &parser, const QString &option, double minimum,
                double maximum, std::optional<double> *out, QString *error)
{
    // An absent option is a success that leaves *out empty, so applyToState() keeps whatever the
    // settings or the defaults hold for it.
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    double v = 0;
    if (!toNumber(text, &v)) {
        *error = optionError(option, text, QStringLiteral("not a number"));
        return false;
    }
    // Both ends are allowed: --detail 10 passes and 10.0001 fails.
    if (v < minimum || v > maximum) {
        *error = optionError(option, text,
                             QStringLiteral("must be %1").arg(rangeText(minimum, maximum)));
        return false;
    }
    *out = v;
    return true;
}

bool readInt(const QCommandLineParser &parser, const QString &option, int minimum, int maximum,
             std::optional<int> *out, QString *error)
{
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    bool ok = false;
    // Decimals, overflow past int and stray characters all fail the conversion, e.g. "2.5" or "3
    // rows".
    const int v = text.trimmed().toInt(&ok);
    if (!ok) {
        *error = optionError(option, text, QStringLiteral("not a whole number"));
        return false;
    }
    if (v < minimum || v > maximum) {
        *error = optionError(option, text,
                             QStringLiteral("must be between %1 and %2").arg(minimum).arg(maximum));
        return false;
    }
    *out = v;
    return true;
}

// "WxH" (or a single number for both when `single` is allowed); each component from
// `minimum` to `maximum`.
bool readSize(const QCommandLineParser &parser, const QString &option, bool single,
              double minimum, double maximum, std::optional<QSizeF> *out, QString *error)
{
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    // Lowercased so "200X150" is accepted as well. "200x150" splits into two parts; "1x2x3" or
    // "5x" fail, the latter because the empty second part is not a number.
    const QStringList parts = text.toLower().split(QLatin1Char('x'));
    double w = 0;
    double h = 0;
    bool ok = false;
    // A single number is accepted only where `single` allows it (--spacing), and then it is used
    // for both sides: "5" gives 5 x 5.
    if (parts.size() == 2)
        ok = toNumber(parts[0], &w) && toNumber(parts[1], &h);
    else if (parts.size() == 1 && single)
        ok = toNumber(parts[0], &w) && toNumber(parts[0], &h);
    if (!ok) {
        *error = optionError(option, text,
                             single ? QStringLiteral("expected X or XxY in mm")
                                    : QStringLiteral("expected WxH in mm, e.g. 200x150"));
        return false;
    }
    // Each side is checked on its own, so --spacing 0x101 fails on the 101 alone.
    if (w < minimum || w > maximum || h < minimum || h > maximum) {
        *error = optionError(option, text,
                             QStringLiteral("each value must be %1 mm")
                                 .arg(rangeText(minimum, maximum)));
        return false;
    }
    *out = QSizeF(w, h);
    return true;
}

bool readList(const QCommandLineParser &parser, const QString &option,
              std::optional<QList<int>> *out, QString *error)
{
    if (!parser.isSet(option))
        return true;
    const QString text = parser.value(option);
    QList<int> list;
    // Empty parts are skipped, so "400,,800," gives [400, 800]. Neither order, duplicates nor
    // range are checked here; checkSplits() checks the range once the image size is known. A value
    // of "" yields an empty but present list.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        if (!ok) {
            *error = optionError(option, text,
                                 QStringLiteral("expected pixel positions like 400,800"));
            return false;
        }
        list.append(v);
    }
    *out = list;
    return true;
}

// The numbers a settings block may hold, with the same limits as the options that set them.
struct SettingRange
{
    // Key in the settings' data object; keys outside this table and the two size keys are not
    // checked.
    const char *key;
    double minimum;
    double maximum;
    // True for counts and the mode index: a value with a fraction, such as 2.5, is refused even
    // when it lies in range.
    bool whole;
};

// The limits mirror those of the matching options; splitMode 0 to 2 covers the three split modes.
const SettingRange kSettingRanges[] = {
    {"rows", 1, kMaxCount, true},
    {"cols", 1, kMaxCount, true},
    {"splitMode", 0, 2, true},
    {"detailMm", kDetail.minimum, kDetail.maximum, false},
    {"bevelUnits", kBevel.minimum, kBevel.maximum, false},
    {"tileSpacingXmm", kSpacing.minimum, kSpacing.maximum, false},
    {"tileSpacingYmm", kSpacing.minimum, kSpacing.maximum, false},
    {"checkerMaxPerRow", 1, kMaxPerRow, true},
    {"checkerTotalTiles", 1, kMaxTiles, true},
    {"checkerImageOffset", 0, kMaxOffset, true},
};

// Every number of the settings' data inside its range; anything else is refused by name, so
// a settings file cannot bring in what the options would refuse.
bool checkSettingsData(const QString &path, const QJsonObject &data, QString *error)
{
    // A bare JSON value cannot form a document, so it is wrapped in a one-element array, written
    // compactly and the brackets are cut off: "abc" becomes ["abc"] and is shown as "abc". The
    // lambda always returns false so callers can return its result directly.
    const auto refuse = [&](const QString &key, const QJsonValue &value, const QString &what) {
        QString shown = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(
            QJsonDocument::Compact));
        shown = shown.mid(1, shown.size() - 2);
        *error = QStringLiteral("--settings '%1': \"%2\" %3: %4").arg(path, key, shown, what);
        return false;
    };
    for (const SettingRange &range : kSettingRanges) {
        const QString key = QLatin1String(range.key);
        if (!data.contains(key))
            continue;
        const QJsonValue value = data.value(key);
        const double v = value.toDouble();
        if (!value.isDouble() || (range.whole && v != std::floor(v))) {
            return refuse(key, value,
                          range.whole ? QStringLiteral("expected a whole number")
                                      : QStringLiteral("expected a number"));
        }
        // Inclusive bounds, the same as for the option that sets the value.
        if (v < range.minimum || v > range.maximum) {
            return refuse(key, value, QStringLiteral("must be %1")
                                          .arg(rangeText(range.minimum, range.maximum)));
        }
    }
    // Sizes are {"width", "height"} objects; each side must lie in kSizeMm, as for --size and
    // --piece. An absent key is skipped.
    for (const char *name : {"overallSizeMm", "pieceSizeMm"}) {
        const QString key = QLatin1String(name);
        if (!data.contains(key))
            continue;
        const QJsonValue value = data.value(key);
        QSizeF size;
        if (!JsonUtils::fromJson(value, size))
            return refuse(key, value, QStringLiteral("expected {\"width\": W, \"height\": H}"));
        for (double v : {size.width(), size.height()}) {
            if (v < kSizeMm.minimum || v > kSizeMm.maximum) {
                return refuse(key, value, QStringLiteral("each value must be %1 mm")
                                              .arg(rangeText(kSizeMm.minimum, kSizeMm.maximum)));
            }
        }
    }
    return true;
}

bool readSettingsFile(const QString &path, QJsonObject *settings, QJsonValue *filaments,
                      QString *error)
{
    // The host's project reader, with a cap: a device or a huge file is refused early.
    QJsonObject object;
    QString reason;
    // Failures such as an unreadable file, bad JSON or a file over the cap come back in `reason`
    // and are reported under the option's name.
    if (!ProjectFile::readJson(path, object, &reason, kMaxSettingsBytes)) {
        *error = QStringLiteral("--settings '%1': %2").arg(path, reason);
        return false;
    }
    // A whole project file also carries the project's filaments.
    *filaments = object.value(QStringLiteral("project")).toObject().value(
        QStringLiteral("filaments"));
    // A whole project file carries the block under its name.
    const QJsonValue block = object.value(QStringLiteral("GrandloomState"));
    // Three shapes are accepted: a whole project with a "GrandloomState" object, a block with a
    // "data" object, or a bare data object. A "GrandloomState" of another type is refused rather
    // than ignored.
    if (block.isObject())
        object = block.toObject();
    else if (!block.isUndefined()) {
        *error = QStringLiteral("--settings '%1': \"GrandloomState\" is not an object").arg(path);
        return false;
    }
    const QJsonValue data = object.value(QStringLiteral("data"));
    if (!data.isUndefined() && !data.isObject()) {
        *error = QStringLiteral("--settings '%1': \"data\" is not an object").arg(path);
        return false;
    }
    // The numbers are checked in "data" when there is one, otherwise in the bare object. *settings
    // still gets the whole block, which state->fromJson() reads later.
    if (!checkSettingsData(path, data.isObject() ? data.toObject() : object, error))
        return false;
    *settings = object;
    return true;
}

// A split must lie strictly inside the image: for a width of 1200, positions 1 to 1199 pass and 0
// or 1200 fail. An absent or empty list passes.
bool checkSplits(const std::optional<QList<int>> &splits, int extent, const char *option,
                 QString *error)
{
    if (!splits)
        return true;
    for (int v : *splits) {
        if (v <= 0 || v >= extent) {
            *error = QStringLiteral("--%1: split %2 is outside the image (1 to %3)")
                         .arg(QLatin1String(option)).arg(v).arg(extent - 1);
            return false;
        }
    }
    return true;
}

QSizeF scaledBy(const QSize &px, double factor)
{
    return QSizeF(px.width() * factor, px.height() * factor);
}

// Sets detail and size together, the size from the image's pixels at that detail (one tile's
// share of it in checkerboard mode, as the settings model does).
void applyDetail(ImageTilerState *state, double detail)
{
    // Example: 2000 x 1000 px at 0.2 mm gives 400 x 200 mm; in checkerboard mode with 4 columns
    // and 2 rows the stored size is one tile's share, 100 x 100 mm.
    QSizeF size = scaledBy(state->imagePixelSize(), detail);
    if (state->splitMode() == Mode::Checkerboard)
        size = QSizeF(size.width() / state->effectiveCols(), size.height() / state->effectiveRows());
    // Detail is set before the size, and the size is always the one derived from this detail.
    state->setDetailMm(detail);
    state->setOverallSizeMm(size);
}

} // namespace

namespace Cli {

// Hand-built instead of QCommandLineParser's own help so that the usage, exit codes and examples
// can be laid out here.
QString helpText()
{
    QString text = QStringLiteral(
        "Usage: grandloom IMAGE -o OUTDIR [options]\n"
        "Cuts IMAGE into printable relief tiles and writes one STL per tile (STLs/) or a\n"
        "3MF with its colour swaps (3MFs/), the assembly diagram GridLayout.png, the swap\n"
        "table Swaps.csv and a project file into OUTDIR.\n\nOptions:\n");
    for (const OptionSpec &spec : kOptions) {
        // The left column is "  --name VALUE"; only "output" is shown with its short -o form.
        QString left = QStringLiteral("  --%1").arg(QLatin1String(spec.name));
        if (qstrcmp(spec.name, "output") == 0)
            left = QStringLiteral("  -o, --output");
        if (spec.valueName[0])
            left += QLatin1Char(' ') + QLatin1String(spec.valueName);
        QString help = QLatin1String(spec.help);
        // Fills the %1 in the bed help with the ids of the known presets, joined by commas.
        if (qstrcmp(spec.name, "bed") == 0) {
            QStringList presets;
            for (const PrinterBed &bed : PrinterBeds::presets())
                presets.append(bed.id);
            help = help.arg(presets.join(QLatin1String(", ")));
        }
        // Left column padded to 28, one space, then the help wrapped with indent 29 so
        // continuation lines line up under the first. leftJustified() does not cut a longer left
        // column; it would only push that first line to the right.
        text += left.leftJustified(28) + QLatin1Char(' ') + wrapped(help, 29) + '\n';
    }
    text += QStringLiteral("  -h, --help").leftJustified(28) + " Show this help.\n";
    text += QStringLiteral("  -v, --version").leftJustified(28) + " Show the version.\n";
    // The second number is the side of a square grid holding the tile limit, the square root
    // rounded to the nearest whole number.
    text += QStringLiteral(
        "\nOne export makes at most %1 tiles (a %2 x %2 grid); more is refused before\n"
        "anything is written. Only one export at a time writes into an output folder.\n"
        "\nExit status: 0 all tiles and files written, 1 some tiles skipped or failed or a\n"
        "file not written, 2 bad usage or input (nothing written), 130 cancelled with\n"
        "Ctrl-C.\n"
        "\nExamples:\n"
        "  grandloom photo.png -o out --mode grid --rows 2 --cols 3 --detail 0.2\n"
        "  grandloom photo.png -o out --mode piece --piece 200x200 --size 600x400\n"
        "  grandloom photo.png -o out --mode checkerboard --size 50x50 --checker-total 8\n")
        .arg(GridLayout::kMaxTiles)
        .arg(int(std::lround(std::sqrt(double(GridLayout::kMaxTiles)))));
    return text;
}

bool parse(const QStringList &arguments, CliOptions *options, QString *error)
{
    QCommandLineParser parser;
    // A single dash before a word is read as a long option, so "-output" means --output and "-ov"
    // is not split into -o and -v; "-o" still matches because "o" is a registered name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionSpec &spec : kOptions) {
        QStringList names{QLatin1String(spec.name)};
        if (qstrcmp(spec.name, "output") == 0)
            names.prepend(QStringLiteral("o"));
        parser.addOption(QCommandLineOption(names, QLatin1String(spec.help),
                                            QLatin1String(spec.valueName)));
    }
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help.")));
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Show the version.")));

    // parse() rather than process(), so an unknown option or a missing value comes back as error
    // text instead of ending the program.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Built locally and copied to *options only on success, so a failed parse leaves the caller's
    // options as they were.
    CliOptions o;
    // Help and version return before any other check, so "grandloom --help" needs no image or
    // output folder.
    if (parser.isSet(QStringLiteral("help"))) {
        o.showHelp = true;
        *options = o;
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        o.showVersion = true;
        *options = o;
        return true;
    }

    // Exactly one positional argument: none or two are both errors.
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("missing IMAGE (see --help)");
        return false;
    }
    if (positional.size() > 1) {
        *error = QStringLiteral("unexpected argument '%1' (one IMAGE only)").arg(positional[1]);
        return false;
    }
    o.imagePath = positional.first();
    o.outputDir = parser.value(QStringLiteral("output"));
    if (o.outputDir.isEmpty()) {
        *error = QStringLiteral("missing output folder: -o OUTDIR");
        return false;
    }
    // Defaults to the image name without its last suffix: "photo.v2.png" gives "photo.v2". An
    // image named ".png" gives an empty name, which the check below refuses, as it does a name of
    // only spaces.
    o.name = parser.isSet(QStringLiteral("name")) ? parser.value(QStringLiteral("name"))
                                                  : QFileInfo(o.imagePath).completeBaseName();
    if (o.name.trimmed().isEmpty()) {
        *error = QStringLiteral("--name: the project name must not be empty");
        return false;
    }

    // Case-insensitive, so "Grid" works too.
    if (parser.isSet(QStringLiteral("mode"))) {
        const QString mode = parser.value(QStringLiteral("mode")).toLower();
        if (mode == QLatin1String("piece"))
            o.mode = int(Mode::ByPieceSize);
        else if (mode == QLatin1String("grid"))
            o.mode = int(Mode::ByGridCount);
        else if (mode == QLatin1String("checkerboard"))
            o.mode = int(Mode::Checkerboard);
        else {
            *error = optionError(QStringLiteral("mode"), parser.value(QStringLiteral("mode")),
                                 QStringLiteral("expected piece, grid or checkerboard"));
            return false;
        }
    }

    // Short-circuits at the first failing reader, so *error holds that option's message and the
    // options after it are not read; the order here decides which error is shown when several are
    // wrong.
    const bool ok =
        readSize(parser, QStringLiteral("size"), false, kSizeMm.minimum, kSizeMm.maximum,
                 &o.size, error)
        && readSize(parser, QStringLiteral("piece"), false, kSizeMm.minimum, kSizeMm.maximum,
                    &o.piece, error)
        && readInt(parser, QStringLiteral("rows"), 1, kMaxCount, &o.rows, error)
        && readInt(parser, QStringLiteral("cols"), 1, kMaxCount, &o.cols, error)
        && readDouble(parser, QStringLiteral("detail"), kDetail.minimum, kDetail.maximum,
                      &o.detail, error)
        && readSize(parser, QStringLiteral("spacing"), true, kSpacing.minimum, kSpacing.maximum,
                    &o.spacing, error)
        && readDouble(parser, QStringLiteral("bevel"), kBevel.minimum, kBevel.maximum, &o.bevel,
                      error)
        && readList(parser, QStringLiteral("split-x"), &o.splitX, error)
        && readList(parser, QStringLiteral("split-y"), &o.splitY, error)
        && readInt(parser, QStringLiteral("checker-total"), 1, kMaxTiles, &o.checkerTotal, error)
        && readInt(parser, QStringLiteral("checker-per-row"), 1, kMaxPerRow, &o.checkerPerRow,
                   error)
        && readInt(parser, QStringLiteral("checker-offset"), 0, kMaxOffset, &o.checkerOffset,
                   error)
        && readSize(parser, QStringLiteral("border"), false, kBorderMm.minimum,
                    kBorderMm.maximum, &o.border, error)
        && readDouble(parser, QStringLiteral("base-mm"), kReliefMm.minimum, kReliefMm.maximum,
                      &o.baseMm, error)
        && readDouble(parser, QStringLiteral("layer-mm"), kReliefMm.minimum, kReliefMm.maximum,
                      &o.layerMm, error)
        && readInt(parser, QStringLiteral("levels"), 1, 255, &o.levels, error);
    if (!ok)
        return false;

    o.cropSpacing = parser.isSet(QStringLiteral("crop-spacing"));
    o.noBevel = parser.isSet(QStringLiteral("no-bevel"));
    o.checkerSkipFirst = parser.isSet(QStringLiteral("checker-skip-first"));
    o.checkerRotate90 = parser.isSet(QStringLiteral("checker-rotate90"));
    o.noCheckerBorders = parser.isSet(QStringLiteral("no-checker-borders"));
    o.saveImageTiles = parser.isSet(QStringLiteral("save-image-tiles"));
    o.noPlan = parser.isSet(QStringLiteral("no-plan"));
    o.fullResolution = parser.isSet(QStringLiteral("full-resolution"));
    o.quiet = parser.isSet(QStringLiteral("quiet"));
    o.strictBed = parser.isSet(QStringLiteral("strict-bed"));
    o.keepPartial = parser.isSet(QStringLiteral("keep-partial"));
    o.resume = parser.isSet(QStringLiteral("resume"));
    // A preset, a saved bed or an explicit XxY size; the resolver explains a refusal in `why`.
    if (parser.isSet(QStringLiteral("bed"))) {
        PrinterBed bed;
        QString why;
        if (!PrinterBeds::resolve(parser.value(QStringLiteral("bed")), &bed, &why)) {
            *error = optionError(QStringLiteral("bed"), parser.value(QStringLiteral("bed")), why);
            return false;
        }
        o.bed = bed;
    }
    if (!readDouble(parser, QStringLiteral("filament-diameter"), 1.0, 4.0, &o.filamentDiameter,
                    error)
        || !readDouble(parser, QStringLiteral("purge-mm"), 0, 2000, &o.purgeMm, error))
        return false;
    // Read after the other numbers, so a bad margin is reported only when everything above is
    // valid.
    if (!readDouble(parser, QStringLiteral("bed-margin"), 0, PrinterBeds::MaxMarginMm,
                    &o.bedMargin, error))
        return false;
    // The range check alone is not enough; the margin must also pass the bed list's own usability
    // test, which reports the same range.
    if (o.bedMargin && !PrinterBeds::isUsableMargin(*o.bedMargin)) {
        *error = optionError(QStringLiteral("bed-margin"),
                             parser.value(QStringLiteral("bed-margin")),
                             QStringLiteral("must be between 0 and %1")
                                 .arg(PrinterBeds::MaxMarginMm));
        return false;
    }
    o.verbose = parser.isSet(QStringLiteral("verbose"));

    if (o.quiet && o.verbose) {
        *error = QStringLiteral("--quiet and --verbose contradict each other");
        return false;
    }
    // o.bevel counts as given even at 0, so "--bevel 0 --no-bevel" is refused as well.
    if (o.noBevel && o.bevel) {
        *error = QStringLiteral("--bevel and --no-bevel contradict each other");
        return false;
    }
    // Rows or columns imply grid mode only when no --mode was given; "--mode piece --rows 3" stays
    // in piece mode.
    if (!o.mode && (o.rows || o.cols))
        o.mode = int(Mode::ByGridCount);
    // Only a mode given on the command line is checked here; a mode that comes from the settings
    // file is not seen at this point.
    if (o.mode == int(Mode::Checkerboard) && (o.splitX || o.splitY)) {
        *error = QStringLiteral("--split-x/--split-y do not apply in checkerboard mode");
        return false;
    }

    // Stays undefined unless --settings names a whole project that carries filaments.
    QJsonValue projectFilaments(QJsonValue::Undefined);
    if (parser.isSet(QStringLiteral("settings"))) {
        QJsonObject settings;
        if (!readSettingsFile(parser.value(QStringLiteral("settings")), &settings,
                              &projectFilaments, error))
            return false;
        o.settings = settings;
    }

    // Case-insensitive; an unset format leaves the state's own choice until the 3MF options below
    // may set it.
    if (parser.isSet(QStringLiteral("format"))) {
        const QString format = parser.value(QStringLiteral("format")).toLower();
        if (format == QLatin1String("stl"))
            o.format = int(ImageTilerState::OutputFormat::Stl);
        else if (format == QLatin1String("3mf"))
            o.format = int(ImageTilerState::OutputFormat::ThreeMf);
        else if (format == QLatin1String("both"))
            o.format = int(ImageTilerState::OutputFormat::Both);
        else {
            *error = optionError(QStringLiteral("format"), parser.value(QStringLiteral("format")),
                                 QStringLiteral("expected stl, 3mf or both"));
            return false;
        }
    }
    o.undersideLabels = parser.isSet(QStringLiteral("underside-labels"));
    if (!readDouble(parser, QStringLiteral("label-depth"), ImageTilerState::kMinLabelDepthMm,
                    ImageTilerState::kMaxLabelDepthMm, &o.labelDepth, error))
        return false;
    // The depth alone is refused so that a forgotten --underside-labels does not pass silently.
    if (o.labelDepth && !o.undersideLabels) {
        *error = QStringLiteral("--label-depth needs --underside-labels");
        return false;
    }
    if (parser.isSet(QStringLiteral("pockets"))) {
        const QString kind = parser.value(QStringLiteral("pockets")).toLower();
        const UndersidePocket::Kind k = UndersidePocket::kindFromName(kind);
        // Kind::None stands for any name that is neither magnet nor keyhole, so a typo is refused
        // here.
        if (k == UndersidePocket::Kind::None) {
            *error = optionError(QStringLiteral("pockets"), parser.value(QStringLiteral("pockets")),
                                 QStringLiteral("expected magnet or keyhole"));
            return false;
        }
        o.pockets = int(k);
    }
    if (!readDouble(parser, QStringLiteral("pocket-diameter"), UndersidePocket::kMinDiameterMm,
                    UndersidePocket::kMaxDiameterMm, &o.pocketDiameter, error)
        || !readDouble(parser, QStringLiteral("pocket-depth"), UndersidePocket::kMinDepthMm,
                       UndersidePocket::kMaxDepthMm, &o.pocketDepth, error)
        || !readInt(parser, QStringLiteral("pocket-count"), 1, 4, &o.pocketCount, error))
        return false;
    // 3 lies inside the read range of 1 to 4 but is not a supported layout, so it is refused
    // separately.
    if (o.pocketCount && *o.pocketCount == 3) {
        *error = optionError(QStringLiteral("pocket-count"),
                             parser.value(QStringLiteral("pocket-count")),
                             QStringLiteral("expected 4, 2 or 1"));
        return false;
    }
    if ((o.pocketDiameter || o.pocketDepth || o.pocketCount) && !o.pockets) {
        *error = QStringLiteral("--pocket-diameter, --pocket-depth and --pocket-count need "
                                "--pockets");
        return false;
    }
    // Builds the pocket settings as the state will see them, with defaults where no size was
    // given, and refuses combinations that UndersidePocket::refusal() reports before anything is
    // written.
    if (o.pockets) {
        UndersidePocket::Settings pocket;
        pocket.kind = UndersidePocket::Kind(*o.pockets);
        pocket.diameterMm = o.pocketDiameter.value_or(pocket.diameterMm);
        pocket.depthMm = o.pocketDepth.value_or(pocket.depthMm);
        const QString refused = UndersidePocket::refusal(pocket);
        if (!refused.isEmpty()) {
            *error = QStringLiteral("--pockets %1: %2")
                         .arg(UndersidePocket::kindName(pocket.kind), refused);
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("seam-keys"))) {
        bool known = false;
        const SeamKeys::Shape shape =
            SeamKeys::shapeFromName(parser.value(QStringLiteral("seam-keys")), &known);
        // "off" is a known name too and is stored as a shape, so it can switch keys off that a
        // settings file turns on.
        if (!known) {
            *error = optionError(QStringLiteral("seam-keys"),
                                 parser.value(QStringLiteral("seam-keys")),
                                 QStringLiteral("expected straight, butterfly or off"));
            return false;
        }
        o.seamKeys = int(shape);
    }
    o.projectPackage = parser.isSet(QStringLiteral("project-3mf"));
    o.pauseSwaps = parser.isSet(QStringLiteral("pause-swaps"));
    // Either 3MF-only option without --format selects 3MF output; an explicit stl is refused
    // below, while both passes.
    if ((o.projectPackage || o.pauseSwaps) && !o.format)
        o.format = int(ImageTilerState::OutputFormat::ThreeMf);
    if ((o.projectPackage || o.pauseSwaps) && o.format == int(ImageTilerState::OutputFormat::Stl)) {
        *error = QStringLiteral("--project-3mf and --pause-swaps need --format 3mf or both");
        return false;
    }

    // Filaments are checked against the levels the relief will have.
    const int levels = o.levels.value_or(ReliefSettings().levels);
    if (parser.isSet(QStringLiteral("filaments"))) {
        const QString path = parser.value(QStringLiteral("filaments"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--filaments '%1': %2").arg(path, file.errorString());
            return false;
        }
        QJsonParseError parseError;
        // Only the first 1 MiB is read, so a longer file is parsed cut short and in general fails
        // as JSON.
        const QJsonDocument doc = QJsonDocument::fromJson(file.read(1 << 20), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            *error = QStringLiteral("--filaments '%1': not JSON (%2)")
                         .arg(path, parseError.errorString());
            return false;
        }
        QList<Filament> list;
        QString reason;
        // An array or an object is handed on as it is; Filaments::fromJson() decides which shape
        // it accepts.
        const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        if (!Filaments::fromJson(value, levels, &list, &reason)) {
            *error = QStringLiteral("--filaments '%1': %2").arg(path, reason);
            return false;
        }
        o.filaments = list;
    } else if (!projectFilaments.isUndefined()) {
        QList<Filament> list;
        QString reason;
        if (!Filaments::fromJson(projectFilaments, levels, &list, &reason)) {
            *error = QStringLiteral("--settings '%1': the project's filaments: %2")
                         .arg(parser.value(QStringLiteral("settings")), reason);
            return false;
        }
        o.filaments = list;
    }

    *options = o;
    return true;
}

// Needs the loaded image, so it runs after parse(); positions are image pixels, x against the
// width and y against the height.
bool checkAgainstImage(const CliOptions &options, const QImage &image, QString *error)
{
    return checkSplits(options.splitX, image.width(), "split-x", error)
        && checkSplits(options.splitY, image.height(), "split-y", error);
}

bool checkState(const ImageTilerState &state, QString *error)
{
    const QSizeF size = state.overallSizeMm();
    for (double v : {size.width(), size.height()}) {
        // Written as a negated range test so that a NaN size fails as well.
        if (!(v >= kSizeMm.minimum && v <= kSizeMm.maximum)) {
            *error = QStringLiteral("the overall size that follows from the image and "
                                    "--size/--detail is %1 x %2 mm; each value must be %3 mm")
                         .arg(size.width(), 0, 'g', 6)
                         .arg(size.height(), 0, 'g', 6)
                         .arg(rangeText(kSizeMm.minimum, kSizeMm.maximum));
            return false;
        }
    }
    return true;
}

void applyToState(const CliOptions &o, const QImage &image, ImageTilerState *state)
{
    // Settings first, so every option given below overrides the value the file loaded.
    if (o.settings)
        state->fromJson(*o.settings);
    // Read before setImage() so the size the settings held is still at hand for the aspect test
    // below, whatever setImage() does to it.
    const QSizeF storedSize = state->overallSizeMm();
    state->setImage(image, false);

    // Each setter runs only for an option that was given, leaving the loaded or default value
    // otherwise.
    if (o.mode)
        state->setSplitMode(Mode(*o.mode));
    if (o.piece)
        state->setPieceSizeMm(*o.piece);
    if (o.rows)
        state->setRows(*o.rows);
    if (o.cols)
        state->setCols(*o.cols);
    if (o.spacing)
        state->setTileSpacingMm(o.spacing->width(), o.spacing->height());
    if (o.cropSpacing)
        state->setDestructiveSpacing(true);
    if (o.noBevel)
        state->setBevelEnabled(false);
    // A bevel width also switches the bevel on, even when the settings had it off.
    if (o.bevel) {
        state->setBevelEnabled(true);
        state->setBevelUnits(*o.bevel);
    }
    // Either list turns manual splits on; the list not given becomes empty, replacing any loaded
    // lines for that axis.
    if (o.splitX || o.splitY) {
        state->setUseManualSplits(true);
        state->setManualVerticalSplitsPx(o.splitX.value_or(QList<int>()));
        state->setManualHorizontalSplitsPx(o.splitY.value_or(QList<int>()));
    }
    if (o.checkerTotal)
        state->setCheckerTotalTiles(*o.checkerTotal);
    if (o.checkerPerRow)
        state->setCheckerMaxPerRow(*o.checkerPerRow);
    if (o.checkerSkipFirst)
        state->setCheckerSkipFirst(true);
    if (o.checkerRotate90)
        state->setCheckerRotate90(true);
    if (o.checkerOffset)
        state->setCheckerImageOffset(*o.checkerOffset);
    if (o.noCheckerBorders)
        state->setCheckerBordersEnabled(false);
    if (o.saveImageTiles)
        state->setSaveImageParts(true);
    if (o.bed)
        state->setBed(o.bed->id, o.bed->sizeMm);
    if (o.bedMargin)
        state->setBedMarginMm(*o.bedMargin);
    if (o.format)
        state->setOutputFormat(ImageTilerState::OutputFormat(*o.format));
    if (o.projectPackage)
        state->setProjectPackage(true);
    if (o.pauseSwaps)
        state->setPauseForColourSwaps(true);
    if (o.undersideLabels)
        state->setUndersideLabels(true);
    if (o.labelDepth)
        state->setLabelDepthMm(*o.labelDepth);
    if (o.pockets)
        state->setMountingPockets(UndersidePocket::Kind(*o.pockets));
    if (o.pocketDiameter)
        state->setPocketDiameterMm(*o.pocketDiameter);
    if (o.pocketDepth)
        state->setPocketDepthMm(*o.pocketDepth);
    if (o.pocketCount)
        state->setPocketCount(*o.pocketCount);
    if (o.seamKeys)
        state->setSeamKeys(SeamKeys::Shape(*o.seamKeys));
    if (o.filamentDiameter)
        state->setFilamentDiameterMm(*o.filamentDiameter);
    if (o.purgeMm)
        state->setPurgeMmPerSwap(*o.purgeMm);

    // Size and detail last: the checkerboard share depends on the mode and the tile count.
    if (o.size && o.detail) {
        // Both given explicitly: take them as they are.
        state->setDetailLocked(false);
        // The explicit pair is used as it stands, without the checkerboard share that
        // applyDetail() would apply.
        state->setDetailMm(*o.detail);
        state->setOverallSizeMm(*o.size);
    } else if (o.size) {
        state->setOverallSizeMm(*o.size);
    } else if (o.detail) {
        // Derives the size from the image and this detail, per tile in checkerboard mode.
        applyDetail(state, *o.detail);
    } else {
        // A loaded size stays when it still fits the image's proportions.
        const double imageAspect = double(image.width()) / image.height();
        // Without settings the size is always suggested. With settings, checkerboard keeps the
        // stored tile size; otherwise the stored aspect must be within 0.05 of the image's: 300 x
        // 200 (1.5) against 1920 x 1080 (1.778) differs by 0.278, so a new size is suggested.
        const bool keepStored = o.settings && storedSize.height() > 0
            && (state->splitMode() == Mode::Checkerboard
                || std::abs(storedSize.width() / storedSize.height() - imageAspect) <= 0.05);
        if (!keepStored) {
            const QSizeF suggested = state->suggestedOverallSizeMm();
            // Takes only the suggested width and turns it into mm per pixel, e.g. 400 mm over 2000
            // px gives 0.2; applyDetail() then derives the height from the image's own
            // proportions.
            applyDetail(state, suggested.width() / image.width());
        } else if (state->detailLocked()) {
            // The stored detail belongs to the image the settings were saved with; bring it
            // to this image's pixels so that meshes and layout agree.
            const int share = state->splitMode() == Mode::Checkerboard ? state->effectiveCols() : 1;
            // In checkerboard mode the stored width is one tile's, so it is multiplied by the
            // column count: 100 mm with 4 columns over 2000 px gives 0.2 mm per pixel.
            state->setDetailLocked(false);
            state->setDetailMm(storedSize.width() * share / image.width());
        }
    }

    // The grid follows the bed once the size is known.
    fitToBed(o, state);
}

} // namespace Cli
