// Network interfaces on Linux: getifaddrs, IP_PKTINFO and rtnetlink.
#include "platform/network_guard.h"
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace qx::platform {
namespace {

// Lists the interfaces with their IPv4 addresses, adds and removes such addresses, and receives
// datagrams along with the interface they came in on. The list folds getifaddrs' entries, which
// come one per address, into one record per interface. Adding and removing share ChangeAddress, a
// single netlink request and its acknowledgement, whose errors are sorted into AddressChange
// values. A socket needs EnableArrivalInterface before ReceiveQueuedFrom can tell the interface;
// without it the index stays 0. Addresses are kept in network byte order, ports in host order.
int PrefixOf(const sockaddr* mask) {
    if (mask == nullptr || mask->sa_family != AF_INET)
        return 32;
    const uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    int prefix = 0;
    while (prefix < 32 && (m & (0x80000000u >> prefix)) != 0)
        ++prefix;
    return prefix;
}

// Names of the interfaces that carry a default route. /proc/thread-self, not /proc/self: a
// thread may have entered a network namespace of its own.
std::set<std::string> DefaultRouteInterfaces() {
    std::set<std::string> out;
    std::ifstream routes("/proc/thread-self/net/route");
    std::string line;
    std::getline(routes, line);  // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        if (fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000") {
            out.insert(name);
        }
    }
    return out;
}

// The test suite never changes this machine's own interfaces: only those of the namespaces it
// made, whose names begin with "qx" (see platform/network_guard.h).
void GuardInterfaceChange(const std::string& name) {
    if (!TestNetworkGuardOn() || name.rfind("qx", 0) == 0)
        return;
    std::fprintf(stderr,
                 "qx: test network guard: a test would change the addresses of %s, an interface "
                 "of this machine\n",
                 name.c_str());
    // Ends the test run instead of returning an error, which a test might overlook.
    std::abort();
}

AddressChange ChangeAddress(uint16_t type, const std::string& name, uint32_t address, int prefix,
                            std::string* why) {
    // Tested before anything else uses the values: the prefix is narrowed to eight bits further
    // down, and the name goes into the guard's message.
    if (!ValidInterfaceName(name) || prefix < 0 || prefix > 32) {
        if (why != nullptr)
            *why = "no usable interface name or prefix";
        return AddressChange::kFailed;
    }
    GuardInterfaceChange(name);
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0)
        return AddressChange::kNoSuchInterface;

    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* header = mnl_nlmsg_put_header(buffer);
    header->nlmsg_type = type;
    // Without NLM_F_ACK the kernel would say nothing on success, and the receive below would wait
    // for an answer.
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    // NLM_F_EXCL makes an address that is already there fail with EEXIST, which is reported below
    // as kNothingToDo.
    if (type == RTM_NEWADDR)
        header->nlmsg_flags |= NLM_F_CREATE | NLM_F_EXCL;
    const uint32_t seq = static_cast<uint32_t>(time(nullptr));
    header->nlmsg_seq = seq;
    auto* message = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
    message->ifa_family = AF_INET;
    message->ifa_prefixlen = static_cast<uint8_t>(prefix);
    message->ifa_scope = RT_SCOPE_UNIVERSE;
    message->ifa_index = index;
    // Local and peer address are the same, as is usual for an interface that is not
    // point-to-point.
    mnl_attr_put_u32(header, IFA_LOCAL, address);
    mnl_attr_put_u32(header, IFA_ADDRESS, address);
    if (type == RTM_NEWADDR && prefix < 31)
        mnl_attr_put_u32(header, IFA_BROADCAST, address | ~PrefixMask(prefix));

    mnl_socket* socket = mnl_socket_open(NETLINK_ROUTE);
    if (socket == nullptr || mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        // Saved before the socket is closed, which may change errno.
        const int error = errno;
        if (socket != nullptr)
            mnl_socket_close(socket);
        if (why != nullptr)
            *why = std::strerror(error);
        return AddressChange::kFailed;
    }
    const unsigned port = mnl_socket_get_portid(socket);
    int result = static_cast<int>(mnl_socket_sendto(socket, header, header->nlmsg_len));
    if (result >= 0) {
        // The acknowledgement: mnl_cb_run turns the kernel's error code into errno.
        const ssize_t n = mnl_socket_recvfrom(socket, buffer, sizeof buffer);
        result =
            n < 0 ? -1 : mnl_cb_run(buffer, static_cast<size_t>(n), seq, port, nullptr, nullptr);
    }
    const int error = errno;
    mnl_socket_close(socket);
    if (result >= 0)
        return AddressChange::kDone;
    // The wanted state already holds: the address to add is there, or the one to remove is not.
    if ((type == RTM_NEWADDR && error == EEXIST) ||
        (type == RTM_DELADDR && error == EADDRNOTAVAIL)) {
        return AddressChange::kNothingToDo;
    }
    if (why != nullptr)
        *why = std::strerror(error);
    if (error == EPERM || error == EACCES)
        return AddressChange::kNotPermitted;
    // The interface can disappear between the lookup of its index and the request.
    if (error == ENODEV)
        return AddressChange::kNoSuchInterface;
    return AddressChange::kFailed;
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
    std::vector<NetworkInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    const std::set<std::string> with_default = DefaultRouteInterfaces();
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr)
            continue;
        NetworkInterface* entry = nullptr;
        // Looked up afresh for each entry, since a push_back may move the records and leave an
        // older pointer dangling.
        for (auto& known : out)
            if (known.name == i->ifa_name)
                entry = &known;
        if (entry == nullptr) {
            NetworkInterface fresh;
            fresh.name = i->ifa_name;
            fresh.index = if_nametoindex(i->ifa_name);
            fresh.up = (i->ifa_flags & IFF_UP) != 0;
            fresh.carrier = (i->ifa_flags & IFF_RUNNING) != 0;
            fresh.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
            fresh.default_route = with_default.count(fresh.name) != 0;
            out.push_back(std::move(fresh));
            entry = &out.back();
        }
        // Entries of other families have still created the record above, so an interface without
        // an IPv4 address is listed with an empty ipv4.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        Ipv4Net net;
        net.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        net.prefix = PrefixOf(i->ifa_netmask);
        // The broadcast address shares its place with the peer address of a point-to-point link;
        // the flag tells which of them is there.
        if ((i->ifa_flags & IFF_BROADCAST) != 0) {
            if (i->ifa_broadaddr != nullptr && i->ifa_broadaddr->sa_family == AF_INET)
                net.broadcast =
                    reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
            // An address added without one (ip addr add without brd) is listed with its own
            // address in that place, yet the kernel routes the subnet's broadcast address.
            if ((net.broadcast == 0 || net.broadcast == net.address) && net.prefix < 31)
                net.broadcast = net.address | ~PrefixMask(net.prefix);
        }
        entry->ipv4.push_back(net);
    }
    freeifaddrs(list);
    return out;
}

