#pragma once

#include <QObject>

#include <memory>

class HeightMap;

/// Carries one pipeline run's shared data (the height map) and dynamic properties between
/// the jobs of a plan.
class PipelineContext : public QObject
{
    Q_OBJECT
public:
    explicit PipelineContext(QObject *parent = nullptr);
    ~PipelineContext() override;

    void setHeightmap(std::shared_ptr<HeightMap> heightMap);
    std::shared_ptr<HeightMap> heightmap() const;

private:
    std::shared_ptr<HeightMap> m_heightMap;
};
