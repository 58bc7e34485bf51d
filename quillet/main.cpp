/*
 * Sets the quillet program profile, then runs the launcher through QuilletMain.
 */
#include "quillet/launcher.h"
#include "pc/program_profile.h"

int main(int argc, char* argv[]) {
  pcc_SetProgramProfile(kQuilletProfile);
  return QuilletMain(argc, argv);
}
