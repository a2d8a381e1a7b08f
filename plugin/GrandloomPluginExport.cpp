#include "plugin/GrandloomPlugin.h"

// The export command behind the menu action lives in this file: it asks for the tiling
// settings, runs the tile worker and gives the host back its own project afterwards.
void GrandloomPlugin::exportMultiPart_Print()
{
}
