// The record's profile field, in every build: a record written where NetworkManager runs is
// read at the next start whatever that start finds.
#include <sstream>

#include "netsetup/nm_client.h"

namespace qx {
namespace {

// A UUID as NetworkManager takes it: 32 hexadecimal digits, with dashes between them.
bool PlainUuid(const std::string& text) {
    if (text.size() > 64 || text.empty() || text.front() == '-')
        return false;
    int digits = 0;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-')
            return false;
        digits += hex ? 1 : 0;
    }
    return digits == 32;
}

}  // namespace

std::string FormatNmRecord(const NmTemporaryProfile& profile) {
    return profile.uuid + " " + (profile.previous_uuid.empty() ? "-" : profile.previous_uuid);
}

bool ParseNmRecord(const std::string& text, NmTemporaryProfile* profile) {
    std::istringstream fields(text);
    std::string uuid, previous, extra;
    if (!(fields >> uuid >> previous) || (fields >> extra) || !PlainUuid(uuid) ||
        (previous != "-" && !PlainUuid(previous))) {
        return false;
    }
    profile->uuid = uuid;
    profile->previous_uuid = previous == "-" ? "" : previous;
    return true;
}

}  // namespace qx
