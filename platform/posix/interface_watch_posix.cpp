// The interface watch on Linux: a netlink socket subscribed to link and IPv4 address
// notifications, read by a thread of its own that sleeps in poll until the kernel has news or
// the watch is stopped. A second netlink socket reads the whole state at the start and after a
// lost notice. Both sockets are made by the caller, so they belong to its network namespace
// whatever thread reads them.
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/interface_watch.h"

namespace qx::platform {
namespace {

// The attributes after a message's fixed header (mnl_attr_for_each, without its C casts).
std::vector<const nlattr*> Attributes(const nlmsghdr* header, size_t offset) {
    std::vector<const nlattr*> out;
    // The pointers gathered here lead into the message's own buffer and are good only until that
    // buffer is filled again. The length left is worked out anew for each attribute, so one that
    // runs past the end of the message stops the walk.
    const char* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(header));
    for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(header, offset));
         mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)));
         attr = mnl_attr_next(attr)) {
        out.push_back(attr);
    }
    return out;
}

}  // namespace

// Holds the state that notices and dumps are folded into. Both go through OnMessage, which changes
// now and queues events in pending; Deliver then hands these to the listener. There is no lock:
// the constructor's thread uses these members until it starts the watch thread, and from then on
// only Run's thread changes now, index and pending, while name, error and initial stay as they
// are.
struct InterfaceWatch::Impl {
    std::string name;
    Listener listener;
    // 0 while no interface of the name is known; the kernel does not give that index to an
    // interface.
    unsigned index = 0;
    mnl_socket* notices = nullptr;
    mnl_socket* queries = nullptr;
    // The watch thread polls the first end and the destructor writes to the second; -1 marks an
    // end that was never opened.
    int stop_pipe[2] = {-1, -1};
    std::string error;
    InterfaceSnapshot initial;
    // Changed before Emit is called, since each event carries a copy of it as the state after the
    // change.
    InterfaceSnapshot now;
    std::thread thread;

    // What one batch of netlink messages said, applied to `now` as events.
    std::vector<InterfaceEvent> pending;

    // The thread must have been joined by now, as Run uses these descriptors.
    ~Impl() {
        if (notices != nullptr)
            mnl_socket_close(notices);
        if (queries != nullptr)
            mnl_socket_close(queries);
        for (int fd : stop_pipe)
            if (fd >= 0)
                close(fd);
    }

    void Emit(InterfaceChange change, const Ipv4Net& net = {}) {
        InterfaceEvent event;
        event.change = change;
        event.net = net;
        event.now = now;
        event.when = std::chrono::system_clock::now();
        pending.push_back(std::move(event));
    }

