// Reading a tile's binary STL back into an indexed mesh, as a tile wanted as both STL and 3MF
// is packaged from the STL the host's job wrote: time, triangles and vertices.
// Usage: bench_stlread FILE.stl [ROUNDS]   (a 4000 x 3000 px noisy tile: bench_cli's image)

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "printfiles/StlReader.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_stlread FILE.stl [ROUNDS]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 3;
    std::vector<double> seconds;
    libMesh::Mesh mesh;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (!StlReader::readBinary(args.at(1), &mesh, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        std::printf("round %d: %.3f s\n", r + 1, seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("read back %zu triangles, %zu vertices: median %.3f s\n", mesh.triangleCount(),
                mesh.vertexCount(), seconds[seconds.size() / 2]);
    return 0;
}
