// The door's main program: start-up, command line, files, the game and the closing.
#pragma once

// The program body (run by pc::RunHosted or by a simulation).
void DoorMain();
void ShowCredits();
void DoorExitProc();
