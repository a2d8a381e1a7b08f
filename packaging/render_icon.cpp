// Renders the app's SVG icon to a square PNG of one size, for the desktop's fixed-size icon
// folders: render_icon ICON.svg SIZE OUT.png

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const int size = args.size() == 4 ? args.at(2).toInt(&ok) : 0;
    if (!ok || size < 1 || size > 4096) {
        std::fputs("usage: render_icon ICON.svg SIZE OUT.png\n", stderr);
        return 2;
    }
    // Qt's SVG image plug-in draws the vector at the asked size, so each size is sharp.
    QImageReader reader(args.at(1));
    reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "render_icon: cannot read %s: %s (is Qt's SVG image plug-in, "
                             "libqt6svg6, installed?)\n",
                     qPrintable(args.at(1)), qPrintable(reader.errorString()));
        return 1;
    }
    QImageWriter writer(args.at(3), "png");
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "render_icon: cannot write %s: %s\n", qPrintable(args.at(3)),
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
