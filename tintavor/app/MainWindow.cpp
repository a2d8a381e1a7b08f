/*
 * Main window that shows the source image and a shaded relief side by side, next to a scrolling
 * panel of project, border, relief and filament settings. Edits in the panel go straight to the
 * TintavorHost setters and mark the project modified. The host's signals come back through
 * refreshFromHost, which writes the host's values into the widgets while m_refreshing makes the
 * edit slots ignore those writes. While an export runs, the panel and menus are disabled and most
 * host signals are ignored until refreshViews catches up at the end. Opening and saving go through
 * maybeSave, openFile and saveTo, which keep m_projectPath and the modified flag in step.
 */
#include "MainWindow.h"

#include "FilamentEditor.h"
#include "ImageView.h"

#include "host/HeightMap.h"
#include "runtime/ReliefShader.h"
#include "runtime/TintavorHost.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QDesktopServices>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Builds a spin box with the given object name, range, decimals and suffix. Because keyboard
// tracking is off, the edit slots see valueChanged only when an entry is finished, not for each
// digit.
QDoubleSpinBox *makeMmSpin(QWidget *parent, const QString &name, double min, double max,
                           int decimals, const QString &suffix)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(min, max);
    spin->setDecimals(decimals);
    spin->setSuffix(suffix);
    spin->setKeyboardTracking(false); // apply on Enter or focus-out, not on every digit
    return spin;
}

} // namespace

// Host signals are connected before menuActions is replayed, so plug-in actions added before this
// window existed still reach the Plug-ins menu. Sizing comes last because minimumSizeHint depends
// on the widgets buildUi creates.
MainWindow::MainWindow(TintavorHost *host, QWidget *parent)
    : QMainWindow(parent)
    , m_host(host)
{
    setObjectName(QStringLiteral("MainWindow"));
    buildMenus();
    buildUi();

    connect(m_host, &TintavorHost::menuActionAdded, this, &MainWindow::onMenuActionAdded);
    // During an export, mesh, image and project updates are dropped here; the exportRunningChanged
    // handler calls refreshViews once the export ends.
    connect(m_host, &TintavorHost::meshReady, this, [this] {
        if (!exporting())
            onMeshReady();
    });
    // A new image shows at once, and the label says the relief is being built until meshReady
    // arrives.
    connect(m_host, &TintavorHost::imageLoaded, this, [this] {
        if (exporting())
            return;
        imageView->setImage(m_host->currentImage());
        meshLabel->setText(tr("Building the relief..."));
        refreshFromHost();
    });
    connect(m_host, &TintavorHost::projectChanged, this, [this] {
        if (!exporting())
            refreshFromHost();
    });
    // The filament editor is refreshed even during an export; only the relief preview waits for
    // the export to end.
    connect(m_host, &TintavorHost::filamentsChanged, this, [this] {
        refreshFilaments();
        if (!exporting())
            onMeshReady(); // the preview shows the filament colours
    });
    connect(m_host, &TintavorHost::logged, this, [this](const QString &message) {
        if (!exporting())
            statusBar()->showMessage(message, 8000);
    });
    connect(m_host, &TintavorHost::exportRunningChanged, this, [this](bool running) {
        // For the whole run the panel and menu bar stay disabled, so no setting or file action
        // reaches the host until exportRunningChanged(false).
        settingsPanel->setEnabled(!running);
        menuBar()->setEnabled(!running);
        // How the export went is the plug-in's to tell (exportReported); this only says
        // that it has ended.
        statusBar()->showMessage(running ? tr("Export running...") : tr("Export ended."),
                                 running ? 0 : 5000);
        if (!running)
            refreshViews();
    });
    connect(m_host, &TintavorHost::exportReported, this, &MainWindow::showExportReport);
    for (const auto &entry : m_host->menuActions())
        onMenuActionAdded(entry.first, entry.second);

    // Default opener hands the folder to the desktop. setFolderOpener can replace it, and a false
    // return makes the report's Open button fall back to showFolderPath.
    m_openFolder = [](const QString &folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };

    refreshFromHost();
    refreshTitle();

    // As large as wished, but never larger than the screen (also at a high scale factor).
    const QRect available =
        screen() ? screen()->availableGeometry() : QRect(0, 0, 1366, 768);
    const QSize size = fittedSize(QSize(1180, 700), minimumSizeHint(), available);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available));
}

