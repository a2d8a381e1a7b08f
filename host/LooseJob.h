#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

class PipelineContext;

/// One job of an export plan: which session's generator runs, with which parameters.
struct LooseJob
{
    QString name;                              ///< generator name, e.g. "stl.write"
    QJsonObject params;                        ///< generator parameters (snake_case keys)
    std::shared_ptr<PipelineContext> context;  ///< the run's context; set per tile
    QString sessionId;                         ///< id of the session that planned the job
    QString capability;                        ///< capability of that session, e.g. "output.stl"
};
