// The sysop's status line on screen row 25.
#pragma once

void DrawStatusLine();
bool ColorDisplay();