QSize MainWindow::fittedSize(const QSize &wanted, const QSize &minimum, const QRect &available)
{
    // A frame of about 3 % stays free for the window's title bar and border.
    const int roomW = std::max(1, available.width() - std::max(16, available.width() / 32));
    const int roomH = std::max(1, available.height() - std::max(32, available.height() / 16));
    const int w = std::min(wanted.width(), roomW);
    const int h = std::min(wanted.height(), roomH);
    // Never larger than the room, and never below the minimum unless the minimum itself exceeds
    // the room. On a 1366 x 768 area, roomW = 1366 - max(16, 42) = 1324 and roomH = 768 - max(32,
    // 48) = 720, so 1180 x 700 is kept. On 1024 x 600, roomW = 992 and roomH = 563, so the result
    // is 992 x 563.
    return QSize(std::max(w, std::min(minimum.width(), roomW)),
                 std::max(h, std::min(minimum.height(), roomH)));
}

bool MainWindow::exporting() const
{
    // Asked of the host on each call rather than tracked from exportRunningChanged, so it is
    // current even inside that signal's handlers.
    return m_host->exportRunning();
}

// Brings the image, relief preview and settings back in line with the host after an export, since
// the handlers skipped the host's updates while it ran.
void MainWindow::refreshViews()
{
    imageView->setImage(m_host->currentImage());
    onMeshReady();
    refreshFromHost();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The wheel scrolls the settings; it changes a value only in the box being edited.
    if (event->type() == QEvent::Wheel) {
        // Only spin boxes without focus are filtered, so a focused box still steps with the wheel.
        // Events for other watched objects go to the base handler.
        if (auto *box = qobject_cast<QAbstractSpinBox *>(watched); box && !box->hasFocus()) {
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setFolderOpener(std::function<bool(const QString &)> opener)
{
    // Used by the report's Open Output Folder button. An empty function sends every click straight
    // to showFolderPath.
    m_openFolder = std::move(opener);
}

void MainWindow::showFolderPath(const QString &folder)
{
    // Without a file manager the user still needs to find the files: the path, to copy.
    auto *box = new QDialog(this);
    box->setObjectName(QStringLiteral("outputFolderBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Output Folder"));
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(tr("No file manager could open the output folder. It is:"),
                                 box));
    auto *row = new QHBoxLayout;
    auto *path = new QLineEdit(QDir::toNativeSeparators(folder), box);
    path->setObjectName(QStringLiteral("outputFolderPath"));
    path->setReadOnly(true);
    // Wide enough to show the whole path plus a small margin.
    path->setMinimumWidth(path->fontMetrics().horizontalAdvance(path->text()) + 16);
    auto *copy = new QPushButton(tr("&Copy"), box);
    copy->setObjectName(QStringLiteral("copyFolderButton"));
    connect(copy, &QPushButton::clicked, box, [path] {
        // Copies the field's text, not the raw argument, so the clipboard gets the
        // native-separator form that is shown.
        QGuiApplication::clipboard()->setText(path->text());
        path->selectAll();
    });
    row->addWidget(path, 1);
    row->addWidget(copy);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::close);
    layout->addWidget(buttons);
    box->show();
}

void MainWindow::showExportReport(const QVariantMap &summary)
{
    // Missing keys read as an empty string or zero, so a map holding only a status still yields a
    // report.
    const bool cancelled = summary.value(QStringLiteral("status")).toString()
        == QLatin1String("cancelled");
    const int tiles = summary.value(QStringLiteral("tiles")).toInt();
    const int written = summary.value(QStringLiteral("written")).toInt();
    const int skipped = summary.value(QStringLiteral("skipped")).toInt();
    const int failed = summary.value(QStringLiteral("failed")).toInt();
    // Tiles neither written, skipped nor failed, clamped at zero. With 10 tiles, 4 written, 2
    // skipped and 1 failed it is 3; counts that add up to more than tiles give 0 rather than a
    // negative number.
    const int notMade = std::max(0, tiles - written - skipped - failed);
    const QString folder = summary.value(QStringLiteral("outputFolder")).toString();
    const QStringList problems = summary.value(QStringLiteral("problems")).toStringList();
    const QStringList notes = summary.value(QStringLiteral("notes")).toStringList();
    const int filesNotWritten = summary.value(QStringLiteral("filesNotWritten")).toInt();
    const QString status = summary.value(QStringLiteral("status")).toString();
    // The plug-in's own words on how it left the folder, when it has some.
    const QString message = summary.value(QStringLiteral("message")).toString();

    // "9 of 24 tiles were written, 1 skipped, 14 not made": only the counts that happened.
    QString counts = tr("%1 of %2 tiles were written").arg(written).arg(tiles);
    if (skipped > 0)
        counts += tr(", %1 skipped").arg(skipped);
    if (failed > 0)
        counts += tr(", %1 failed").arg(failed);
    if (cancelled && notMade > 0)
        counts += tr(", %1 not made").arg(notMade);
    if (filesNotWritten > 0)
        counts += tr(", %1 file(s) not written").arg(filesNotWritten);

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Information;
    // Checked in this order: cancelled, failed status, then any skipped, failed or unwritten
    // count, then an empty cut, else full success. A message from the plug-in replaces the
    // composed text only in the first two cases.
    if (cancelled) {
        title = tr("Export Cancelled");
        text = message.isEmpty()
            ? tr("The export was cancelled: %1. The tiles written are complete.").arg(counts)
            : message;
        icon = QMessageBox::Warning;
    } else if (status == QLatin1String("failed")) {
        title = tr("Export Failed");
        text = message.isEmpty() ? counts + QLatin1Char('.') : message;
        icon = QMessageBox::Warning;
    } else if (skipped + failed + filesNotWritten > 0) {
        title = tr("Export Finished with Problems");
        text = counts + tr(". Show Details names each tile or file and why.");
        icon = QMessageBox::Warning;
    } else if (tiles == 0) {
        title = tr("Export Finished");
        text = tr("The cut gave no tiles; only the layout picture and the project were "
                  "written.");
    } else {
        title = tr("Export Finished");
        text = tr("All %1 tiles were written.").arg(written);
    }
    statusBar()->showMessage(title + QStringLiteral(": ") + text, 15000);

    // Only one report stays open: the previous box is closed before the new one is made, and it
    // deletes itself on close.
    if (m_reportBox)
        m_reportBox->close();
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Close, this);
    box->setObjectName(QStringLiteral("exportReportBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // The plug-in's filament estimate, when it sends one: what to have on hand.
    const QStringList filaments = summary.value(QStringLiteral("filaments")).toStringList();
    // Informative text lists the folder first, then any notes, then a blank line and the filament
    // lines when there are some.
    QStringList information{tr("Output folder: %1").arg(QDir::toNativeSeparators(folder))};
    information += notes;
    if (!filaments.isEmpty())
        information << QString() << filaments;
    box->setInformativeText(information.join(QLatin1Char('\n')));
    if (!problems.isEmpty())
        box->setDetailedText(problems.join(QLatin1Char('\n')));
    // An Open button appears only when a folder was reported, and it is then the default button.
    if (!folder.isEmpty()) {
        QPushButton *open = box->addButton(tr("&Open Output Folder"), QMessageBox::ActionRole);
        open->setObjectName(QStringLiteral("openFolderButton"));
        connect(open, &QPushButton::clicked, this, [this, folder] {
            // Falls back to the path dialog when no opener is set or when the opener returns
            // false.
            if (!m_openFolder || !m_openFolder(folder))
                showFolderPath(folder);
        });
        box->setDefaultButton(open);
    }
    m_reportBox = box;
    box->show();
}

MainWindow::~MainWindow()
{
    // The name field loses its focus while the window's children are destroyed, after this
    // window is gone; its editingFinished must not reach the window then.
    if (projectNameEdit)
        projectNameEdit->disconnect(this);
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(tr("&Open Image..."), QKeySequence::Open, this, &MainWindow::onOpenImage);
    file->addAction(tr("Open &Project..."), QKeySequence(tr("Ctrl+Shift+O")), this,
                    &MainWindow::onOpenProject);
    file->addSeparator();
    file->addAction(tr("&Save Project"), QKeySequence::Save, this, &MainWindow::onSave);
    file->addAction(tr("Save Project &As..."), QKeySequence::SaveAs, this,
                    &MainWindow::onSaveAs);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    m_pluginsMenu = menuBar()->addMenu(tr("&Plug-ins"));
    m_pluginsMenu->setObjectName(QStringLiteral("pluginsMenu"));
    // Placeholder entry. onMenuActionAdded removes it, and setPluginProblems puts load problems in
    // its tooltip.
    m_noPluginsAction = m_pluginsMenu->addAction(tr("No plug-ins loaded"));
    m_noPluginsAction->setEnabled(false);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *about = help->addAction(tr("&About Tintavor"), this, [this] {
        // The version is the build's one project version.
        QMessageBox::about(this, tr("About Tintavor"),
                           tr("Tintavor %1\n\nTurns an image into a layered relief print.")
                               .arg(QCoreApplication::applicationVersion()));
    });
    about->setObjectName(QStringLiteral("aboutAction"));
}

void MainWindow::buildUi()
{
    auto *central = new QWidget(this);
    auto *layout = new QHBoxLayout(central);

    auto *splitter = new QSplitter(Qt::Horizontal, central);
    imageView = new ImageView(tr("Image"), splitter);
    imageView->setObjectName(QStringLiteral("imageView"));
    imageView->setHint(tr("Open an image or a project (File menu)."));
    reliefView = new ImageView(tr("Relief"), splitter);
    reliefView->setObjectName(QStringLiteral("reliefView"));
    reliefView->setHint(tr("The shaded relief appears here."));
    splitter->addWidget(imageView);
    splitter->addWidget(reliefView);
    layout->addWidget(splitter, 1);

    // The settings scroll on a short screen instead of making the window taller than it.
    auto *settingsScroll = new QScrollArea(central);
    settingsScroll->setObjectName(QStringLiteral("settingsScroll"));
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setFrameShape(QFrame::NoFrame);
    settingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settingsPanel = new QWidget(settingsScroll);
    settingsPanel->setObjectName(QStringLiteral("settingsPanel"));
    auto *panel = new QVBoxLayout(settingsPanel);
    panel->setContentsMargins(0, 0, 0, 0);

    auto *projectBox = new QGroupBox(tr("Project"), settingsPanel);
    auto *projectForm = new QFormLayout(projectBox);
    projectNameEdit = new QLineEdit(projectBox);
    projectNameEdit->setObjectName(QStringLiteral("projectNameEdit"));
    widthSpin = makeMmSpin(projectBox, QStringLiteral("widthSpin"), 0.1, 100000, 1,
                           QStringLiteral(" mm"));
    heightSpin = makeMmSpin(projectBox, QStringLiteral("heightSpin"), 0.1, 100000, 1,
                            QStringLiteral(" mm"));
    detailSpin = makeMmSpin(projectBox, QStringLiteral("detailSpin"), 0.001, 100, 3,
                            QStringLiteral(" mm/px"));
    projectForm->addRow(tr("Name"), projectNameEdit);
    projectForm->addRow(tr("Width"), widthSpin);
    projectForm->addRow(tr("Height"), heightSpin);
    projectForm->addRow(tr("Detail"), detailSpin);
    panel->addWidget(projectBox);

    auto *borderBox = new QGroupBox(tr("Border"), settingsPanel);
    auto *borderForm = new QFormLayout(borderBox);
    borderCheck = new QCheckBox(tr("Frame around the print"), borderBox);
    borderCheck->setObjectName(QStringLiteral("borderCheck"));
    borderWidthSpin = makeMmSpin(borderBox, QStringLiteral("borderWidthSpin"), 0, 1000, 1,
                                 QStringLiteral(" mm"));
    borderHeightSpin = makeMmSpin(borderBox, QStringLiteral("borderHeightSpin"), 0, 1000, 2,
                                  QStringLiteral(" mm"));
    borderForm->addRow(borderCheck);
    borderForm->addRow(tr("Width"), borderWidthSpin);
    borderForm->addRow(tr("Height"), borderHeightSpin);
    panel->addWidget(borderBox);

    auto *reliefBox = new QGroupBox(tr("Relief"), settingsPanel);
    auto *reliefForm = new QFormLayout(reliefBox);
    baseSpin = makeMmSpin(reliefBox, QStringLiteral("baseSpin"), 0.01, 1000, 2,
                          QStringLiteral(" mm"));
    layerSpin = makeMmSpin(reliefBox, QStringLiteral("layerSpin"), 0.01, 1000, 3,
                           QStringLiteral(" mm"));
    levelsSpin = new QSpinBox(reliefBox);
    levelsSpin->setObjectName(QStringLiteral("levelsSpin"));
    levelsSpin->setRange(1, 255);
    levelsSpin->setKeyboardTracking(false);
    reliefForm->addRow(tr("Base thickness"), baseSpin);
    reliefForm->addRow(tr("Layer height"), layerSpin);
    reliefForm->addRow(tr("Levels"), levelsSpin);
    panel->addWidget(reliefBox);

    auto *filamentBox = new QGroupBox(tr("Filaments"), settingsPanel);
    auto *filamentLayout = new QVBoxLayout(filamentBox);
    filamentEditor = new FilamentEditor(filamentBox);
    filamentEditor->setObjectName(QStringLiteral("filamentEditor"));
    filamentLayout->addWidget(filamentEditor);
    panel->addWidget(filamentBox);

    meshLabel = new QLabel(tr("No image loaded."), settingsPanel);
    meshLabel->setObjectName(QStringLiteral("meshLabel"));
    meshLabel->setWordWrap(true);
    panel->addWidget(meshLabel);
    panel->addStretch(1);
    settingsScroll->setWidget(settingsPanel);
    // Fixed to the panel's preferred width, at least 280 px, plus the vertical scroll bar's width,
    // so the fields keep their width when the scroll bar appears.
    settingsScroll->setFixedWidth(std::max(280, settingsPanel->sizeHint().width())
                                  + settingsScroll->verticalScrollBar()->sizeHint().width());
    layout->addWidget(settingsScroll);
    setCentralWidget(central);

    guardWheel();

    // An empty or unchanged name puts the host's name back into the field. Only a real change
    // reaches the host and marks the project modified.
    connect(projectNameEdit, &QLineEdit::editingFinished, this, [this] {
        const QString name = projectNameEdit->text().trimmed();
        if (name.isEmpty() || name == m_host->projectName()) {
            projectNameEdit->setText(m_host->projectName());
            return;
        }
        m_host->setProjectName(name);
        setModified(true);
    });
    connect(widthSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onWidthEdited);
    connect(heightSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onHeightEdited);
    connect(detailSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onDetailEdited);
    connect(borderCheck, &QCheckBox::toggled, this, &MainWindow::onBorderEdited);
    connect(borderWidthSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onBorderEdited);
    connect(borderHeightSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onBorderEdited);
    connect(baseSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onReliefEdited);
    connect(layerSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::onReliefEdited);
    connect(levelsSpin, &QSpinBox::valueChanged, this, &MainWindow::onReliefEdited);
    connect(filamentEditor, &FilamentEditor::filamentsEdited, this,
            [this](const QList<Filament> &filaments) {
                m_host->setFilaments(filaments);
                setModified(true);
            });
    connect(filamentEditor, &FilamentEditor::resetRequested, this, [this] {
        m_host->resetFilaments();
        setModified(true);
    });
}

bool MainWindow::openFile(const QString &path)
{
    QString error;
    // A .tvp suffix in any letter case opens a project; any other file is opened as an image.
    const bool project = QFileInfo(path).suffix().compare(QLatin1String("tvp"),
                                                          Qt::CaseInsensitive) == 0;
    const bool ok = project ? m_host->openProject(path, &error)
                            : m_host->openImage(path, QSizeF(), &error);
    if (!ok) {
        QMessageBox::warning(this, project ? tr("Cannot Open Project") : tr("Cannot Open Image"),
                             error);
        return false;
    }
    // An opened image has no project file yet, so m_projectPath is cleared and the next Save asks
    // for a path.
    m_projectPath = project ? QFileInfo(path).absoluteFilePath() : QString();
    setModified(!project); // an image is a new, unsaved project
    refreshFromHost();
    return true;
}

void MainWindow::setPluginProblems(const QStringList &problems)
{
    // Does nothing once plug-in actions have replaced the placeholder, or when there are no
    // problems to show.
    if (!m_noPluginsAction || problems.isEmpty())
        return;
    m_noPluginsAction->setToolTip(problems.join(QLatin1Char('\n')));
    m_pluginsMenu->setToolTipsVisible(true);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing is refused during an export and again if the save prompt is cancelled or the save
    // fails.
    if (m_host->exportRunning()) {
        QMessageBox::information(this, tr("Export Running"),
                                 tr("An export is running. Cancel it in the progress window "
                                    "first."));
        event->ignore();
        return;
    }
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::onOpenImage()
{
    if (!maybeSave())
        return;
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Image"), QString(),
        tr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp *.tif *.tiff);;All files (*)"));
    if (!path.isEmpty())
        openFile(path);
}

void MainWindow::onOpenProject()
{
    if (!maybeSave())
        return;
    const QString path = QFileDialog::getOpenFileName(this, tr("Open Project"), QString(),
                                                      tr("Tintavor projects (*.tvp)"));
    if (!path.isEmpty())
        openFile(path);
}

bool MainWindow::onSave()
{
    // Returns false when the file dialog is cancelled or saving fails; maybeSave passes that on to
    // stop the close or open that asked.
    if (m_projectPath.isEmpty())
        return onSaveAs();
    return saveTo(m_projectPath);
}

bool MainWindow::onSaveAs()
{
    // On the first save the dialog proposes the project name plus .tvp in the host's output
    // folder; later saves start from the current file.
    const QString start = m_projectPath.isEmpty()
                              ? QDir(m_host->outputFolder())
                                    .filePath(m_host->projectName() + QStringLiteral(".tvp"))
                              : m_projectPath;
    QString path = QFileDialog::getSaveFileName(this, tr("Save Project"), start,
                                                tr("Tintavor projects (*.tvp)"));
    if (path.isEmpty())
        return false;
    // A name with no suffix gets .tvp appended; a name with another suffix is kept as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".tvp");
    return saveTo(path);
}

bool MainWindow::saveTo(const QString &path)
{
    QString error;
    if (!m_host->saveProjectFile(path, QJsonObject(), &error)) {
        QMessageBox::warning(this, tr("Save Failed"), error);
        return false;
    }
    // Stored as an absolute path so the status message and later Save calls use the same file.
    m_projectPath = QFileInfo(path).absoluteFilePath();
    setModified(false);
    statusBar()->showMessage(tr("Saved %1").arg(QDir::toNativeSeparators(m_projectPath)), 5000);
    return true;
}

bool MainWindow::maybeSave()
{
    // No question is asked when nothing changed or when no image is loaded.
    if (!m_modified || m_host->currentImage().isNull())
        return true;
    const auto answer = QMessageBox::question(
        this, tr("Unsaved Changes"), tr("The project has unsaved changes. Save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
        return false;
    // The save's result decides, so cancelling the Save As dialog also cancels the caller's
    // action.
    if (answer == QMessageBox::Save)
        return onSave();
    return true;
}

// Both arguments are ignored, and the menu is rebuilt from menuActions on every call. With actions
// in groups A, "", A, B, the menu gets section A with two actions, then the ungrouped action with
// no heading, then section B.
void MainWindow::onMenuActionAdded(QAction *, const QString &)
{
    // Rebuilt from the host's list: one section per group, in the order groups appeared.
    m_pluginsMenu->clear(); // deletes only the menu's own actions, never the plug-ins'
    // The placeholder went with clear(), so the pointer is reset; setPluginProblems then does
    // nothing.
    m_noPluginsAction = nullptr;
    QStringList groups;
    const auto actions = m_host->menuActions();
    for (const auto &entry : actions) {
        if (!groups.contains(entry.second))
            groups.append(entry.second);
    }
    for (const QString &group : groups) {
        if (!group.isEmpty())
            m_pluginsMenu->addSection(group);
        for (const auto &entry : actions) {
            if (entry.second == group)
                m_pluginsMenu->addAction(entry.first);
        }
    }
}

void MainWindow::onMeshReady()
{
    const std::shared_ptr<HeightMap> map = m_host->heightMap();
    // No height map means no relief yet. The empty image makes the view show its hint again, and
    // the label is left as it was.
    if (!map) {
        reliefView->setImage(QImage());
        return;
    }
    // The preview is coloured with the host's current filaments, which is why filamentsChanged
    // runs this again.
    reliefView->setImage(
        ReliefShader::render(*map, double(m_host->detailMm()), 1600, m_host->filaments()));
    meshLabel->setText(tr("Relief: %1 x %2 px, highest level %3 of %4, %5 mm tall.")
                           .arg(map->width())
                           .arg(map->height())
                           .arg(map->maxLevel())
                           .arg(map->settings().levels)
                           .arg(map->heightMmForLevel(map->maxLevel()), 0, 'f', 2));
}

void MainWindow::onWidthEdited(double mm)
{
    // m_refreshing is set while refreshFromHost writes host values into the boxes, so those writes
    // are not sent back to the host as edits.
    if (m_refreshing)
        return;
    const QImage image = m_host->currentImage();
    if (image.isNull()) {
        m_host->setProjectSizeMm(QSizeF(mm, m_host->projectHeightMm()));
    } else {
        // Size and detail go together: the image keeps its proportions.
        const double detail = mm / image.width();
        m_host->setDetailMm(detail);
        m_host->setProjectSizeMm(QSizeF(mm, detail * image.height()));
    }
    setModified(true);
}

void MainWindow::onHeightEdited(double mm)
{
    if (m_refreshing)
        return;
    const QImage image = m_host->currentImage();
    if (image.isNull()) {
        m_host->setProjectSizeMm(QSizeF(m_host->projectWidthMm(), mm));
    } else {
        // The same coupling from the other side: a 1000 x 500 px image set to 100 mm tall gives
        // 0.2 mm/px and a width of 200 mm.
        const double detail = mm / image.height();
        m_host->setDetailMm(detail);
        m_host->setProjectSizeMm(QSizeF(detail * image.width(), mm));
    }
    setModified(true);
}

void MainWindow::onDetailEdited(double mm)
{
    if (m_refreshing)
        return;
    // Detail scales the whole print when an image is loaded. At 0.3 mm/px, a 1000 x 500 px image
    // becomes 300 x 150 mm.
    m_host->setDetailMm(mm);
    const QImage image = m_host->currentImage();
    if (!image.isNull())
        m_host->setProjectSizeMm(QSizeF(mm * image.width(), mm * image.height()));
    setModified(true);
}

void MainWindow::onBorderEdited()
{
    if (m_refreshing)
        return;
    // All three border values are sent together, whichever box changed.
    m_host->setBorder(borderCheck->isChecked(), float(borderWidthSpin->value()),
                      float(borderHeightSpin->value()));
    setModified(true);
}

void MainWindow::onReliefEdited()
{
    if (m_refreshing)
        return;
    // All three relief values are sent together from the boxes, whichever one changed.
    ReliefSettings s;
    s.baseMm = baseSpin->value();
    s.layerMm = layerSpin->value();
    s.levels = levelsSpin->value();
    m_host->setReliefSettings(s);
    setModified(true);
}

void MainWindow::refreshFromHost()
{
    m_refreshing = true;
    // The name field is left alone while it has focus, so a name being typed is not overwritten.
    if (!projectNameEdit->hasFocus())
        projectNameEdit->setText(m_host->projectName());
    widthSpin->setValue(m_host->projectWidthMm());
    heightSpin->setValue(m_host->projectHeightMm());
    detailSpin->setValue(double(m_host->detailMm()));
    borderCheck->setChecked(m_host->borderEnabled());
    borderWidthSpin->setValue(double(m_host->borderWidthMm()));
    borderHeightSpin->setValue(double(m_host->borderHeightMm()));
    // The border size boxes are enabled only while the border is on.
    borderWidthSpin->setEnabled(m_host->borderEnabled());
    borderHeightSpin->setEnabled(m_host->borderEnabled());
    const ReliefSettings relief = m_host->reliefSettings();
    baseSpin->setValue(relief.baseMm);
    layerSpin->setValue(relief.layerMm);
    levelsSpin->setValue(relief.levels);
    // The flag covers only the widget writes. refreshFilaments and refreshTitle run after it is
    // cleared because they do not fire the edit slots.
    m_refreshing = false;
    refreshFilaments();
    refreshTitle();
}

void MainWindow::refreshFilaments()
{
    // A list being edited into shape (not valid yet) stays on screen until the host's own list
    // or the levels change.
    const QList<Filament> filaments = m_host->filaments();
    const int levels = m_host->reliefSettings().levels;
    // While the editor shows an invalid list, a host update with the same filaments and levels
    // leaves that list on screen. A changed list or levels count replaces it.
    if (filamentEditor->problem().isEmpty() || filaments != m_shownFilaments
        || levels != m_shownLevels)
        filamentEditor->setFilaments(filaments, levels);
    // Remembered so that the next call can tell whether the host's list or levels actually
    // changed.
    m_shownFilaments = filaments;
    m_shownLevels = levels;
    guardWheel(); // the editor's rows may be new
}

// Covers every spin box under the settings panel, including those in the filament editor's rows,
// so it must run again after those rows are rebuilt.
void MainWindow::guardWheel()
{
    for (QAbstractSpinBox *box : settingsPanel->findChildren<QAbstractSpinBox *>()) {
        box->setFocusPolicy(Qt::StrongFocus); // no focus (and no value change) by the wheel
        box->installEventFilter(this);        // installed once, however often this runs
    }
}

void MainWindow::refreshTitle()
{
    // The [*] placeholder is where the modified mark appears; setWindowModified switches it on and
    // off.
    setWindowTitle(tr("%1[*] - Tintavor").arg(m_host->projectName()));
    setWindowModified(m_modified);
}

void MainWindow::setModified(bool modified)
{
    // Every edit path goes through here, and the title is redrawn so the mark follows the flag.
    m_modified = modified;
    refreshTitle();
}
