// Opening the caller's port and telling the sysop which UART answered.
#include "door/opencomm.h"

#include <string>

#include "door/doorinfo.h"
#include "game/gamestate.h"
#include "platform/console.h"
#include "platform/program.h"
#include "serial/comstate.h"
#include "serial/serial.h"

void OpenCallerPort(uint8_t port, uint16_t speed) {
    Com.Parity = 'N';
    Com.DataBits = 8;
    Com.StopBits = 1;
    Com.SelectedPort = port;
    Com.ChainInterrupts = false;
    Com.FlowControl = true;
    Com.RtsRaised = true;
    Com.DropDtrOnClose = false;
    Com.BufferedTransmit = false;
    SetDefaultPorts();
    ComReset();
    ComSetSpeed(speed);
    RaiseRTS();
    ComFlushTx();
    ComFlushRx();
}

void OpenComm() {
    // Only COM1 to COM4 have known addresses; any other number from the door information file
    // would have the driver program some other device's ports, mask bits and vectors.
    if (Game.ComPort < 1 || Game.ComPort > 4) {
        pc::WriteLine("Serial port " + std::to_string(Game.ComPort) + " is not available.");
        pc::EndProgram(1);
    }

    OpenCallerPort(Game.ComPort, PortSpeed());

    pc::WriteText("\xFE ");
    if (Com.Is8250) pc::WriteText("8250");
    if (Com.Is16450) pc::WriteText("16450");
    if (Com.HasFifo) pc::WriteText("16550");
    pc::WriteLine(" UART detected.");
}
