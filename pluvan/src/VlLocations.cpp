#include "VlLocations.h"

VlLocations vlLocations() { return vlInstalledLocations(); }
