// The six working folders every file name of the cash-desk programs is
// resolved against, by slot number; each program keeps its own registry of
// their values (pc/paths.h, the update client's paths.h).
#pragma once

enum PathTo {
  PathToCurrent = 0,
  PathToIni = 1,
  PathToProgram = 2,
  PathToLog = 3,
  PathToResult = 4,
  PathToLock = 5,
};
