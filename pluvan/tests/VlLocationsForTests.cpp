// The plug-in's places for test hosts: a folder and a configuration of their
// own, named in the environment. Linked only into the test build of the plug-in.
#include <QFile>
#include <QStringList>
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

// PLUVAN_TEST_KEEP_FILES: comma-separated names that removal leaves in place.
bool vlRemoveFile(const QString& path) {
  const QStringList kept = qEnvironmentVariable("PLUVAN_TEST_KEEP_FILES").split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (kept.contains(path.section(QLatin1Char('/'), -1))) return false;
  return QFile::remove(path) || !QFile::exists(path);
}
