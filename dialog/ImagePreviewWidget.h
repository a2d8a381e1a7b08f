#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class ImageTilerState;

/// Live preview of the tiling dialog: the source image fitted into the widget with the tile
/// layout of the current settings drawn over it. Read-only; follows the model's signals.
class ImagePreviewWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit ImagePreviewWidget(QWidget *parent = nullptr);
    ~ImagePreviewWidget() override;

    QSize sizeHint() const override;

    /// Observes `state` (may be null) and shows its image.
    void setState(ImageTilerState *state);
    /// Replaces the shown image.
    void setImage(const QImage &image);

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

    // Caches; cleared whenever the image changes.
    QPixmap scaledCache;
    QSize scaledCacheSize;
    int brightness = -1; ///< -1 unknown, 0 dark, 1 bright
};
