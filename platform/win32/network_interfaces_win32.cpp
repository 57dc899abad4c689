// Network interfaces on Windows: GetAdaptersAddresses, IP_PKTINFO through WSARecvMsg, and the
// one address change through the IP Helper API (CreateUnicastIpAddressEntry), which only the
// elevated network helper makes.
// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <ws2tcpip.h>  // before netioapi.h: its address rows need ws2ipdef.h

#include <iphlpapi.h>
#include <mswsock.h>
#include <netioapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/network_interfaces.h"
#include "platform/test_seams.h"
#include "platform/win32/wide.h"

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
        // The adapter's friendly name ("Ethernet 2"), as the adapter dialog and ipconfig show
        // it; the short name ("ethernet_32769") appears nowhere a user looks.
        entry.name = win32::Narrow(a->FriendlyName);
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

// The two rules the README names, for each of the two programs in this program's folder: TCP
// (the data connection) and UDP to the discovery port, each only from the gateway's address.
// A rule without program, protocol and port would open the computer to that address.
std::string FirewallRuleExample(const std::string& source) {
    std::string folder = ProgramFolder();
    if (folder.empty())
        folder = "%CD%";
    std::string rules = "in a command prompt run as administrator, each on one line:";
    const char* separator = " ";
    for (const char* program : {"qx-recovery.exe", "qx-recovery-cli.exe"}) {
        const std::string path = "program=\"" + folder + "\\" + program + "\"";
        for (const char* what : {"protocol=TCP", "protocol=UDP localport=5035"}) {
            rules += separator;
            rules +=
                "netsh advfirewall firewall add rule name=qx-recovery dir=in action=allow "
                "remoteip=" +
                source + " " + what + " " + path;
            separator = "; ";
        }
    }
    return rules;
}

std::string AddressSettingsPlace() {
    return "On Windows: Settings > Network & Internet > Ethernet (or Control Panel > Network "
           "Connections), the adapter > Properties > Internet Protocol Version 4 (TCP/IPv4) > "
           "Properties > Use the following IP address.";
}

bool ValidInterfaceName(std::string_view name) {
    // A friendly name is at most IF_MAX_STRING_SIZE UTF-16 units; 255 bytes of UTF-8 stay
    // within it.
    constexpr size_t kLongestName = 255;
    if (name.empty() || name.size() > kLongestName || name.front() == ' ' || name.front() == '-' ||
        name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr)
            return false;
    }
    return win32::Widen(std::string(name)).size() < IF_MAX_STRING_SIZE;
}

namespace {

// The adapter an address change names, with its LUID and whether it is the loopback adapter;
// otherwise what the change answers: a name or prefix that cannot be one, or no such adapter.
std::optional<AddressChange> FindAdapter(const std::string& name, int prefix, NET_LUID* luid,
                                         bool* loopback) {
    if (!ValidInterfaceName(name) || prefix < 0 || prefix > 32)
        return AddressChange::kFailed;
    for (const NetworkInterface& i : ListNetworkInterfaces()) {
        if (i.name != name)
            continue;
        NET_IFINDEX index = i.index;
        if (ConvertInterfaceIndexToLuid(index, luid) != NO_ERROR)
            return AddressChange::kNoSuchInterface;
        *loopback = i.loopback;
        return std::nullopt;
    }
    return AddressChange::kNoSuchInterface;
}

// A test must never change this machine's adapters (under wine they are the host's).
void GuardAdapterChange(const std::string& name) {
    if (!TestSeamOn(TestSeam::NetworkGuard))
        return;
    std::fprintf(stderr,
                 "qx: test network guard: a test would change the addresses of %s, an adapter "
                 "of this machine\n",
                 name.c_str());
    std::abort();
}

MIB_UNICASTIPADDRESS_ROW AddressRow(const NET_LUID& luid, uint32_t address, int prefix) {
    MIB_UNICASTIPADDRESS_ROW row;
    InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid;
    row.Address.Ipv4.sin_family = AF_INET;
    row.Address.Ipv4.sin_addr.s_addr = address;
    row.OnLinkPrefixLength = static_cast<UINT8>(prefix);
    row.PrefixOrigin = IpPrefixOriginManual;
    row.SuffixOrigin = IpSuffixOriginManual;
    // No duplicate-address wait: the gateway's boot loader is the only other host on the wire.
    row.DadState = IpDadStatePreferred;
    return row;
}

std::string WindowsError(DWORD code) {
    return "Windows error " + std::to_string(code);
}

// What an IP Helper change answered; already_so: the code that means nothing was to be done.
AddressChange ChangeResult(DWORD rc, DWORD already_so, std::string* why) {
    if (rc == NO_ERROR)
        return AddressChange::kDone;
    if (rc == already_so)
        return AddressChange::kNothingToDo;
    if (rc == ERROR_ACCESS_DENIED) {
        *why = "this needs administrator rights";
        return AddressChange::kNotPermitted;
    }
    *why = WindowsError(rc);
    return AddressChange::kFailed;
}

}  // namespace

// Only the active store is changed: the address goes with the next restart at the latest, and
// the adapter's own settings (DHCP on or off, its static addresses) stay as they are.
AddressChange AddIpv4Address(const std::string& interface_name, uint32_t address, int prefix,
                             std::string* why) {
    NET_LUID luid{};
    bool loopback = false;
    if (const auto refused = FindAdapter(interface_name, prefix, &luid, &loopback))
        return *refused;
    if (loopback) {
        *why = "it is the loopback adapter";
        return AddressChange::kFailed;
    }
    MIB_UNICASTIPADDRESS_ROW row = AddressRow(luid, address, prefix);
    if (GetUnicastIpAddressEntry(&row) == NO_ERROR)
        return AddressChange::kNothingToDo;
    GuardAdapterChange(interface_name);
    row = AddressRow(luid, address, prefix);
    return ChangeResult(CreateUnicastIpAddressEntry(&row), ERROR_OBJECT_ALREADY_EXISTS, why);
}

// Only an address set by hand with this prefix: one that DHCP gave, or the user's own with
// another prefix, is not the one the recovery added and stays.
AddressChange RemoveIpv4Address(const std::string& interface_name, uint32_t address, int prefix,
                                std::string* why) {
    NET_LUID luid{};
    bool loopback = false;
    if (const auto refused = FindAdapter(interface_name, prefix, &luid, &loopback))
        return *refused;
    MIB_UNICASTIPADDRESS_ROW row = AddressRow(luid, address, prefix);
    if (loopback || GetUnicastIpAddressEntry(&row) != NO_ERROR)
        return AddressChange::kNothingToDo;
    if (row.PrefixOrigin != IpPrefixOriginManual || row.OnLinkPrefixLength != prefix) {
        *why = "the address there is not the one the recovery sets";
        return AddressChange::kNothingToDo;
    }
    GuardAdapterChange(interface_name);
    return ChangeResult(DeleteUnicastIpAddressEntry(&row), ERROR_NOT_FOUND, why);
}

bool AddressChangeAvailable() {
    return true;
}

// The helper is started with the administrator prompt.
bool AddressChangeAsksForRights() {
    return true;
}

// An elevated token: the helper can be run without asking.
bool MayChangeAddresses() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool got =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
    CloseHandle(token);
    return got && elevation.TokenIsElevated != 0;
}

}  // namespace qx::platform
