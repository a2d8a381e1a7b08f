/*
 * Declares the QObjects behind the relief and STL output sessions. Their options are Qt properties
 * sharing one changed notifier, so generic code can read and write them through the meta-object.
 * The Q_CLASSINFO entries, keyed "label:<property>" or "decimals:<property>", carry the display
 * text and precision for each option.
 */
#pragma once

#include <QObject>
#include <QString>

/// Settings of the "mesh.relief" session: how luminance becomes layers. Values are kept in
/// range: base and layer at least 0.01 mm, levels between 1 and 255.
class ReliefSessionSettings final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("label:baseMm", "Base thickness")
    Q_CLASSINFO("label:layerMm", "Layer height")
    Q_CLASSINFO("decimals:layerMm", "3")
    Q_CLASSINFO("label:levels", "Levels")
    Q_PROPERTY(double baseMm READ baseMm WRITE setBaseMm NOTIFY changed)
    Q_PROPERTY(double layerMm READ layerMm WRITE setLayerMm NOTIFY changed)
    Q_PROPERTY(int levels READ levels WRITE setLevels NOTIFY changed)
public:
    explicit ReliefSessionSettings(QObject *parent = nullptr);

    double baseMm() const { return m_baseMm; }
    void setBaseMm(double mm);
    double layerMm() const { return m_layerMm; }
    void setLayerMm(double mm);
    int levels() const { return m_levels; }
    // Values outside 1..255 are clamped rather than rejected: 0 becomes 1 and 300 becomes 255.
    void setLevels(int levels);

signals:
    // One signal serves all three properties, so a listener cannot tell which one changed and must
    // reread every value.
    void changed();

private:
    double m_baseMm = 0.6;
    double m_layerMm = 0.08;
    int m_levels = 25;
};

/// Settings of the "output.stl" session: where the STL files of an export go.
class StlOutputSettings final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("label:outputFolder", "Output folder")
    Q_CLASSINFO("label:projectName", "Project name")
    Q_CLASSINFO("label:saveProjectInFolder", "Save in a folder named after the project")
    Q_PROPERTY(QString outputFolder READ outputFolder WRITE setOutputFolder NOTIFY changed)
    Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY changed)
    Q_PROPERTY(bool saveProjectInFolder READ saveProjectInFolder WRITE setSaveProjectInFolder
                   NOTIFY changed)
public:
    explicit StlOutputSettings(QObject *parent = nullptr);

    QString outputFolder() const { return m_outputFolder; }
    // Stores the text exactly as given, with no trimming or path check; only an unchanged value is
    // ignored.
    void setOutputFolder(const QString &folder);
    QString projectName() const { return m_projectName; }
    void setProjectName(const QString &name);
    bool saveProjectInFolder() const { return m_saveProjectInFolder; }
    void setSaveProjectInFolder(bool on);

signals:
    void changed();

private:
    QString m_outputFolder;
    QString m_projectName;
    bool m_saveProjectInFolder = false;
};
