#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

/// Shows one picture fitted into the widget, over a checkerboard where it is transparent,
/// with a caption above it and a hint text while there is no picture.
class ImageView final : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(const QString &caption, QWidget *parent = nullptr);

    void setImage(const QImage &image);
    QImage image() const { return m_image; }
    void setHint(const QString &hint);

    QSize sizeHint() const override { return QSize(420, 320); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    QString m_hint;
    QImage m_image;
};
