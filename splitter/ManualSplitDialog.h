#pragma once

#include <QDialog>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "state/ImageTilerState.h"

class QCheckBox;
class QDialogButtonBox;
class QShowEvent;
class SplitCanvasWidget;

/// The modal split editor: the canvas, its two floating mirror boxes and OK / Cancel.
/// Every edit goes live into the state; Cancel puts the lines and mirror settings back as
/// they were when the editor opened.
class ManualSplitDialog final : public QDialog
{
    Q_OBJECT

public:
    /// What the first-show sizing depends on; separate from the widgets so it can be checked
    /// against fixed screens and font metrics.
    struct SizingMetrics
    {
        QRect availableGeometry;     // the screen's available area
        QSize imageSize;             // empty: sized as for 1920 x 1080
        QSize topBottomHint;         // size hint of the top-bottom box, invalid without it
        QSize leftRightHint;         // size hint of the left-right box, invalid without it
        QMargins margins{12, 12, 12, 12};
        int spacing = 8;
        int buttonHeight = 0;
    };

    explicit ManualSplitDialog(ImageTilerState *state, QWidget *parent = nullptr);
    ~ManualSplitDialog() override;

    /// Dialog geometry that gives the canvas the image's aspect, at most 1:1, and room for the
    /// mirror boxes below it, centred on the available area shrunk by 40 pixels and never
    /// larger than that area.
    static QRect geometryForImage(const SizingMetrics &metrics);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onMirrorV(bool on);
    void onMirrorH(bool on);

private:
    void buildUi();
    void hookState();
    void resyncMirrors();
    void sizeToImageAspect();
    SizingMetrics currentMetrics(const QRect &availableGeometry) const;

    QPointer<ImageTilerState> state;
    QPointer<SplitCanvasWidget> canvas;
    QDialogButtonBox *buttons = nullptr;
    QCheckBox *topBottomBox = nullptr;
    QCheckBox *leftRightBox = nullptr;
    bool sized = false;
    /// The lines and mirror flags when the editor opened.
    struct Opened
    {
        QList<int> vertical;
        QList<int> horizontal;
        bool mirrorVertical = false;
        bool mirrorHorizontal = false;
    };
    Opened opened;
};
