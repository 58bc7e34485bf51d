#pragma once

#include <QString>

// Where the processing lives: the folder of the payment program and its
// files, and the configuration file the plug-in reads.
struct VlLocations {
  QString processingDir;  // ends with "/"
  QString configFile;
};

// The cash desk's fixed places.
inline VlLocations vlInstalledLocations() {
  return {QStringLiteral("/vondra/cash/paysystems/vl/"), QStringLiteral("/vondra/cash/conf/corvelvl.conf")};
}

// The places the plug-in uses. The shipped plug-in runs inside the POS host's
// process and always answers the installed places: nothing from its
// environment may choose which program runs under sudo. A build for test
// hosts links its own definition.
VlLocations vlLocations();

// Removes a file of the processing folder as the plug-in's user may (false
// when it stays). The test build can keep files, as a folder the POS user
// may not write in would.
bool vlRemoveFile(const QString& path);
