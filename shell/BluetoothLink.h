#pragma once
// A phone over Bluetooth in the program's loop, for the headless engine and
// the desktop program alike: the profile's bus wakes the loop, a connection
// that arrives or ends makes the program look at its ports at once, and
// `telvanta ctl bluetooth` gets the profile's state from here.

class BluetoothPorts;
class CLinkLoop;
class CTelvantaDlg;

void AttachBluetooth(CLinkLoop& loop, BluetoothPorts& ports, CTelvantaDlg& dlg);
