/*
 * Answers the installed places; a removal counts when the file is gone.
 */
#include "VlLocations.h"

#include <QFile>

VlLocations vlLocations() { return vlInstalledLocations(); }

bool vlRemoveFile(const QString& path) { return QFile::remove(path) || !QFile::exists(path); }
