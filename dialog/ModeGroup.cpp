/*
 * Builds the "Mode" box: three radio buttons for piece size, grid count and checkerboard, with a
 * round "?" button beside the checkerboard choice. The group keeps no mode of its own; the dialog
 * reads and watches the choice through the three radio accessors. The "?" button runs
 * openCheckerboardGuide, which builds a modal dialog around a text browser showing the bundled
 * checkerboard help page. guideIsDark picks that page's colours: first from a theme value in the
 * host's settings, then, on Windows only, from the system's app theme, and otherwise light.
 */
#include "dialog/ModeGroup.h"

#include "dialog/DialogControls.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

using DialogControls::named;
using DialogControls::trDialog;

ModeGroup::ModeGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Mode"), parent)
{
    setObjectName(QStringLiteral("modeGroup"));
    auto *layout = new QHBoxLayout(this);
    m_piece = named(new QRadioButton(QStringLiteral("By Piece Size (mm)"), this),
                    "pieceSizeRadio");
    m_grid = named(new QRadioButton(QStringLiteral("By Grid Count (rows/cols)"), this),
                   "gridCountRadio");
    auto *checkerBox = new QWidget(this);
    auto *checkerLayout = new QHBoxLayout(checkerBox);
    checkerLayout->setContentsMargins(0, 0, 0, 0);
    checkerLayout->setSpacing(2);
    m_checker = named(new QRadioButton(QStringLiteral("Checkerboard"), checkerBox),
                      "checkerboardRadio");
    // The button takes no focus, so tabbing through the dialog passes it by.
    auto *guideButton = named(new QPushButton(QStringLiteral("?"), checkerBox), "guideButton");
    // A fixed 22 x 22 size with the stylesheet's 11 px border radius makes the button a circle.
    guideButton->setFixedSize(22, 22);
    guideButton->setFocusPolicy(Qt::NoFocus);
    guideButton->setToolTip(trDialog("Checkerboard Guide"));
    guideButton->setStyleSheet(QStringLiteral(
        "QPushButton { font-weight: bold; font-size: 12px; border-radius: 11px; }"
        "QPushButton:hover { background: palette(highlight); color: palette(highlighted-text); }"));
    connect(guideButton, &QPushButton::clicked, this, &ModeGroup::openCheckerboardGuide);
    checkerLayout->addWidget(m_checker);
    checkerLayout->addWidget(guideButton);
    layout->addWidget(m_piece);
    layout->addWidget(m_grid);
    layout->addWidget(checkerBox);
    // The checkerboard button sits in its own container, so the exclusive choice needs a group.
    auto *buttons = new QButtonGroup(this);
    buttons->setExclusive(true);
    buttons->addButton(m_piece);
    buttons->addButton(m_grid);
    buttons->addButton(m_checker);
}

bool ModeGroup::guideIsDark()
{
    // A "Theme" of -1 means the host has none set. Any set value decides on its own: 1 is dark,
    // and every other value (0, 2, ...) is light.
    const QSettings host(QStringLiteral("Brindlecote"), QStringLiteral("Tintavor-Shadewise"));
    const int theme = host.value(QStringLiteral("Theme"), -1).toInt();
    if (theme != -1)
        return theme == 1;
    // Starts as light, so a system other than Windows, or a missing registry value, gives the
    // light colours.
    int appsUseLight = 1;
#ifdef Q_OS_WIN
    // Only Windows keeps this value; elsewhere the path would name a file in the working folder.
    const QSettings personalize(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                               "CurrentVersion\\Themes\\Personalize"),
                                QSettings::NativeFormat);
    appsUseLight = personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt();
#endif
    // The system reports dark apps as AppsUseLightTheme = 0.
    return appsUseLight == 0;
}

void ModeGroup::openCheckerboardGuide()
{
    // The dialog lives on the stack, parented to the top-level window. exec() below blocks until
    // it closes, and the dialog and its child widgets go when the method returns.
    QDialog guide(window());
    guide.setObjectName(QStringLiteral("checkerboardGuide"));
    guide.setWindowTitle(trDialog("Grandloom - Checkerboard Guide"));
    // 700 x 500 at least, but never more than the screen has room for.
    const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    guide.setMinimumSize(std::min(700, room.width() - 40), std::min(500, room.height() - 40));
    auto *layout = new QVBoxLayout(&guide);

    auto *browser = new QTextBrowser(&guide);
    browser->setObjectName(QStringLiteral("guideBrowser"));
    // Links in the page open in the system browser rather than replacing the guide's page.
    browser->setOpenExternalLinks(true);
    const bool dark = guideIsDark();
    const QString text = dark ? QStringLiteral("#e0e0e0") : QStringLiteral("#1a1a1a");
    const QString background = dark ? QStringLiteral("#2b2b2b") : QStringLiteral("#ffffff");
    const QString link = dark ? QStringLiteral("#5599ff") : QStringLiteral("#0066cc");
    browser->setStyleSheet(
        QStringLiteral("QTextBrowser { background-color: %1; }").arg(background));
    // The document's default stylesheet applies to HTML loaded after it, so it must be set before
    // setSource. It colours the text and links, while the widget stylesheet above colours only the
    // background.
    browser->document()->setDefaultStyleSheet(
        QStringLiteral("body, p, li, td, th, ul, ol, h2, h3, h4, div, span { color: %1; } "
                       "a { color: %2; }")
            .arg(text, link));
    browser->setSource(QUrl(QStringLiteral("qrc:/grandloom/help_checkerboard.html")));
    layout->addWidget(browser);

    auto *close = new QPushButton(trDialog("Close"), &guide);
    close->setFixedWidth(80);
    // Close accepts the dialog, which ends exec().
    connect(close, &QPushButton::clicked, &guide, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    guide.exec();
}
