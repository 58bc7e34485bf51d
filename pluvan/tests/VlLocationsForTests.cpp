// The plug-in's places for test hosts: a folder and a configuration of their
// own, named in the environment. Linked only into the test build of the plug-in.
#include <QtGlobal>

#include "VlLocations.h"

VlLocations vlLocations() {
  VlLocations where = vlInstalledLocations();
  const QString dir = qEnvironmentVariable("PLUVAN_TEST_PROCESSING_DIR");
  if (!dir.isEmpty()) where.processingDir = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
  const QString config = qEnvironmentVariable("PLUVAN_TEST_CONFIG_FILE");
  if (!config.isEmpty()) where.configFile = config;
  return where;
}