    // A link message about our interface (or one of our name that appeared anew).
    void OnLink(const nlmsghdr* header) {
        const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(header));
        std::string link_name;
        for (const nlattr* attr : Attributes(header, sizeof(ifinfomsg))) {
            if (mnl_attr_get_type(attr) == IFLA_IFNAME &&
                mnl_attr_validate(attr, MNL_TYPE_STRING) >= 0)
                link_name = mnl_attr_get_str(attr);
        }
        const unsigned link_index = static_cast<unsigned>(info->ifi_index);
        if (header->nlmsg_type == RTM_DELLINK) {
            // Once the interface is marked absent, a further notice of its removal makes no second
            // event.
            if (link_index != index || !now.present)
                return;
            now = InterfaceSnapshot{};
            Emit(InterfaceChange::kGone);
            return;
        }
        // If the interface had index 3, was removed and was made again as 7, the notice for 7 is
        // recognised by its name alone. The blank snapshot drops the old addresses and leads on to
        // kAppeared below.
        if (link_index != index) {
            // Made anew (or renamed to it) under a new index.
            if (link_name != name)
                return;
            index = link_index;
            now = InterfaceSnapshot{};
        } else if (!link_name.empty() && link_name != name) {
            // Renamed away: for the run it is gone.
            if (now.present) {
                now = InterfaceSnapshot{};
                Emit(InterfaceChange::kGone);
            }
            // No link has index 0, so from here only a link bearing our name is taken up again,
            // and OnAddress ignores everything until then.
            index = 0;
            return;
        }
        const bool up = (info->ifi_flags & IFF_UP) != 0;
        const bool carrier = (info->ifi_flags & IFF_RUNNING) != 0;
        // The first flags travel with kAppeared, so no separate up or carrier event follows for
        // them.
        if (!now.present) {
            now.present = true;
            now.up = up;
            now.carrier = carrier;
            Emit(InterfaceChange::kAppeared);
            return;
        }
        // One message can change both flags. The up or down event then comes first, and its
        // snapshot still shows the old carrier.
        if (up != now.up) {
            now.up = up;
            Emit(up ? InterfaceChange::kUp : InterfaceChange::kDown);
        }
        if (carrier != now.carrier) {
            now.carrier = carrier;
            Emit(carrier ? InterfaceChange::kCarrierUp : InterfaceChange::kCarrierDown);
        }
    }

    void OnAddress(const nlmsghdr* header) {
        const auto* info = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(header));
        // An address for an interface not yet known by index is dropped, which is why Read asks
        // for the links first.
        if (info->ifa_family != AF_INET || info->ifa_index != index || index == 0)
            return;
        Ipv4Net net;
        net.prefix = info->ifa_prefixlen;
        bool local = false;
        for (const nlattr* attr : Attributes(header, sizeof(ifaddrmsg))) {
            const int type = mnl_attr_get_type(attr);
            // Addresses are 32 bits wide; an attribute of another size, such as the cache
            // information, cannot be read as one.
            if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0)
                continue;
            // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL our own.
            // The local one wins in either order: it overwrites an earlier IFA_ADDRESS, and the
            // flag keeps a later one from replacing it.
            if (type == IFA_LOCAL) {
                net.address = mnl_attr_get_u32(attr);
                local = true;
            } else if (type == IFA_ADDRESS && !local) {
                net.address = mnl_attr_get_u32(attr);
            } else if (type == IFA_BROADCAST) {
                net.broadcast = mnl_attr_get_u32(attr);
            }
        }
        auto same = [&](const Ipv4Net& known) {
            return known.address == net.address && known.prefix == net.prefix;
        };
        const auto found = std::find_if(now.ipv4.begin(), now.ipv4.end(), same);
        if (header->nlmsg_type == RTM_NEWADDR) {
            if (found != now.ipv4.end())
                return;  // a change of flags or lifetimes only
            now.ipv4.push_back(net);
            Emit(InterfaceChange::kAddressAdded, net);
        } else if (header->nlmsg_type == RTM_DELADDR && found != now.ipv4.end()) {
            now.ipv4.erase(found);
            Emit(InterfaceChange::kAddressRemoved, net);
        }
    }

    static int OnMessage(const nlmsghdr* header, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (header->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                self->OnLink(header);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                self->OnAddress(header);
                break;
            default:
                break;
        }
        // Also returned for messages of other types, so that mnl_cb_run goes on to the next one in
        // the batch.
        return MNL_CB_OK;
    }

    // One dump request (links or IPv4 addresses) over the query socket, fed to OnMessage.
    bool Dump(uint16_t type) {
        char buffer[MNL_SOCKET_BUFFER_SIZE];
        nlmsghdr* header = mnl_nlmsg_put_header(buffer);
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        static unsigned sequence = static_cast<unsigned>(time(nullptr));
        // Each request has its own number, by which mnl_cb_run tells its replies from those to
        // another request.
        const unsigned seq = ++sequence;
        header->nlmsg_seq = seq;
        if (type == RTM_GETLINK) {
            auto* info =
                static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
            info->ifi_family = AF_UNSPEC;
        } else {
            auto* info =
                static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
            info->ifa_family = AF_INET;
        }
        if (mnl_socket_sendto(queries, header, header->nlmsg_len) < 0)
            return false;
        const unsigned port = mnl_socket_get_portid(queries);
        for (;;) {
            const ssize_t n = mnl_socket_recvfrom(queries, buffer, sizeof buffer);
            if (n < 0)
                return errno == EINTR ? Dump(type) : false;
            // A dump may arrive in several parts. MNL_CB_STOP comes with the closing message, a
            // negative result is an error, and anything else means that more is to be read.
            const int result =
                mnl_cb_run(buffer, static_cast<size_t>(n), seq, port, OnMessage, this);
            if (result == MNL_CB_STOP)
                return true;
            if (result < 0)
                return false;
        }
    }

    // The whole state read afresh: the differences from what was known become events.
    bool Read() {
        const InterfaceSnapshot before = now;
        // Looked up again by name, as the interface may have been remade under another index while
        // notices were lost.
        index = if_nametoindex(name.c_str());
        // The handlers compare with now, so it must be blank for the dump to build the complete
        // state. Links go before addresses because OnLink may set index and blank the snapshot,
        // which would lose addresses already read.
        now = InterfaceSnapshot{};
        pending.clear();
        // Built from nothing: the dump's own "appeared" and "added" are replaced below by the
        // changes against `before`.
        if (!Dump(RTM_GETLINK) || !Dump(RTM_GETADDR))
            return false;
        pending.clear();
        const InterfaceSnapshot after = now;
        // Back to the old state, which is then moved to the new one a step at a time, so that each
        // event's snapshot shows just the changes told so far.
        now = before;
        // kGone stands for the loss of the addresses too; no removal event is made for them.
        if (before.present && !after.present) {
            now = after;
            Emit(InterfaceChange::kGone);
            return true;
        }
        if (!before.present && after.present) {
            now = after;
            // Emptied so that the last loop finds each address missing and reports it as added
            // after kAppeared.
            now.ipv4.clear();
            Emit(InterfaceChange::kAppeared);
        } else {
            if (before.up != after.up) {
                now.up = after.up;
                Emit(after.up ? InterfaceChange::kUp : InterfaceChange::kDown);
            }
            if (before.carrier != after.carrier) {
                now.carrier = after.carrier;
                Emit(after.carrier ? InterfaceChange::kCarrierUp : InterfaceChange::kCarrierDown);
            }
        }
        auto has = [](const InterfaceSnapshot& s, const Ipv4Net& net) {
            return std::any_of(s.ipv4.begin(), s.ipv4.end(), [&](const Ipv4Net& n) {
                return n.address == net.address && n.prefix == net.prefix;
            });
        };
        for (const Ipv4Net& net : std::vector<Ipv4Net>(now.ipv4)) {
            if (!has(after, net)) {
                now.ipv4.erase(
                    std::find_if(now.ipv4.begin(), now.ipv4.end(), [&](const Ipv4Net& n) {
                        return n.address == net.address && n.prefix == net.prefix;
                    }));
                Emit(InterfaceChange::kAddressRemoved, net);
            }
        }
        for (const Ipv4Net& net : after.ipv4) {
            if (!has(now, net)) {
                now.ipv4.push_back(net);
                Emit(InterfaceChange::kAddressAdded, net);
            }
        }
        // Also takes over what the comparison leaves out, such as a changed broadcast address.
        now = after;
        return true;
    }

    // The listener runs on the watch's thread. It must not destroy the watch, whose destructor
    // joins that very thread, and while it is busy no notices are read, so a slow one can make the
    // kernel drop some.
    void Deliver() {
        std::vector<InterfaceEvent> events;
        events.swap(pending);
        for (const InterfaceEvent& event : events)
            listener(event);
    }

    void Run() {
        char buffer[MNL_SOCKET_BUFFER_SIZE];
        const int fd = mnl_socket_get_fd(notices);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Looked at before the notices, so that a stop is obeyed even when more news is
            // waiting.
            if (fds[1].revents != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            // Must not block: in recv the thread would not notice the stop pipe.
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                if (errno == ENOBUFS) {
                    // The kernel dropped notices: what they said is read afresh.
                    if (Read()) {
                        // Read has left its differences in pending. They are set aside so that
                        // kResynced comes first, carrying the complete new state, with the single
                        // changes after it.
                        std::vector<InterfaceEvent> changes;
                        changes.swap(pending);
                        Emit(InterfaceChange::kResynced);
                        pending.insert(pending.end(), changes.begin(), changes.end());
                        Deliver();
                    }
                    continue;
                }
                return;
            }
            // Notices answer no request, so the zeros switch off the checks of sequence number and
            // port.
            mnl_cb_run(buffer, static_cast<size_t>(n), 0, 0, OnMessage, this);
            Deliver();
        }
    }
};

