// Opening the caller's port: the driver's settings for a caller, and the sysop told which UART
// answered.
#pragma once

#include <cstdint>

// The caller's port from the door information file opened at its speed, and the UART's type on
// the local screen; a port outside 1 to 4 ends the program with code 1.
void OpenComm();
// The driver's settings for a caller (8N1, RTS/CTS, polled sending, DTR kept up on close) and the
// port opened at `speed`, without OpenComm's check of the port number or its report.
void OpenCallerPort(uint8_t port, uint16_t speed);
