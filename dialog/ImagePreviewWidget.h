#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class ImageTilerState;

/// Live preview of the tiling dialog, drawn as a plate view: the source image fitted into the
/// widget, every tile of the current cut outlined and labelled with its name and size, tiles
/// too large for the chosen bed tinted red with how much they are over, and the bed's usable
/// area drawn to scale on the largest tile. Read-only; follows the model's signals.
class ImagePreviewWidget final : public QWidget
{
    Q_OBJECT
public:
    /// One tile as the preview shows it.
    struct PlateTile
    {
        QRectF rect;   ///< in widget coordinates
        QString name;  ///< "R2C3", or "Tile 5" on a checkerboard
        QString size;  ///< "240.0x300.0 mm"
        QString over;  ///< "22.0 mm too wide"; empty when the tile fits (or no bed is chosen)
        bool tooBig = false;
    };
    /// What the preview draws over the image for the widget's current size.
    struct Plate
    {
        QRectF imageRect;      ///< where the image is drawn
        QList<PlateTile> tiles;
        QRectF bedRect;        ///< the bed's usable area on the largest tile; null without a bed
        QString bedText;       ///< "Bed 240 x 200 mm"
    };

    explicit ImagePreviewWidget(QWidget *parent = nullptr);
    ~ImagePreviewWidget() override;

    QSize sizeHint() const override;

    /// Observes `state` (may be null) and shows its image.
    void setState(ImageTilerState *state);
    /// Replaces the shown image.
    void setImage(const QImage &image);
    /// The host's border bar width when its border is on, else 0: it counts towards the bed.
    void setHostBorderMm(double mm);
    /// The plate for the widget's current size.
    Plate plate() const;
    /// The label a tile shows in a cell of `room` (in pixels, for `metrics`): the longest of
    /// name, size and overhang that fits, shortened step by step; empty when not even the
    /// name fits.
    static QStringList labelLines(const PlateTile &tile, const QSizeF &room,
                                  const QFontMetricsF &metrics);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    /// Largest rectangle of the image's aspect inside `area`, centred; `area` when either is empty.
    static QRectF imageDrawRect(QSize imageSize, QRect area);
    /// Scaled copy of the image for `target`, rebuilt only when the image or the size changes.
    const QPixmap &scaledFor(const QRectF &target);
    /// True when the image is mostly bright (mean grey above one half).
    bool imageIsBright();

    QPointer<ImageTilerState> state;
    QImage image;
    double hostBorderMm = 0.0;

    // Caches; cleared whenever the image changes.
    QPixmap scaledCache;
    QSize scaledCacheSize;
    int brightness = -1; ///< -1 unknown, 0 dark, 1 bright
};
