/*
 * Setters for the two session settings objects. Each one normalises its input and returns early
 * when nothing changes; otherwise it stores the value and emits changed, so listeners hear only
 * real changes.
 */
#include "SessionSettings.h"

#include <QtGlobal>

#include <cmath>

namespace {

double clampMm(double mm, double fallback)
{
    // NaN or infinity keeps the current value, since the setters pass that value as the fallback.
    // Finite values are clamped to 0.01-1000 mm.
    if (!std::isfinite(mm))
        return fallback;
    return qBound(0.01, mm, 1000.0);
}

} // namespace

ReliefSessionSettings::ReliefSessionSettings(QObject *parent)
    : QObject(parent)
{
}

void ReliefSessionSettings::setBaseMm(double mm)
{
    mm = clampMm(mm, m_baseMm);
    // qFuzzyCompare treats nearly equal doubles as equal, so rounding noise emits no signal.
    if (qFuzzyCompare(mm, m_baseMm))
        return;
    m_baseMm = mm;
    emit changed();
}

void ReliefSessionSettings::setLayerMm(double mm)
{
    mm = clampMm(mm, m_layerMm);
    if (qFuzzyCompare(mm, m_layerMm))
        return;
    m_layerMm = mm;
    emit changed();
}

void ReliefSessionSettings::setLevels(int levels)
{
    levels = qBound(1, levels, 255);
    if (levels == m_levels)
        return;
    m_levels = levels;
    emit changed();
}

StlOutputSettings::StlOutputSettings(QObject *parent)
    : QObject(parent)
{
}

void StlOutputSettings::setOutputFolder(const QString &folder)
{
    if (folder == m_outputFolder)
        return;
    m_outputFolder = folder;
    emit changed();
}

void StlOutputSettings::setProjectName(const QString &name)
{
    if (name == m_projectName)
        return;
    m_projectName = name;
    emit changed();
}

void StlOutputSettings::setSaveProjectInFolder(bool on)
{
    if (on == m_saveProjectInFolder)
        return;
    m_saveProjectInFolder = on;
    emit changed();
}
