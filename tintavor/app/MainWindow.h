#pragma once

#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "printfiles/Filaments.h"

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSpinBox;
class FilamentEditor;
class ImageView;
class TintavorHost;

/// Tintavor's main window: the project's image and a shaded preview of its relief side by
/// side, the project settings (name, size, detail, border, relief) beside them, project files
/// in the File menu and the plug-ins' actions in the Plug-ins menu.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(TintavorHost *host, QWidget *parent = nullptr);
    ~MainWindow() override;

    /// Opens an image or (by the .tvp suffix) a project; false after showing why.
    bool openFile(const QString &path);
    QMenu *pluginsMenu() const { return m_pluginsMenu; }
    /// Shown in the Plug-ins menu when no plug-in added anything.
    void setPluginProblems(const QStringList &problems);

    /// Size for a window that would like `wanted` on a screen whose free area is `available`:
    /// never larger than that area less a small frame, never below `minimum` where it fits.
    static QSize fittedSize(const QSize &wanted, const QSize &minimum, const QRect &available);

    /// Tells the user what became of an export (the host's exportReported()): finished,
    /// finished with skipped or failed tiles, or cancelled, with the counts and a button that
    /// opens the output folder. Not modal; the box closes itself.
    void showExportReport(const QVariantMap &summary);
    /// The box of the last report while it is open.
    QMessageBox *exportReportBox() const { return m_reportBox; }
    /// What "Open Output Folder" does; the desktop's file manager by default. When it fails
    /// (false), a small window shows the folder's path with a Copy button.
    void setFolderOpener(std::function<bool(const QString &)> opener);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    /// The output folder's path, to copy, when no file manager opens it.
    void showFolderPath(const QString &folder);
    void buildUi();
    void onOpenImage();
    void onOpenProject();
    bool onSave();
    bool onSaveAs();
    void onMenuActionAdded(QAction *action, const QString &group);
    void onMeshReady();
    void onWidthEdited(double mm);
    void onHeightEdited(double mm);
    void onDetailEdited(double mm);
    void onBorderEdited();
    void onReliefEdited();
    void refreshFilaments();
    void refreshFromHost();
    /// During an export the host loads tile after tile; the window keeps showing the user's
    /// project and catches up when the export ends.
    bool exporting() const;
    /// Spin boxes of the settings take the wheel only with focus (see eventFilter).
    void guardWheel();
    void refreshViews();
    void refreshTitle();
    void setModified(bool modified);
    bool saveTo(const QString &path);
    /// Asks about unsaved changes; false when the user cancels.
    bool maybeSave();

    TintavorHost *m_host;
    QString m_projectPath;
    bool m_modified = false;
    bool m_refreshing = false;

    QMenu *m_pluginsMenu = nullptr;
    QAction *m_noPluginsAction = nullptr;
    QMap<QString, QAction *> m_groupSections;
    QPointer<QMessageBox> m_reportBox;
    std::function<bool(const QString &)> m_openFolder;

    ImageView *imageView = nullptr;
    ImageView *reliefView = nullptr;
    QLineEdit *projectNameEdit = nullptr;
    QDoubleSpinBox *widthSpin = nullptr;
    QDoubleSpinBox *heightSpin = nullptr;
    QDoubleSpinBox *detailSpin = nullptr;
    QCheckBox *borderCheck = nullptr;
    QDoubleSpinBox *borderWidthSpin = nullptr;
    QDoubleSpinBox *borderHeightSpin = nullptr;
    QDoubleSpinBox *baseSpin = nullptr;
    QDoubleSpinBox *layerSpin = nullptr;
    QSpinBox *levelsSpin = nullptr;
    FilamentEditor *filamentEditor = nullptr;
    QList<Filament> m_shownFilaments; // the host's list as last put into the editor
    int m_shownLevels = 0;
    QLabel *meshLabel = nullptr;
    QWidget *settingsPanel = nullptr;
};
