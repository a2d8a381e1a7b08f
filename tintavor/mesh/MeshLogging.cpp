/*
 * Defines the lcMesh log category, named "tintavor.mesh", for the mesh code.
 */
#include "tintavor/mesh/MeshLogging.h"

Q_LOGGING_CATEGORY(lcMesh, "tintavor.mesh")
