#pragma once

#include <QMainWindow>
#include <QMap>
#include <QString>

#include "host/Filaments.h"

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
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
