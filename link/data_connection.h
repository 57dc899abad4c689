#pragma once
// The active-mode data connection of an upload: listen, announce with PORT, accept the boot
// loader's connection, send, close.
#include <cstddef>
#include <atomic>

namespace qx {

extern std::atomic<int> ListenSocket;  // -1 once AcceptData has closed it
extern std::atomic<int> DataSocket;    // -1 after CloseData

// Creates the listener, waits 1000 ms, sends PORT and reads the reply. The listener or -1.
int OpenDataListener();
// Accepts the boot loader's connection within kAcceptLimitMs (scaled); closes the listener
// either way. The data socket or -1.
int AcceptData();
// Sends all count bytes on DataSocket; 1 only when every byte went out.
int SendData(const char* bytes, size_t count);
void CloseData();

// "PORT a,b,c,d,hi,lo\r\n" for an address in network order and a port in host order.
void FormatPortLine(char* out, size_t size, unsigned address_network_order, unsigned port);

}  // namespace qx
