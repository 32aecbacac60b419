// tinselqz: the door. Runs the door's program on the emulated PC of this host.
#include "game/driver.h"
#include "platform/host.h"

int main(int argc, char** argv) { return pc::RunHosted(DoorMain, argc, argv); }
