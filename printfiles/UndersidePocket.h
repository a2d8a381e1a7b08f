#pragma once

#include <QString>

#include <vector>

#include "printfiles/UndersideCut.h"
#include "printfiles/UndersideLabel.h"

/// Mounting pockets on a tile's back: round pockets for magnets, or keyhole slots that hang the
/// tile on screws. Placed at the tile's corners (or one in the middle of a small tile) where the
/// relief above leaves enough material over them, and cut like the underside label.
namespace UndersidePocket {

enum class Kind { None, Magnet, Keyhole };

/// How many pockets a tile gets and where: the four corners, the two top corners (to hang
/// it), or one in the middle.
enum class Layout { Corners = 4, TopCorners = 2, Centre = 1 };

struct Settings
{
    Kind kind = Kind::None;
    /// Magnet: the pocket's diameter. Keyhole: the screw head's hole (the slot above it is
    /// half as wide, for the shank).
    double diameterMm = 6.2;
    /// Magnet: the pocket's depth. Keyhole: the depth of the chamber the head slides into.
    double depthMm = 3.2;
    Layout layout = Layout::Corners;
    double roofMm = 0.8;      ///< material kept over the pocket
    double edgeMm = 4.0;      ///< distance kept from the tile's edges
    int segments = 48;        ///< sides of the polygon round outlines are made of
};

static constexpr double kMinDiameterMm = 2.0;
static constexpr double kMaxDiameterMm = 30.0;
static constexpr double kMinDepthMm = 1.0;
static constexpr double kMaxDepthMm = 20.0;
/// A keyhole needs room for the lip that holds the head and for the head above it.
static constexpr double kMinKeyholeDepthMm = 2.5;
static constexpr double kMinKeyholeDiameterMm = 5.0;

/// The settings' name for the kind ("magnet", "keyhole", "none") and back; None for
/// anything else.
QString kindName(Kind kind);
Kind kindFromName(const QString &name);

/// Why these settings cannot make pockets at all (empty when they can).
QString refusal(const Settings &settings);

/// Thickness the relief needs over a pocket (depth and roof).
double neededMm(const Settings &settings);

/// One pocket: the recess and the box it keeps others out of.
struct Pocket
{
    UndersideCut::Recess recess;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; ///< its footprint, in mm
    double cx = 0, cy = 0;                  ///< the magnet's or the screw head's centre
};

/// The pockets a tile gets, or why it gets none.
struct Placement
{
    bool placed = false;
    QString reason;
    bool centred = false; ///< one in the middle, the tile being too small for its corners
    std::vector<Pocket> pockets;

    std::vector<UndersideCut::Recess> recesses() const;
    std::vector<UndersideLabel::KeepOut> keepOut() const;
    double volumeMm3() const;
};

/// The outline of one pocket of `settings` centred on (cx, cy) (the screw head's hole for a
/// keyhole, its slot running toward +y).
Pocket shape(const Settings &settings, double cx, double cy);

/// Places the pockets: each as near its corner (or the middle) as the relief allows, never
/// where the relief above is thinner than depth + roof. All or none: a tile that cannot take
/// every pocket gets none, with the reason. Pockets keep out of the `keepOut` boxes (a seam
/// key's slots).
Placement place(const Settings &settings, const UndersideLabel::Relief &relief,
                const std::vector<UndersideLabel::KeepOut> &keepOut = {});
/// The same with the relief's blocks already read (UndersideLabel::blockMinima(relief)).
Placement place(const Settings &settings, const UndersideLabel::Relief &relief,
                const UndersideLabel::BlockMinima &blocks,
                const std::vector<UndersideLabel::KeepOut> &keepOut = {});

} // namespace UndersidePocket
