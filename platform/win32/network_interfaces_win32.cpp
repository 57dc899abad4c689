// Network interfaces on Windows: GetAdaptersAddresses, and IP_PKTINFO through WSARecvMsg. The
// recovery adds no address itself here: the user sets it in the adapter's settings.
// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <iphlpapi.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "platform/network_interfaces.h"

namespace qx::platform {
namespace {

SOCKET Sys(Socket s) {
    return static_cast<SOCKET>(s);
}

LPFN_WSARECVMSG RecvMsgFunction(SOCKET s) {
    LPFN_WSARECVMSG function = nullptr;
    GUID id = WSAID_WSARECVMSG;
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function,
                 &returned, nullptr, nullptr) != 0) {
        return nullptr;
    }
    return function;
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
    std::vector<NetworkInterface> out;
    StartSockets();
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET,
                                  GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                                      GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    if (rc != NO_ERROR)
        return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        NetworkInterface entry;
        // The interface's short name ("ethernet_32769"): plain letters, digits and '_', as the
        // options accept; the adapter's friendly name may hold anything.
        char name[IF_MAX_STRING_SIZE + 1] = {};
        if (ConvertInterfaceLuidToNameA(&a->Luid, name, sizeof name) == NO_ERROR)
            entry.name = name;
        else
            entry.name = a->AdapterName != nullptr ? a->AdapterName : "";
        entry.index = a->IfIndex;
        entry.up = a->OperStatus == IfOperStatusUp;
        entry.carrier = entry.up;
        entry.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        entry.default_route = a->FirstGatewayAddress != nullptr;
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET)
                continue;
            Ipv4Net net;
            net.address = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
            net.prefix = u->OnLinkPrefixLength <= 32 ? u->OnLinkPrefixLength : 32;
            // Windows keeps no broadcast address per address: it is the subnet's, except on
            // loopback and point-to-point prefixes, which have none.
            if (!entry.loopback && net.prefix < 31)
                net.broadcast = net.address | ~PrefixMask(net.prefix);
            entry.ipv4.push_back(net);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

int EnableArrivalInterface(Socket s) {
    DWORD on = 1;
    return setsockopt(Sys(s), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
               ? 1
               : 0;
}

long ReceiveQueuedFrom(Socket s, void* buf, size_t len, DatagramOrigin* origin) {
    sockaddr_in from{};
    const LPFN_WSARECVMSG recv_msg = RecvMsgFunction(Sys(s));
    if (recv_msg == nullptr) {
        int from_len = sizeof from;
        const int n = recvfrom(Sys(s), static_cast<char*>(buf), static_cast<int>(len), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
            return 0;
        if (n >= 0 && origin != nullptr)
            *origin = DatagramOrigin{from.sin_addr.s_addr, 0, ntohs(from.sin_port)};
        return n < 0 && WSAGetLastError() == WSAEMSGSIZE ? static_cast<long>(len) : n;
    }
    WSABUF part{static_cast<ULONG>(len), static_cast<char*>(buf)};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &part;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof control, control};
    DWORD received = 0;
    if (recv_msg(Sys(s), &message, &received, nullptr, nullptr) != 0) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return 0;
        if (error != WSAEMSGSIZE)
            return -1;
        received = static_cast<DWORD>(len);
    }
    if (origin != nullptr) {
        origin->source = from.sin_addr.s_addr;
        origin->port = ntohs(from.sin_port);
        origin->interface_index = 0;
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
             c = WSA_CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                IN_PKTINFO info{};
                std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
                origin->interface_index = info.ipi_ifindex;
            }
        }
    }
    return static_cast<long>(received);
}

namespace {
AddressChange NotAvailable(std::string* why) {
    if (why != nullptr)
        *why =
            "the recovery does not change addresses on Windows: set it in the adapter's "
            "settings";
    return AddressChange::kFailed;
}
}  // namespace

std::string FirewallRuleExample(const std::string& source) {
    return "in a command prompt run as administrator: netsh advfirewall firewall add rule "
           "name=qx-recovery dir=in action=allow remoteip=" +
           source;
}

std::string AddressSettingsPlace() {
    return "On Windows: Settings > Network & Internet > Ethernet (or Control Panel > Network "
           "Connections), the adapter > Properties > Internet Protocol Version 4 (TCP/IPv4) > "
           "Properties > Use the following IP address; the recovery does not change it itself.";
}

AddressChange AddIpv4Address(const std::string&, uint32_t, int, std::string* why) {
    return NotAvailable(why);
}

AddressChange RemoveIpv4Address(const std::string&, uint32_t, int, std::string* why) {
    return NotAvailable(why);
}

bool AddressChangeAvailable() {
    return false;
}

bool MayChangeAddresses() {
    return false;
}

}  // namespace qx::platform