InterfaceWatch::InterfaceWatch(const std::string& name, Listener listener)
    : m_impl(std::make_unique<Impl>()) {
    Impl& w = *m_impl;
    w.name = name;
    w.listener = std::move(listener);
    auto fail = [&](const char* what) {
        // Reads errno, so it has to be called straight after the step that failed.
        w.error = std::string(what) + ": " + std::strerror(errno);
    };
    w.notices = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    w.queries = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (w.notices == nullptr || w.queries == nullptr) {
        fail("netlink socket");
        return;
    }
    // Subscribed before the state is read, so that no change falls between the two.
    if (mnl_socket_bind(w.notices, RTMGRP_LINK | RTMGRP_IPV4_IFADDR, MNL_SOCKET_AUTOPID) < 0) {
        fail("netlink subscription");
        return;
    }
    if (mnl_socket_bind(w.queries, 0, MNL_SOCKET_AUTOPID) < 0) {
        fail("netlink socket");
        return;
    }
    if (pipe2(w.stop_pipe, O_CLOEXEC) != 0) {
        fail("pipe");
        return;
    }
    if (!w.Read()) {
        fail("reading the interface");
        return;
    }
    // The starting state is given by Initial, not as events. A notice that arrived during the read
    // and agrees with now makes no event later, since the handlers report differences only.
    w.pending.clear();
    w.initial = w.now;
    // Comes last, when all that Run uses is in place. The reference stays good because the
    // destructor joins the thread before m_impl is freed.
    w.thread = std::thread([&w] { w.Run(); });
}

InterfaceWatch::~InterfaceWatch() {
    if (m_impl->thread.joinable()) {
        const char byte = 1;
        // The byte wakes poll, which otherwise sleeps without a time limit.
        [[maybe_unused]] ssize_t n = write(m_impl->stop_pipe[1], &byte, 1);
        m_impl->thread.join();
    }
}

bool InterfaceWatch::Watching() const {
    // The thread is made only if every step of the constructor succeeded; otherwise Error says
    // which one failed.
    return m_impl->thread.joinable();
}

const std::string& InterfaceWatch::Error() const {
    return m_impl->error;
}

const InterfaceSnapshot& InterfaceWatch::Initial() const {
    return m_impl->initial;
}

}  // namespace qx::platform
