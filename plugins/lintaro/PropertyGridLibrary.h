// Sets up wxWidgets' property grid library in a host whose toolkit started before the grid was loaded.
#pragma once

// Sets the property grid library up once, when the toolkit runs and has not set it up itself; does
// nothing otherwise. GUI thread only.
void PreparePropertyGridLibrary();