int EnableArrivalInterface(Socket s) {
    const int on = 1;
    return setsockopt(static_cast<int>(s), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 ? 1 : 0;
}

long ReceiveQueuedFrom(Socket s, void* buf, size_t len, DatagramOrigin* origin) {
    sockaddr_in from{};
    iovec part{buf, len};
    // Aligned because the CMSG macros read a header in place, and sized for the one control
    // message asked for.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    for (;;) {
        const long n = recvmsg(static_cast<int>(s), &message, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        // An empty queue gives 0, as does a datagram without content, but only the datagram fills
        // in origin.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (n >= 0 && origin != nullptr) {
            origin->source = from.sin_addr.s_addr;
            origin->port = ntohs(from.sin_port);
            origin->interface_index = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    // Copied out, as the data in the control buffer need not be aligned for
                    // in_pktinfo.
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    origin->interface_index = static_cast<unsigned>(info.ipi_ifindex);
                }
            }
        }
        return n;
    }
}

AddressChange AddIpv4Address(const std::string& interface_name, uint32_t address, int prefix,
                             std::string* why) {
    return ChangeAddress(RTM_NEWADDR, interface_name, address, prefix, why);
}

AddressChange RemoveIpv4Address(const std::string& interface_name, uint32_t address, int prefix,
                                std::string* why) {
    return ChangeAddress(RTM_DELADDR, interface_name, address, prefix, why);
}

std::string FirewallRuleExample(const std::string& source) {
    // insert puts the rule at the head of the chain, ahead of a rule there that would drop the
    // packet; add would put it at the end. The text is only built here, not run.
    return "sudo nft insert rule inet filter input ip saddr " + source + " accept";
}

std::string AddressSettingsPlace() {
    return {};
}

bool ValidInterfaceName(std::string_view name) {
    // The longest name with its terminator, as Linux counts it (IFNAMSIZ).
    constexpr size_t kInterfaceNameSize = 16;
    // The terminator counts towards the 16, so 15 characters is the longest name allowed.
    if (name.empty() || name.size() >= kInterfaceNameSize || name == "." || name == "..")
        return false;
    for (char c : name) {
        // Narrower than the kernel's own rule. Plain ranges are used because isalnum would depend
        // on the locale.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool AddressChangeAvailable() {
    return true;
}

// The console's set-up needs root (the wizard's asks through pkexec itself).
bool AddressChangeAsksForRights() {
    return false;
}

bool MayChangeAddresses() {
    constexpr int kCapNetAdmin = 12;
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // The value is hexadecimal and follows the seven characters of the label; strtoull
            // skips the tab between them. 0000000000001000 has bit 12 set and gives true, while
            // 0000000000000400 has only bit 10 and gives false.
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (caps >> kCapNetAdmin) & 1u;
        }
    }
    // Reached only when the status file could not be read or has no such line; root is then taken
    // as the sign.
    return geteuid() == 0;
}

}  // namespace qx::platform
