// Project files: the host opens any bytes as a project or refuses them with a reason, without
// a crash, a hang or an unbounded allocation (the embedded image included).
#include "FuzzCommon.h"

#include <QFile>
#include <QTemporaryDir>

#include "runtime/TintavorHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzApplication();
    static QTemporaryDir dir;
    static TintavorHost *host = new TintavorHost;
    const QString path = dir.filePath(QStringLiteral("p.tvp"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(fuzzBytes(data, size));
    file.close();
    QString error;
    if (!host->openProject(path, &error))
        FUZZ_CHECK(!error.isEmpty());
    host->waitForMesh();
    return 0;
}
